#include "platform/file_manager.h"

#include <windows.h>

#include <string>

#include "platform/win32/utf16.h"

namespace tamsel::platform {

// Starts "explorer" with the folder as its only argument, without waiting.
Status openInFileManager(const std::string& folder) {
  std::wstring cmd = L"explorer \"" + win32::widen(folder) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return Error{"exec: \"explorer\": " + std::to_string(GetLastError())};
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace tamsel::platform
