// How the file system compares the names in a path: exactly on POSIX systems, without regard to
// letter case on Windows (ordinal, as NTFS does). Safe from any thread.
#pragma once

#include <filesystem>

namespace tamsel::platform {

// True when two path elements name the same entry of one folder.
bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tamsel::platform
