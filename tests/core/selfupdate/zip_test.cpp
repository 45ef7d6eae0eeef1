/*
 * Checks ExtractExeFromZip, which picks one program out of a downloaded archive and stages it as
 * new.exe. It uses in-memory executables, archives written by the support code, and a hand-patched
 * header for the size limit. Choice goes by the requested name, ignoring case and folders, with a
 * fallback to a lone executable. Ambiguity, absence, a non-program, too many entries, an oversized
 * declared size and damaged data each fail with a set message and stage nothing new.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/common/text.h"
#include "core/selfupdate/package.h"
#include "exe_fixtures.h"
#include "support/archive_builder.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tamsel::selfupdate {
namespace {

using test::fileEntry;
using test::TempDir;

// A valid executable for this machine, told apart by its last bytes.
std::string exe(const std::string& marker) {
  // Overwrites only the tail, so the headers at the front stay valid while each marker gives
  // different bytes.
  std::string b = test::makeElf({});
  b.replace(b.size() - marker.size(), marker.size(), marker);
  return b;
}

// Sorted names in the staging folder; a missing folder gives an empty list instead of a throw.
std::vector<std::string> stagedFiles(const fs::path& exeDir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(stagingDir(exeDir), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Matches ignore case and folders, and backslashes are treated as folder separators. A lone
// executable is taken when the name is absent, while two candidates or two matches are refused. A
// matched entry whose bytes are not a program is rejected.
TEST(ExtractExeFromZip, PicksTheClientExecutable) {
  struct Case {
    const char* name;
    std::vector<test::ArchiveEntry> entries;
    const char* exeName;
    std::string wantMarker;  // "" when it fails
    std::string error;
  } cases[] = {
      {"name matches without case",
       {test::dirEntry("app/"), fileEntry("app/Client.EXE", exe("client")), fileEntry("tools/extra.exe", exe("extra")),
        fileEntry("readme.txt", "hi")},
       "client.exe",
       "client",
       ""},
      {"client name without an ending",
       {fileEntry("bin/Tamsel", exe("posix")), fileEntry("tools/helper.exe", exe("helper")), fileEntry("tamsel.txt", "x")},
       "tamsel",
       "posix",
       ""},
      {"two candidates",
       {fileEntry("app/Client.EXE", exe("client")), fileEntry("tools/extra.exe", exe("extra"))},
       "other.exe",
       "",
       "压缩包里有多个可执行文件，无法确定要安装哪一个"},
      {"lone other executable",
       {fileEntry("setup.exe", exe("setup")), fileEntry("a.dll", "x")},
       "client.exe",
       "setup",
       ""},
      {"backslash separators",
       {fileEntry("dir\\client.exe", exe("dirclient")), fileEntry("dir\\helper.exe", exe("helper"))},
       "client.exe",
       "dirclient",
       ""},
      {"two matches",
       {fileEntry("a/client.exe", exe("a")), fileEntry("b/CLIENT.exe", exe("b"))},
       "client.exe",
       "",
       "压缩包里有多个 client.exe，无法确定要安装哪一个"},
      {"no executable",
       {fileEntry("readme.txt", "hi"), fileEntry("client.exe.txt", "x")},
       "client.exe",
       "",
       "压缩包里没有找到 client.exe"},
      {"found but not a program",
       {fileEntry("client.exe", std::string(4096, 'z'))},
       "client.exe",
       "",
       "下载到的文件不是有效的 Linux 程序，已丢弃"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path zip = dir / "package.zip";
    test::writeZip(zip, c.entries);
    // An earlier staged file shows that a failed extraction does not overwrite it.
    dir.write(".update/new.exe", "earlier");
    auto got = ExtractExeFromZip(zip, dir.path(), c.exeName);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, stagingDir(dir.path()) / "new.exe");
      EXPECT_EQ(test::readWholeFile(*got), exe(c.wantMarker));
      EXPECT_NE(fs::status(*got).permissions() & fs::perms::owner_exec, fs::perms::none);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_EQ(dir.read(".update/new.exe"), "earlier");
    }
    // In every case exactly new.exe remains and no part file is left.
    EXPECT_EQ(stagedFiles(dir.path()), std::vector<std::string>{"new.exe"});
  }
}

TEST(ExtractExeFromZip, EntryCountLimit) {
  TempDir dir;
  // Exactly kMaxZipEntries entries are accepted, and one more is refused.
  for (size_t count : {kMaxZipEntries, kMaxZipEntries + 1}) {
    SCOPED_TRACE(count);
    std::vector<test::ArchiveEntry> entries;
    entries.push_back(fileEntry("client.exe", exe("c")));
    for (size_t i = 1; i < count; ++i) entries.push_back(fileEntry("f" + std::to_string(i), ""));
    const fs::path zip = dir / ("n" + std::to_string(count) + ".zip");
    test::writeZip(zip, entries, test::ZipMethod::Store);
    auto got = ExtractExeFromZip(zip, dir.path(), "client.exe");
    if (count <= kMaxZipEntries) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "压缩包条目过多，已拒绝解压");
    }
  }
}

// Rewrites the uncompressed size that the headers declare for every entry, leaving the data as it
// is: the limit must be applied from the header, before a byte is read.
void declareSize(const fs::path& zip, uint32_t size) {
  std::string bytes = test::readWholeFile(zip);
  auto patch = [&](std::string_view sig, size_t fieldAt) {
    // Searching on from at + 4 skips past each signature found.
    for (size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 4)) {
      std::memcpy(&bytes[at + fieldAt], &size, 4);  // little-endian hosts only
    }
  };
  // In a local file header the uncompressed size sits at offset 22, after the signature, version,
  // flags, method, time, date, CRC and compressed size.
  patch(std::string_view("PK\x03\x04", 4), 22);
  // In a central directory header it sits at 24, because the made-by field adds two bytes before
  // the same fields.
  patch(std::string_view("PK\x01\x02", 4), 24);
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ExtractExeFromZip, DeclaredSizeOverTheLimitIsRefusedUnread) {
  TempDir dir;
  const fs::path zip = dir / "big.zip";
  test::writeZip(zip, {fileEntry("client.exe", exe("c"))}, test::ZipMethod::Store);
  declareSize(zip, static_cast<uint32_t>(kMaxExeBytes + 1));
  auto got = ExtractExeFromZip(zip, dir.path(), "client.exe");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "安装包内程序体积异常，已拒绝解压");
  // The refusal comes before any output is written.
  EXPECT_TRUE(stagedFiles(dir.path()).empty());
}

TEST(ExtractExeFromZip, BrokenArchives) {
  TempDir dir;
  const fs::path notZip = dir.write("not.zip", "this is not an archive at all");
  auto got = ExtractExeFromZip(notZip, dir.path(), "client.exe");
  ASSERT_FALSE(got);
  // Text that is not an archive and a missing file both fail at opening, with the same prefix.
  EXPECT_TRUE(startsWith(got.error().message, "压缩包无法打开：")) << got.error().message;

  auto missing = ExtractExeFromZip(dir / "missing.zip", dir.path(), "client.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(startsWith(missing.error().message, "压缩包无法打开：")) << missing.error().message;

  // Entry data damaged after the headers: a copy failure, and no part file left.
  const fs::path zip = dir / "damaged.zip";
  test::writeZip(zip, {fileEntry("client.exe", test::patternBytes(50000))});
  std::string bytes = test::readWholeFile(zip);
  // XORs bytes 200 to 1999 with 0x5a, so opening succeeds and the failure comes while the entry is
  // copied.
  for (size_t i = 200; i < 2000; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  // Preset to Transfer so the expected Content proves that the call set it.
  FailureKind kind = FailureKind::Transfer;
  auto damaged = ExtractExeFromZip(zip, dir.path(), "client.exe", &kind);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(startsWith(damaged.error().message, "解压失败（压缩包可能已损坏）：")) << damaged.error().message;
  EXPECT_EQ(kind, FailureKind::Content) << "the same archive fails again";
  EXPECT_TRUE(stagedFiles(dir.path()).empty());

  // A sound archive with nowhere to stage the program: not the archive's fault.
  const fs::path sound = dir / "sound.zip";
  test::writeZip(sound, {fileEntry("client.exe", test::makePe({}))});
  dir.write("blocked", "a file where the folder would go");
  // kind still holds Content from the previous call, so reading Transfer here shows the call set
  // it.
  auto blocked = ExtractExeFromZip(sound, dir / "blocked", "client.exe", &kind);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(kind, FailureKind::Transfer) << blocked.error().message;
}

// Entry names are read as extraction reads them. The test program runs in the "C" locale, where
// libarchive gives no name at all for a UTF-8-flagged non-ASCII one unless the reader switches.
TEST(ExtractExeFromZip, NamesInEitherChineseEncoding) {
  const std::string gb = "\xb3\xcc\xd0\xf2";  // "程序" in GB18030, stored without a charset
  struct Case {
    const char* name;
    std::vector<test::ArchiveEntry> entries;
    const char* exeName;
    std::string wantMarker;
  } cases[] = {
      {"UTF-8 folder name", {fileEntry("程序/client.exe", exe("client")), fileEntry("tools/helper.exe", exe("helper"))},
       "client.exe", "client"},
      {"UTF-8 client name", {fileEntry("程序.exe", exe("client")), fileEntry("plain.exe", exe("plain"))}, "程序.exe",
       "client"},
      {"GB18030 client name", {fileEntry(gb + ".exe", exe("legacy")), fileEntry("plain.exe", exe("plain"))}, "程序.exe",
       "legacy"},
      {"plain name", {fileEntry(gb + "/helper.exe", exe("helper")), fileEntry("plain.exe", exe("plain"))}, "plain.exe",
       "plain"},
  };
  // A GB18030 name stored without a charset still matches the requested UTF-8 name, and a
  // legacy-encoded folder does not stop plain.exe being chosen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path zip = dir / "package.zip";
    test::writeZip(zip, c.entries);
    auto got = ExtractExeFromZip(zip, dir.path(), c.exeName);
    ASSERT_TRUE(got) << got.error().message;
    const std::string bytes = test::readWholeFile(*got);
    // Comparing the tail first gives a clearer failure when the wrong entry was taken.
    EXPECT_EQ(bytes.substr(bytes.size() - c.wantMarker.size()), c.wantMarker) << "another entry was taken";
    EXPECT_EQ(bytes, exe(c.wantMarker));
  }
}

}  // namespace
}  // namespace tamsel::selfupdate
