/*
 * Turns the proxy setting into a route for each request, and checks and tidies what the user
 * types. The process-wide setting is a Proxy record that never changes once made. setProxy swaps
 * in a new record under a mutex, and currentProxy hands out the pointer, so a request that took
 * the old record keeps it whole while a save replaces it. routeFor reads only the record and the
 * system proxy it is given, and its no-proxy list always passes through normalizeNoProxy.
 */
#include "core/http/proxy.h"

#include <curl/curl.h>

#include <mutex>

#include "core/common/text.h"
#include "core/http/http.h"

namespace tamsel::http {
namespace {

std::mutex gProxyMu;  // guards gProxy (the pointer; the record it points to never changes)
std::shared_ptr<const Proxy> gProxy = std::make_shared<const Proxy>();

// These are the separators normalizeNoProxy splits on, so "a.com; b.com" and "a.com,b.com" give
// the same list.
bool isSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Lowers ASCII letters only: other bytes pass through unchanged, and no locale is consulted.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<ProxyMode> proxyModeFromText(std::string_view text) {
  if (text == "none") return ProxyMode::None;
  if (text == "system") return ProxyMode::System;
  if (text == "manual") return ProxyMode::Manual;
  return std::nullopt;
}

// System, and any value outside the enum, both fall through to "system".
std::string_view proxyModeText(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::None:
      return "none";
    case ProxyMode::Manual:
      return "manual";
    case ProxyMode::System:
      break;
  }
  return "system";
}

std::optional<std::string> proxyAddressProblem(std::string_view address) {
  const std::string text(trimSpace(address));
  if (text.empty()) return "请填写代理地址";
  const std::string lower = lowerAscii(text);
  // The scheme test uses the lowered copy, but libcurl parses the original text.
  if (!startsWith(lower, "http://") && !startsWith(lower, "https://") && !startsWith(lower, "socks5://"))
    return "代理地址需以 http://、https:// 或 socks5:// 开头";
  CURLU* u = curl_url();
  if (!u) return "代理地址无效";
  std::optional<std::string> problem;
  // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it would not fetch itself, such as socks5.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    problem = "代理地址无效，应为 协议://主机:端口，如 http://127.0.0.1:8080";
  } else {
    char* part = nullptr;
    // Credentials inside the address would be stored and logged with it; they have their own fields.
    if (curl_url_get(u, CURLUPART_USER, &part, 0) == CURLUE_OK && part) {
      problem = "代理地址中不要写用户名或密码，请填在下方的用户名和密码栏";
    } else {
      curl_free(part);
      part = nullptr;
      if (curl_url_get(u, CURLUPART_HOST, &part, 0) != CURLUE_OK || !part || !*part) problem = "代理地址缺少主机名";
    }
    curl_free(part);
    part = nullptr;
    if (!problem && curl_url_get(u, CURLUPART_PATH, &part, 0) == CURLUE_OK && part && std::string_view(part) != "/")
      problem = "代理地址只需 协议://主机:端口，不要带路径";
    curl_free(part);
  }
  curl_url_cleanup(u);
  return problem;
}

std::string normalizeNoProxy(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    std::string entry(text.substr(i, end - i));
    i = end;
    if (entry.empty()) continue;
    if (lowerAscii(entry) == "<local>") {
      entry = "localhost,127.0.0.1,::1";
    } else if (startsWith(entry, "*.")) {
      entry.erase(0, 1);
    }
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

ProxyRoute routeFor(const Proxy& setting, std::string_view url, const platform::SystemProxy& system) {
  ProxyRoute r;
  switch (setting.mode) {
    case ProxyMode::None:
      return r;
    case ProxyMode::Manual:
      r.proxy = std::string(trimSpace(setting.address));
      r.noProxy = normalizeNoProxy(setting.noProxy);
      // Credentials go along only with an address; a user with no address gives a direct route
      // without them.
      if (!r.proxy.empty() && !setting.user.empty()) {
        r.user = setting.user;
        r.password = setting.password;
      }
      return r;
    case ProxyMode::System: {
      // The request's scheme picks the system's https or http entry, and the catch-all entry fills
      // in when that one is empty. System mode never sets credentials.
      const bool secure = startsWith(lowerAscii(trimSpace(url)), "https://");
      r.proxy = secure ? system.https : system.http;
      if (r.proxy.empty()) r.proxy = system.all;
      r.proxy = std::string(trimSpace(r.proxy));
      r.noProxy = normalizeNoProxy(system.noProxy);
      return r;
    }
  }
  // Reached only for a mode value outside the enum, which gives a direct route.
  return r;
}

std::string proxyLabel(std::string_view proxy) { return hostAndPort(proxy, true); }

// The record is built before the lock is taken, so the locked part is only the pointer swap.
void setProxy(Proxy proxy) {
  auto next = std::make_shared<const Proxy>(std::move(proxy));
  std::lock_guard lock(gProxyMu);
  gProxy = std::move(next);
}

std::shared_ptr<const Proxy> currentProxy() {
  std::lock_guard lock(gProxyMu);
  return gProxy;
}

}  // namespace tamsel::http
