// The proxy every request of the client goes through. The settings name one of three modes: none
// (always direct, whatever the environment says), the system's proxy (read afresh for each request),
// or a proxy the user entered, with optional credentials and hosts reached directly. The setting is
// process-wide: App sets it at start-up and after each save, and the next request takes it.
//
// Credentials reach libcurl as separate options, never inside an address, so no address the client
// logs can carry them.
//
// Threads: every function may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_proxy.h"

namespace tamsel::http {

enum class ProxyMode { None, System, Manual };

struct Proxy {
  ProxyMode mode = ProxyMode::System;
  std::string address;  // manual: "http://host:port", "https://…" or "socks5://…"
  std::string user;     // manual: empty for a proxy without authentication
  std::string password;
  std::string noProxy;  // manual: hosts reached directly, separated by commas, semicolons or spaces
};

// The settings' names of the modes ("none", "system", "manual"); unknown text reads as nothing.
std::optional<ProxyMode> proxyModeFromText(std::string_view text);
std::string_view proxyModeText(ProxyMode mode);

// Why a manual proxy address cannot be used, as the user is told; nothing when it can.
std::optional<std::string> proxyAddressProblem(std::string_view address);

// How one request goes: through `proxy` ("" for direct), with libcurl's list of hosts that bypass
// it, and the credentials to offer it.
struct ProxyRoute {
  std::string proxy;
  std::string noProxy;
  std::string user;
  std::string password;
};

// The route of a request to `url` under `setting`; `system` is consulted only in system mode.
ProxyRoute routeFor(const Proxy& setting, std::string_view url, const platform::SystemProxy& system);

// A no-proxy list as libcurl takes it: entries separated by commas, "*.example.com" written as
// ".example.com", Windows' "<local>" as the loopback names.
std::string normalizeNoProxy(std::string_view text);

// A proxy address as it may be shown and logged: its host and port, never credentials written into
// it (a system proxy may carry some); empty when it cannot be read.
std::string proxyLabel(std::string_view proxy);

// The process-wide setting (system mode until the first call).
void setProxy(Proxy proxy);
std::shared_ptr<const Proxy> currentProxy();

}  // namespace tamsel::http
