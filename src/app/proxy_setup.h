// The proxy setting's component: it hands the settings' proxy to the HTTP layer (at start-up and
// after every save, so the next request of every caller takes it), keeps the proxy password, and
// answers the settings view's test of a proxy form that is not saved yet.
//
// The password never enters the settings record, config.json or the log. It is kept in the system's
// credential store (platform/credential_store.h); where the desktop has none running it is kept in
// memory for this run only, and ProxyPasswordState tells the view so.
//
// Threads: every member may be called from any thread. `mu_` guards the password and where it is
// kept; it is never held while the credential store or the network is used.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/services.h"
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/config/config.h"
#include "core/http/proxy.h"
#include "platform/credential_store.h"

namespace tamsel::app {

class Operations;

class ProxySetup {
 public:
  ProxySetup(Services& services, std::unique_ptr<platform::CredentialStore> store);
  ProxySetup(const ProxySetup&) = delete;
  ProxySetup& operator=(const ProxySetup&) = delete;

  // TestProxy, ProxyPasswordState.
  void bind(Operations& ops);

  // Start-up: the password is read from the store when the settings name a proxy user, then the
  // settings' proxy goes to the HTTP layer.
  void start(const config::Config& cfg);
  // After a save that was written: a "proxyPassword" among `values` is kept ("" forgets it), then
  // `cfg` goes to the HTTP layer.
  void saved(const config::Config& cfg, const Json& values);
  // Ends a test under way (the quit).
  void stop() { stop_.request_stop(); }

  // {set: a password is kept, kept: "system" (the credential store) or "session" (memory only)}.
  Json ProxyPasswordState();
  // Asks for the catalog address through the proxy `form` describes (proxyMode, proxyAddress,
  // proxyUser, noProxy, and proxyPassword, the kept one when absent):
  // {ok, status, proxy, message}. A form that names no usable proxy is refused.
  Result<Json> TestProxy(const Json& form);

  // The HTTP layer's form of the settings' proxy with the kept password.
  http::Proxy proxyOf(const config::Config& cfg) const;

 private:
  static constexpr const char* kSecretName = "proxy-password";
  // Where the password is: loaded from the store once; "session" after the store failed.
  void loadPassword();

  Services& services_;
  std::unique_ptr<platform::CredentialStore> store_;

  mutable std::mutex mu_;  // guards password_, loaded_, session_
  std::string password_;
  bool loaded_ = false;
  bool session_ = false;  // the store could not be reached: the password lives in memory only
  std::stop_source stop_;
};

}  // namespace tamsel::app
