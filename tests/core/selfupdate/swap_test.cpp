/*
 * Checks Swap, which renames the running executable to a .old fallback beside it and moves the
 * staged file into its place, rolling back when the move fails. Also checks CleanupOldExe, which
 * deletes only that fallback.
 */
#include "core/selfupdate/swap.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tamsel::selfupdate {
namespace {

using test::TempDir;

TEST(Swap, PutsTheNewFileInPlaceAndKeepsTheOld) {
  // An existing .old from an earlier update is replaced by the current program.
  for (bool earlierOld : {false, true}) {
    SCOPED_TRACE(earlierOld);
    TempDir dir;
    const fs::path exe = dir.write("client.exe", "current");
    const fs::path staged = dir.write(".update/new.exe", "new");
    if (earlierOld) dir.write("client.exe.old", "older still");
    auto ok = Swap(exe, staged);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(dir.read("client.exe"), "new");
    EXPECT_EQ(dir.read("client.exe.old"), "current");
    EXPECT_FALSE(fs::exists(staged));
  }
}

TEST(Swap, StagedFileThatCannotMoveRollsBack) {
  TempDir dir;
  const fs::path exe = dir.write("client.exe", "current");
  dir.write("client.exe.old", "older");
  // The rollback restores the executable and removes .old, including the older fallback that was
  // there before.
  auto failed = Swap(exe, dir / ".update/new.exe");  // nothing staged
  ASSERT_FALSE(failed);
  EXPECT_TRUE(startsWith(failed.error().message, "替换失败，已回滚到原版本：")) << failed.error().message;
  EXPECT_EQ(dir.read("client.exe"), "current");
  EXPECT_FALSE(fs::exists(dir / "client.exe.old"));
}

TEST(Swap, MissingExecutableChangesNothing) {
  TempDir dir;
  const fs::path staged = dir.write("new.exe", "new");
  // The first rename fails, so the staged file stays where it was and no executable is created.
  auto failed = Swap(dir / "client.exe", staged);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(startsWith(failed.error().message, "无法替换原程序（改名失败）：")) << failed.error().message;
  EXPECT_EQ(dir.read("new.exe"), "new");
  EXPECT_FALSE(fs::exists(dir / "client.exe"));
}

TEST(CleanupOldExe, DeletesOnlyTheFallback) {
  TempDir dir;
  const fs::path exe = dir.write("client.exe", "current");
  // Returns the path of the fallback it deleted, or "" when there was none.
  EXPECT_EQ(CleanupOldExe(exe), "");
  dir.write("client.exe.old", "older");
  EXPECT_EQ(CleanupOldExe(exe), (dir / "client.exe.old").string());
  EXPECT_FALSE(fs::exists(dir / "client.exe.old"));
  EXPECT_EQ(dir.read("client.exe"), "current");
}

}  // namespace
}  // namespace tamsel::selfupdate
