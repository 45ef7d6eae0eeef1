/*
 * Turns the settings' proxy, together with a separately kept password, into the HTTP layer's
 * proxy, and tests a form that has not been saved. The password is read from the credential store
 * at most once, and only on demand. The read runs outside `mu_`, so a save made meanwhile may
 * finish first, and the second check keeps what it wrote. A failed read or write switches to
 * memory-only keeping. TestProxy probes the catalog address with a stop token that stop() cancels.
 */
#include "app/proxy_setup.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "app/operations.h"
#include "app/settings.h"
#include "core/common/log.h"
#include "core/http/http.h"

namespace tamsel::app {
namespace {

// Long enough for a slow proxy to answer, short enough that the button does not seem to hang.
constexpr std::chrono::seconds kTestTimeout{15};

std::optional<std::string> textOf(const Json& values, const char* key) {
  // A value that is not text counts as absent, so a number under "proxyPassword" neither saves nor
  // overrides anything.
  if (!values.is_object()) return std::nullopt;
  auto it = values.find(key);
  if (it == values.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ProxySetup::ProxySetup(Services& services, std::unique_ptr<platform::CredentialStore> store)
    : services_(services), store_(std::move(store)) {}

void ProxySetup::bind(Operations& ops) {
  ops.none("ProxyPasswordState", [this]() -> Result<std::string> { return encoded(ProxyPasswordState()); });
  ops.add("TestProxy", [this](const Json& args) -> Result<std::string> {
    Args a("TestProxy", args);
    if (auto st = a.expect(1); !st) return st.error();
    if (!a.at(0).is_object()) return Error{"参数错误：TestProxy 的第 1 个参数应为对象"};
    auto r = TestProxy(a.at(0));
    if (!r) return r.error();
    return encoded(*r);
  });
}

void ProxySetup::loadPassword() {
  {
    std::lock_guard lock(mu_);
    if (loaded_) return;
  }
  // Having no store is handled like a failed read.
  auto read = store_ ? store_->read(kSecretName) : Result<std::optional<std::string>>(Error{"没有密码存储"});
  std::lock_guard lock(mu_);
  if (loaded_) return;  // a save got there first
  loaded_ = true;
  if (!read) {
    session_ = true;
    logf("代理密码：{}，密码只在本次运行中保留", read.error().message);
    return;
  }
  // When the store holds no secret, the password stays empty and `session_` stays false, so the
  // state still reports "system".
  if (*read) password_ = **read;
}

void ProxySetup::start(const config::Config& cfg) {
  // Only a proxy with a user needs the password; the store is not asked (nor a keyring unlocked)
  // for a setting without one.
  if (cfg.ProxyMode == "manual" && !cfg.ProxyUser.empty()) loadPassword();
  http::setProxy(proxyOf(cfg));
}

void ProxySetup::saved(const config::Config& cfg, const Json& values) {
  if (auto password = textOf(values, "proxyPassword")) {
    // Empty text erases the stored secret instead of writing an empty one. Memory takes the typed
    // value whether or not the store took it, and `loaded_` stops a later load from replacing it.
    Status kept = store_ ? (password->empty() ? store_->erase(kSecretName) : store_->write(kSecretName, *password))
                         : Status(Error{"没有密码存储"});
    std::lock_guard lock(mu_);
    loaded_ = true;
    password_ = *password;
    // `session_` follows the newest write, so a successful write after a failed one reports
    // "system" again.
    session_ = !kept;
    if (!kept) logf("代理密码：{}，密码只在本次运行中保留", kept.error().message);
  }
  http::setProxy(proxyOf(cfg));
}

Json ProxySetup::ProxyPasswordState() {
  loadPassword();
  std::lock_guard lock(mu_);
  // For example, a password saved while the store fails gives {set: true, kept: "session"}.
  return Json{{"set", !password_.empty()}, {"kept", session_ ? "session" : "system"}};
}

http::Proxy ProxySetup::proxyOf(const config::Config& cfg) const {
  http::Proxy p;
  // Mode text that names no mode falls back to the system proxy.
  p.mode = http::proxyModeFromText(cfg.ProxyMode).value_or(http::ProxyMode::System);
  p.address = cfg.ProxyAddress;
  p.user = cfg.ProxyUser;
  p.noProxy = cfg.NoProxy;
  std::lock_guard lock(mu_);
  p.password = password_;
  return p;
}

Result<Json> ProxySetup::TestProxy(const Json& form) {
  config::Config cfg = services_.settings();
  Json proxyKeys = Json::object();
  // Only these four keys reach the copy of the saved settings. Any other key in the form leaves
  // what is tested unchanged, and an absent key keeps its saved value.
  for (const char* key : {"proxyMode", "proxyAddress", "proxyUser", "noProxy"})
    if (form.contains(key)) proxyKeys[key] = form[key];
  screenSettings(cfg, proxyKeys);
  if (auto problem = proxySettingsProblem(cfg)) return *problem;

  // A typed password, even an empty one, is used for this test only and is never stored. Only
  // without one is the kept password needed.
  if (!textOf(form, "proxyPassword")) loadPassword();
  http::Proxy proxy = proxyOf(cfg);
  if (auto typed = textOf(form, "proxyPassword")) proxy.password = *typed;

  http::Options options;
  options.caller = http::Caller::CatalogSync;
  options.timeout = kTestTimeout;
  options.headers = {"Cache-Control: no-cache"};
  // The system's proxy is asked for only in system mode. When the route names no proxy, the label
  // stays empty and the 401 hint below is never given.
  const std::string via =
      http::routeFor(proxy, cfg.CatalogURL,
                     proxy.mode == http::ProxyMode::System ? platform::systemProxy() : platform::SystemProxy{})
          .proxy;
  options.proxy = std::make_shared<const http::Proxy>(std::move(proxy));

  Json out = Json::object();
  out["proxy"] = via.empty() ? std::string() : http::proxyLabel(via);
  auto probed = http::probe(cfg.CatalogURL, options, stop_.get_token());
  // A failed probe is reported with status 0 and the error's text, not as a rejection.
  if (!probed) {
    out["ok"] = false;
    out["status"] = 0;
    out["message"] = probed.error().message;
    return out;
  }
  const long code = *probed;
  // Redirects count as success: 302 is ok, while 404 gets the "connected, but" message.
  const bool ok = code >= 200 && code < 400;
  out["ok"] = ok;
  out["status"] = code;
  if (ok) {
    out["message"] = fmt::format("连接成功（HTTP {}）", code);
  } else if (code == 401 && !via.empty() && !cfg.ProxyUser.empty()) {
    // Some proxies (tinyproxy) answer wrong credentials with 401, which reads like the origin's.
    out["message"] = "HTTP 401：代理或内容地址拒绝了登录，请检查代理的用户名和密码";
  } else {
    out["message"] = fmt::format("已连接，但内容地址返回 HTTP {}", code);
  }
  return out;
}

}  // namespace tamsel::app
