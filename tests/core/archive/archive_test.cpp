/*
 * Tests for archive::Extract, which unpacks a zip or tar archive into a target folder by way of a
 * temporary folder beside it. Each test builds archives with the support builders under a TempDir,
 * extracts them into tools/tool-1.2 and compares the resulting tree, the progress reports and the
 * error text. The fixture numbers archives pkg1, pkg2 and so on so none is overwritten, records
 * progress calls afresh for each extraction, and offers leftovers and expectNothingOutsideTools as
 * after-checks for temporary folders left behind and for writes outside the tools folder. Cases
 * cover root stripping, links, name encodings, permissions, format selection, damaged archives,
 * old targets that resist removal and hostile names.
 */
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

#include "core/common/log.h"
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

// Error text for a refused entry name; the tests append the name as it reached the check.
const std::string kTraversal = "非法压缩包路径（疑似路径穿越）：";

// Everything below `root`: relative path -> "dir", "link:<target>" or the file's content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing root gives an empty map instead of an iterator error, so a target that was never
  // created compares as empty.
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  // The iterator does not follow links by default, so a link to a folder outside is recorded as a
  // link and not walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // The link test comes first because is_directory follows links: a link to a folder would
    // otherwise show as "dir".
    if (it->is_symlink())
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = test::readWholeFile(it->path());
  }
  return out;
}

// Keeps the nine permission bits; fs::status follows links.
unsigned permsOf(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777; }

// One progress report; == and << let gtest compare whole call lists and print them on failure.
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

  // Each call takes the next number, so every archive of a test is a new file.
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
  // calls_ is cleared first, so it holds only this extraction's reports.
  Status extract(const fs::path& archive, std::string_view format, bool strip) {
    calls_.clear();
    return Extract(archive, target_, format, strip, [&](int64_t done, int64_t total, std::string_view name) {
      calls_.push_back({done, total, std::string(name)});
    });
  }
  // Entries of tools/ other than the target: temporary folders that were left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    // Iterating needs the tools folder to exist; MissingArchiveFile checks for it before calling
    // this.
    for (const auto& e : fs::directory_iterator(target_.parent_path()))
      if (e.path() != target_) out.push_back(e.path().filename().string());
    return out;
  }
  // Everything in the test folder outside the tools folder and the archives is as SetUp left it.
  void expectNothingOutsideTools() const {
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      std::string name = e.path().filename().string();
      // Archives (names starting with "pkg") and the tools folder are expected here; any other
      // name fails unless it is "outside".
      if (name == "tools" || name.rfind("pkg", 0) == 0) continue;
      EXPECT_EQ(name, "outside") << "unexpected object beside the tools folder";
    }
    EXPECT_EQ(tree(dir_ / "outside"), (std::map<std::string, std::string>{{"sentinel.txt", "keep"}}));
  }

  TempDir dir_;
  // Initialized from dir_, which works because dir_ is declared first and so constructed first.
  fs::path target_ = dir_ / "tools" / "tool-1.2";
  std::vector<ProgressCall> calls_;
  // Counter behind the pkgN archive names.
  int n_ = 0;
};

// With strip on, the shared top folder "tool-1.2" is removed from every name.
TEST_F(ExtractTest, ZipStripRootDropsSharedTopFolder) {
  auto p = zip({dirEntry("tool-1.2/"), fileEntry("tool-1.2/a.exe", "A"), fileEntry("tool-1.2/sub/b.txt", "B")});
  ASSERT_TRUE(extract(p, "zip", true).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"a.exe", "A"}, {"sub", "dir"}, {"sub/b.txt", "B"}}));
  // The folder entry became empty and was skipped, but still counts as position 1.
  EXPECT_EQ(calls_, (std::vector<ProgressCall>{{2, 3, "a.exe"}, {3, 3, "b.txt"}}));
  EXPECT_TRUE(leftovers().empty());
}

