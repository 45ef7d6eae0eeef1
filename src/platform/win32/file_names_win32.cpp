#include <windows.h>

#include <climits>

#include "platform/file_names.h"

namespace tamsel::platform {

bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  if (x.size() > INT_MAX || y.size() > INT_MAX) return x == y;
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace tamsel::platform
