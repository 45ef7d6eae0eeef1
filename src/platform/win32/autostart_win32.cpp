/*
 * Turns the client's start at sign-in on or off through a per-user value under the Run key.
 * Enabling writes the quoted program path, and skips the write when the stored text already
 * matches. Disabling deletes the value and treats a missing key or value as already done. Registry
 * failures come back as errors that carry the system's code.
 */
#include "platform/autostart.h"

#include <windows.h>

#include <string>

#include "platform/win32/utf16.h"

namespace tamsel::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Tamsel";

Error regError(const char* op, LONG code) {
  return Error{std::string("注册表") + op + "失败（错误 " + std::to_string(code) + "）"};
}

}  // namespace

std::string autoStartLocation() { return "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Tamsel"; }

Status setAutoStart(bool enabled, const std::string& exePath) {
  HKEY key = nullptr;
  if (!enabled) {
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // With no Run key there is no value to remove, so disabling succeeds.
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return regError("打开", rc);
    rc = RegDeleteValueW(key, kValueName);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return regError("删除", rc);
    return {};
  }
  if (exePath.empty()) return Error{"找不到客户端程序的路径"};
  // The quotes keep a path with spaces as one program, e.g. C:\Program Files\x.exe is stored as
  // "C:\Program Files\x.exe".
  const std::wstring command = L"\"" + win32::widen(exePath) + L"\"";
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &key, nullptr);
  if (rc != ERROR_SUCCESS) return regError("打开", rc);
  // Leave a matching value alone.
  wchar_t current[1024];
  DWORD type = 0, size = sizeof(current);
  rc = RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(current), &size);
  std::wstring stored;
  if (rc == ERROR_SUCCESS && type == REG_SZ) {
    // size is in bytes, so dividing by the size of wchar_t gives characters. A value too long for
    // the buffer fails the query, leaves stored empty and is simply rewritten.
    stored.assign(current, size / sizeof(wchar_t));
    while (!stored.empty() && stored.back() == L'\0') stored.pop_back();  // the terminator is optional
  }
  if (stored == command) {
    RegCloseKey(key);
    return {};
  }
  // The byte count includes the terminating null that REG_SZ text carries.
  const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
  rc = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return regError("写入", rc);
  return {};
}

}  // namespace tamsel::platform
