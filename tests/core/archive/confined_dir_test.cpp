/*
 * Tests that ConfinedDir, once opened on a root folder, creates, links and copies files only
 * inside that folder, even when links inside it point outside. SetUp plants a folder link and a
 * file link, both leading to outside/victim.txt, plus a plain file, and only then opens cd_.
 * TearDown runs after every test and checks that the victim still reads "keep", so any write that
 * followed a link fails there. All changes go through cd_, either by writeFile (create, write,
 * close) or by linkFile, copyFile, makeDirs and makeSymlink directly.
 */
#include "platform/confined_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The writer behind extraction must not be steerable by what already lies in its folder: links
// planted as folders or files are refused, never followed.
class ConfinedDirTest : public ::testing::Test {
 protected:
  // The outside file is written first so that both links have a real target, and the links exist
  // before cd_ opens, so the writer finds them already in place.
  void SetUp() override {
    dir_.write("outside/victim.txt", "keep");
    fs::create_directories(root_);
    fs::create_directory_symlink(dir_ / "outside", root_ / "dirlink");
    fs::create_symlink(dir_ / "outside" / "victim.txt", root_ / "filelink");
    dir_.write("root/plain.txt", "old");
    // open gives a false value on success and a true one on failure, as RootMustBeARealFolder
    // shows, so this asserts that the root opened.
    ASSERT_FALSE(cd_.open(root_.string()));
  }
  void TearDown() override { EXPECT_EQ(dir_.read("outside/victim.txt"), "keep"); }

  // Returns the first error and stops there, so a refused name never reaches writeAt. Closing with
  // 0644 sets the mode that CreatesNested... later reads back.
  std::error_code writeFile(std::string_view rel, std::string_view data) {
    ConfinedFile f;
    if (auto ec = cd_.createFile(rel, f)) return ec;
    if (auto ec = f.writeAt(0, data.data(), data.size())) return ec;
    return f.close(0644);
  }

  TempDir dir_;
  // root_ is built from dir_ in its initializer, which works only because dir_ is declared above
  // it.
  fs::path root_ = dir_ / "root";
  ConfinedDir cd_;
};

// The last path component decides the error: a folder link on the way gives not_a_directory, a
// link as the final name gives file_exists, ".." or an empty component gives invalid_argument, and
// "" names the root itself, so it gives is_a_directory.
TEST_F(ConfinedDirTest, RefusesLinksAndUncleanPaths) {
  struct Case {
    std::string rel;
    std::errc want;
  } cases[] = {
      {"dirlink/victim.txt", std::errc::not_a_directory},
      {"dirlink/new/x.txt", std::errc::not_a_directory},
      {"filelink", std::errc::file_exists},
      {"../outside/victim.txt", std::errc::invalid_argument},
      {"a/../../outside/victim.txt", std::errc::invalid_argument},
      {"a//b", std::errc::invalid_argument},
      {"", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    // make_error_code compares both the value and the generic category, so an error equal in value
    // but from another category would fail.
    EXPECT_EQ(writeFile(c.rel, "bad"), std::make_error_code(c.want));
  }
  // makeDirs refuses both a folder link and a plain file as a parent. The two exists checks then
  // confirm that nothing appeared outside.
  EXPECT_EQ(cd_.makeDirs("dirlink/sub"), std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(cd_.makeDirs("plain.txt/sub"), std::make_error_code(std::errc::not_a_directory));
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "sub"));
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "new"));
}

TEST_F(ConfinedDirTest, CreatesNestedFilesReplacesPlainFilesAndSetsModes) {
  ASSERT_FALSE(writeFile("a/b/c.txt", "abc"));
  ASSERT_FALSE(writeFile("a/b/d.txt", "d"));  // same folder, through the cached handle
  ASSERT_FALSE(writeFile("plain.txt", "new"));
  EXPECT_EQ(dir_.read("root/a/b/c.txt"), "abc");
  EXPECT_EQ(dir_.read("root/a/b/d.txt"), "d");
  EXPECT_EQ(dir_.read("root/plain.txt"), "new");
  // a/b was created as a folder by the first write, so a file cannot take its name.
  EXPECT_EQ(writeFile("a/b", "x"), std::make_error_code(std::errc::is_a_directory));

  ConfinedFile f;
  ASSERT_FALSE(cd_.createFile("sparse.bin", f));
  // Writing at offset 4 leaves bytes 0–3 as zeros, and resize(8) pads the end, giving
  // "\0\0\0\0xy\0\0".
  ASSERT_FALSE(f.writeAt(4, "xy", 2));
  ASSERT_FALSE(f.resize(8));
  ASSERT_FALSE(f.close(0755));
  EXPECT_EQ(dir_.read("root/sparse.bin"), std::string("\0\0\0\0xy\0\0", 8));
  // Masking with 0777 drops the type and special bits, leaving only the mode given to close.
  EXPECT_EQ(static_cast<unsigned>(fs::status(root_ / "sparse.bin").permissions()) & 0777, 0755u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(root_ / "a/b/c.txt").permissions()) & 0777, 0644u);
}

