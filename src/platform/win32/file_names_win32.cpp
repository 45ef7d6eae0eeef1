/*
 * Windows file-name helpers: case-insensitive ordinal name comparison, a full-path test, and
 * opening a file by its wide path.
 */
#include <windows.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/file_names.h"

namespace tamsel::platform {

bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  // CompareStringOrdinal takes int lengths, so names too long for that fall back to an exact,
  // case-sensitive comparison.
  if (x.size() > INT_MAX || y.size() > INT_MAX) return x == y;
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

bool isFullPath(std::string_view text) { return isWindowsFullPath(text); }

// No permission bits to give: a created file is writable by its owner.
std::FILE* openFile(const std::filesystem::path& path, const char* mode, unsigned) {
  // The ASCII mode string, e.g. "rb", is widened one character at a time for _wfopen.
  std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wmode.c_str());
}

}  // namespace tamsel::platform
