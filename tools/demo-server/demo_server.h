// A loopback HTTP server for trying the client out: it serves a catalog document and the packages
// it names, with Range, and can switch to a second document (one that offers newer versions) so
// that an update can be shown and tested.
//
// The catalog documents name their packages under the placeholder origin kDemoOrigin; the server
// answers with those addresses turned into its own, since its port is chosen when it starts. Given
// the demo's catalog key it signs what it serves, as a maker's `catalog-tool sign` would (the
// second document with the larger serial), and publishes the signature beside the document. The
// document is served as a static host serves a file: with ETag and Last-Modified (304 to a request
// that names them) and gzip-compressed to a client that accepts it.
//
// Threads: the server answers on its own threads from Start() until stop() or destruction; every
// member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/catalog/model.h"
#include "core/common/error.h"
#include "core/common/timefmt.h"

namespace httplib {
class Server;
}

namespace tamsel::tools {

inline constexpr std::string_view kDemoOrigin = "http://tamsel-demo.invalid";

struct DemoServerOptions {
  std::filesystem::path packagesDir;  // served under /packages/
  std::filesystem::path catalog;      // served as /catalog.json at first
  std::filesystem::path nextCatalog;  // served after a switch; none when empty
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port
  std::filesystem::path signKey;  // the catalog's PEM private key; unsigned when empty
  std::chrono::seconds expiresIn = std::chrono::hours(24 * 30);
};

// One document as served: its bytes, gzip-compressed bytes, signature and validators.
struct ServedDocument {
  std::string text;
  std::string gzipped;
  std::string signature;  // empty when unsigned
  std::string etag;
  std::string lastModified;
};

// Every address in the document that begins with kDemoOrigin, moved to `origin`.
catalog::Snapshot withOrigin(catalog::Snapshot content, std::string_view origin);

class DemoServer {
 public:
  // Loads both documents (each must pass the client's validation), binds and starts answering.
  static Result<std::unique_ptr<DemoServer>> Start(DemoServerOptions options);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  int port() const { return port_; }
  // "http://host:port"
  std::string origin() const;
  std::string catalogURL() const { return origin() + "/catalog.json"; }

  // Serves the second document from now on (false when there is none), or the first again.
  bool useNext(bool next);
  bool usingNext() const { return next_.load(); }

  void stop();

 private:
  DemoServer() = default;
  void routes();

  const ServedDocument& current() const { return next_ ? second_ : first_; }
  Result<ServedDocument> document(catalog::Snapshot content, int64_t serial, std::string_view name,
                                  SystemTime now) const;

  DemoServerOptions options_;
  ServedDocument first_;
  ServedDocument second_;
  std::atomic<bool> next_{false};
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tamsel::tools