TEST_F(ConfinedDirTest, HardLinksAndCopiesOfPlainFiles) {
  ASSERT_FALSE(writeFile("bin/tool", "T"));
  // The alias folder does not exist yet, so linkFile creates the parents of the new name. An equal
  // st_ino below proves both names are one file.
  ASSERT_FALSE(cd_.linkFile("bin/tool", "alias/tool"));
  struct stat a {};
  struct stat b {};
  ASSERT_EQ(::stat((root_ / "bin/tool").c_str(), &a), 0);
  ASSERT_EQ(::stat((root_ / "alias/tool").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  // An existing plain file of the new name is replaced; linking a name to itself changes nothing.
  ASSERT_FALSE(cd_.linkFile("bin/tool", "plain.txt"));
  EXPECT_EQ(dir_.read("root/plain.txt"), "T");
  // Linking a name to itself must neither fail nor empty the file.
  ASSERT_FALSE(cd_.linkFile("bin/tool", "bin/tool"));
  EXPECT_EQ(dir_.read("root/bin/tool"), "T");

  // The copy keeps content and the execute bit, and is a file of its own.
  ASSERT_EQ(::chmod((root_ / "bin/tool").c_str(), 0755), 0);
  ASSERT_FALSE(cd_.copyFile("bin/tool", "copy/tool"));
  EXPECT_EQ(dir_.read("root/copy/tool"), "T");
  EXPECT_EQ(static_cast<unsigned>(fs::status(root_ / "copy/tool").permissions()) & 0777, 0755u);
  ASSERT_EQ(::stat((root_ / "copy/tool").c_str(), &b), 0);
  EXPECT_NE(a.st_ino, b.st_ino);

  // A FIFO is neither a plain file nor a folder, so it exercises the "plain files only" rule for
  // sources.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  struct Case {
    std::string from, to;
    std::errc want;
  } cases[] = {
      {"filelink", "x", std::errc::invalid_argument},  // never what a link leads to
      {"dirlink", "x", std::errc::invalid_argument},
      {"pipe", "x", std::errc::invalid_argument},
      {"bin", "x", std::errc::invalid_argument},
      {"missing", "x", std::errc::no_such_file_or_directory},
      {"bin/tool", "bin", std::errc::is_a_directory},
      {"bin/tool", "filelink", std::errc::file_exists},
      {"bin/tool", "dirlink/victim.txt", std::errc::not_a_directory},
      {"../outside/victim.txt", "x", std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_EQ(cd_.linkFile(c.from, c.to), std::make_error_code(c.want));
    // For the other rows, copyFile is held to the same error as linkFile. The rows whose target is
    // "filelink" or "bin" are checked for linkFile only.
    if (c.to != "filelink" && c.to != "bin") {
      EXPECT_EQ(cd_.copyFile(c.from, c.to), std::make_error_code(c.want));
    }
  }
  // Every row that names "x" as its target is refused before "x" is created.
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(ConfinedDirTest, SymbolicLinksAreMadeNeverFollowed) {
  ASSERT_TRUE(ConfinedDir::symbolicLinks());
  // The arguments are the link name first and the target second. The target is stored verbatim,
  // and the lib folder is created on the way.
  ASSERT_FALSE(cd_.makeSymlink("lib/libfoo.so", "libfoo.so.1"));
  EXPECT_EQ(fs::read_symlink(root_ / "lib/libfoo.so"), "libfoo.so.1");
  // Plain files and links of the name are replaced, the old link's target untouched.
  ASSERT_FALSE(cd_.makeSymlink("plain.txt", "a"));
  // Unlike createFile, which refuses a link as the final name, makeSymlink replaces the link
  // itself. TearDown confirms that the old target kept its content.
  ASSERT_FALSE(cd_.makeSymlink("filelink", "b"));
  EXPECT_EQ(fs::read_symlink(root_ / "plain.txt"), "a");
  EXPECT_EQ(fs::read_symlink(root_ / "filelink"), "b");
  EXPECT_EQ(cd_.makeSymlink("lib", "x"), std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(cd_.makeSymlink("dirlink/new", "x"), std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(cd_.makeSymlink("", "x"), std::make_error_code(std::errc::is_a_directory));
  // symlink_status is used so that a dangling link created outside would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "outside" / "new")));
}

// A root reached through a link is refused just like a missing one. Only a real folder opens.
TEST(ConfinedDirOpen, RootMustBeARealFolder) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  ConfinedDir cd;
  EXPECT_TRUE(cd.open((dir / "link").string()));
  EXPECT_TRUE(cd.open((dir / "missing").string()));
  EXPECT_FALSE(cd.open((dir / "real").string()));
}

}  // namespace
}  // namespace tamsel::platform
