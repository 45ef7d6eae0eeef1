/*
 * Reports that executables here are PE files, and reads a file's fixed version resource as a
 * four-part dotted string.
 */
#include "platform/exe_version.h"

#include <windows.h>

#include <vector>

#include "platform/win32/utf16.h"

namespace tamsel::platform {

ExecutableFormat executableFormat() { return ExecutableFormat::Pe; }

Result<std::string> readExecutableVersion(const std::string& path) {
  std::wstring wide = win32::widen(path);
  DWORD handle = 0;
  // A size of zero means the file has no version resource or could not be read; both are reported
  // as having no version information.
  DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &handle);
  if (size == 0) return Error{"文件中没有版本信息：" + path};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) {
    return Error{"无法读取版本信息：" + path};
  }
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
      len < sizeof(VS_FIXEDFILEINFO)) {
    return Error{"文件中没有版本信息：" + path};
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
         "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace tamsel::platform
