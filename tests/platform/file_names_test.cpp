#include "platform/file_names.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;

fs::path utf8(const char8_t* text) { return fs::path(std::u8string(text)); }

TEST(FileNamesTest, LetterCaseCountsWhereTheFileSystemSaysSo) {
#ifdef _WIN32
  constexpr bool caseBlind = true;
#else
  constexpr bool caseBlind = false;
#endif
  struct Case {
    fs::path a, b;
    bool same;
  };
  const Case cases[] = {
      {"data", "data", true},
      {"Data", "data", caseBlind},
      {utf8(u8"ÄRGER"), utf8(u8"ärger"), caseBlind},
      {utf8(u8"数据"), utf8(u8"数据"), true},
      {"data", "data2", false},
      {"data", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.string() + " / " + c.b.string());
    EXPECT_EQ(sameFileName(c.a, c.b), c.same);
    EXPECT_EQ(sameFileName(c.b, c.a), c.same);
  }
}

TEST(FileNamesTest, FullPathsAreWhatTheSystemOpensWithoutAStartingFolder) {
#ifdef _WIN32
  constexpr bool windows = true;
#else
  constexpr bool windows = false;
#endif
  struct Case {
    const char* text;
    bool full;
  } cases[] = {
      {"/usr/bin/tool", !windows},  {"C:\\Tools\\x.exe", windows}, {"c:/Tools/x.exe", windows},
      {"\\\\host\\share\\x.exe", windows}, {"//host/share/x.exe", true},  {"C:x.exe", false},
      {"Tools\\x.exe", false},    {"x.exe", false},                {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isFullPath(c.text), c.full) << c.text;
}

// A name outside the ANSI code page opens and reads back through the path's own characters.
TEST(FileNamesTest, OpenFileTakesThePathsOwnCharacters) {
  const fs::path file = fs::temp_directory_path() / utf8(u8"打开测试-Ärger.txt");
  std::FILE* out = openFile(file, "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite("abc", 1, 3, out), 3u);
  ASSERT_EQ(std::fclose(out), 0);
  std::FILE* in = openFile(file, "rb");
  ASSERT_NE(in, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, in), 3u);
  std::fclose(in);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(openFile(file.parent_path() / "missing-dir" / "x", "rb"), nullptr);
  fs::remove(file);
}

}  // namespace
}  // namespace tamsel::platform
