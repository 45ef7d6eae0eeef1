/*
 * Reads the current user's Internet Explorer proxy settings through WinHTTP. It turns the fixed
 * proxy list and the bypass list into a SystemProxy with per-scheme entries, a catch-all entry and
 * a comma-separated no-proxy list.
 */
#include <windows.h>
#include <winhttp.h>

#include <string_view>

#include "platform/system_proxy.h"
#include "platform/win32/utf16.h"

namespace tamsel::platform {
namespace {

// WinHTTP's lists are separated by semicolons or white space.
template <typename Fn>
void eachEntry(std::string_view text, Fn fn) {
  // Splits on any separator and skips empty pieces, so "a;; b" yields "a" and "b".
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find_first_of("; \t\r\n", i);
    const std::string_view entry = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (!entry.empty()) fn(entry);
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
}

std::string takeOwned(LPWSTR text) {
  if (!text) return {};
  std::string out = win32::narrow(text);
  // WinHTTP allocates these strings with GlobalAlloc, so the caller frees them with GlobalFree.
  GlobalFree(text);
  return out;
}

}  // namespace

SystemProxy systemProxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  // Automatic detection and configuration scripts are not followed: only the fixed proxy is used.
  (void)takeOwned(ie.lpszAutoConfigUrl);
  const std::string proxy = takeOwned(ie.lpszProxy);
  const std::string bypass = takeOwned(ie.lpszProxyBypass);

  SystemProxy out;
  // "host:port" serves every scheme; "http=host:port;https=host:port" names each.
  eachEntry(proxy, [&](std::string_view entry) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // An entry without '=' covers all schemes; a later one overwrites an earlier one.
      out.all = std::string(entry);
      return;
    }
    const std::string_view scheme = entry.substr(0, eq);
    const std::string value(entry.substr(eq + 1));
    if (scheme == "http") out.http = value;
    if (scheme == "https") out.https = value;
    if (scheme == "socks") out.all = "socks5://" + value;
  });
  eachEntry(bypass, [&](std::string_view entry) {
    if (!out.noProxy.empty()) out.noProxy += ',';
    out.noProxy += entry;
  });
  return out;
}

}  // namespace tamsel::platform
