/*
 * Serves test routes with one catch-all GET handler. The handler records each request and looks up
 * its route under the shared mutex. It then answers 404, a redirect, a fixed status, 304 for
 * matching validators, or 200, 206 or 416 according to Range. Bodies go out through a content
 * provider backed by a BodySender, which the library calls repeatedly and which applies the
 * route's chunk size, delay, stall and cut. Each sender holds Shared, so Shared can outlive the
 * server object, and its condition variable lets stop() release every paused body at once.
 */
#include "support/http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace tamsel::test {

struct HttpServer::Shared {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::shared_ptr<const Route>> routes;
  std::vector<RecordedRequest> requests;
  int active = 0;
  int maxActive = 0;
  bool stopping = false;

  void bodyStarted() {
    std::lock_guard lock(mu);
    // maxActive keeps the highest count ever reached; three overlapping bodies leave it at 3 after
    // all have ended.
    maxActive = std::max(maxActive, ++active);
  }
  void bodyEnded() {
    std::lock_guard lock(mu);
    --active;
  }
  // Waits for `d` (or until the server stops when d is negative); false when the server stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // A negative duration is a stall: it waits only for stop() and reports false, so the provider
    // closes the connection.
    if (d.count() < 0) {
      cv.wait(lock, [&] { return stopping; });
      return false;
    }
    // wait_for returns the predicate, so true means stop was seen; inverting it makes a full,
    // undisturbed delay give true.
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }
};

namespace {

// Sends one response body piece by piece, applying the route's misbehaviour.
class BodySender {
 public:
  BodySender(std::shared_ptr<HttpServer::Shared> shared, std::shared_ptr<const Route> route, size_t start,
             size_t length)
      : shared_(std::move(shared)), route_(std::move(route)), start_(start), length_(length) {
    // A file that fails to open leaves fd_ at -1, and the first piece then returns false and
    // closes the connection.
    if (!route_->file.empty()) fd_ = ::open(route_->file.c_str(), O_RDONLY | O_CLOEXEC);
    // Construction and destruction bracket the active count, so the count drops when the last copy
    // of the sender is released.
    shared_->bodyStarted();
  }
  ~BodySender() {
    if (fd_ >= 0) ::close(fd_);
    shared_->bodyEnded();
  }

  // One provider call: false closes the connection.
  bool sendSome(httplib::DataSink& sink, bool chunked) {
    // A zero-length body ends here on the first call; only a chunked body needs done() as its
    // terminator.
    if (sent_ >= length_) {
      if (chunked) sink.done();
      return true;
    }
    if (route_->stallAfter && sent_ >= *route_->stallAfter) return shared_->pause(std::chrono::milliseconds(-1));
    if (route_->cutAfter && sent_ >= *route_->cutAfter) return false;
    // The delay comes before every piece but the first, and a stop during the delay closes the
    // connection.
    if (sent_ > 0 && route_->chunkDelay.count() > 0 && !shared_->pause(route_->chunkDelay)) return false;

    // Each piece is chunkSize (at least 1), clipped to what remains and to the stall or cut point.
    // For example, 100 000 bytes left with cutAfter 40 000 and sent_ 30 000 gives 10 000, so the
    // cut lands exactly on its byte.
    size_t n = std::min(std::max<size_t>(route_->chunkSize, 1), length_ - sent_);
    if (route_->stallAfter) n = std::min(n, *route_->stallAfter - sent_);
    if (route_->cutAfter) n = std::min(n, *route_->cutAfter - sent_);
    const char* data = nullptr;
    if (fd_ >= 0 || !route_->file.empty()) {
      buf_.resize(n);
      // pread reads at the absolute offset start_ + sent_, so a range needs no seek; a short read
      // just sends fewer bytes, and the next call continues from there.
      ssize_t got = fd_ < 0 ? -1 : ::pread(fd_, buf_.data(), n, static_cast<off_t>(start_ + sent_));
      if (got <= 0) return false;
      n = static_cast<size_t>(got);
      data = buf_.data();
    } else {
      // The pointer stays valid because route_ keeps the route, and its string, alive.
      data = route_->body.data() + start_ + sent_;
    }
    if (!sink.write(data, n)) return false;
    sent_ += n;
    if (chunked && sent_ >= length_) sink.done();
    return true;
  }

