// The manager, its slots and cancel table, and the HTTP attempt on libcurl.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "core/common/atomic_file.h"
#include "core/common/text.h"
#include "core/http/http.h"
#include "core/downloader/downloader.h"
#include "core/downloader/file_io.h"
#include "core/downloader/sha256.h"

namespace tamsel::downloader {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kBufferSize = 256 * 1024;  // libcurl's receive buffer is the one read buffer
constexpr auto kReportEvery = std::chrono::milliseconds(300);
constexpr auto kRetryPauseUnit = std::chrono::milliseconds(800);
constexpr auto kLimitCheckEvery = std::chrono::milliseconds(200);  // a rate-limit pause looks for a new limit

// Reason phrases for answers that carry none (HTTP/2 has no reason in its status).
std::string_view standardReason(long code) {
  switch (code) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

Json Progress::toJson() const {
  Json j = Json::object();
  j["toolId"] = ToolID;
  j["phase"] = Phase;
  j["done"] = Done;
  j["total"] = Total;
  j["percent"] = Percent;
  j["speed"] = Speed;
  j["eta"] = ETA;
  j["error"] = Error;
  return j;
}

bool Manager::CancelSignal::give() {
  {
    std::lock_guard lock(mu_);
    if (given_) return false;
    given_ = true;
  }
  cv_.notify_all();
  return true;
}

bool Manager::CancelSignal::given() const {
  std::lock_guard lock(mu_);
  return given_;
}

bool Manager::CancelSignal::waitFor(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return given_; });
}

Manager::Manager(fs::path cacheDir, int concurrency, int64_t limitKBps, int retry, ProgressFn emit, Options options)
    : cacheDir_(std::move(cacheDir)),
      concurrency_(concurrency),
      limitKBps_(limitKBps),
      retry_(retry),
      emit_(std::move(emit)),
      options_(options),
      freeSlots_(concurrency) {}

namespace {

// Settings are 64-bit; absurd values are held to what an int counter can carry.
int clampInt(int64_t v) { return static_cast<int>(std::min<int64_t>(v, 1 << 20)); }
int concurrencyFloor(int64_t v) { return v <= 0 ? 2 : clampInt(v); }
int retryFloor(int64_t v) { return v <= 0 ? 3 : clampInt(v); }

void createCacheDir(const fs::path& dir) {
  if (auto st = makeDirs(dir); !st) std::cout << "cache dir error: " << st.error().message << std::endl;
}

}  // namespace

std::shared_ptr<Manager> Manager::New(fs::path cacheDir, int64_t concurrency, int64_t limitKBps, int64_t retry,
                                      ProgressFn emit, Options options) {
  createCacheDir(cacheDir);
  return std::shared_ptr<Manager>(new Manager(std::move(cacheDir), concurrencyFloor(concurrency), limitKBps,
                                              retryFloor(retry), std::move(emit), options));
}

void Manager::configure(int64_t concurrency, int64_t limitKBps, int64_t retry) {
  limitKBps_ = limitKBps;
  retry_ = retryFloor(retry);
  {
    std::lock_guard lock(semMu_);
    const int next = concurrencyFloor(concurrency);
    freeSlots_ += next - concurrency_.load();
    concurrency_ = next;
  }
  semCv_.notify_all();
}

void Manager::setCacheDir(fs::path cacheDir) {
  createCacheDir(cacheDir);
  std::lock_guard lock(dirMu_);
  cacheDir_ = std::move(cacheDir);
}

fs::path Manager::cacheDir() const {
  std::lock_guard lock(dirMu_);
  return cacheDir_;
}

fs::path Manager::LocalPath(std::string_view toolId) const { return cacheDir() / cacheFileName(toolId); }

bool Manager::HasPackage(std::string_view toolId, std::string_view expected) const {
  const fs::path pkg = LocalPath(toolId);
  std::error_code ec;
  if (!fs::is_regular_file(pkg, ec)) return false;
  if (expected.empty()) {
    auto size = fs::file_size(pkg, ec);
    return !ec && size > 0;
  }
  auto digest = fileSHA256(pkg);
  return digest.ok() && equalFoldAscii(*digest, expected);
}

