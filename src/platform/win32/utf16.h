// UTF-8 <-> UTF-16 at the Windows API boundary. Only win32 sources include this.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tamsel::platform::win32
