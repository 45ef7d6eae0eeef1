#include "core/http/fetch_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/common/text.h"

namespace tamsel::http {
namespace fs = std::filesystem;

namespace {

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
  const Handle* handle = nullptr;
  const fs::path* path = nullptr;
  int64_t maxBytes = 0;

  std::FILE* file = nullptr;
  int64_t written = 0;
  std::string statusLine;  // of the last response, without the protocol
  Validators validators;   // of the last response
  bool tooLarge = false;
  std::optional<Error> fileError;

  ~Transfer() {
    if (file) std::fclose(file);
  }

  bool open() {
    if (file) return true;
    file = std::fopen(path->string().c_str(), "wb");
    if (!file) fileError = systemError("open", path->string(), errno);
    return file != nullptr;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    t->statusLine = space == std::string_view::npos ? std::string() : std::string(trimSpace(line.substr(space + 1)));
    t->validators = {};  // a redirect's validators belong to the redirect
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  const std::string_view name = trimSpace(line.substr(0, colon));
  const std::string_view value = trimSpace(line.substr(colon + 1));
  if (equalFoldAscii(name, "ETag")) t->validators.etag = std::string(value);
  if (equalFoldAscii(name, "Last-Modified")) t->validators.lastModified = std::string(value);
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Only the body of a 200 answer is kept; anything else ends the transfer as it starts.
  if (t->handle->responseCode() != 200) return 0;
  if (t->written + static_cast<int64_t>(n) > t->maxBytes) {
    t->tooLarge = true;
    return 0;
  }
  if (!t->open()) return 0;
  if (std::fwrite(data, 1, n, t->file) != n) {
    t->fileError = systemError("write", t->path->string(), errno);
    return 0;
  }
  t->written += static_cast<int64_t>(n);
  return n;
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string sizeText(int64_t bytes) {
  constexpr int64_t kMiB = 1024 * 1024;
  if (bytes > 0 && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} 字节", bytes);
}

}  // namespace

FileResult fetchToFile(const std::string& address, const fs::path& path, const Options& options, int64_t maxBytes,
                       std::stop_token stop, const Validators& ifChanged) {
  Options request = options;
  if (!ifChanged.etag.empty()) request.headers.push_back("If-None-Match: " + ifChanged.etag);
  // Beside If-None-Match a server must ignore If-Modified-Since: sent only without an ETag, it
  // saves some fifty bytes of every check.
  if (ifChanged.etag.empty() && !ifChanged.lastModified.empty())
    request.headers.push_back("If-Modified-Since: " + ifChanged.lastModified);
  auto opened = open(address, request);
  if (!opened) return {Error{"无法创建请求"}};
  Handle& handle = *opened;

  Transfer t;
  t.handle = &handle;
  t.path = &path;
  t.maxBytes = maxBytes;
  CURL* c = handle.get();
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const Result<CURLcode> performed = perform(handle, stop);
  const long code = handle.responseCode();

  auto failed = [&](Error e, bool tooLarge = false) {
    if (t.file) {
      std::fclose(t.file);
      t.file = nullptr;
    }
    if (tooLarge) removeQuietly(path);
    FileResult r{std::move(e), tooLarge};
    r.code = code;
    return r;
  };
  if (!performed) return failed(performed.error());
  if (t.tooLarge) return failed(Error{fmt::format("文档超过 {} 上限", sizeText(maxBytes))}, true);
  // A 304 is an answer only to a conditional request; to any other it is a fault like any status.
  // A body sent with it (which it may not carry) was refused by onBody, hence the write error.
  if (code == 304 && !ifChanged.empty() && (*performed == CURLE_OK || *performed == CURLE_WRITE_ERROR)) {
    FileResult unchanged;
    unchanged.notModified = true;
    unchanged.validators = t.validators;
    unchanged.code = code;
    return unchanged;
  }
  if (code > 0 && code != 200) {
    return failed(Error{fmt::format("HTTP {}", t.statusLine.empty() ? std::to_string(code) : t.statusLine)});
  }
  if (t.fileError) return failed(*t.fileError);
  if (*performed != CURLE_OK) return failed(handle.error(*performed));
  if (!t.open()) return failed(*t.fileError);  // an empty body still makes the file
  const bool closed = std::fclose(t.file) == 0;
  t.file = nullptr;
  if (!closed) return {systemError("close", path.string(), errno)};
  FileResult done;
  done.validators = std::move(t.validators);
  done.code = code;
  return done;
}

}  // namespace tamsel::http