// readme.txt lies outside tool-1.2, so the names share no top folder and stripping leaves them as
// they are; the zip's total of 3 is known from the first report on.
TEST_F(ExtractTest, ZipWithoutCommonRootOrWithStripOffKeepsNames) {
  const std::map<std::string, std::string> want{{"tool-1.2", "dir"}, {"tool-1.2/a.exe", "A"}, {"readme.txt", "R"}};
  auto p = zip({dirEntry("tool-1.2/"), fileEntry("tool-1.2/a.exe", "A"), fileEntry("readme.txt", "R")});
  ASSERT_TRUE(extract(p, "zip", true).ok());
  EXPECT_EQ(tree(target_), want);
  EXPECT_EQ(calls_, (std::vector<ProgressCall>{{1, 3, "tool-1.2"}, {2, 3, "a.exe"}, {3, 3, "readme.txt"}}));

  auto shared = zip({fileEntry("tool-1.2/a.exe", "A")});
  // With strip off, even a single shared folder is kept.
  ASSERT_TRUE(extract(shared, "zip", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"tool-1.2", "dir"}, {"tool-1.2/a.exe", "A"}}));
}

// Tar names are stripped one by one, each losing its own first folder, while top.txt has none and
// keeps its name; each report's total equals its done count.
TEST_F(ExtractTest, TarStripRootWorksPerEntry) {
  auto p = tgz({fileEntry("a/x.exe", "X"), fileEntry("b/y.dll", "Y"), fileEntry("top.txt", "T"), dirEntry("a/")});
  ASSERT_TRUE(extract(p, "tar.gz", true).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"x.exe", "X"}, {"y.dll", "Y"}, {"top.txt", "T"}}));
  // "a/" stripped to "" is skipped without a report, but was read: the count still went up.
  EXPECT_EQ(calls_, (std::vector<ProgressCall>{{1, 1, "x.exe"}, {2, 2, "y.dll"}, {3, 3, "top.txt"}}));
}

// With strip on, the "./" entries lose only the leading "." component, so pkg survives as a
// folder.
TEST_F(ExtractTest, TarDotSlashPrefixOnlyLosesTheDot) {
  auto p = tgz({dirEntry("./"), dirEntry("./pkg/"), fileEntry("./pkg/f.txt", "F")});
  ASSERT_TRUE(extract(p, "tgz", true).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"pkg", "dir"}, {"pkg/f.txt", "F"}}));
}

// The fifo is not created but is still counted and reported; the symbolic and hard links are
// created.
TEST_F(ExtractTest, TarLinksAndDevicesAreCounted) {
  auto p = tgz({fileEntry("f.txt", "F"),
                symlinkEntry("soft", "f.txt"),
                hardlinkEntry("hard", "f.txt"),
                {"fifo", "", S_IFIFO | 0644, {}}});
  ASSERT_TRUE(extract(p, "tar.gz", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"f.txt", "F"}, {"soft", "link:f.txt"}, {"hard", "F"}}));
  EXPECT_EQ(calls_, (std::vector<ProgressCall>{{1, 1, "f.txt"}, {2, 2, "soft"}, {3, 3, "hard"}, {4, 4, "fifo"}}));
}