 private:
  std::shared_ptr<HttpServer::Shared> shared_;
  std::shared_ptr<const Route> route_;
  size_t start_;
  size_t length_;
  size_t sent_ = 0;
  int fd_ = -1;
  std::vector<char> buf_;
};

// "bytes=N-" (or "bytes=N-M", whose end is ignored): N, or nothing when the header has another form.
std::optional<size_t> rangeStart(const std::string& value) {
  constexpr std::string_view kPrefix = "bytes=";
  if (value.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  const char* first = value.data() + kPrefix.size();
  const char* last = value.data() + value.size();
  size_t n = 0;
  // "bytes=100-" and "bytes=100-199" give 100. "bytes=-500" gives nothing because unsigned parsing
  // rejects the minus, and "bytes=100" gives nothing because the dash is missing.
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr == first || ptr == last || *ptr != '-') return std::nullopt;
  return n;
}

// The request's validators name the route's current version (If-None-Match takes precedence over
// If-Modified-Since, as origin servers treat them).
bool conditionMatches(const Route& route, const httplib::Request& req) {
  if (req.has_header("If-None-Match")) {
    if (route.etag.empty()) return false;
    const std::string list = req.get_header_value("If-None-Match");
    if (list == "*") return true;
    size_t at = 0;
    // The list is split at commas and each element is trimmed of spaces, then compared to the tag
    // as an exact string. An all-space element becomes empty, since npos + 1 wraps to 0.
    while (at <= list.size()) {
      size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      std::string one = list.substr(at, end - at);
      one.erase(0, one.find_first_not_of(' '));
      one.erase(one.find_last_not_of(' ') + 1);
      if (one == route.etag) return true;
      at = end + 1;
    }
    return false;
  }
  // The date is compared as text, not parsed, so only an identical string matches.
  return !route.lastModified.empty() && req.get_header_value("If-Modified-Since") == route.lastModified;
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return {};
}

HttpServer::HttpServer(std::string host)
    : host_(std::move(host)), server_(std::make_unique<httplib::Server>()), shared_(std::make_shared<Shared>()) {
  // Rate-limited clients stop reading for seconds at a time; the server must wait for them.
  server_->set_write_timeout(120, 0);
  server_->set_keep_alive_timeout(1);

  // The handler captures the shared_ptr rather than this, so bodies still being sent keep Shared
  // alive.
  auto shared = shared_;
  server_->Get(".*", [shared](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const Route> route;
    size_t index = 0;
    {
      std::lock_guard lock(shared->mu);
      RecordedRequest rec{req.method, req.path, req.target, {}};
      for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
      // The index lets a 304 fill in this record's status after the lock is dropped; the vector is
      // only appended to, so the index stays valid.
      index = shared->requests.size();
      shared->requests.push_back(std::move(rec));
      if (auto it = shared->routes.find(req.path); it != shared->routes.end()) route = it->second;
    }
    // The server library would otherwise cut the body to the requested range on its own; this
    // server decides about ranges itself. The request object is not const where it is owned.
    const auto rangeHeader = req.get_header_value("Range");
    const_cast<httplib::Request&>(req).ranges.clear();

    if (!route) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (!route->redirectTo.empty()) {
      // A status of 0 means 302; any other set status is sent with the Location as given.
      res.status = route->status ? route->status : 302;
      res.set_header("Location", route->redirectTo);
      return;
    }
    if (route->status != 0 && route->status != 200) {
      res.status = route->status;
      res.set_content("status " + std::to_string(route->status), "text/plain");
      return;
    }

    if (!route->etag.empty()) res.set_header("ETag", route->etag);
    if (!route->lastModified.empty()) res.set_header("Last-Modified", route->lastModified);
    // The validators are set before the check, so a 304 still carries ETag and Last-Modified,
    // while the route's extra headers go only on a body answer.
    if (conditionMatches(*route, req)) {
      res.status = 304;
      std::lock_guard lock(shared->mu);
      shared->requests[index].status = 304;
      return;
    }
    for (const auto& [name, value] : route->headers) res.set_header(name, value);

    size_t size = route->body.size();
    if (!route->file.empty()) {
      std::error_code ec;
      // The size is read on each request; a missing file gives size 0 and an empty 200 body.
      size = static_cast<size_t>(std::filesystem::file_size(route->file, ec));
      if (ec) size = 0;
    }
    size_t start = 0;
    res.status = 200;
    if (route->ranges) {
      res.set_header("Accept-Ranges", "bytes");
      // With size 1000, "bytes=400-" gives 206, "bytes 400-999/1000" and a length of 600, while
      // "bytes=1000-" gives 416.
      if (auto n = rangeStart(rangeHeader)) {
        if (*n >= size) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(size));
          res.set_content("range not satisfiable", "text/plain");
          return;
        }
        start = *n;
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
      }
    }
    const size_t length = size - start;
    auto sender = std::make_shared<BodySender>(shared, route, start, length);
    if (route->contentLength) {
      res.set_content_provider(
          length, "application/octet-stream",
          [sender](size_t, size_t, httplib::DataSink& sink) { return sender->sendSome(sink, false); },
          [sender](bool) mutable { sender.reset(); });
    } else {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [sender](size_t, httplib::DataSink& sink) { return sender->sendSome(sink, true); },
          [sender](bool) mutable { sender.reset(); });
    }
  });

  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("HttpServer: cannot bind " + host_);
  // listen_after_bind runs the accept loop on this thread until stop().
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is ignored by the library until its accept loop runs, so wait for that.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  {
    std::lock_guard lock(shared_->mu);
    // stopping is set and broadcast before the library is stopped, so stalled and delayed bodies
    // return false before the thread is joined.
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  // joinable() makes a second call, such as the destructor's after an explicit stop(), skip the
  // join.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void HttpServer::serve(const std::string& path, Route route) {
  std::lock_guard lock(shared_->mu);
  shared_->routes[path] = std::make_shared<const Route>(std::move(route));
}

std::string HttpServer::url(std::string_view path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(shared_->mu);
  return shared_->requests;
}

size_t HttpServer::requestCount() const {
  std::lock_guard lock(shared_->mu);
  return shared_->requests.size();
}

size_t HttpServer::requestCount(const std::string& path) const {
  std::lock_guard lock(shared_->mu);
  return static_cast<size_t>(std::count_if(shared_->requests.begin(), shared_->requests.end(),
                                           [&](const RecordedRequest& r) { return r.path == path; }));
}

int HttpServer::maxConcurrentBodies() const {
  std::lock_guard lock(shared_->mu);
  return shared_->maxActive;
}

int HttpServer::activeBodies() const {
  std::lock_guard lock(shared_->mu);
  return shared_->active;
}

std::string patternBytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  // A xorshift state; the + 1 makes seed 0 start at 1 rather than at 0, which would stay 0
  // forever. Each byte is the low eight bits of the next state.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

}  // namespace tamsel::test
