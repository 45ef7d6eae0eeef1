/*
 * Replaces the client executable by renames. The current file moves to "<exe>.old", the staged
 * file takes its name, and if that fails the old file is moved back. SwapAgain places a file with
 * no fallback step, and CleanupOldExe deletes the fallback later.
 */
#include "core/selfupdate/swap.h"

#include <fmt/format.h>

#include <system_error>

namespace fs = std::filesystem;

namespace tamsel::selfupdate {

fs::path oldExePath(const fs::path& exePath) {
  fs::path old = exePath;
  // Appends to the whole file name: for example, "client" gives "client.old" and "app.exe" gives
  // "app.exe.old".
  old += ".old";
  return old;
}

Status Swap(const fs::path& exePath, const fs::path& newPath) {
  const fs::path old = oldExePath(exePath);
  std::error_code ec;
  fs::remove(old, ec);  // a fallback that cannot go makes the rename below fail and say why

  fs::rename(exePath, old, ec);
  if (ec) return wrapError("无法替换原程序（改名失败）", systemError("rename", exePath.string(), ec));

  // A separate error code keeps the placement failure for the message even when the rollback also
  // fails.
  std::error_code placeEc;
  fs::rename(newPath, exePath, placeEc);
  if (!placeEc) return okStatus();
  Error placeErr = systemError("rename", newPath.string(), placeEc);

  std::error_code backEc;
  fs::rename(old, exePath, backEc);
  if (!backEc) return wrapError("替换失败，已回滚到原版本", placeErr);
  Error backErr = systemError("rename", old.string(), backEc);
  return Error{fmt::format("替换失败（{}），且回滚也失败（{}）：请手动把 {} 改名为 {}", placeErr.message,
                           backErr.message, old.string(), exePath.string())};
}

// A single rename with no backup or rollback; any file still at exePath is left to rename's own
// rules.
Status SwapAgain(const fs::path& exePath, const fs::path& newPath) {
  std::error_code ec;
  fs::rename(newPath, exePath, ec);
  if (ec) return wrapError("无法替换原程序（改名失败）", systemError("rename", newPath.string(), ec));
  return okStatus();
}

std::string CleanupOldExe(const fs::path& exePath) {
  const fs::path old = oldExePath(exePath);
  std::error_code ec;
  // remove returns false both when the file is absent and on error; both cases give "".
  if (fs::remove(old, ec)) return old.string();
  return {};
}

}  // namespace tamsel::selfupdate