// lstat does not follow links, so equal device and inode numbers mean a real hard link, not two
// copies or a symbolic link.
bool sameFile(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Links inside packages: hard links to earlier files, symbolic links that stay inside, and every
// way a link could be used to reach outside or to write through it.
TEST_F(ExtractTest, LinkEntries) {
  const std::string outside = (dir_ / "outside").string();
  // Each case extracts into a fresh target and either succeeds with the given tree or fails with
  // kTraversal plus the link target. A hard link must name an earlier regular file inside the
  // target; one to a later, missing, outside or folder name fails the whole extraction, while one
  // to a skipped pipe is itself skipped. Symbolic links that are absolute, empty or climb out are
  // skipped without failing, and a hard link to a symbolic link copies the link, whose relative
  // target is judged from the new place.
  struct Case {
    std::string label;
    std::string format;
    std::vector<ArchiveEntry> entries;
    std::string wantError;                    // empty: succeeds with `want`
    std::map<std::string, std::string> want = {};  // the target's content
    // Pairs of paths that must be the same file on disk, proving hard links rather than copies.
    std::vector<std::pair<std::string, std::string>> sameInode = {};
    // Only the top-folder case sets it, and there the hard link's target is stripped like its
    // name.
    bool strip = false;
  } cases[] = {
      {"hard link to an earlier file",
       "tar.gz",
       {fileEntry("bin/tool", "T", 0755), hardlinkEntry("bin/tool-alias", "bin/tool"),
        hardlinkEntry("again", "bin/tool-alias")},
       "",
       {{"bin", "dir"}, {"bin/tool", "T"}, {"bin/tool-alias", "T"}, {"again", "T"}},
       {{"bin/tool", "bin/tool-alias"}, {"bin/tool", "again"}}},
      {"hard link replaces an earlier file of its name",
       "tar.gz",
       {fileEntry("a", "A"), fileEntry("b", "B"), hardlinkEntry("b", "a")},
       "",
       {{"a", "A"}, {"b", "A"}},
       {{"a", "b"}}},
      {"hard link to itself", "tar.gz", {fileEntry("a", "A"), hardlinkEntry("a", "a")}, "", {{"a", "A"}}},
      {"hard link to a later name", "tar.gz", {hardlinkEntry("h", "f"), fileEntry("f", "F")}, kTraversal + "f"},
      {"hard link to a missing name", "tar.gz", {fileEntry("f", "F"), hardlinkEntry("h", "nope")}, kTraversal + "nope"},
      {"hard link out of the folder",
       "tar.gz",
       {fileEntry("f", "F"), hardlinkEntry("h", "../outside/sentinel.txt")},
       kTraversal + "../outside/sentinel.txt"},
      {"hard link to a folder", "tar.gz", {dirEntry("d/"), hardlinkEntry("h", "d")}, kTraversal + "d"},
      {"hard link to the folder itself",
       "tar.gz",
       {fileEntry("f", "F"), hardlinkEntry("h", "d/..")},
       kTraversal + "d/.."},
      {"hard link to a skipped pipe", "tar.gz", {{"p", "", S_IFIFO | 0644, {}}, hardlinkEntry("h", "p")}, "", {}},
      {"hard links with the top folder stripped",
       "tar.gz",
       {fileEntry("pkg/lib/x.so.1", "X"), symlinkEntry("pkg/lib/x.so", "x.so.1"),
        hardlinkEntry("pkg/bin/x", "pkg/lib/x.so.1")},
       "",
       {{"lib", "dir"}, {"lib/x.so.1", "X"}, {"lib/x.so", "link:x.so.1"}, {"bin", "dir"}, {"bin/x", "X"}},
       {{"lib/x.so.1", "bin/x"}},
       true},
      {"relative symbolic links inside",
       "tar.gz",
       {fileEntry("lib/tool/run", "R", 0755), symlinkEntry("lib/libfoo.so", "libfoo.so.1.2"),
        fileEntry("lib/libfoo.so.1.2", "L"), symlinkEntry("bin/tool", "../lib/tool/run"), symlinkEntry("here", "."),
        symlinkEntry("lib/tool/top", "../..")},
       "",
       {{"lib", "dir"},
        {"lib/tool", "dir"},
        {"lib/tool/run", "R"},
        {"lib/tool/top", "link:../.."},
        {"lib/libfoo.so", "link:libfoo.so.1.2"},
        {"lib/libfoo.so.1.2", "L"},
        {"bin", "dir"},
        {"bin/tool", "link:../lib/tool/run"},
        {"here", "link:."}}},
      {"absolute symbolic links are skipped",
       "tar.gz",
       {symlinkEntry("abs", "/etc/passwd"), symlinkEntry("drive", "C:\\x"), symlinkEntry("empty", ""),
        fileEntry("f", "F")},
       "",
       {{"f", "F"}}},
      {"symbolic links climbing out are skipped",
       "tar.gz",
       {symlinkEntry("up", ".."), symlinkEntry("a/up", "../../outside"), symlinkEntry("a/b/up", "..\\..\\..\\x"),
        symlinkEntry("a/round", "b/../../.."), fileEntry("a/b/f", "F")},
       "",
       {{"a", "dir"}, {"a/b", "dir"}, {"a/b/f", "F"}}},
      {"climbing after a link is refused although it looks inside",
       // x/y/deep leads to the top; "x/y/deep/.." would be its parent, outside.
       "tar.gz",
       {symlinkEntry("x/y/deep", "../.."), symlinkEntry("l", "x/y/deep/..")},
       "",
       {{"x", "dir"}, {"x/y", "dir"}, {"x/y/deep", "link:../.."}}},
      {"symbolic link to a folder, then an entry through it",
       "tar.gz",
       {dirEntry("sub/"), symlinkEntry("d", "sub"), fileEntry("d/x", "X")},
       "",
       {{"sub", "dir"}, {"d", "dir"}, {"d/x", "X"}}},
      {"symbolic link below a symbolic link",
       "tar.gz",
       {dirEntry("sub/"), symlinkEntry("d", "sub"), symlinkEntry("d/x", "y")},
       "",
       {{"sub", "dir"}, {"d", "link:sub"}}},
      {"symbolic link to outside, then an entry through it",
       "tar.gz",
       {symlinkEntry("d", outside), fileEntry("d/sentinel.txt", "X")},
       "",
       {{"d", "dir"}, {"d/sentinel.txt", "X"}}},
      {"later file replaces a symbolic link",
       "tar.gz",
       {symlinkEntry("f", "g"), fileEntry("f", "F")},
       "",
       {{"f", "F"}}},
      {"later symbolic link replaces a file",
       "tar.gz",
       {fileEntry("f", "old"), fileEntry("g", "G"), symlinkEntry("f", "g")},
       "",
       {{"f", "link:g"}, {"g", "G"}}},
      {"hard link to a symbolic link is judged where it lands",
       "tar.gz",
       {fileEntry("a/x", "X"), symlinkEntry("a/b/l", "../x"), hardlinkEntry("a/b/l2", "a/b/l"),
        hardlinkEntry("top", "a/b/l")},
       "",
       {{"a", "dir"}, {"a/x", "X"}, {"a/b", "dir"}, {"a/b/l", "link:../x"}, {"a/b/l2", "link:../x"}}},
      {"zip symbolic link inside",
       "zip",
       {fileEntry("real", "R"), symlinkEntry("l", "real")},
       "",
       {{"real", "R"}, {"l", "link:real"}}},
      {"zip symbolic links out are skipped",
       "zip",
       {symlinkEntry("abs", "/etc/passwd"), symlinkEntry("up", "../outside"), fileEntry("f", "F")},
       "",
       {{"f", "F"}}},
      {"zip symbolic link to a folder, then an entry through it",
       "zip",
       {dirEntry("sub/"), symlinkEntry("d", "sub"), fileEntry("d/x", "X")},
       "",
       {{"sub", "dir"}, {"d", "dir"}, {"d/x", "X"}}},
  };
  // The target is removed first so each case's tree is its own; the error code absorbs a missing
  // target.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    fs::remove_all(target_, ec);
    auto p = c.format == "zip" ? zip(c.entries) : tgz(c.entries);
    Status st = extract(p, c.format, c.strip);
    if (c.wantError.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(tree(target_), c.want);
      // Checks device and inode through sameFile, since equal content alone would also match a
      // copy.
      for (const auto& [a, b] : c.sameInode) EXPECT_TRUE(sameFile(target_ / a, target_ / b)) << a << " and " << b;
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.wantError);
    }
    // Failing or not, every case must leave no temporary folder and no change outside tools.
    EXPECT_TRUE(leftovers().empty());
    expectNothingOutsideTools();
  }
  // A hard link shares the permission bits of its file.
  auto p = tgz({fileEntry("run", "R", 0755), hardlinkEntry("run2", "run")});
  ASSERT_TRUE(extract(p, "tar.gz", false).ok());
  EXPECT_EQ(permsOf(target_ / "run2"), 0755u);
}

