#include "demo_server.h"

#include <fmt/format.h>
#include <httplib.h>

#include <vector>

#include "catalog_tool.h"
#include "core/catalog/codec.h"
#include "core/common/atomic_file.h"
#include "core/common/text.h"

namespace tamsel::tools {
namespace fs = std::filesystem;

namespace {

void moveOrigin(std::string& address, std::string_view origin) {
  if (startsWith(address, kDemoOrigin) &&
      (address.size() == kDemoOrigin.size() || address[kDemoOrigin.size()] == '/'))
    address = std::string(origin) + address.substr(kDemoOrigin.size());
}

// Only plain file names directly inside the packages folder are served.
bool servableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

catalog::Snapshot withOrigin(catalog::Snapshot content, std::string_view origin) {
  if (content.Tools) {
    auto tools = *content.Tools;
    for (auto& t : tools) {
      moveOrigin(t.Pkg.URL, origin);
      moveOrigin(t.Icon, origin);
      moveOrigin(t.Homepage, origin);
    }
    content.Tools = std::make_shared<const std::vector<catalog::Tool>>(std::move(tools));
  }
  if (content.Release) {
    auto release = *content.Release;
    moveOrigin(release.URL, origin);
    content.Release = std::make_shared<const catalog::Release>(std::move(release));
  }
  return content;
}

Result<std::unique_ptr<DemoServer>> DemoServer::Start(DemoServerOptions options) {
  std::unique_ptr<DemoServer> s(new DemoServer);
  auto first = loadCatalogFile(options.catalog);
  if (!first) return Error{fmt::format("{}：{}", options.catalog.string(), first.error().message)};
  std::optional<catalog::Snapshot> next;
  if (!options.nextCatalog.empty()) {
    auto loaded = loadCatalogFile(options.nextCatalog);
    if (!loaded) return Error{fmt::format("{}：{}", options.nextCatalog.string(), loaded.error().message)};
    next = std::move(*loaded);
  }

  s->options_ = std::move(options);
  s->server_ = std::make_unique<httplib::Server>();
  s->routes();
  const auto& o = s->options_;
  s->port_ = o.port > 0 ? (s->server_->bind_to_port(o.host.c_str(), o.port) ? o.port : -1)
                        : s->server_->bind_to_any_port(o.host.c_str());
  if (s->port_ <= 0) return Error{fmt::format("无法在 {} 上监听", o.host)};

  s->firstText_ = catalog::serializeCatalog(withOrigin(std::move(*first), s->origin()));
  if (next) s->nextText_ = catalog::serializeCatalog(withOrigin(std::move(*next), s->origin()));
  s->thread_ = std::thread([srv = s->server_.get()] { srv->listen_after_bind(); });
  return s;
}

DemoServer::~DemoServer() { stop(); }

void DemoServer::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string DemoServer::origin() const { return fmt::format("http://{}:{}", options_.host, port_); }

bool DemoServer::useNext(bool next) {
  if (next && nextText_.empty()) return false;
  next_ = next;
  return true;
}

void DemoServer::routes() {
  auto& srv = *server_;
  srv.Get("/catalog.json", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(next_ ? nextText_ : firstText_, "application/json; charset=utf-8");
  });
  srv.Get(R"(/packages/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (!servableName(name)) {
      res.status = 404;
      return;
    }
    auto body = readFile(options_.packagesDir / name);
    if (!body) {
      res.status = 404;
      return;
    }
    // The library answers a satisfiable Range request on this body with 206 and Content-Range;
    // a start at or past the end is answered here, with the form of Content-Range that 416 takes.
    if (req.ranges.size() == 1 && req.ranges[0].first >= 0 &&
        static_cast<size_t>(req.ranges[0].first) >= body->size()) {
      res.status = 416;
      res.set_header("Content-Range", fmt::format("bytes */{}", body->size()));
      return;
    }
    res.set_content(std::move(*body), "application/octet-stream");
  });
  srv.Get("/demo/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(fmt::format(R"({{"catalog":"{}"}})", next_ ? "next" : "first"), "application/json");
  });
  // Switching is a POST so that a browser's prefetch or a crawler never flips it.
  srv.Post("/demo/next", [this](const httplib::Request&, httplib::Response& res) {
    if (!useNext(true)) {
      res.status = 404;
      res.set_content("no second catalog", "text/plain");
      return;
    }
    res.set_content(R"({"catalog":"next"})", "application/json");
  });
  srv.Post("/demo/first", [this](const httplib::Request&, httplib::Response& res) {
    useNext(false);
    res.set_content(R"({"catalog":"first"})", "application/json");
  });
}

}  // namespace tamsel::tools
