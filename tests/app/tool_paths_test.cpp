/*
 * Tests the path helpers that installed tools rely on: environment-variable expansion, the file
 * check, finding a package's entry program, joining catalog paths under a folder, the check that a
 * folder lies inside the tools folder, and the naming of leftover folders. Each test sets fixed
 * inputs (variables set through ScopedEnv, files written into a TempDir) and compares the results
 * with exact expected values, including full error texts.
 */
#include <gtest/gtest.h>

#include "app/tool_paths.h"
#include "support/temp_dir.h"

namespace tamsel::app {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(ExpandPathTest, Forms) {
  ScopedEnv pf("ProgramFiles", "/pf");
  ScopedEnv x86("ProgramFiles(x86)", "/pf86");
  // A variable named "1" exists so the digit cases can be tested. "$1x" expecting "onex" shows
  // that only "1" is read as the name.
  ScopedEnv one("1", "one");
  // Unset variables expand to nothing, so "$TAMSEL_UNSET_VAR/x" gives "/x".
  ScopedEnv unset("TAMSEL_UNSET_VAR", nullptr);
  struct Case {
    const char* in;
    const char* want;
  };
  // Surrounding white space is trimmed. A "%" or "$" with no name after it stays literal ("100%",
  // "cost$", "a$.b"). An unclosed "${" drops only the brace. An empty "${}" gives nothing.
  const Case cases[] = {
      {"  %ProgramFiles%\\Foo\\foo.exe ", "/pf\\Foo\\foo.exe"},
      {"${ProgramFiles}\\Foo\\foo.exe", "/pf\\Foo\\foo.exe"},
      {"$ProgramFiles\\Foo\\foo.exe", "/pf\\Foo\\foo.exe"},
      {"%ProgramFiles(x86)%\\a", "/pf86\\a"},
      {"", ""},
      {"   ", ""},
      {"100%", "100%"},
      {"%%ProgramFiles%", "%/pf"},
      {"a%b", "a%b"},
      {"$TAMSEL_UNSET_VAR/x", "/x"},
      {"cost$", "cost$"},
      {"a$.b", "a$.b"},
      {"$1x", "onex"},
      {"${ProgramFiles", "ProgramFiles"},
      {"a${}b", "ab"},
      {"${1}", "one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(expandPath(c.in), c.want);
  }
}

// Only a regular file counts. The folder itself and a missing name are both false.
TEST(FileExistsTest, FilesOnly) {
  TempDir dir;
  dir.write("f", "x");
  EXPECT_TRUE(fileExists(dir / "f"));
  EXPECT_FALSE(fileExists(dir.path()));
  EXPECT_FALSE(fileExists(dir / "missing"));
}

// The entry is first taken as a path under the folder, with backslashes accepted as separators.
// When that path is absent, the entry is looked up by name without regard to case.
TEST(ResolveEntryTest, DirectPathThenNameSearch) {
  TempDir dir;
  dir.write("bin/tool.exe", "x");
  dir.write("Tool/bin/tool.EXE", "x");
  auto direct = resolveEntry(dir.path(), "bin/tool.exe");
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(*direct, dir / "bin/tool.exe");
  auto backslash = resolveEntry(dir.path(), "bin\\tool.exe");
  ASSERT_TRUE(backslash.ok());
  EXPECT_EQ(*backslash, dir / "bin/tool.exe");

  // A leading separator still means "inside the folder".
  EXPECT_EQ(joinCatalogPath("/data/tools/t-1", "/bin/sh"), fs::path("/data/tools/t-1/bin/sh"));
  // Leading separators, including a double backslash, are stripped, so the result stays under the
  // tool folder.
  EXPECT_EQ(joinCatalogPath("/data/tools/t-1", "\\\\server\\x.exe"), fs::path("/data/tools/t-1/server/x.exe"));

  TempDir nested;
  nested.write("Tool/bin/tool.EXE", "x");
  nested.write("A/other.txt", "x");
  // "bin/Tool.exe" has no direct match here. It resolves to Tool/bin/tool.EXE by the case-blind
  // search, and A/other.txt is ignored.
  auto byName = resolveEntry(nested.path(), "bin/Tool.exe");
  ASSERT_TRUE(byName.ok()) << byName.error().message;
  EXPECT_EQ(*byName, nested / "Tool/bin/tool.EXE");
}

// With no executable in the package, the error points at the strip-outer-folder setting. With many
// executables, it lists the first eight in string order (t10 sorts before t2), keeps the ".EXE"
// case, and ends with the total, 11.
TEST(ResolveEntryTest, ErrorListsExecutablesOrHints) {
  TempDir none;
  none.write("readme.txt", "x");
  auto missing = resolveEntry(none.path(), "app/run.exe");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "包结构错误：未找到 app/run.exe（包内没有找到任何 .exe 文件，请检查压缩包内容和「剥离最外层目录」设置）");

  TempDir many;
  for (int i = 0; i < 11; ++i) many.write("d/t" + std::to_string(i) + (i == 3 ? ".EXE" : ".exe"), "x");
  auto listed = resolveEntry(many.path(), "main.exe");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message,
            "包结构错误：未找到 main.exe（包内实际的可执行文件：d/t0.exe、d/t1.exe、d/t10.exe、d/t2.exe、d/t3.EXE、"
            "d/t4.exe、d/t5.exe、d/t6.exe、…等 11 个）");
}

// Paths are normalized before the check. "/data/tools/a/../b" becomes "/data/tools/b" and is
// inside. The tools folder itself, its parent, a sibling named "..x", relative paths and the empty
// path are all false.
TEST(InsideToolsDirTest, OnlyStrictlyInside) {
  const fs::path tools = "/data/tools";
  struct Case {
    const char* dir;
    bool want;
  };
  const Case cases[] = {
      {"/data/tools/x-1.0.0", true}, {"/data/tools/x-1.0.0/", true}, {"/data/tools/a/../b", true},
      {"/data/tools", false},        {"/data/tools/", false},        {"/data/tools/..", false},
      {"/data/other", false},        {"/data/tools/..x", false},     {"relative/x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(insideToolsDir(tools, c.dir), c.want);
  }
}

}  // namespace
}  // namespace tamsel::app

namespace tamsel::app {
namespace {

// A leftover name needs something before a ".removing-" or ".tmp-" mark and only digits after it.
TEST(LeftoverNameTest, OnlyMarkedFoldersWithANumberCount) {
  struct Case {
    std::string name;
    bool leftover;
  } cases[] = {
      {"x-1.0.removing-1734256000123456789", true},
      {"x-1.0.tmp-42", true},
      {"x-1.0", false},
      {"x-1.0.tmp-", false},
      {"x-1.0.tmp-12a", false},
      {".tmp-12", false},  // nothing before the mark: not a name this client makes
      {"notes.removing-soon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isLeftoverName(c.name), c.leftover);
  }
  // leftoverName puts the renamed folder beside the original, under the same parent, with a name
  // that isLeftoverName accepts.
  const auto aside = leftoverName("/data/tools/x-1.0");
  EXPECT_EQ(aside.parent_path(), std::filesystem::path("/data/tools"));
  EXPECT_TRUE(isLeftoverName(aside.filename().string())) << aside;
}

}  // namespace
}  // namespace tamsel::app
