#include "core/archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>

#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace tamsel::archive {
namespace {
namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::dirEntry;
using test::fileEntry;
using test::hardlinkEntry;
using test::symlinkEntry;
using test::TempDir;

const std::string kTraversal = "非法压缩包路径（疑似路径穿越）：";

// Everything below `root`: relative path -> "dir", "link:<target>" or the file's content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = test::readWholeFile(it->path());
  }
  return out;
}

unsigned permsOf(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777; }

struct ProgressCall {
  int64_t done, total;
  std::string name;
  bool operator==(const ProgressCall&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const ProgressCall& c) {
    return os << "(" << c.done << "," << c.total << "," << c.name << ")";
  }
};

class ExtractTest : public ::testing::Test {
 protected:
  // Layout: <dir>/pkg (archives), <dir>/tools/<target>, and a sentinel file beside them that
  // lets hostile cases show nothing else in <dir> was touched.
  void SetUp() override { dir_.write("outside/sentinel.txt", "keep"); }

  fs::path zip(const std::vector<ArchiveEntry>& entries, test::ZipMethod m = test::ZipMethod::Deflate) {
    fs::path p = dir_ / ("pkg" + std::to_string(++n_) + ".zip");
    test::writeZip(p, entries, m);
    return p;
  }
  fs::path tgz(const std::vector<ArchiveEntry>& entries) {
    fs::path p = dir_ / ("pkg" + std::to_string(++n_) + ".tar.gz");
    test::writeTarGz(p, entries);
    return p;
  }
  Status extract(const fs::path& archive, std::string_view format, bool strip) {
    calls_.clear();
    return Extract(archive, target_, format, strip, [&](int64_t done, int64_t total, std::string_view name) {
      calls_.push_back({done, total, std::string(name)});
    });
  }
  // Entries of tools/ other than the target: temporary folders that were left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(target_.parent_path()))
      if (e.path() != target_) out.push_back(e.path().filename().string());
    return out;
  }
  // Everything in the test folder outside the tools folder and the archives is as SetUp left it.
  void expectNothingOutsideTools() const {
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      std::string name = e.path().filename().string();
      if (name == "tools" || name.rfind("pkg", 0) == 0) continue;
      EXPECT_EQ(name, "outside") << "unexpected object beside the tools folder";
    }
    EXPECT_EQ(tree(dir_ / "outside"), (std::map<std::string, std::string>{{"sentinel.txt", "keep"}}));
  }

  TempDir dir_;
  fs::path target_ = dir_ / "tools" / "tool-1.2";
  std::vector<ProgressCall> calls_;
  int n_ = 0;
};

TEST_F(ExtractTest, ZipStripRootDropsSharedTopFolder) {
  auto p = zip({dirEntry("tool-1.2/"), fileEntry("tool-1.2/a.exe", "A"), fileEntry("tool-1.2/sub/b.txt", "B")});
  ASSERT_TRUE(extract(p, "zip", true).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"a.exe", "A"}, {"sub", "dir"}, {"sub/b.txt", "B"}}));
  // The folder entry became empty and was skipped, but still counts as position 1.
  EXPECT_EQ(calls_, (std::vector<ProgressCall>{{2, 3, "a.exe"}, {3, 3, "b.txt"}}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExtractTest, ZipWithoutCommonRootOrWithStripOffKeepsNames) {
  const std::map<std::string, std::string> want{{"tool-1.2", "dir"}, {"tool-1.2/a.exe", "A"}, {"readme.txt", "R"}};
  auto p = zip({dirEntry("tool-1.2/"), fileEntry("tool-1.2/a.exe", "A"), fileEntry("readme.txt", "R")});
  ASSERT_TRUE(extract(p, "zip", true).ok());
  EXPECT_EQ(tree(target_), want);
  EXPECT_EQ(calls_, (std::vector<ProgressCall>{{1, 3, "tool-1.2"}, {2, 3, "a.exe"}, {3, 3, "readme.txt"}}));

  auto shared = zip({fileEntry("tool-1.2/a.exe", "A")});
  ASSERT_TRUE(extract(shared, "zip", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"tool-1.2", "dir"}, {"tool-1.2/a.exe", "A"}}));
}