bool Manager::Cancel(const std::string& toolId) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(mu_);
    auto it = cancel_.find(toolId);
    if (it == cancel_.end()) return false;
    signal = it->second;
  }
  signal->give();
  return true;
}

void Manager::cancelAll() {
  std::vector<std::shared_ptr<CancelSignal>> signals;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (auto& [id, signal] : cancel_) signals.push_back(signal);
  }
  for (auto& signal : signals) signal->give();
  stopAll_.give();
  {
    // Taken so that a fetch between its check and its wait cannot miss the wake-up.
    std::lock_guard lock(semMu_);
  }
  semCv_.notify_all();
}

bool Manager::acquireSlot() {
  std::unique_lock lock(semMu_);
  semCv_.wait(lock, [&] { return freeSlots_ > 0 || stopped_.load(); });
  if (stopped_) return false;
  --freeSlots_;
  return true;
}

void Manager::releaseSlot() {
  {
    std::lock_guard lock(semMu_);
    ++freeSlots_;
  }
  semCv_.notify_one();
}

struct Manager::AttemptResult {
  Result<fs::path> result;
  bool retryable = false;
};

Result<fs::path> Manager::Fetch(const std::string& toolId, const std::string& address, const std::string& expected,
                                int64_t size) {
  if (IsLocalSource(address)) return localFetch(toolId, address, expected);

  const fs::path pkg = LocalPath(toolId);
  if (!expected.empty() && HasPackage(toolId, expected)) {
    std::error_code ec;
    const auto size = static_cast<int64_t>(fs::file_size(pkg, ec));
    report(Progress{.ToolID = toolId, .Phase = "done", .Done = size, .Total = size, .Percent = 100});
    return pkg;
  }

  std::optional<Error> last;
  const int retry = retry_.load();  // a fetch counts its attempts against the number it began with
  for (int n = 0; n <= retry; ++n) {
    if (n > 0) {
      report(Progress{.ToolID = toolId,
                      .Phase = "retrying",
                      .Error = fmt::format("网络异常，正在第 {}/{} 次重试", n, retry)});
      stopAll_.waitFor(kRetryPauseUnit * n);
    }
    if (stopped_) {
      report(Progress{.ToolID = toolId, .Phase = "canceled"});
      return Error{"已取消"};
    }
    AttemptResult r = httpAttempt(toolId, address, expected, size);
    if (r.result.ok()) return r.result;
    if (!r.retryable) return r.result.error();
    last = r.result.error();
  }
  return *last;
}

// State of one HTTP attempt, shared with libcurl's callbacks (all on the fetching thread).
struct Manager::Attempt {
  // Complete: the server has nothing past the partial file, which already is the whole package.
  enum class Stop { None, Canceled, Stalled, Failed, Complete };

  Manager& m;
  const std::string& toolId;
  const std::string& expected;
  int64_t sizeLimit = 0;  // the catalog's size of the package; 0: none stated
  std::shared_ptr<CancelSignal> cancel;
  fs::path partPath;
  fs::path pkgPath;
  CURL* curl = nullptr;

  int64_t offset = 0;
  bool started = false;
  std::string reason;  // reason phrase of the latest status line
  int64_t rangeTotal = -1;  // the full length a Content-Range of the latest answer gave
  FilePtr out;
  PipelinedSha256 hash;
  bool hashing = false;

  int64_t done = 0;
  int64_t total = 0;
  int64_t speed = 0;
  int eta = 0;
  Clock::time_point lastReport;
  int64_t lastDone = 0;
  Clock::time_point lastActivity = Clock::now();
  RatePacer pacer{0, Clock::now()};

  Stop stop = Stop::None;
  std::optional<Error> failure;
  bool retryable = false;

  void fail(Error e, bool canRetry) {
    stop = Stop::Failed;
    failure = std::move(e);
    retryable = canRetry;
  }

  void reportError(const std::string& text) {
    m.report(Progress{.ToolID = toolId, .Phase = "error", .Error = text});
  }

