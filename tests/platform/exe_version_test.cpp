#include "platform/exe_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tamsel::platform {
namespace {
using test::TempDir;

std::string selfBytes() { return test::readWholeFile("/proc/self/exe"); }

TEST(ExeVersionTest, ReadsTheVersionThisBuildEmbeds) {
  auto v = readExecutableVersion("/proc/self/exe");
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(*v, TAMSEL_VERSION);
}

TEST(ExeVersionTest, FilesWithoutAVersionAreRefused) {
  TempDir dir;
  std::string self = selfBytes();
  // The same executable with the note's owner renamed: still valid ELF, but not our note.
  std::string renamed = self;
  size_t at = renamed.find(std::string("Tamsel\0\0", 8) + TAMSEL_VERSION);
  ASSERT_NE(at, std::string::npos);
  renamed[at] = 'X';

  struct Case {
    std::string name;
    std::string bytes;
    std::string expectedPrefix;
  };
  const Case cases[] = {
      {"text.txt", "hello", "不是 ELF 可执行文件："},
      {"empty", "", "不是 ELF 可执行文件："},
      {"truncated", self.substr(0, 80), "文件中没有版本信息："},
      {"renamed-note", renamed, "文件中没有版本信息："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir.write(c.name, c.bytes);
    auto v = readExecutableVersion(file.string());
    ASSERT_FALSE(v.ok()) << *v;
    EXPECT_EQ(v.error().message, c.expectedPrefix + file.string());
  }
  auto missing = readExecutableVersion((dir / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "无法打开文件：" + (dir / "missing").string());
  auto folder = readExecutableVersion(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "无法打开文件：" + dir.path().string());
}

}  // namespace
}  // namespace tamsel::platform