TEST_F(ExtractTest, TarStripRootWorksPerEntry) {
  auto p = tgz({fileEntry("a/x.exe", "X"), fileEntry("b/y.dll", "Y"), fileEntry("top.txt", "T"), dirEntry("a/")});
  ASSERT_TRUE(extract(p, "tar.gz", true).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"x.exe", "X"}, {"y.dll", "Y"}, {"top.txt", "T"}}));
  // "a/" stripped to "" is skipped without a report, but was read: the count still went up.
  EXPECT_EQ(calls_, (std::vector<ProgressCall>{{1, 1, "x.exe"}, {2, 2, "y.dll"}, {3, 3, "top.txt"}}));
}

TEST_F(ExtractTest, TarDotSlashPrefixOnlyLosesTheDot) {
  auto p = tgz({dirEntry("./"), dirEntry("./pkg/"), fileEntry("./pkg/f.txt", "F")});
  ASSERT_TRUE(extract(p, "tgz", true).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"pkg", "dir"}, {"pkg/f.txt", "F"}}));
}

TEST_F(ExtractTest, TarLinksAndDevicesAreSkippedButCounted) {
  auto p = tgz({fileEntry("f.txt", "F"),
                symlinkEntry("soft", "/etc/passwd"),
                hardlinkEntry("hard", "f.txt"),
                {"fifo", "", S_IFIFO | 0644, {}}});
  ASSERT_TRUE(extract(p, "tar.gz", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"f.txt", "F"}}));
  EXPECT_EQ(calls_, (std::vector<ProgressCall>{{1, 1, "f.txt"}, {2, 2, "soft"}, {3, 3, "hard"}, {4, 4, "fifo"}}));
}

// Rewrites the type byte of every header in an uncompressed tar and fixes the header checksums.
void setAllTypeFlags(std::string& tar, char flag) {
  for (size_t off = 0; off + 512 <= tar.size();) {
    char* h = tar.data() + off;
    if (h[0] == '\0') break;  // end-of-archive blocks
    h[156] = flag;
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
    std::snprintf(h + 148, 8, "%06o", sum);
    size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
    off += 512 + (size + 511) / 512 * 512;
  }
}

TEST_F(ExtractTest, OldStyleTarEntriesUseTrailingSlashForFolders) {
  fs::path plain = dir_ / "pkg-old.tar";
  test::writeTar(plain, {fileEntry("olddir/", ""), fileEntry("olddir/f.txt", "F"), fileEntry("g.txt", "G")});
  std::string bytes = test::readWholeFile(plain);
  setAllTypeFlags(bytes, '\0');
  fs::path p = dir_ / "pkg-old.tar.gz";
  std::ofstream(p, std::ios::binary) << test::gzipBytes(bytes);
  ASSERT_TRUE(extract(p, "tar.gz", false).ok());
  EXPECT_EQ(tree(target_),
            (std::map<std::string, std::string>{{"olddir", "dir"}, {"olddir/f.txt", "F"}, {"g.txt", "G"}}));
}

TEST_F(ExtractTest, ZipLinkEntryBecomesPlainFileHoldingItsTarget) {
  auto p = zip({symlinkEntry("link", "/etc/passwd"), fileEntry("f.txt", "F")});
  ASSERT_TRUE(extract(p, "zip", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"link", "/etc/passwd"}, {"f.txt", "F"}}));
  EXPECT_FALSE(fs::is_symlink(target_ / "link"));
}

TEST_F(ExtractTest, TraversalFailsWithoutTemporaryFolderAndKeepsOldTarget) {
  dir_.write("tools/tool-1.2/old.txt", "old");
  for (std::string name : {"../evil.exe", "..", "ok/../../evil.exe", "..\\evil.exe", "a\\..\\..\\..\\evil.exe"}) {
    for (const char* format : {"zip", "tar.gz"}) {
      SCOPED_TRACE(name + " as " + format);
      std::vector<ArchiveEntry> entries{fileEntry("first.txt", "1"), fileEntry(name, "MZ")};
      auto p = std::string(format) == "zip" ? zip(entries) : tgz(entries);
      Status st = extract(p, format, false);
      ASSERT_FALSE(st.ok());
      // The message names the entry as it reached the check: backslashes already turned to "/".
      std::string shown = name;
      std::replace(shown.begin(), shown.end(), '\\', '/');
      EXPECT_EQ(st.error().message, kTraversal + shown);
      EXPECT_TRUE(leftovers().empty());
      EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"old.txt", "old"}}));
      EXPECT_FALSE(fs::exists(dir_ / "tools" / "evil.exe"));
      EXPECT_FALSE(fs::exists(dir_ / "evil.exe"));
    }
  }
}