  // The server sends more than the catalog says the package holds: endless or wrong data, stopped
  // before it fills the disk. The partial file goes too, since it is not the package either.
  void refuseOversize() {
    out.reset();
    std::error_code ec;
    fs::remove(partPath, ec);
    const std::string text = fmt::format("安装包超过清单所列大小（{} 字节），已停止下载", sizeLimit);
    reportError(text);
    fail(Error{text}, false);
  }

  std::string statusText() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    std::string text = std::to_string(code);
    std::string_view why = reason.empty() ? standardReason(code) : std::string_view(reason);
    if (!why.empty()) text.append(" ").append(why);
    return text;
  }

  // The answer's head is complete and its body begins: decide what the body means and open the
  // partial file. False when the attempt ends here.
  bool begin() {
    started = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code == 200) {
      offset = 0;
    } else if (code != 206) {
      const std::string text = statusText();
      if (code == 416 && offset > 0 && partIsWholePackage()) {
        stop = Stop::Complete;
        return false;
      }
      if (code == 416 && offset > 0) {
        // The server cannot continue from the partial file (it is complete or longer than the
        // package now is); kept, it would make every later attempt fail the same way.
        std::error_code ec;
        fs::remove(partPath, ec);
      }
      reportError("HTTP " + text);
      fail(Error{"下载失败：" + text}, false);
      return false;
    }

    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (sizeLimit > 0 && length > 0 && offset + length > sizeLimit) {
      refuseOversize();
      return false;
    }
    total = length;
    if (total > 0 && offset > 0) total += offset;
    if (total < 1) {
      std::error_code ec;
      auto size = fs::file_size(pkgPath, ec);
      total = ec ? 0 : static_cast<int64_t>(size);
    }

    hashing = !expected.empty();
    if (hashing && offset > 0) {
      // The digest covers the whole file: the part from earlier attempts first.
      if (auto st = hash.prefix().updateFromFile(partPath, offset); !st) {
        fail(st.error(), false);
        return false;
      }
    }
    if (hashing) hash.start();
    auto f = openFile(partPath, offset == 0 ? "wb" : "ab", 0644);
    if (!f) {
      fail(f.error(), true);
      return false;
    }
    out = std::move(*f);

    done = offset;
    m.report(Progress{.ToolID = toolId, .Phase = "downloading", .Done = done, .Total = total,
                      .Percent = percentOf(done, total)});
    lastReport = Clock::now();
    lastDone = done;
    pacer = RatePacer(m.limitKBps_.load(), lastReport);
    return true;
  }

  size_t onBody(const char* data, size_t n) {
    if (!started && !begin()) return 0;
    if (cancel->given()) {
      stop = Stop::Canceled;
      return 0;
    }
    lastActivity = Clock::now();
    if (n == 0) return 0;
    if (sizeLimit > 0 && done + static_cast<int64_t>(n) > sizeLimit) {
      refuseOversize();
      return 0;
    }
    if (std::fwrite(data, 1, n, out.get()) != n) {
      fail(systemError("write", partPath.string(), errno ? errno : EIO), true);
      return 0;
    }
    if (hashing) hash.feed(data, n);
    done += static_cast<int64_t>(n);

    // A limit saved while the transfer runs applies from this read on, on a schedule of its own.
    if (const int64_t limit = m.limitKBps_.load(); limit != pacer.limit()) pacer = RatePacer(limit, Clock::now());
    if (auto pause = pacer.onRead(static_cast<int64_t>(n), Clock::now()); pause.count() > 0) {
      // Waited in slices, so that a new limit (say, none) does not wait out the old one's pause.
      const auto until = Clock::now() + pause;
      for (auto left = pause; left.count() > 0; left = until - Clock::now()) {
        if (cancel->waitFor(std::min<std::chrono::nanoseconds>(left, kLimitCheckEvery))) {
          stop = Stop::Canceled;
          return 0;
        }
        if (const int64_t limit = m.limitKBps_.load(); limit != pacer.limit()) {
          pacer = RatePacer(limit, Clock::now());
          break;
        }
      }
      lastActivity = Clock::now();
    }

    const auto now = Clock::now();
    if (now - lastReport >= kReportEvery) {
      const double seconds = std::chrono::duration<double>(now - lastReport).count();
      if (seconds > 0) {
        speed = static_cast<int64_t>(static_cast<double>(done - lastDone) / seconds);
        if (speed > 0 && done < total) eta = static_cast<int>((total - done) / speed);
      }
      lastReport = now;
      lastDone = done;
      m.report(Progress{.ToolID = toolId, .Phase = "downloading", .Done = done, .Total = total,
                        .Percent = percentOf(done, total), .Speed = speed, .ETA = eta});
    }
    return n;
  }

  // Called by libcurl at least once a second while the transfer runs, also while it waits.
  bool keepGoing() {
    if (cancel->given()) {
      stop = Stop::Canceled;
      return false;
    }
    if (Clock::now() - lastActivity > m.options_.stallTimeout) {
      stop = Stop::Stalled;
      return false;
    }
    return true;
  }

  // A process that ended between a download's last byte and the move into place leaves the whole
  // package as ".part"; the resumed request then reaches past the end. The file is taken when its
  // length is the one the server states and its digest is the expected one: without an expected
  // digest nothing proves it whole.
  bool partIsWholePackage() {
    if (expected.empty() || (rangeTotal >= 0 && rangeTotal != offset)) return false;
    m.report(Progress{.ToolID = toolId, .Phase = "verifying", .Done = offset, .Total = offset, .Percent = 100});
    auto digest = fileSHA256(partPath);
    return digest.ok() && equalFoldAscii(*digest, expected);
  }

  Result<fs::path> useCompletePart() {
    done = total = offset;
    std::error_code ec;
    fs::remove(pkgPath, ec);
    fs::rename(partPath, pkgPath, ec);
    if (ec) {
      fail(systemError("rename", partPath.string(), ec), true);
      return *failure;
    }
    m.report(Progress{.ToolID = toolId, .Phase = "done", .Done = done, .Total = total, .Percent = 100});
    return pkgPath;
  }

  // The attempt's end after the transfer finished without a stop.
  Result<fs::path> finish() {
    if (auto st = closeFile(out, partPath); !st) {
      fail(st.error(), true);
      return *failure;
    }
    if (!expected.empty()) {
      m.report(Progress{.ToolID = toolId, .Phase = "verifying", .Done = done, .Total = total, .Percent = 100});
      const std::string actual = hash.finalHex();
      if (!equalFoldAscii(actual, expected)) {
        std::error_code ec;
        fs::remove(partPath, ec);
        const std::string text = "校验失败：期望 " + shortDigest(expected) + "，实际 " + shortDigest(actual);
        reportError(text);
        fail(Error{text}, false);
        return *failure;
      }
    }
    std::error_code ec;
    fs::remove(pkgPath, ec);
    fs::rename(partPath, pkgPath, ec);
    if (ec) {
      fail(systemError("rename", partPath.string(), ec), true);
      return *failure;
    }
    m.report(Progress{.ToolID = toolId, .Phase = "done", .Done = done, .Total = total, .Percent = 100});
    return pkgPath;
  }
};

