// The client's one way onto the network. Every request the client makes (packages, the catalog
// document, the client's own update) is an easy handle made here, so the rules every request
// follows live in one place: libcurl's process-wide set-up, the user agent each part of the client
// sends, GET only, http and https only (redirects too, at most ten), no signals, an overall time
// limit, compressed bodies where the caller accepts them, the proxy of the settings (proxy.h), and a
// stop that ends a transfer at once.
//
// Threads: open and perform may be called from any thread; a Handle belongs to one thread at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/http/proxy.h"

namespace tamsel::http {

// Which part of the client asks; each sends its own user agent.
enum class Caller { Downloader, CatalogSync, ClientUpdate };
std::string_view userAgent(Caller caller);

struct Options {
  Caller caller = Caller::Downloader;
  std::chrono::milliseconds timeout{0};  // the whole transfer; 0: none
  long maxRedirects = 10;
  long bufferSize = 0;                   // libcurl's receive buffer; 0: its default
  std::vector<std::string> headers;      // "Name: value"
  // Offer every content coding libcurl decodes (gzip, deflate, br, zstd); the body reaches the
  // caller decoded. Off for packages, which are compressed already and are resumed by byte range.
  bool compressed = false;
  // This proxy setting instead of the process-wide one (the settings view's test of a form not
  // saved yet).
  std::shared_ptr<const Proxy> proxy;
};

// One request's easy handle and what libcurl keeps pointers to while it runs.
class Handle {
 public:
  CURL* get() const { return curl_.get(); }
  // The failure of a finished transfer: libcurl's detailed message, else its code's text; a failure
  // to reach or pass the proxy says so in words.
  Error error(CURLcode rc) const;
  // The proxy the request went through ("" when direct), without credentials.
  const std::string& proxy() const { return proxy_; }
  long responseCode() const;
  std::string effectiveUrl() const;

 private:
  friend Result<Handle> open(std::string_view url, const Options& options);
  struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<CURL, CurlDeleter> curl_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  std::unique_ptr<char[]> errbuf_;
  std::string url_;
  std::string proxy_;
};

// A GET of `url` with the client's rules and these options. The caller adds its callbacks.
// Fails with "无法初始化网络连接" when libcurl cannot make a handle.
Result<Handle> open(std::string_view url, const Options& options);

// Runs the transfer to its end and gives libcurl's result. A stop request wakes the wait at once (a
// stalled server included) and fails with "下载已中止"; a fault of libcurl's own loop fails with its
// text.
Result<CURLcode> perform(Handle& handle, std::stop_token stop = {});

// Asks for `url` and ends the transfer as soon as the final answer's status line and headers have
// arrived (no body is read): the answer's status code, or the failure to get one.
Result<long> probe(std::string_view url, const Options& options, std::stop_token stop = {});

// The host (with its port when the address names one) of an address; empty when it has none.
std::string urlHost(std::string_view url);
// The host and port of an address ("host:port"; "" when it has none); `anyScheme` also takes an
// address without a scheme or with one libcurl does not fetch (a proxy address).
std::string hostAndPort(std::string_view address, bool anyScheme);

}  // namespace tamsel::http
