#include "core/archive/entry_names.h"

#include <gtest/gtest.h>

namespace tamsel::archive {
namespace {

// "中文" in GB18030 and in UTF-8.
const std::string kGbChinese = "\xD6\xD0\xCE\xC4";
const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";

TEST(FixZipName, KeepsUtf8DecodesGb18030AndKeepsUndecodableBytes) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"plain/readme.txt", "plain/readme.txt"},
      {kUtf8Chinese + "/a.exe", kUtf8Chinese + "/a.exe"},
      {kGbChinese + "/a.exe", kUtf8Chinese + "/a.exe"},
      // 0xFF is not a lead byte in GB18030 either, so the raw bytes stay.
      {"bad\xFF\xFE.txt", "bad\xFF\xFE.txt"},
      // A lone lead byte at the end is an incomplete GB18030 character.
      {"cut\xD6", "cut\xD6"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(fixZipName(c.raw), c.want);
  }
}

TEST(CommonRoot, SharedFirstSegmentOrNothing) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  } cases[] = {
      {{"tool-1.2/", "tool-1.2/a.exe", "tool-1.2/sub/b.txt"}, "tool-1.2"},
      {{"tool-1.2/a.exe", "readme.txt"}, ""},
      {{"tool\\a.exe", "/tool/b.exe/", "tool"}, "tool"},
      {{"", "/", "x/y"}, "x"},
      {{"./pkg/a", "./pkg/b"}, "."},
      {{"Tool/a", "tool/b"}, ""},  // compared exactly
      {{}, ""},
      {{"//", "\\"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.names));
    EXPECT_EQ(commonRoot(c.names), c.want);
  }
}

TEST(SafeJoin, AcceptsNamesInsideBase) {
  struct Case {
    std::string name, rel;
  } cases[] = {
      {"a.exe", "a.exe"},
      {"sub/dir/b.txt", "sub/dir/b.txt"},
      {"sub\\dir\\b.txt", "sub/dir/b.txt"},
      {"a/..", ""},
      {"./x//y/./z", "x/y/z"},
      // Absolute-looking names are joined below the base, never used as they stand.
      {"/etc/passwd", "etc/passwd"},
      {"C:\\x", "C:/x"},
      {"\\\\server\\share\\x", "server/share/x"},
      // Leaving the base and coming back in through its own name lands inside it.
      {"../t.tmp-1/x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rel = safeJoin("/data/tools/t.tmp-1", c.name);
    ASSERT_TRUE(rel.ok()) << rel.error().message;
    EXPECT_EQ(*rel, c.rel);
  }
}

TEST(SafeJoin, RefusesNamesThatLeaveBaseNamingTheEntry) {
  for (std::string name :
       {"../evil.exe", "..", "a/../../x", "..\\evil.exe", "a\\..\\..\\x", "../t.tmp-10/x", "sub/../../t.tmp-1x/y"}) {
    SCOPED_TRACE(name);
    auto rel = safeJoin("/data/tools/t.tmp-1/", name);
    ASSERT_FALSE(rel.ok());
    EXPECT_EQ(rel.error().message, "非法压缩包路径（疑似路径穿越）：" + name);
  }
}

TEST(CleanSlashPath, ResolvesDotsAndSlashes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."}, {"/", "/"}, {"a//b/", "a/b"}, {"/../a", "/a"}, {"../a/..", ".."}, {"a/./b/../c", "a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanSlashPath(c.in), c.want) << c.in;
}

TEST(SymlinkStaysInside, RelativeTargetsThatCannotLeadOut) {
  struct Case {
    std::string link, target;
    bool want;
  } cases[] = {
      {"lib/libfoo.so", "libfoo.so.1.2", true},
      {"bin/tool", "../lib/tool/run", true},
      {"a/b/c", "../../x", true},
      {"a/b/c", "../..", true},  // the package's top folder itself
      {"a/b/c", "./.././/x", true},
      {"here", ".", true},
      {"l", "x/y/z", true},
      {"l", "..", false},
      {"a/l", "../../x", false},
      {"a/b/c", "..\\..\\..\\x", false},
      {"l", "/etc/passwd", false},
      {"l", "\\server\\share", false},
      {"l", "C:\\x", false},
      {"l", "C:x", false},
      {"l", "", false},
      // ".." after a named component: that component may be a link leading elsewhere.
      {"l", "x/..", false},
      {"a/l", "b/../c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target);
    EXPECT_EQ(symlinkStaysInside(c.link, c.target), c.want);
  }
}

TEST(NameParts, LastElementAndExeExtension) {
  EXPECT_EQ(lastElement("tool/bin/x.exe"), "x.exe");
  EXPECT_EQ(lastElement("tool/bin/"), "bin");
  EXPECT_EQ(lastElement("x"), "x");
  struct Case {
    std::string name;
    bool exe;
  } cases[] = {
      {"Tool.EXE", true},        {"bin/tool.exe", true}, {"tool.exe.txt", false}, {"exe", false},
      {"dir.exe/readme", false}, {"a\\b.Exe", true},     {".exe", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hasExeExtension(c.name), c.exe) << c.name;
}

}  // namespace
}  // namespace tamsel::archive
