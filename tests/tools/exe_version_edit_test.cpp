/*
 * Tests `writeExecutableWithVersion`, which copies an ELF program and rewrites the version held in
 * its version note. Each copy must keep the original's size, change only a few bytes, keep mode
 * 0755, and still run and report the new version. Refused inputs must leave no output or temporary
 * file behind, and an existing output must stay as it was. Further tests edit an in-memory image
 * found only through its PT_NOTE segment and drive the `set-version` command line.
 */
#include "exe_version_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../core/selfupdate/exe_fixtures.h"
#include "core/selfupdate/exe_check.h"
#include "platform/exe_version.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tamsel::tools {
namespace {
namespace fs = std::filesystem;
using test::readWholeFile;
using test::TempDir;

// The fixture is built with the version "1.1.3": a descriptor of six bytes, five characters.
const fs::path kFixture = VERSION_NOTE_FIXTURE;

// Counts positions where the two strings differ, only over their common length. The test checks
// that the lengths are equal before relying on it.
size_t differingBytes(const std::string& a, const std::string& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

// Runs a fixture copy and returns what it printed: the version it takes itself for.
std::string versionSeenByProgram(const fs::path& program) {
  std::string out;
  // If `popen` fails the result is empty. A non-zero exit status is prefixed to the output so the
  // comparison fails with a readable message.
  if (FILE* p = ::popen(program.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) return "exit status not 0: " + out;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(SetVersion, TheCopyCarriesTheNewVersionAndStillRuns) {
  TempDir dir;
  ASSERT_EQ(selfupdate::FileVersion(kFixture), "1.1.3");
  const std::string original = readWholeFile(kFixture);
  struct Case {
    const char* version;
    // Changing "1.1.3" to "1.2" rewrites the last three characters (".2" plus one NUL), so at most
    // 3 bytes change.
    size_t maxChanged;  // bytes that may differ from the original
  } cases[] = {
      {"1.1.4", 1},  // same length: one digit
      {"1.2", 3},    // shorter: the rest of the text becomes NULs
      {"9.9.9", 5},  // the longest text the note holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const fs::path out = dir / (std::string("copy-") + c.version);
    ASSERT_TRUE(writeExecutableWithVersion(kFixture, c.version, out));
    EXPECT_EQ(selfupdate::FileVersion(out), c.version);
    EXPECT_TRUE(selfupdate::VerifyExecutable(out));
    const std::string copy = readWholeFile(out);
    ASSERT_EQ(copy.size(), original.size());
    EXPECT_LE(differingBytes(copy, original), c.maxChanged);
    // At least one byte must change, so the copy cannot simply equal the input.
    EXPECT_GE(differingBytes(copy, original), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The copy must be executable, because it is run just below.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(versionSeenByProgram(out), c.version) << "the copy runs and takes itself for its note's version";
  }
  EXPECT_EQ(readWholeFile(kFixture), original) << "the input is never touched";
  EXPECT_EQ(versionSeenByProgram(kFixture), "1.1.3");
  EXPECT_EQ(selfupdate::FileVersion(kFixture), "1.1.3");
}

TEST(SetVersion, RefusesAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path noNote = dir.write("no-note", test::makeElf({}));
  const fs::path notElf = dir.write("script.sh", "#!/bin/sh\nexit 0\n" + std::string(2000, '#'));
  const fs::path pe = dir.write("client.exe", test::makePe({.version = "1.1.4.0"}));
  struct Case {
    const char* name;
    fs::path input;
    std::string version;
    std::string error;
  } cases[] = {
      {"too long for the note", kFixture, "1.1.10", "版本号 1.1.10 太长：程序里的版本信息最多容纳 5 个字符：" + kFixture.string()},
      {"blank version", kFixture, "  ", "版本号不能为空：" + kFixture.string()},
      {"no version note", noNote, "1.1.4", "程序文件里没有版本信息：" + noNote.string()},
      {"not an ELF file", notElf, "1.1.4", "不是 64 位 ELF 程序文件：" + notElf.string()},
      {"a Windows program", pe, "1.1.4", "不是 64 位 ELF 程序文件：" + pe.string()},
      {"missing input", dir / "none", "1.1.4", "无法读取程序文件：" + (dir / "none").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "out";
    Status st = writeExecutableWithVersion(c.input, c.version, out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.error);
    // Every refusal leaves no output file.
    EXPECT_FALSE(fs::exists(out));
  }
  // An existing output stays as it was when the copy cannot be made.
  const fs::path kept = dir.write("kept", "earlier copy");
  EXPECT_FALSE(writeExecutableWithVersion(kFixture, "1.1.10", kept));
  EXPECT_EQ(readWholeFile(kept), "earlier copy");
  // The four entries are the three inputs written above plus `kept`. Any extra entry would be a
  // leftover temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 4) << "no temporary left";
}

TEST(SetVersion, NoteFoundThroughTheLoaderSegmentAlone) {
  // The in-memory fixture has no section headers: only the PT_NOTE segment leads to the note.
  std::string image = test::makeElf({.versionNote = "1.1.3"});
  // The edit happens in memory on the image string. The file is written only afterwards, to read
  // the version back.
  ASSERT_TRUE(setVersionNote(image, "1.1.5"));
  TempDir dir;
  const fs::path file = dir.write("client", image);
  EXPECT_EQ(platform::readExecutableVersion(file.string()).valueOr(""), "1.1.5");
}

TEST(SetVersion, CommandLine) {
  TempDir dir;
  const fs::path out = dir / "tamsel-1.1.4";
  ToolRun ok = runTool(dir, {"set-version", kFixture.string(), "1.1.4", "-o", out.string()});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "已写入 " + out.string() + "：版本 1.1.4\n");
  EXPECT_EQ(selfupdate::FileVersion(out), "1.1.4");

  ToolRun tooLong = runTool(dir, {"set-version", kFixture.string(), "10.10.10", "-o", (dir / "x").string()});
  // A refused edit exits with status 1 and prints the same message the function returns, followed
  // by a newline.
  EXPECT_EQ(tooLong.code, 1);
  EXPECT_EQ(tooLong.err, "版本号 10.10.10 太长：程序里的版本信息最多容纳 5 个字符：" + kFixture.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
}  // namespace tamsel::tools
