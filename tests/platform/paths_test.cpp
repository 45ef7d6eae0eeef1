/*
 * Checks that the platform layer reports the executable path and home folder as absolute UTF-8
 * paths naming a real file and folder, read through pathOf so non-ASCII characters survive on
 * Windows.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "probe_client.h"

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;

TEST(PathsTest, ExecutableAndHomeAreRealAbsolutePaths) {
  const fs::path exe = test::pathOf(executablePath());
  EXPECT_TRUE(exe.is_absolute()) << executablePath();
  EXPECT_TRUE(fs::is_regular_file(exe)) << executablePath();
#ifdef _WIN32
  // The program running these tests is the platform_test binary itself, so its own name must come
  // back.
  EXPECT_EQ(exe.filename(), "platform_test.exe");
#else
  EXPECT_EQ(exe.filename(), "platform_test");
#endif
  const fs::path home = test::pathOf(homeDir());
  EXPECT_TRUE(home.is_absolute()) << homeDir();
  EXPECT_TRUE(fs::is_directory(home)) << homeDir();
}

}  // namespace
}  // namespace tamsel::platform
