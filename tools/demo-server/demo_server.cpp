/*
 * Runs a local cpp-httplib server that serves one or two catalog documents, their signatures and
 * package files. Start validates the catalogs, binds the port, rewrites demo addresses to the
 * bound origin and builds each document in full (serialized text, optional signature, gzip copy,
 * validators) before starting the listener thread; handlers only read those built documents. The
 * POST /demo endpoints switch between them through useNext. stop, also run by the destructor,
 * stops the server and then joins the thread.
 */
#include "demo_server.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <httplib.h>

#include <ctime>
#include <memory>
#include <vector>

#include "catalog_tool.h"
#include "release_signing.h"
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
  // No separators, no dot names and no NUL, so joined to packagesDir the name can only refer to an
  // entry directly inside it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// "Sun, 31 May 2026 10:00:00 GMT"
std::string httpDate(SystemTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  // Fixed English tables rather than locale-dependent strftime names, as HTTP dates require.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                     utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

Result<std::string> gzipped(std::string_view data) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  // The memory writer has only this fixed buffer; `used` receives how many bytes it holds.
  std::string out(data.size() + data.size() / 100 + 1024, '\0');  // room for gzip's worst case
  size_t used = 0;
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "catalog.json");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  // The raw format writes the single entry's bytes with no archive headers, so the result is a
  // plain gzip stream of `data`.
  const bool ok = a && archive_write_set_format_raw(a.get()) == ARCHIVE_OK &&
                  archive_write_add_filter_gzip(a.get()) == ARCHIVE_OK &&
                  archive_write_open_memory(a.get(), out.data(), out.size(), &used) == ARCHIVE_OK &&
                  archive_write_header(a.get(), e) == ARCHIVE_OK &&
                  archive_write_data(a.get(), data.data(), data.size()) == static_cast<la_ssize_t>(data.size()) &&
                  archive_write_close(a.get()) == ARCHIVE_OK;
  // The entry is freed on both paths; the archive is freed by its unique_ptr.
  archive_entry_free(e);
  if (!ok) return Error{"无法压缩清单"};
  out.resize(used);
  return out;
}

// Answers 304 (false) when the request names the current version: If-None-Match first, else
// If-Modified-Since. Otherwise sets the validators for the answer to come (true).
bool answerConditionally(const httplib::Request& req, httplib::Response& res, const std::string& etag,
                         const std::string& lastModified) {
  // Set before deciding, so a 304 carries the ETag and Last-Modified too.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", lastModified);
  // If-None-Match, when present, decides alone; both are compared as exact strings, e.g.
  // "\"first-1700000000\"".
  const bool unchanged = req.has_header("If-None-Match")
                             ? req.get_header_value("If-None-Match") == etag
                             : req.get_header_value("If-Modified-Since") == lastModified;
  if (unchanged) res.status = 304;
  return !unchanged;
}

}  // namespace

// Tools and Release are shared pointers to const data, so each is copied, rewritten and replaced
// by a new pointer, leaving the caller's shared data untouched.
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
  // Both catalogs are validated before any port is bound.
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
  // A given port is bound exactly, giving -1 on failure; port 0 or less lets the library choose
  // one. The port is needed now because origin() embeds it in every rewritten address.
  s->port_ = o.port > 0 ? (s->server_->bind_to_port(o.host.c_str(), o.port) ? o.port : -1)
                        : s->server_->bind_to_any_port(o.host.c_str());
  if (s->port_ <= 0) return Error{fmt::format("无法在 {} 上监听", o.host)};

  // Both documents are made now, so a switch serves the second at once; its serial is the larger.
  const auto now = std::chrono::system_clock::now();
  // The serial is the Unix time in seconds; the next document gets one more and a Last-Modified
  // one second later, so it is newer by either validator, e.g. 1700000000 and 1700000001.
  const int64_t serial = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto made = s->document(withOrigin(std::move(*first), s->origin()), serial, "first", now);
  if (!made) return made.error();
  s->first_ = std::move(*made);
  if (next) {
    made = s->document(withOrigin(std::move(*next), s->origin()), serial + 1, "next", now + std::chrono::seconds(1));
    if (!made) return made.error();
    s->second_ = std::move(*made);
  }
  // Listening starts only once the documents exist; the raw pointer stays valid because stop joins
  // the thread before the server is released.
  s->thread_ = std::thread([srv = s->server_.get()] { srv->listen_after_bind(); });
  return s;
}

DemoServer::~DemoServer() { stop(); }

void DemoServer::stop() {
  if (server_) server_->stop();
  // joinable makes a second call, e.g. the destructor after an explicit stop, skip the join.
  if (thread_.joinable()) thread_.join();
}

std::string DemoServer::origin() const { return fmt::format("http://{}:{}", options_.host, port_); }

Result<ServedDocument> DemoServer::document(catalog::Snapshot content, int64_t serial, std::string_view name,
                                            SystemTime now) const {
  ServedDocument d;
  // Serial and Expires are set only when signing; unsigned documents keep the file's values.
  // Expires is floored to whole seconds.
  if (!options_.signKey.empty()) {
    content.Serial = serial;
    catalog::Timestamp expires;
    expires.time = std::chrono::floor<std::chrono::seconds>(now + options_.expiresIn);
    content.Expires = expires;
  }
  d.text = catalog::serializeCatalog(content);
  if (!options_.signKey.empty()) {
    auto signature = signBytes(d.text, options_.signKey);
    if (!signature) return signature.error();
    d.signature = *signature + "\n";
  }
  auto gz = gzipped(d.text);
  if (!gz) return gz.error();
  d.gzipped = std::move(*gz);
  // Name plus serial, quoted, e.g. "first-1700000000".
  d.etag = fmt::format("\"{}-{}\"", name, serial);
  d.lastModified = httpDate(now);
  return d;
}

bool DemoServer::useNext(bool next) {
  // Switching to the next document is refused when none was built; switching back always succeeds.
  if (next && second_.text.empty()) return false;
  next_ = next;
  return true;
}

void DemoServer::routes() {
  auto& srv = *server_;
  srv.Get("/catalog.json", [this](const httplib::Request& req, httplib::Response& res) {
    const ServedDocument& doc = current();
    if (!answerConditionally(req, res, doc.etag, doc.lastModified)) return;
    res.set_header("Vary", "Accept-Encoding");
    // Compressed once, when the document was made; sent as it is (a sized body is never compressed
    // again by the server library).
    const bool gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
    if (gzip) res.set_header("Content-Encoding", "gzip");
    const std::string* body = gzip ? &doc.gzipped : &doc.text;
    // The provider points at the document's stored string, which is never rebuilt after Start, so
    // the pointer stays valid while the body is sent.
    res.set_content_provider(body->size(), "application/json; charset=utf-8",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  });
  srv.Get("/catalog.json.sig", [this](const httplib::Request& req, httplib::Response& res) {
    const ServedDocument& doc = current();
    if (doc.signature.empty()) {
      res.status = 404;
      return;
    }
    // The closing quote is dropped and -sig" appended, so "first-1700000000" becomes
    // "first-1700000000-sig" and the signature never shares the document's ETag.
    if (!answerConditionally(req, res, doc.etag.substr(0, doc.etag.size() - 1) + "-sig\"", doc.lastModified)) return;
    res.set_content(doc.signature, "text/plain");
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
    // The first document always exists, so this switch cannot fail.
    useNext(false);
    res.set_content(R"({"catalog":"first"})", "application/json");
  });
}

}  // namespace tamsel::tools
