// WinHTTP's current-user proxy settings as systemProxy reads them. The settings live in the binary
// value the Internet settings dialog writes (version header, flags, then the proxy list and the
// bypass list as counted byte strings); the test writes it in Wine's throw-away prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/system_proxy.h"

namespace tamsel::test {
namespace {

const wchar_t* kConnections = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

void appendDword(std::string& blob, DWORD v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); }
void appendCounted(std::string& blob, const std::string& s) {
  appendDword(blob, static_cast<DWORD>(s.size()));
  blob += s;
}

void writeSettings(const std::string& proxy, const std::string& bypass) {
  std::string blob;
  appendDword(blob, 0x46);   // the settings format
  appendDword(blob, 1);      // change counter
  appendDword(blob, 1 | 2);  // direct, and the fixed proxy
  appendCounted(blob, proxy);
  appendCounted(blob, bypass);
  appendCounted(blob, "");   // no configuration script
  blob.append(32, '\0');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                           static_cast<DWORD>(blob.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(SystemProxyWin32, ReadsTheFixedProxyAndBypassList) {
  struct Case {
    const char* name;
    std::string proxy, bypass;
    platform::SystemProxy want;
  } cases[] = {
      {"one proxy for every scheme", "10.0.0.1:3128", "<local>;*.corp.example", {"", "", "10.0.0.1:3128", "<local>,*.corp.example"}},
      {"one per scheme", "http=10.0.0.1:80;https=10.0.0.2:443", "", {"10.0.0.1:80", "10.0.0.2:443", "", ""}},
      {"socks", "socks=10.0.0.3:1080", "intranet", {"", "", "socks5://10.0.0.3:1080", "intranet"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettings(c.proxy, c.bypass);
    const platform::SystemProxy got = platform::systemProxy();
    EXPECT_EQ(got.http, c.want.http);
    EXPECT_EQ(got.https, c.want.https);
    EXPECT_EQ(got.all, c.want.all);
    EXPECT_EQ(got.noProxy, c.want.noProxy);
  }
}

}  // namespace
}  // namespace tamsel::test
