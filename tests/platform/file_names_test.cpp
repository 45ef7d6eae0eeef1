#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "support/temp_dir.h"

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
    bool windowsFull, posixFull;
  } cases[] = {
      {"/usr/bin/tool", false, true},
      {"C:\\Tools\\x.exe", true, false},
      {"c:/Tools/x.exe", true, false},
      {"\\\\host\\share\\x.exe", true, false},
      {"//host/share/x.exe", true, true},
      {"C:x.exe", false, false},
      {"1:\\x.exe", false, false},
      {"Tools\\x.exe", false, false},
      {"x.exe", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isFullPath(c.text), windows ? c.windowsFull : c.posixFull);
    EXPECT_EQ(isWindowsFullPath(c.text), c.windowsFull);
  }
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

std::string readBack(const fs::path& file) {
  std::string text;
  if (std::FILE* f = openFile(file, "rb")) {
    char buf[64];
    text.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  return text;
}

// Each mode reads, writes, truncates and creates as fopen's does, on a file holding "old".
TEST(FileNamesTest, OpenFileModesActAsFopenDoes) {
  struct Case {
    const char* mode;
    bool creates;       // opens a missing file by creating it
    const char* got;    // what reading right after the open gives; nullptr when reading fails
    const char* after;  // the file after writing "new" and closing; nullptr when writing fails
  } cases[] = {
      // "r+" writes where the read stopped: after "old".
      {"rb", false, "old", nullptr}, {"r+b", false, "old", "oldnew"}, {"wb", true, nullptr, "new"},
      {"w+b", true, "", "new"},      {"ab", true, nullptr, "oldnew"}, {"a+b", true, "old", "oldnew"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path file = dir / "f.txt";
    fs::remove(file);
    std::FILE* missing = openFile(file, c.mode);
    EXPECT_EQ(missing != nullptr, c.creates);
    if (missing) std::fclose(missing);

    std::FILE* seed = openFile(file, "wb");
    ASSERT_NE(seed, nullptr);
    std::fwrite("old", 1, 3, seed);
    std::fclose(seed);
    std::FILE* f = openFile(file, c.mode);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    if (c.got) {
      EXPECT_FALSE(std::ferror(f));
      EXPECT_EQ(std::string(buf, n), c.got);
    } else {
      EXPECT_TRUE(std::ferror(f) || n == 0) << "a write-only stream read " << n << " bytes";
    }
    std::clearerr(f);
    std::fseek(f, 0, SEEK_CUR);  // a read must be followed by a positioning call before a write
    const bool wrote = std::fwrite("new", 1, 3, f) == 3 && std::fflush(f) == 0;
    std::fclose(f);
    if (c.after) {
      EXPECT_TRUE(wrote);
      EXPECT_EQ(readBack(file), c.after);
    } else {
      EXPECT_FALSE(wrote);
      EXPECT_EQ(readBack(file), "old");
    }
  }
  EXPECT_EQ(openFile(dir / "f.txt", "x"), nullptr);
}

#ifndef _WIN32
// A created file takes the permission bits asked for (less the umask), and a started program does not
// inherit the descriptor.
TEST(FileNamesTest, OpenFileSetsPermissionsAndKeepsTheDescriptorPrivate) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  test::TempDir dir;
  for (unsigned perms : {0600u, 0644u, 0755u}) {
    SCOPED_TRACE(perms);
    const fs::path file = dir / ("f" + std::to_string(perms));
    fs::remove(file);
    std::FILE* f = openFile(file, "wb", perms);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(::fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    std::fclose(f);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, perms & ~mask);
  }
}
#endif

}  // namespace
}  // namespace tamsel::platform
