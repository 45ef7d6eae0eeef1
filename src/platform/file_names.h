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

// True when `text` is a drive path ("C:\x", "C:/x") or a share ("\\host\x", "//host/x"): a path
// that Windows opens without a folder to start from. The same answer on every system, for texts
// (catalog addresses) that name Windows paths wherever they are read.
inline bool isWindowsFullPath(std::string_view text) {
  const bool drive = text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  return drive || text.starts_with("\\\\") || text.starts_with("//");
}

// True when `text` names a file without a folder to start from on this system: an absolute path
// here; isWindowsFullPath on Windows.
bool isFullPath(std::string_view text);

// Opens a file as std::fopen does ("r", "w" or "a", each with "+" and "b"), with the path's own
// characters (wide names on Windows, so that names outside the ANSI code page open there too). A
// file it creates gets `perms` less the umask where the system has permission bits (POSIX); there
// the descriptor is also closed in programs the client starts. Null with errno set on failure.
std::FILE* openFile(const std::filesystem::path& path, const char* mode, unsigned perms = 0666);

}  // namespace tamsel::platform