namespace {

size_t writeCallback(char* data, size_t size, size_t nmemb, void* user) {
  return static_cast<Manager::Attempt*>(user)->onBody(data, size * nmemb);
}

size_t headerCallback(char* data, size_t size, size_t nmemb, void* user) {
  auto* a = static_cast<Manager::Attempt*>(user);
  const size_t n = size * nmemb;
  std::string_view line(data, n);
  a->lastActivity = Clock::now();
  if (startsWith(line, "HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n": keep the reason phrase of the latest answer.
    a->reason.clear();
    a->rangeTotal = -1;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) a->reason = std::string(trimSpace(rest.substr(sp2 + 1)));
    }
  }
  // "Content-Range: bytes */1234" (or "bytes 0-99/1234"): the package's full length.
  constexpr std::string_view kContentRange = "content-range:";
  if (line.size() > kContentRange.size() && equalFoldAscii(line.substr(0, kContentRange.size()), kContentRange)) {
    std::string_view value = trimSpace(line.substr(kContentRange.size()));
    if (auto slash = value.rfind('/'); slash != std::string_view::npos) {
      int64_t length = 0;
      std::string_view digits = value.substr(slash + 1);
      bool ok = !digits.empty() && digits.size() < 19;
      for (char ch : digits) {
        if (ch < '0' || ch > '9') {
          ok = false;
          break;
        }
        length = length * 10 + (ch - '0');
      }
      if (ok) a->rangeTotal = length;
    }
  }
  return n;
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Manager::Attempt*>(user)->keepGoing() ? 0 : 1;
}