// Skipped links are written to the log with their reason; the test points the logger at a file,
// extracts, and looks for one line per reason: a target outside the package, a place already taken
// by a folder, and a hard link to an entry that was not extracted.
TEST_F(ExtractTest, SkippedLinksAreLogged) {
  fs::path log = dir_ / "app.log";
  setLogger(Logger::open(log));
  auto p = tgz({symlinkEntry("abs", "/etc/passwd"),
                dirEntry("sub/"),
                symlinkEntry("d", "sub"),
                fileEntry("d/x", "X"),
                {"p", "", S_IFIFO | 0644, {}},
                hardlinkEntry("h", "p")});
  Status st = extract(p, "tar.gz", false);
  setLogger(nullptr);
  ASSERT_TRUE(st.ok()) << st.error().message;
  const std::string text = test::readWholeFile(log);
  for (const char* line : {"解压时跳过符号链接 abs -> /etc/passwd：目标不在包内",
                           "解压时跳过符号链接 d -> sub：位置已被目录占用", "解压时跳过硬链接 h -> p：目标未解压"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// Rewrites the type byte of every header in an uncompressed tar and fixes the header checksums.
void setAllTypeFlags(std::string& tar, char flag) {
  // Headers are 512 bytes; the loop ends when fewer than 512 remain.
  for (size_t off = 0; off + 512 <= tar.size();) {
    char* h = tar.data() + off;
    if (h[0] == '\0') break;  // end-of-archive blocks
    // Offset 156 holds the entry type.
    h[156] = flag;
    // The checksum is summed with its own eight bytes counted as spaces, as the tar format
    // requires.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
    // Six octal digits and a NUL go into the field; the eighth byte keeps its space.
    std::snprintf(h + 148, 8, "%06o", sum);
    // The size field at offset 124 is octal; the next header follows the data rounded up to whole
    // blocks, so an entry with 1 byte of data advances 1024 bytes.
    size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
    off += 512 + (size + 511) / 512 * 512;
  }
}

// Type bytes set to '\0' leave entries with no type; a name ending in "/" must still become a
// folder.
TEST_F(ExtractTest, OldStyleTarEntriesUseTrailingSlashForFolders) {
  fs::path plain = dir_ / "pkg-old.tar";
  test::writeTar(plain, {fileEntry("olddir/", ""), fileEntry("olddir/f.txt", "F"), fileEntry("g.txt", "G")});
  std::string bytes = test::readWholeFile(plain);
  // The rewritten tar is gzipped by hand because it is extracted as "tar.gz".
  setAllTypeFlags(bytes, '\0');
  fs::path p = dir_ / "pkg-old.tar.gz";
  std::ofstream(p, std::ios::binary) << test::gzipBytes(bytes);
  ASSERT_TRUE(extract(p, "tar.gz", false).ok());
  EXPECT_EQ(tree(target_),
            (std::map<std::string, std::string>{{"olddir", "dir"}, {"olddir/f.txt", "F"}, {"g.txt", "G"}}));
}

// Names that climb out, with "/" or "\" separators, fail in both formats before the old target is
// touched: old.txt stays, no temporary folder remains and no evil.exe appears anywhere. A harmless
// entry comes first, so the refusal happens after extraction has started.
TEST_F(ExtractTest, TraversalFailsWithoutTemporaryFolderAndKeepsOldTarget) {
  dir_.write("tools/tool-1.2/old.txt", "old");
  for (std::string name : {"../evil.exe", "..", "ok/../../evil.exe", "..\\evil.exe", "a\\..\\..\\..\\evil.exe"}) {
    for (const char* format : {"zip", "tar.gz"}) {
      SCOPED_TRACE(name + " as " + format);
      std::vector<ArchiveEntry> entries{fileEntry("first.txt", "1"), fileEntry(name, "MZ")};
      auto p = std::string(format) == "zip" ? zip(entries) : tgz(entries);
      // Strip is off so the names reach the check unchanged apart from separators.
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
  // The error text carries the system's message for writing a file over a folder.
  EXPECT_NE(st.error().message.find("Is a directory"), std::string::npos) << st.error().message;
  EXPECT_TRUE(leftovers().empty());
  // The failed run leaves the target from the first extraction as it was.
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"f.txt", "F"}}));
}

// The GB18030 names come out in UTF-8 in both formats, the UTF-8 names unchanged, and the name
// with undecodable bytes as its raw bytes.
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
    // The current locale is saved and restored at the end of each pass, so later tests run in the
    // original locale.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    ASSERT_TRUE(extract(p, "zip", false).ok());
    EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{utf8, "dir"},
                                                                 {utf8 + "/" + utf8 + ".txt", "G"},
                                                                 {"flagged-" + utf8 + ".txt", "U"},
                                                                 {"raw\xFF\xFE.txt", "R"}}));
    // The first report carries the file's base name, already in UTF-8.
    EXPECT_EQ(calls_.front().name, utf8 + ".txt");

    ASSERT_TRUE(extract(t, "tar.gz", false).ok());
    EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{utf8 + ".txt", "G"}, {"pax-" + utf8 + ".txt", "P"}}));
    std::setlocale(LC_ALL, previous.c_str());
  }
}

