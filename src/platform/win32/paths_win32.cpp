/*
 * Finds the running program's path and the user's profile folder as UTF-8, returning an empty
 * string when Windows cannot supply either.
 */
#include "platform/paths.h"

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <system_error>

#include "platform/win32/utf16.h"

namespace tamsel::platform {

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A count equal to the buffer size means the path was cut short, so the buffer doubles (260,
    // 520, ...) and the query repeats.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  std::error_code ec;
  auto resolved = std::filesystem::canonical(std::filesystem::path(buf), ec);
  // If canonicalisation fails, the unresolved module path is returned instead.
  return win32::narrow(ec ? buf : resolved.wstring());
}

std::string homeDir() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) out = win32::narrow(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace tamsel::platform