// libcurl's own parse of the request address; a failure means the request cannot be built.
std::optional<std::string> urlProblem(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::string("out of memory");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(u);
  if (rc == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(rc));
}

}  // namespace

Manager::AttemptResult Manager::httpAttempt(const std::string& toolId, const std::string& address,
                                            const std::string& expected, int64_t size) {
  if (!acquireSlot()) {
    report(Progress{.ToolID = toolId, .Phase = "canceled"});
    return {Error{"已取消"}, false};
  }
  struct SlotGuard {
    Manager* m;
    ~SlotGuard() { m->releaseSlot(); }
  } slotGuard{this};

  auto signal = std::make_shared<CancelSignal>();
  {
    std::lock_guard lock(mu_);
    cancel_[toolId] = signal;
    // CancelAll sets the flag under this lock: either it saw this signal or the signal sees it.
    if (stopped_) signal->give();
  }
  struct CancelGuard {
    Manager* m;
    const std::string& id;
    const std::shared_ptr<CancelSignal>& signal;
    ~CancelGuard() {
      std::lock_guard lock(m->mu_);
      if (auto it = m->cancel_.find(id); it != m->cancel_.end() && it->second == signal) m->cancel_.erase(it);
    }
  } cancelGuard{this, toolId, signal};

  Attempt a{.m = *this, .toolId = toolId, .expected = expected, .sizeLimit = size, .cancel = signal};
  a.pkgPath = LocalPath(toolId);
  a.partPath = a.pkgPath;
  a.partPath += ".part";
  {
    std::error_code ec;
    auto size = fs::file_size(a.partPath, ec);
    a.offset = ec ? 0 : static_cast<int64_t>(size);
  }

  const std::string url = escapeURL(address);
  if (auto problem = urlProblem(url))
    return {Error{fmt::format("下载地址无效：{}（{}）", url, *problem)}, false};

  http::Options request;
  request.caller = http::Caller::Downloader;
  request.bufferSize = kBufferSize;
  if (a.offset > 0) request.headers.push_back(fmt::format("Range: bytes={}-", a.offset));
  auto handle = http::open(url, request);
  if (!handle) return {Error{"下载地址无效：无法创建请求"}, false};
  a.curl = handle->get();

  CURL* c = handle->get();
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &headerCallback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &a);

  const CURLcode rc = curl_easy_perform(c);

  switch (a.stop) {
    case Attempt::Stop::Canceled:
      report(Progress{.ToolID = toolId, .Phase = "canceled"});
      return {Error{"已取消"}, false};
    case Attempt::Stop::Failed:
      return {*a.failure, a.retryable};
    case Attempt::Stop::Complete: {
      auto used = a.useCompletePart();
      return {std::move(used), a.retryable};
    }
    case Attempt::Stop::Stalled: {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options_.stallTimeout).count();
      const std::string text = secs > 0 ? fmt::format("网络停滞：{} 秒未收到数据", secs)
                                        : std::string("网络停滞：未收到数据");
      a.reportError(text);
      return {Error{text}, true};
    }
    case Attempt::Stop::None:
      break;
  }
  if (rc != CURLE_OK) {
    const std::string text = handle->error(rc).message;
    a.reportError(text);
    return {Error{text}, true};
  }
  if (!a.started && !a.begin()) {
    if (a.stop == Attempt::Stop::Complete) {
      auto used = a.useCompletePart();
      return {std::move(used), a.retryable};
    }
    return {*a.failure, a.retryable};
  }
  auto done = a.finish();
  return {std::move(done), a.retryable};
}

}  // namespace tamsel::downloader
