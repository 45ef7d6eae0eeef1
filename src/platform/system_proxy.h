// The proxy the system names for the current user: the environment on POSIX (http_proxy,
// https_proxy, all_proxy, no_proxy, lower case before upper case), WinHTTP's current-user settings
// on Windows. Read afresh at every call, so a change reaches the next request.
//
// Threads: any thread.
#pragma once

#include <string>

namespace tamsel::platform {

struct SystemProxy {
  std::string http;     // for http:// addresses; empty: none named
  std::string https;    // for https:// addresses
  std::string all;      // for either, when the scheme's own is empty
  std::string noProxy;  // hosts reached directly, as the system writes them
};

SystemProxy systemProxy();

}  // namespace tamsel::platform
