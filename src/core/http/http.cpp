/*
 * Wraps libcurl for single GET transfers. open builds a Handle holding the easy handle, its header
 * list, an error buffer and the URL, and sets redirects, allowed protocols, user agent, time-out
 * and the proxy route. perform runs that handle through a private multi handle so that a stop
 * request can wake its poll, and returns libcurl's result code. Handle::error turns a result code
 * into a message that names the proxy when one was used. probe uses these to learn only a status
 * code, and hostAndPort parses addresses with libcurl's URL API.
 */
#include "core/http/http.h"

#include <fmt/format.h>

#include <mutex>

#include "core/common/text.h"

namespace tamsel::http {

namespace {

// curl_easy_init would do this itself, but not safely while other threads use libcurl.
void globalInit() {
  static std::once_flag once;
  // curl_global_init runs once per process, however many threads open handles concurrently.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

std::string_view userAgent(Caller caller) {
  switch (caller) {
    case Caller::Downloader:
      return "Vexlo/1.0";
    case Caller::CatalogSync:
      return "Vexlo/1.0 (+catalog-sync)";
    case Caller::ClientUpdate:
      return "Tamselware-Updater";
  }
  // Reached only for a Caller value outside the enumerators.
  return "Vexlo/1.0";
}

Error Handle::error(CURLcode rc) const {
  // Prefers the text libcurl wrote into the error buffer, falling back to the generic text for rc.
  // open clears the buffer so an unfilled one is recognizable.
  const std::string detail = errbuf_ && errbuf_[0] ? std::string(errbuf_.get()) : std::string(curl_easy_strerror(rc));
  if (proxy_.empty()) return Error{detail};
  long connectCode = 0;
  // The proxy's answer to the CONNECT request, which is separate from the final response code.
  curl_easy_getinfo(curl_.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
  std::string where = proxyLabel(proxy_);
  if (where.empty()) where = "（地址无法识别）";
  // A 407 from either the tunnel or the final response means proxy authentication failed, whatever
  // rc says.
  if (connectCode == 407 || responseCode() == 407)
    return Error{fmt::format("代理服务器 {} 要求身份验证（407），请检查代理的用户名和密码", where)};
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error{fmt::format("无法解析代理服务器 {}：{}", where, detail)};
    case CURLE_COULDNT_CONNECT:
      return Error{fmt::format("无法连接到代理服务器 {}：{}", where, detail)};
    case CURLE_PROXY:
      return Error{fmt::format("代理服务器 {} 拒绝了请求：{}", where, detail)};
    default:
      break;
  }
  // Any other rejected CONNECT still names the proxy and its code.
  if (connectCode >= 300) return Error{fmt::format("代理服务器 {} 拒绝了连接（{}）：{}", where, connectCode, detail)};
  return Error{detail};
}

long Handle::responseCode() const {
  long code = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string Handle::effectiveUrl() const {
  char* url = nullptr;
  curl_easy_getinfo(curl_.get(), CURLINFO_EFFECTIVE_URL, &url);
  return url ? std::string(url) : std::string();
}

Result<Handle> open(std::string_view url, const Options& options) {
  globalInit();
  Handle h;
  h.curl_.reset(curl_easy_init());
  if (!h.curl_) return Error{"无法初始化网络连接"};
  for (const std::string& line : options.headers) {
    curl_slist* next = curl_slist_append(h.headers_.get(), line.c_str());
    // On failure, the list built so far stays owned by h.headers_ and is freed with h.
    if (!next) return Error{"无法初始化网络连接"};
    (void)h.headers_.release();
    // The ownership is released first: after the first append, the returned head is the same
    // pointer already held, and resetting to it would free the list.
    h.headers_.reset(next);
  }
  h.errbuf_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
  h.errbuf_[0] = '\0';
  h.url_ = std::string(url);

  CURL* c = h.curl_.get();
  curl_easy_setopt(c, CURLOPT_URL, h.url_.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // maxRedirects caps how many redirects are followed.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.maxRedirects);
  // Both the first request and every redirect are restricted to http and https.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent(options.caller).data());  // literals, so terminated
  if (options.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // NOSIGNAL stops libcurl from using signals, which is needed because transfers run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (options.bufferSize > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, options.bufferSize);
  // An empty list asks for every coding this libcurl was built with.
  if (options.compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h.errbuf_.get());
  if (h.headers_) curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers_.get());

  // Always set, even to "": left unset, libcurl would follow the environment on its own, and the
  // "none" mode would not be none.
  const std::shared_ptr<const Proxy> setting = options.proxy ? options.proxy : currentProxy();
  // The platform's proxy settings are read only when the mode is System.
  const ProxyRoute route = routeFor(*setting, h.url_, setting->mode == ProxyMode::System ? platform::systemProxy()
                                                                                        : platform::SystemProxy{});
  h.proxy_ = route.proxy;
  curl_easy_setopt(c, CURLOPT_PROXY, route.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, route.noProxy.c_str());
  if (!route.user.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, route.user.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, route.password.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  return h;
}

Result<CURLcode> perform(Handle& handle, std::stop_token stop) {
  CURL* c = handle.get();
  // A fresh multi handle per call, cleaned up by MultiDeleter after the easy handle is removed.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return Error{"无法初始化网络连接"};
  CURLM* m = multi.get();
  Result<CURLcode> result = CURLE_OK;
  {
    // Wakes curl_multi_poll when a stop is requested, so the loop sees it at once instead of after
    // up to a second. If the stop came before this point, the callback runs immediately.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    for (;;) {
      if (stop.stop_requested()) {
        result = Error{"下载已中止"};
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc == CURLM_OK && running == 0) {
        int queued = 0;
        // Once no transfer is running, the easy handle's result code is read from its completion
        // message.
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      // Waits up to 1000 ms for socket activity or a wakeup.
      if (mc == CURLM_OK) mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        result = Error{curl_multi_strerror(mc)};
        break;
      }
    }
  }
  // The easy handle is detached before the multi handle is destroyed, so the caller can still
  // query it.
  curl_multi_remove_handle(m, c);
  return result;
}

namespace {

// Accepting zero bytes makes libcurl abort the transfer with CURLE_WRITE_ERROR.
size_t discardBody(char*, size_t, size_t, void*) { return 0; }

}  // namespace

Result<long> probe(std::string_view url, const Options& options, std::stop_token stop) {
  auto opened = open(url, options);
  if (!opened) return opened.error();
  Handle& handle = *opened;
  // The first body byte ends the transfer: the answer is known by then.
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &discardBody);
  auto performed = perform(handle, stop);
  if (!performed) return performed.error();
  const long code = handle.responseCode();
  // A write error after a status arrived is the intended abort, so it counts as success.
  if (*performed != CURLE_OK && !(*performed == CURLE_WRITE_ERROR && code > 0)) return handle.error(*performed);
  // A 407 is reported as the proxy authentication message rather than as a status code.
  if (code == 407) return handle.error(*performed);
  return code;
}

std::string hostAndPort(std::string_view address, bool anyScheme) {
  const std::string text(trimSpace(address));
  CURLU* u = curl_url();
  if (!u) return {};
  std::string host;
  // With anyScheme, unknown schemes are accepted and a missing scheme is supplied, so "proxy:8080"
  // gives "proxy:8080". Only a port written in the address is appended.
  const unsigned flags = anyScheme ? (CURLU_NON_SUPPORT_SCHEME | CURLU_DEFAULT_SCHEME) : 0;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK) {
    char* h = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
      host = h;
      if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) host.append(":").append(port);
    }
    curl_free(h);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return host;
}

// Only addresses with a scheme libcurl supports are parsed; anything else gives an empty string.
std::string urlHost(std::string_view url) { return hostAndPort(url, false); }

}  // namespace tamsel::http
