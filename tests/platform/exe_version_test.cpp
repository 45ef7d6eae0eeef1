#include "platform/exe_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "probe_client.h"
#include "support/temp_dir.h"

namespace tamsel::platform {
namespace {
using tamsel::test::TempDir;

// The running test program is a program of the system's format.
TEST(ExeVersionTest, TheExecutableFormatIsThatOfTheRunningProgram) {
  const std::string head = tamsel::test::readWholeFile(test::pathOf(executablePath())).substr(0, 4);
  switch (executableFormat()) {
    case ExecutableFormat::Pe:
      EXPECT_EQ(head.substr(0, 2), "MZ");
      break;
    case ExecutableFormat::Elf:
      EXPECT_EQ(head, "\177ELF");
      break;
  }
}

#ifdef _WIN32
// The test build embeds a version resource (version.rc) the way the client's build does; the fixed
// file version has four numbers, so the client's three gain a ".0".
TEST(ExeVersionTest, ReadsTheVersionResourceThisBuildEmbeds) {
  auto v = readExecutableVersion(executablePath());
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(*v, TAMSEL_VERSION ".0");
}

TEST(ExeVersionTest, FilesWithoutAVersionResourceAreRefused) {
  TempDir dir;
  const std::string cases[] = {
      test::probePath(),  // a real program, built without a version resource
      test::utf8(dir.write("text.txt", "hello")),
      test::utf8(dir.write("empty.exe", "")),
      test::utf8(dir.write("truncated.exe", tamsel::test::readWholeFile(test::pathOf(executablePath())).substr(0, 512))),
      test::utf8(dir / "missing.exe"),
      test::utf8(dir.path()),
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    auto v = readExecutableVersion(path);
    ASSERT_FALSE(v.ok()) << *v;
    EXPECT_EQ(v.error().message, "文件中没有版本信息：" + path);
  }
}
#else

std::string selfBytes() { return tamsel::test::readWholeFile("/proc/self/exe"); }

TEST(ExeVersionTest, ReadsTheVersionThisBuildEmbeds) {
  auto v = readExecutableVersion("/proc/self/exe");
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(*v, TAMSEL_VERSION);
}

TEST(ExeVersionTest, FilesWithoutAVersionAreRefused) {
  TempDir dir;
  std::string self = selfBytes();
  // The same executable with the note's owner renamed: still valid ELF, but not our note.
  std::string renamed = self;
  size_t at = renamed.find(std::string("Tamsel\0\0", 8) + TAMSEL_VERSION);
  ASSERT_NE(at, std::string::npos);
  renamed[at] = 'X';

  struct Case {
    std::string name;
    std::string bytes;
    std::string expectedPrefix;
  };
  const Case cases[] = {
      {"text.txt", "hello", "不是 ELF 可执行文件："},
      {"empty", "", "不是 ELF 可执行文件："},
      {"truncated", self.substr(0, 80), "文件中没有版本信息："},
      {"renamed-note", renamed, "文件中没有版本信息："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir.write(c.name, c.bytes);
    auto v = readExecutableVersion(file.string());
    ASSERT_FALSE(v.ok()) << *v;
    EXPECT_EQ(v.error().message, c.expectedPrefix + file.string());
  }
  auto missing = readExecutableVersion((dir / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "无法打开文件：" + (dir / "missing").string());
  auto folder = readExecutableVersion(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "无法打开文件：" + dir.path().string());
}

#endif

}  // namespace
}  // namespace tamsel::platform
