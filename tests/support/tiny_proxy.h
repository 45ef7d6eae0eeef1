// A real HTTP proxy on loopback for tests: Debian's tinyproxy, started with its own configuration
// file, log and free port in a temporary folder, and ended with the fixture. It forwards plain
// requests and tunnels CONNECT; with credentials set it answers 407 to a request without them.
// The requests it received are counted from its log; an origin behind it sees its "Via" header.
//
// Threads: construction and destruction on one thread; requestCount() from any.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace tamsel::test {

class TinyProxy {
 public:
  // Throws std::runtime_error when tinyproxy cannot be started (not installed: scripts/bootstrap).
  explicit TinyProxy(std::string user = {}, std::string password = {});
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string address() const;
  // Requests it took in (forwarded, tunnelled or refused for want of credentials). A client that
  // offers credentials only when asked sends each request twice.
  size_t requestCount() const;
  // Requests it passed on to their origin (a connection opened for each).
  size_t forwardedCount() const;
  std::string logText() const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port nothing listens on (bound and released at once), for "cannot connect" cases.
int closedPort();

// The header a request gets from tinyproxy on its way to the origin.
inline bool cameThroughProxy(const std::string& viaHeader) { return viaHeader.find("tinyproxy") != std::string::npos; }

// Unsets every proxy variable but `http_proxy` for its lifetime, so a test decides what the
// environment names (libcurl reads the upper-case and "all" forms too).
struct OnlyLowerHttpProxyEnv {
  ScopedEnv upper{"HTTP_PROXY", nullptr};
  ScopedEnv all{"all_proxy", nullptr};
  ScopedEnv allUpper{"ALL_PROXY", nullptr};
  ScopedEnv bypass{"no_proxy", nullptr};
  ScopedEnv bypassUpper{"NO_PROXY", nullptr};
};

}  // namespace tamsel::test