TEST_F(ExtractTest, NameResolvingToTheFolderItself) {
  // As a folder entry it changes nothing; as a file the write fails with the system's error.
  auto folder = tgz({dirEntry("a/.."), fileEntry("f.txt", "F")});
  ASSERT_TRUE(extract(folder, "tar.gz", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"f.txt", "F"}}));

  auto file = tgz({fileEntry("f.txt", "new"), fileEntry("a/..", "X")});
  Status st = extract(file, "tar.gz", false);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("Is a directory"), std::string::npos) << st.error().message;
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"f.txt", "F"}}));
}

TEST_F(ExtractTest, ZipNamesInGb18030AreRepairedAndUndecodableNamesKeptRaw) {
  const std::string gb = "\xD6\xD0\xCE\xC4";            // "中文" in GB18030
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // "中文" in UTF-8
  auto p = zip({fileEntry(gb + "/" + gb + ".txt", "G"), fileEntry("flagged-" + utf8 + ".txt", "U"),
                fileEntry("raw\xFF\xFE.txt", "R")});
  auto t = tgz({fileEntry(gb + ".txt", "G"), fileEntry("pax-" + utf8 + ".txt", "P")});
  // The test process runs in the "C" locale, the desktop client in the user's (usually UTF-8)
  // locale; names must come out the same in both.
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    ASSERT_TRUE(extract(p, "zip", false).ok());
    EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{utf8, "dir"},
                                                                 {utf8 + "/" + utf8 + ".txt", "G"},
                                                                 {"flagged-" + utf8 + ".txt", "U"},
                                                                 {"raw\xFF\xFE.txt", "R"}}));
    EXPECT_EQ(calls_.front().name, utf8 + ".txt");

    ASSERT_TRUE(extract(t, "tar.gz", false).ok());
    EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{utf8 + ".txt", "G"}, {"pax-" + utf8 + ".txt", "P"}}));
    std::setlocale(LC_ALL, previous.c_str());
  }
}

TEST_F(ExtractTest, PermissionsFollowExeSuffixAndArchivedExecutableBit) {
  struct Case {
    std::string name;
    unsigned mode, want;
  } cases[] = {
      {"Tool.EXE", 0644, 0755}, {"bin/tool.exe", 0600, 0755}, {"tool.exe.txt", 0644, 0644},
      {"run.sh", 0755, 0755},   {"lib.so", 0700, 0755},       {"data.bin", 0600, 0644},
  };
  std::vector<ArchiveEntry> entries;
  for (const auto& c : cases) entries.push_back(fileEntry(c.name, "x", c.mode));
  for (const char* format : {"zip", "tar.gz"}) {
    auto p = std::string(format) == "zip" ? zip(entries) : tgz(entries);
    ASSERT_TRUE(extract(p, format, false).ok());
    for (const auto& c : cases) EXPECT_EQ(permsOf(target_ / c.name), c.want) << c.name << " in " << format;
  }
}

TEST_F(ExtractTest, ReplacesOldTargetCompletely) {
  dir_.write("tools/tool-1.2/old.txt", "old");
  dir_.write("tools/tool-1.2/sub/gone.dll", "old");
  auto p = zip({fileEntry("new.txt", "N")});
  ASSERT_TRUE(extract(p, "zip", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"new.txt", "N"}}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExtractTest, TrailingSeparatorOnTargetKeepsTemporaryFolderBeside) {
  auto p = zip({fileEntry("f.txt", "F")});
  ASSERT_TRUE(Extract(p, target_.string() + "/", "zip", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"f.txt", "F"}}));
}

