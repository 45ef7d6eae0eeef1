// The path rules and folder operations of a data-directory move, on real folders.
#include "app/data_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tamsel::app {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

TEST(DataDirPath, NormalisesAndChecksAgainstTheCurrentDirectory) {
  struct Case {
    const char* requested;
    const char* current;
    const char* want;  // normalised result, or the refusal
    bool ok;
  };
  const Case cases[] = {
      {"", "/data", "目录为空", false},
      {"tools/new", "/data", "需为绝对路径", false},
      {"./x/../y", "/data", "需为绝对路径", false},
      {"/data/tools", "/data", "新目录不能是当前数据目录的子目录", false},
      {"/data/./a/../tools//", "/data/", "新目录不能是当前数据目录的子目录", false},
      {"/data", "/data", "与当前目录相同", false},
      {"/data/", "/data//", "与当前目录相同", false},
      {"/x/../data", "/data", "与当前目录相同", false},
      // A sibling that merely begins with the same letters is another folder.
      {"/data2", "/data", "/data2", true},
      {"/srv//new/./data/", "/data", "/srv/new/data", true},
      {"/a/b/../c", "/data", "/a/c", true},
      // Letter case counts: on a file system that ignores it the migration then finds everything present.
      {"/Data", "/data", "/Data", true},
      // Moving to a parent of the current directory is allowed.
      {"/", "/data", "/", true},
      // Without a current directory only the path itself is checked.
      {"/new", "", "/new", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requested) + " from " + c.current);
    auto got = checkNewDataDir(c.requested, c.current);
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error().message);
    EXPECT_EQ(got.ok() ? *got : got.error().message, c.want);
  }
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CopyTree, CopiesFilesAndFoldersAndLeavesTheSource) {
  TempDir dir;
  dir.write("src/a.txt", "alpha");
  dir.write("src/sub/deeper/b.bin", std::string("\0\1\2", 3));
  fs::create_directories(dir / "src/empty");
  std::string big(300000, 'x');  // more than one copy buffer
  big[299999] = 'y';
  dir.write("src/sub/big", big);

  ASSERT_TRUE(copyTree(dir / "src", dir / "dst/nested"));
  EXPECT_EQ(readAll(dir / "dst/nested/a.txt"), "alpha");
  EXPECT_EQ(readAll(dir / "dst/nested/sub/deeper/b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(readAll(dir / "dst/nested/sub/big"), big);
  EXPECT_TRUE(fs::is_directory(dir / "dst/nested/empty"));
  EXPECT_EQ(readAll(dir / "src/a.txt"), "alpha");
}

TEST(CopyTree, ASingleFileTruncatesTheTarget) {
  TempDir dir;
  dir.write("one", "new");
  dir.write("target", "much longer old content");
  ASSERT_TRUE(copyTree(dir / "one", dir / "target"));
  EXPECT_EQ(readAll(dir / "target"), "new");
}

TEST(CopyTree, Failures) {
  TempDir dir;
  dir.write("file", "x");
  dir.write("src/a", "a");
  dir.write("src/b", "b");
  dir.write("blocker", "a file where a folder must go");
  struct Case {
    fs::path source, target;
    const char* mentions;
  };
  const Case cases[] = {
      {dir / "missing", dir / "t1", "missing"},
      {dir / "file", dir / "blocker/inside", "blocker"},
      {dir / "src", dir / "blocker/inside", "blocker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string() + " -> " + c.target.string());
    auto st = copyTree(c.source, c.target);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find(c.mentions), std::string::npos) << st.error().message;
  }
}

TEST(MigrateDir, MovesEntriesInNameOrderAndKeepsWhatTheDestinationHas) {
  TempDir dir;
  dir.write("old/catalog.json", "old catalog");
  dir.write("old/state.db", "db");
  dir.write("old/tools/t-1/run.exe", "exe");
  dir.write("new/catalog.json", "the destination's own catalog");

  ASSERT_TRUE(migrateDir(dir / "old", dir / "new"));
  EXPECT_EQ(readAll(dir / "new/catalog.json"), "the destination's own catalog");
  EXPECT_EQ(readAll(dir / "old/catalog.json"), "old catalog");  // skipped, so left behind
  EXPECT_EQ(readAll(dir / "new/state.db"), "db");
  EXPECT_EQ(readAll(dir / "new/tools/t-1/run.exe"), "exe");
  // Same file system: moved by renaming, nothing left at the source.
  EXPECT_FALSE(fs::exists(dir / "old/state.db"));
  EXPECT_FALSE(fs::exists(dir / "old/tools"));
}

TEST(MigrateDir, CreatesTheDestinationWithItsParents) {
  TempDir dir;
  dir.write("old/x", "1");
  ASSERT_TRUE(migrateDir(dir / "old", dir / "a/b/c"));
  EXPECT_EQ(readAll(dir / "a/b/c/x"), "1");
}

TEST(MigrateDir, AMissingSourceFails) {
  TempDir dir;
  auto st = migrateDir(dir / "nope", dir / "to");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("nope"), std::string::npos) << st.error().message;
}

// A second file system: /dev/shm is a tmpfs on most Linux machines. Without one the copy fall-back
// is covered by the CopyTree tests above.
struct ShmDir {
  fs::path path;
  ShmDir() {
    char tmpl[] = "/dev/shm/tamsel-move-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

dev_t deviceOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

TEST(MigrateDir, AcrossFileSystemsCopiesAndLeavesTheSources) {
  TempDir dir;
  ShmDir other;
  if (other.path.empty() || deviceOf(other.path) == deviceOf(dir.path())) {
    GTEST_SKIP() << "no second file system";
  }
  dir.write("data/catalog.json", "cat");
  dir.write("data/tools/t-1/bin/run", "exe");
  ASSERT_TRUE(migrateDir(dir / "data", other.path / "moved"));
  EXPECT_EQ(readAll(other.path / "moved/catalog.json"), "cat");
  EXPECT_EQ(readAll(other.path / "moved/tools/t-1/bin/run"), "exe");
  EXPECT_EQ(readAll(dir / "data/catalog.json"), "cat");
  EXPECT_EQ(readAll(dir / "data/tools/t-1/bin/run"), "exe");

  // An entry whose copy fails stops the migration with its name; entries before it are in place.
  dir.write("data2/a", "a");
  fs::create_symlink(dir / "nowhere", dir / "data2/b");  // cannot be renamed across, nor read
  dir.write("data2/c", "c");
  auto st = migrateDir(dir / "data2", other.path / "moved2");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.rfind("迁移 b 失败：", 0), 0u) << st.error().message;
  EXPECT_EQ(readAll(other.path / "moved2/a"), "a");
  EXPECT_FALSE(fs::exists(other.path / "moved2/c"));
}

}  // namespace
}  // namespace tamsel::app
