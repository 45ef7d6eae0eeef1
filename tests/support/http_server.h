// A loopback HTTP server for tests and benchmarks. It listens on a free port of a loopback address
// (127.0.0.1 by default; 127.0.0.2 serves as "another host"), answers GET for the routes a test sets
// up, and records what it received. A route can name its validators (ETag, Last-Modified; a request
// that matches them gets 304) and extra headers (Content-Encoding for a body given already encoded).
// Every route can misbehave on purpose: ignore Range, leave out Content-Length (chunked body),
// answer a fixed status, redirect, trickle, stall or cut the body.
//
// Threads: the server runs on its own thread pool from construction until stop() or destruction.
// serve(), the counters and requests() may be called from any thread. A stalled response is held
// until the server stops, so stopping never waits for a client to give up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tamsel::test {

struct Route {
  // Content: `body`, or the file at `file` when that is set (read per request, so large files
  // never sit in memory).
  std::string body;
  std::filesystem::path file;

  // Honour "Range: bytes=N-" with 206 and Content-Range (416 when N is at or past the end). When
  // false the whole body is sent with 200 whatever the request asks for.
  bool ranges = true;
  // When false the body is sent chunked, so the client learns no length.
  bool contentLength = true;
  // A non-zero status other than 200 is answered with a short text body instead of the content.
  int status = 0;
  // Answer 302 with this Location (an absolute address or a path).
  std::string redirectTo;

  // Sent with the body; a request whose If-None-Match names `etag` (or, without If-None-Match,
  // whose If-Modified-Since is `lastModified` exactly) gets 304 without a body.
  std::string etag;
  std::string lastModified;
  // Further headers of a 200 answer, such as {"Content-Encoding", "gzip"} for an encoded body.
  std::vector<std::pair<std::string, std::string>> headers;

  // Send this many body bytes of the response, then hold the connection open without sending more
  // until the server stops.
  std::optional<size_t> stallAfter;
  // Send this many body bytes of the response, then close the connection.
  std::optional<size_t> cutAfter;
  // Body pieces of `chunkSize` bytes, with `chunkDelay` before each one after the first.
  size_t chunkSize = 256 * 1024;
  std::chrono::milliseconds chunkDelay{0};
};

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded
  std::string target;  // as sent, escapes and query included
  std::multimap<std::string, std::string> headers;  // names as sent
  int status = 0;  // of the answer: 304 for a matched conditional request, else 0 until it is known

  // The first header whose name matches without regard to case, or empty.
  std::string header(std::string_view name) const;
};

class HttpServer {
 public:
  // Binds a free port on `host` and starts serving; throws std::runtime_error when it cannot bind.
  explicit HttpServer(std::string host = "127.0.0.1");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Sets (or replaces) what `path` answers. Unknown paths answer 404.
  void serve(const std::string& path, Route route);
  void serveBytes(const std::string& path, std::string body) {
    Route route;
    route.body = std::move(body);
    serve(path, std::move(route));
  }

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "http://host:port" + path.
  std::string url(std::string_view path) const;

  // Requests received so far (all paths, or one path), in arrival order.
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  size_t requestCount(const std::string& path) const;
  // The most response bodies that were being sent at the same moment.
  int maxConcurrentBodies() const;
  // Response bodies being sent right now.
  int activeBodies() const;

  // Releases stalled responses and stops the server; idempotent.
  void stop();

  // State shared with responses still being sent (defined in the source file).
  struct Shared;

 private:
  std::string host_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Deterministic, non-repeating-looking bytes for content checks.
std::string patternBytes(size_t size, unsigned seed = 1);

}  // namespace tamsel::test