TEST_F(ExtractTest, DamagedArchivesFailAndLeaveNothing) {
  dir_.write("tools/tool-1.2/old.txt", "old");
  const std::map<std::string, std::string> oldTree{{"old.txt", "old"}};
  const std::string payload(4096, 'P');

  // Stored data with one byte changed fails the zip's own CRC check.
  auto crc = zip({fileEntry("first.txt", "1"), fileEntry("data.bin", payload)}, test::ZipMethod::Store);
  {
    std::string bytes = test::readWholeFile(crc);
    bytes[bytes.find(payload) + 100] = 'Q';
    std::ofstream(crc, std::ios::binary | std::ios::trunc) << bytes;
  }
  Status st = extract(crc, "zip", false);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("CRC"), std::string::npos) << st.error().message;

  // A zip cut short loses its central directory: the archive cannot be opened.
  auto cut = zip({fileEntry("a.txt", payload)});
  fs::resize_file(cut, fs::file_size(cut) - 30);
  st = extract(cut, "zip", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.rfind("无法打开压缩包：", 0), 0u) << st.error().message;

  // A tar.gz cut inside its data: the reader's own error, not the gzip-start message.
  std::string random;
  for (int i = 0; i < 200000; ++i) random.push_back(static_cast<char>((i * 7919) % 251));
  auto tcut = tgz({fileEntry("a.txt", "A"), fileEntry("big.bin", random)});
  fs::resize_file(tcut, fs::file_size(tcut) / 2);
  st = extract(tcut, "tar.gz", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.find("无法解压 gzip"), std::string::npos) << st.error().message;

  // Gzip around something that is not a tar.
  fs::path notTar = dir_ / "pkg-nottar.tar.gz";
  std::ofstream(notTar, std::ios::binary) << test::gzipBytes(std::string(2048, 'z'));
  st = extract(notTar, "tar.gz", false);
  ASSERT_FALSE(st.ok());

  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(tree(target_), oldTree);
}

