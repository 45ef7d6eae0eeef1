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

// The current folder reached through another name: a link, a relative current directory, a link
// to the folder itself. Each would let the move carry the folder into itself or onto itself.
TEST(DataDirPath, OtherNamesOfTheCurrentFolderAreFoundOnRealFolders) {
  TempDir dir;
  fs::create_directories(dir / "data" / "tools");
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "data" / "tools", dir / "elsewhere" / "into-tools");
  fs::create_symlink(dir / "data", dir / "elsewhere" / "same");
  fs::create_symlink(dir / "data", dir / "data-link");
  const fs::path relativeCurrent = fs::relative(dir / "data", fs::current_path());
  ASSERT_TRUE(relativeCurrent.is_relative());
  struct Case {
    fs::path requested;
    fs::path current;
    const char* refusal;  // empty: accepted
  };
  const Case cases[] = {
      {dir / "elsewhere" / "into-tools", dir / "data", "新目录不能是当前数据目录的子目录"},
      {dir / "elsewhere" / "into-tools" / "new", dir / "data", "新目录不能是当前数据目录的子目录"},
      {dir / "elsewhere" / "same", dir / "data", "与当前目录相同"},
      {dir / "data" / "tools", dir / "data-link", "新目录不能是当前数据目录的子目录"},
      {dir / "data" / "tools", relativeCurrent, "新目录不能是当前数据目录的子目录"},
      {dir / "data", relativeCurrent, "与当前目录相同"},
      {dir / "elsewhere" / "new", dir / "data", ""},
      {dir / "elsewhere" / "new", relativeCurrent, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested.string() + " from " + c.current.string());
    auto got = checkNewDataDir(c.requested.string(), c.current.string());
    if (*c.refusal) {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().message, c.refusal);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, c.requested.string()) << "the path as given is kept";
    }
  }
}

TEST(DataDirPath, RebaseMovesPathsUnderTheOldFolderOnly) {
  struct Case {
    const char* path;
    const char* want;  // empty: not under the old folder
  };
  const Case cases[] = {
      {"/data/tools/x-1.0", "/new/tools/x-1.0"},
      {"/data/tools/x-1.0/bin/x.exe", "/new/tools/x-1.0/bin/x.exe"},
      {"/data/tools//x-1.0/./x.exe", "/new/tools/x-1.0/x.exe"},
      {"/data/tools", "/new/tools"},
      {"/data/tools2/x", ""},
      {"/data/other/x", ""},
      {"/opt/x/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = rebasePath(c.path, "/data/tools/", "/new/tools");
    EXPECT_EQ(got ? got->string() : std::string(), c.want);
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

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(CopyTree, KeepsLinksAsLinksAndModes) {
  TempDir dir;
  dir.write("src/bin/tool", "#!/bin/sh\n");
  fs::permissions(dir / "src/bin/tool", static_cast<fs::perms>(0755));
  dir.write("src/secret", "s");
  fs::permissions(dir / "src/secret", static_cast<fs::perms>(0600));
  fs::permissions(dir / "src/bin", static_cast<fs::perms>(0700));
  // Links an unpacked tool may hold: to itself (a loop when followed), to a sibling, to nothing.
  fs::create_symlink(".", dir / "src/bin/self");
  fs::create_symlink("tool", dir / "src/bin/run");
  fs::create_symlink("../missing", dir / "src/dangling");

  ASSERT_TRUE(copyTree(dir / "src", dir / "dst"));
  EXPECT_EQ(modeOf(dir / "dst/bin/tool"), 0755u);
  EXPECT_EQ(modeOf(dir / "dst/secret"), 0600u);
  EXPECT_EQ(modeOf(dir / "dst/bin"), 0700u);
  for (const char* link : {"bin/self", "bin/run", "dangling"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(fs::is_symlink(dir / "dst" / link));
    EXPECT_EQ(fs::read_symlink(dir / "dst" / link), fs::read_symlink(dir / "src" / link));
  }
  EXPECT_EQ(readAll(dir / "dst/bin/run"), "#!/bin/sh\n");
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

TEST(MigrateDir, WhatWasCarriedCanBePutBack) {
  TempDir dir;
  dir.write("old/a", "a");
  dir.write("old/tools/t-1/run", "exe");
  dir.write("old/z", "z");
  dir.write("new/z", "theirs");
  std::vector<CarriedEntry> carried;
  ASSERT_TRUE(migrateDir(dir / "old", dir / "new", &carried));
  EXPECT_EQ(carried, (std::vector<CarriedEntry>{{"a", false}, {"tools", false}}));

  // A copy that stopped halfway is removed; renamed entries go back.
  dir.write("new/half/part", "p");
  carried.push_back({"half", true});
  ASSERT_TRUE(undoMigration(dir / "old", dir / "new", carried));
  EXPECT_EQ(readAll(dir / "old/a"), "a");
  EXPECT_EQ(readAll(dir / "old/tools/t-1/run"), "exe");
  EXPECT_FALSE(fs::exists(dir / "new/a"));
  EXPECT_FALSE(fs::exists(dir / "new/half"));
  EXPECT_EQ(readAll(dir / "new/z"), "theirs");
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
  ASSERT_EQ(::mkfifo((dir / "data2/b").c_str(), 0644), 0);  // cannot be renamed across, nor copied
  dir.write("data2/c", "c");
  std::vector<CarriedEntry> carried;
  auto st = migrateDir(dir / "data2", other.path / "moved2", &carried);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.rfind("迁移 b 失败：", 0), 0u) << st.error().message;
  EXPECT_EQ(readAll(other.path / "moved2/a"), "a");
  EXPECT_FALSE(fs::exists(other.path / "moved2/c"));
  EXPECT_EQ(carried, (std::vector<CarriedEntry>{{"a", true}, {"b", true}}));
  ASSERT_TRUE(undoMigration(dir / "data2", other.path / "moved2", carried));
  EXPECT_TRUE(fs::is_empty(other.path / "moved2"));
  EXPECT_EQ(readAll(dir / "data2/a"), "a");
}

}  // namespace
}  // namespace tamsel::app
