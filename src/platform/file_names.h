// How the file system reads the names in a path: how it compares them (exactly on POSIX systems,
// without regard to letter case on Windows, ordinal as NTFS does), which paths are full, and how a
// file is opened by its path. Safe from any thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace tamsel::platform {

// True when two path elements name the same entry of one folder.
bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `text` names a file without a folder to start from: an absolute path here; a drive path
// ("C:\x", "C:/x") or a share ("\\host\x", "//host/x") on Windows.
bool isFullPath(std::string_view text);

// Opens a file as std::fopen does, with the path's own characters (wide names on Windows, so that
// names outside the ANSI code page open there too). Null with errno set on failure.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

}  // namespace tamsel::platform
