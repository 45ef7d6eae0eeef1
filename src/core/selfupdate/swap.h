// Putting a staged client executable in the place of the running one, keeping the previous file
// as "<exe>.old" beside it, and removing that fallback on a later start. Plain paths, plain errors;
// called from the update task and the delayed clean-up, never at the same time.
#pragma once

#include <filesystem>
#include <string>

#include "core/common/error.h"

namespace tamsel::selfupdate {

// exePath + ".old".
std::filesystem::path oldExePath(const std::filesystem::path& exePath);

// Deletes an earlier ".old", renames exePath to ".old" and newPath to exePath; puts the previous
// file back when the last rename fails. Renaming the running executable's file is allowed: the
// process keeps running from the renamed file.
Status Swap(const std::filesystem::path& exePath, const std::filesystem::path& newPath);

// A later swap in the same process: exePath holds the version swapped in before, not the program
// that runs, so newPath simply takes its place and ".old" keeps the program the process runs from.
// Nothing changes on failure.
Status SwapAgain(const std::filesystem::path& exePath, const std::filesystem::path& newPath);

// Deletes exePath + ".old"; its path when it was deleted, else "".
std::string CleanupOldExe(const std::filesystem::path& exePath);

}  // namespace tamsel::selfupdate