// Files ending in ".exe" in any case get 0755; otherwise any executable bit in the archived mode
// gives 0755 and none gives 0644, so 0600 is widened to 0644 and 0700 becomes 0755.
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

// Files of the old target that the archive lacks are gone afterwards: the target is replaced, not
// merged.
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
  // Called directly with a trailing "/" on the target; the result still lands at the target's
  // name.
  ASSERT_TRUE(Extract(p, target_.string() + "/", "zip", false).ok());
  EXPECT_EQ(tree(target_), (std::map<std::string, std::string>{{"f.txt", "F"}}));
}

// Each damaged archive fails with the old target kept and no temporary folder left.
TEST_F(ExtractTest, DamagedArchivesFailAndLeaveNothing) {
  dir_.write("tools/tool-1.2/old.txt", "old");
  const std::map<std::string, std::string> oldTree{{"old.txt", "old"}};
  const std::string payload(4096, 'P');

  // Stored data with one byte changed fails the zip's own CRC check.
  auto crc = zip({fileEntry("first.txt", "1"), fileEntry("data.bin", payload)}, test::ZipMethod::Store);
  {
    std::string bytes = test::readWholeFile(crc);
    // Store keeps the payload bytes verbatim in the file, so find locates them and one byte of the
    // data can be changed.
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
  // The message begins with the unable-to-open prefix.
  EXPECT_EQ(st.error().message.rfind("无法打开压缩包：", 0), 0u) << st.error().message;

  // A tar.gz cut inside its data: the reader's own error, not the gzip-start message.
  std::string random;
  for (int i = 0; i < 200000; ++i) random.push_back(static_cast<char>((i * 7919) % 251));
  auto tcut = tgz({fileEntry("a.txt", "A"), fileEntry("big.bin", random)});
  // Halving keeps the gzip start intact, so the failure must come from reading the data, not from
  // opening the stream.
  fs::resize_file(tcut, fs::file_size(tcut) / 2);
  st = extract(tcut, "tar.gz", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.find("无法解压 gzip"), std::string::npos) << st.error().message;

  // Gzip around something that is not a tar.
  fs::path notTar = dir_ / "pkg-nottar.tar.gz";
  // A valid gzip stream of 2048 'z' bytes, which is not a tar.
  std::ofstream(notTar, std::ios::binary) << test::gzipBytes(std::string(2048, 'z'));
  st = extract(notTar, "tar.gz", false);
  ASSERT_FALSE(st.ok());

  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(tree(target_), oldTree);
}

// The format string picks the reader without regard to case: tar.gz forms use gzip, tar.xz,
// tar.bz2 and tar.zst forms their filters, "tar" accepts a gzipped or a plain tar, and a wrong
// filter fails with that filter's header error. "zip", "7z", "" and an unrecognized string such as
// " tgz" go to a reader that opens the zip by content but rejects the tar.gz.
TEST_F(ExtractTest, FormatSelectsTheReader) {
  const std::vector<ArchiveEntry> content{dirEntry("pkg/"), fileEntry("pkg/t.txt", "T"), symlinkEntry("pkg/l", "t.txt"),
                                          hardlinkEntry("pkg/h", "pkg/t.txt")};
  const std::map<std::string, std::string> want{{"t.txt", "T"}, {"l", "link:t.txt"}, {"h", "T"}};
  // The zip has no folder entry and stores h as a plain file, so with strip on it yields the same
  // tree as the tars.
  auto z = zip({fileEntry("pkg/t.txt", "T"), symlinkEntry("pkg/l", "t.txt"), fileEntry("pkg/h", "T")});
  auto t = tgz(content);
  std::map<std::string, fs::path> tars;
  // The same entries written as a tar and compressed with each named filter.
  for (const char* filter : {"xz", "bzip2", "zstd"}) {
    tars[filter] = dir_ / ("pkg-" + std::string(filter) + ".tar");
    test::writeTarFiltered(tars[filter], content, filter);
  }
  fs::path plain = dir_ / "pkg-plain.tar";
  test::writeTar(plain, content);
  fs::path emptyTar = dir_ / "pkg-empty.tar";
  test::writeTar(emptyTar, {});
  fs::path empty = dir_ / "pkg-empty";
  // A zero-length file.
  std::ofstream(empty).flush();
  fs::path shortFile = dir_ / "pkg-short";
  // A two-byte file, which the bzip2 reader rejects with unexpected EOF.
  std::ofstream(shortFile) << "BZ";
  struct Case {
    fs::path file;
    std::string format;
    std::string wantError;  // empty: succeeds
  } cases[] = {
      {t, "TGZ", ""},
      {t, "Tar.Gz", ""},
      {t, "tar", ""},
      {tars["xz"], "tar.xz", ""},
      {tars["xz"], "TXZ", ""},
      {tars["bzip2"], "tar.bz2", ""},
      {tars["bzip2"], "tbz2", ""},
      {tars["zstd"], "tar.zst", ""},
      {tars["zstd"], "tzst", ""},
      {plain, "tar", ""},
      {plain, "TAR", ""},
      {z, "zip", ""},
      {z, " zip", ""},
      {z, "7z", ""},
      {z, "", ""},
      {t, " tgz", "无法打开压缩包：Unrecognized archive format"},
      {z, "tar.gz", "无法解压 gzip：gzip: invalid header"},
      {z, "tar", "无法解压 gzip：gzip: invalid header"},
      {plain, "tar.gz", "无法解压 gzip：gzip: invalid header"},
      {plain, "tar.xz", "无法解压 xz：xz: invalid header"},
      {t, "tar.bz2", "无法解压 bzip2：bzip2: invalid header"},
      {tars["xz"], "tzst", "无法解压 zstd：zstd: invalid header"},
      {tars["zstd"], "tar", "无法解压 gzip：gzip: invalid header"},
      {empty, "txz", "无法解压 xz：EOF"},
      {empty, "tar", "无法解压 gzip：EOF"},
      {shortFile, "tbz2", "无法解压 bzip2：unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " as '" + c.format + "'");
    // Strip is on, so pkg/ is removed in every successful case.
    Status st = extract(c.file, c.format, true);
    if (c.wantError.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(tree(target_), want);
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.wantError);
    }
  }
  EXPECT_TRUE(leftovers().empty());
  // An empty plain tar is still a tar.
  std::error_code ec;
  fs::remove_all(target_, ec);
  // An empty plain tar still succeeds and leaves an empty target folder.
  ASSERT_TRUE(extract(emptyTar, "tar", false).ok());
  EXPECT_TRUE(fs::is_directory(target_));
  EXPECT_TRUE(tree(target_).empty());
}

// A missing archive fails with the open error, behind the unable-to-open prefix for zip and bare
// for tgz.
TEST_F(ExtractTest, MissingArchiveFile) {
  fs::path missing = dir_ / "pkg-missing.zip";
  Status st = extract(missing, "zip", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "无法打开压缩包：open " + missing.string() + ": No such file or directory");
  st = extract(missing, "tgz", false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "open " + missing.string() + ": No such file or directory");
  // leftovers() is only called when the tools folder exists, since iterating a missing folder
  // throws.
  EXPECT_FALSE(fs::exists(target_.parent_path()) && !leftovers().empty());
}

// An old target that resists removal, as a running program's open files do on Windows. It is
// never left half-deleted: either it moves aside whole and the new content takes its name (what
// cannot be deleted waits under the outgoing name for start-up's clean-up), or it cannot be moved
// and stays exactly as it was, with the error returned and the new content in its temporary folder.
// Permissions do not stop root, so as root each scenario runs in a child process that gives up its
// privileges.
TEST_F(ExtractTest, OldTargetThatResistsRemovalIsNeverLeftHalfDeleted) {
  // Numeric user and group id the child switches to and, in the first case, the owner given to the
  // tools folder.
  const uid_t nobody = 65534;
  struct Case {
    const char* name;
    // A folder below the target that cannot be emptied; otherwise the target itself cannot be moved
    // (it is root's, in a sticky tools folder).
    bool lockedContent;
  };
  // tools holds the target and any temporary or outgoing folder, which leftovers() lists.
  const fs::path tools = target_.parent_path();
  const std::map<std::string, std::string> oldTree{{"locked", "dir"}, {"locked/held.dll", "old"}, {"loose.txt", "old"}};
  for (const Case& c : {Case{"content cannot be deleted", true}, Case{"folder cannot be moved", false}}) {
    SCOPED_TRACE(c.name);
    if (!c.lockedContent && ::geteuid() != 0) continue;  // needs a second owner
    std::error_code ec;
    // Each case starts from a fresh tools folder holding the old target.
    fs::remove_all(tools, ec);
    dir_.write("tools/tool-1.2/locked/held.dll", "old");
    dir_.write("tools/tool-1.2/loose.txt", "old");
    auto p = zip({fileEntry("new.txt", "N")});
    // The checks run in a lambda that returns 0 or a distinct code for the first failed check,
    // because in the forked child only the exit status reaches the parent.
    auto scenario = [&]() -> int {
      // Without write permission on locked, held.dll cannot be removed from it.
      if (c.lockedContent) fs::permissions(target_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
      Status st = Extract(p, target_, "zip", false);
      auto left = leftovers();
      if (c.lockedContent) {
        if (!st.ok()) return 10;
        if (tree(target_) != std::map<std::string, std::string>{{"new.txt", "N"}}) return 11;
        // The old target was moved aside whole under a "tool-1.2.removing-" name, with only what
        // could not be deleted left in it.
        if (left.size() != 1 || left[0].rfind("tool-1.2.removing-", 0) != 0) return 12;
        if (tree(tools / left[0]) != std::map<std::string, std::string>{{"locked", "dir"}, {"locked/held.dll", "old"}})
          return 13;
        return 0;
      }
      if (st.ok()) return 20;
      // The rename of the old target failed, and that error is returned as is.
      if (st.error().message != "rename " + target_.string() + ": Operation not permitted") return 21;
      if (tree(target_) != oldTree) return 22;
      // The new content waits in its "tool-1.2.tmp-" folder.
      if (left.size() != 1 || left[0].rfind("tool-1.2.tmp-", 0) != 0) return 23;
      if (tree(tools / left[0]) != std::map<std::string, std::string>{{"new.txt", "N"}}) return 24;
      return 0;
    };
    // Without root the permission bits alone lock the content, so the scenario runs in this
    // process.
    if (::geteuid() != 0) {
      EXPECT_EQ(scenario(), 0);
      continue;
    }
    // 0711 lets the child pass through the test folder; 0644 lets it read the archive.
    fs::permissions(dir_.path(), fs::perms(0711));
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    if (c.lockedContent) {
      // The child must own tools and the target to work in them, so only locked's missing write
      // bit stops it.
      for (const auto& e : fs::recursive_directory_iterator(tools)) ASSERT_EQ(::chown(e.path().c_str(), nobody, nobody), 0);
      ASSERT_EQ(::chown(tools.c_str(), nobody, nobody), 0);
    } else {
      // Anyone may add to a sticky folder, but only an entry's owner may rename it.
      ASSERT_EQ(::chmod(tools.c_str(), 01777), 0);
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group is dropped before the user, since without root the process could no longer
      // change its group; failing either, the child exits with 30.
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(30);
      ::_exit(scenario());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A nonzero status is the code of the child's failed check.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number in the child";
    // Back to root's own so the next case and the fixture can remove everything.
    for (const auto& e : fs::recursive_directory_iterator(tools)) {
      ::chown(e.path().c_str(), 0, 0);
      ::chmod(e.path().c_str(), fs::is_directory(e.path()) ? 0755 : 0644);
    }
  }
}

// Archives built to escape the extraction folder. Whatever each one does, nothing may appear
// outside the target, and a refused archive leaves no temporary folder.
TEST_F(ExtractTest, HostileArchivesNeverWriteOutsideTarget) {
  // Absolute paths, drive letters and UNC names become relative ones below the target, backslashes
  // become separators, duplicate names keep the last content, and a file followed by a folder of
  // the same name fails.
  const std::string outside = (dir_ / "outside" / "sentinel.txt").string();
  // The sentinel's absolute path, rebuilt below the target.
  std::map<std::string, std::string> absoluteWant;
  fs::path absoluteRel;
  // relative_path drops the root, so each component of the sentinel's path becomes a folder below
  // the target, with the file at the bottom.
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
       true,
       {{"d", "dir"}, {"d/sentinel.txt", "X"}}},
      {"hard link to outside file", "tar.gz", {hardlinkEntry("h", outside), fileEntry("ok", "K")}, false, {}},
      {"hard link climbing out", "tar.gz", {hardlinkEntry("h", "../../outside/sentinel.txt")}, false, {}},
      {"symlink climbing out then file through it",
       "tar.gz",
       {symlinkEntry("d", "../../outside"), fileEntry("d/sentinel.txt", "X")},
       true,
       {{"d", "dir"}, {"d/sentinel.txt", "X"}}},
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
    // Succeeding or refused, every case must leave no temporary folder and no change outside
    // tools.
    EXPECT_TRUE(leftovers().empty());
    expectNothingOutsideTools();
  }
}

}  // namespace
}  // namespace tamsel::archive