TEST_F(ExtractTest, FormatSelectsTheReader) {
  auto z = zip({fileEntry("z.txt", "Z")});
  auto t = tgz({fileEntry("t.txt", "T")});
  fs::path plain = dir_ / "pkg-plain.tar";
  test::writeTar(plain, {fileEntry("p.txt", "P")});
  struct Case {
    fs::path file;
    std::string format;
    std::string wantError;  // empty: succeeds
  } cases[] = {
      {t, "TGZ", ""},
      {t, "Tar.Gz", ""},
      {t, "tar", ""},
      {z, "zip", ""},
      {z, " zip", ""},
      {z, "7z", ""},
      {z, "", ""},
      {t, " tgz", "无法打开压缩包：Unrecognized archive format"},
      {z, "tar.gz", "无法解压 gzip：gzip: invalid header"},
      {plain, "tar", "无法解压 gzip：gzip: invalid header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " as '" + c.format + "'");
    Status st = extract(c.file, c.format, false);
    if (c.wantError.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().message;
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.wantError);
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExtractTest, MissingArchiveFile) {
  fs::path missing = dir_ / "pkg-missing.zip";
  Status st = extract(missing, "zip", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "无法打开压缩包：open " + missing.string() + ": No such file or directory");
  st = extract(missing, "tgz", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "open " + missing.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(target_.parent_path()) && !leftovers().empty());
}

// The old target cannot be fully deleted (here: a folder without write permission, as a running
// program's open files would be on Windows). The error comes back and the new content stays in
// its temporary folder next to the target. Permissions do not stop root, so as root the scenario
// runs in a child process that gives up its privileges.
TEST_F(ExtractTest, FailedDeleteOfOldTargetKeepsTemporaryFolder) {
  dir_.write("tools/tool-1.2/locked/held.dll", "old");
  dir_.write("tools/tool-1.2/loose.txt", "old");
  auto p = zip({fileEntry("new.txt", "N")});
  auto scenario = [&]() -> int {
    fs::permissions(target_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    Status st = Extract(p, target_, "zip", false);
    if (st.ok()) return 10;
    if (st.error().message != "remove " + (target_ / "locked" / "held.dll").string() + ": Permission denied") return 11;
    if (!fs::exists(target_ / "locked" / "held.dll")) return 12;
    if (fs::exists(target_ / "loose.txt")) return 15;  // what could be deleted is gone
    auto left = leftovers();
    if (left.size() != 1 || left[0].rfind("tool-1.2.tmp-", 0) != 0) return 13;
    if (tree(target_.parent_path() / left[0]) != std::map<std::string, std::string>{{"new.txt", "N"}}) return 14;
    return 0;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(scenario(), 0);
    return;
  }
  const uid_t nobody = 65534;
  fs::permissions(dir_.path(), fs::perms(0711));
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "tools"))
    ASSERT_EQ(::chown(e.path().c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown((dir_ / "tools").c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(20);
    ::_exit(scenario());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number in the child";
}

// Archives built to escape the extraction folder. Whatever each one does, nothing may appear
// outside the target, and a refused archive leaves no temporary folder.
TEST_F(ExtractTest, HostileArchivesNeverWriteOutsideTarget) {
  const std::string outside = (dir_ / "outside" / "sentinel.txt").string();
  // The sentinel's absolute path, rebuilt below the target.
  std::map<std::string, std::string> absoluteWant;
  fs::path absoluteRel;
  for (const auto& part : fs::path(outside).relative_path()) {
    absoluteRel /= part;
    absoluteWant[absoluteRel.string()] = "dir";
  }
  absoluteWant[absoluteRel.string()] = "X";
  struct Case {
    std::string label;
    std::string format;
    std::vector<ArchiveEntry> entries;
    bool succeeds;
    std::map<std::string, std::string> want;  // target content when it succeeds
  } cases[] = {
      {"absolute path", "tar.gz", {fileEntry("/abs/x.txt", "X")}, true, {{"abs", "dir"}, {"abs/x.txt", "X"}}},
      {"absolute to sentinel", "zip", {fileEntry(outside, "X")}, true, absoluteWant},
      {"drive letter", "zip", {fileEntry("C:\\x.txt", "X")}, true, {{"C:", "dir"}, {"C:/x.txt", "X"}}},
      {"UNC",
       "tar.gz",
       {fileEntry("\\\\server\\share\\x", "X")},
       true,
       {{"server", "dir"}, {"server/share", "dir"}, {"server/share/x", "X"}}},
      {"backslash traversal", "zip", {fileEntry("..\\..\\outside\\sentinel.txt", "X")}, false, {}},
      {"deep traversal", "tar.gz", {fileEntry("a/b/../../../outside/sentinel.txt", "X")}, false, {}},
      {"duplicate names, last wins",
       "tar.gz",
       {fileEntry("d.txt", "one"), fileEntry("d.txt", "two")},
       true,
       {{"d.txt", "two"}}},
      {"duplicate zip names", "zip", {fileEntry("d.txt", "one"), fileEntry("d.txt", "two")}, true, {{"d.txt", "two"}}},
      {"tar symlink then file through it",
       "tar.gz",
       {symlinkEntry("d", (dir_ / "outside").string()), fileEntry("d/sentinel.txt", "X")},
       true,
       {{"d", "dir"}, {"d/sentinel.txt", "X"}}},
      {"tar symlink file then overwrite",
       "tar.gz",
       {symlinkEntry("f", outside), fileEntry("f", "X")},
       true,
       {{"f", "X"}}},
      {"zip symlink then file through it",
       "zip",
       {symlinkEntry("d", (dir_ / "outside").string()), fileEntry("d/sentinel.txt", "X")},
       false,
       {}},
      {"hard link to outside file", "tar.gz", {hardlinkEntry("h", outside), fileEntry("ok", "K")}, true, {{"ok", "K"}}},
      {"file then folder of same name", "tar.gz", {fileEntry("x", "X"), fileEntry("x/y", "Y")}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    fs::remove_all(target_, ec);
    auto p = c.format == "zip" ? zip(c.entries) : tgz(c.entries);
    Status st = extract(p, c.format, false);
    EXPECT_EQ(st.ok(), c.succeeds) << (st.ok() ? "" : st.error().message);
    if (st.ok()) {
      EXPECT_EQ(tree(target_), c.want);
    }
    EXPECT_TRUE(leftovers().empty());
    expectNothingOutsideTools();
  }
}

}  // namespace
}  // namespace tamsel::archive
