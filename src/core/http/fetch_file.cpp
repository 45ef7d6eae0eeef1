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
  }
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
                       std::stop_token stop) {
  auto opened = open(address, options);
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
    return FileResult{std::move(e), tooLarge};
  };
  if (!performed) return failed(performed.error());
  if (t.tooLarge) return failed(Error{fmt::format("文档超过 {} 上限", sizeText(maxBytes))}, true);
  if (code > 0 && code != 200) {
    return failed(Error{fmt::format("HTTP {}", t.statusLine.empty() ? std::to_string(code) : t.statusLine)});
  }
  if (t.fileError) return failed(*t.fileError);
  if (*performed != CURLE_OK) return failed(handle.error(*performed));
  if (!t.open()) return failed(*t.fileError);  // an empty body still makes the file
  const bool closed = std::fclose(t.file) == 0;
  t.file = nullptr;
  if (!closed) return {systemError("close", path.string(), errno)};
  return {};
}

}  // namespace tamsel::http
