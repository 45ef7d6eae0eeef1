/*
 * Identifies a file or folder by its volume serial number and 64-bit file index, so two paths that
 * name the same object give equal values. Any failure to open or query gives no value.
 */
#include <windows.h>

#include "platform/file_identity.h"
#include "platform/win32/utf16.h"

namespace tamsel::platform {

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  // Backup semantics open folders too; the reparse-point flag keeps links unfollowed.
  HANDLE h = CreateFileW(win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // The two 32-bit halves of the index are joined, high half first.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace tamsel::platform
