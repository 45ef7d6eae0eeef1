// The download manager: brings a tool's package into the download cache (one file per tool) and
// proves it is the expected file. Packages come over HTTP(S) (resumed from a ".part" file, optionally
// rate-limited, at most `concurrency` transfers at once, retried with growing pauses, cancellable)
// or from a local path, and end with a SHA-256 check.
//
// Threads: Fetch blocks its caller (an install task) and may run on many threads at once; Cancel,
// LocalPath, HasPackage and the free functions may be called from any thread. The progress callback
// runs synchronously on the thread that called Fetch; the manager waits for nothing it starts.
// Ownership: the application holds one manager for the life of the process. Saved download settings
// reach it through Configure and a moved data folder through setCacheDir, so Cancel and CancelAll
// always reach every transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::downloader {

// One progress report.
struct Progress {
  std::string ToolID;
  std::string Phase;  // "downloading", "retrying", "verifying", "done", "error", "canceled"
  int64_t Done = 0;
  int64_t Total = 0;
  int Percent = 0;
  int64_t Speed = 0;
  int ETA = 0;
  std::string Error;

  Json toJson() const;
  bool operator==(const Progress&) const = default;
};

using ProgressFn = std::function<void(const Progress&)>;

// Knobs that are fixed in the product and shortened by tests.
struct Options {
  // An HTTP attempt that receives nothing for this long (connecting, waiting for the answer or
  // between body bytes) is abandoned as a retryable network error, so a silent peer cannot hold an
  // install and a slot forever. Time spent in the rate limit's own pauses does not count.
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
};

class Manager {
 public:
  // Creates the cache folder (a failure is printed and otherwise ignored). Concurrency and retry of
  // 0 or less become 2 and 3; a limit of 0 or less means no limit. `emit` may be empty.
  static std::shared_ptr<Manager> New(std::filesystem::path cacheDir, int64_t concurrency, int64_t limitKBps,
                                      int64_t retry, ProgressFn emit, Options options = {});

  // Takes new download settings, with the floors of New. Concurrency applies at once (more slots
  // wake waiting fetches; fewer take effect as running transfers end), the rate limit too, also to
  // running transfers and their pauses, the retry count from the next Fetch.
  void configure(int64_t concurrency, int64_t limitKBps, int64_t retry);
  // Moves the cache to another folder (created like New does). A transfer already running keeps
  // the files it opened; callers change it only while none runs.
  void setCacheDir(std::filesystem::path cacheDir);

  // Brings the package into the cache and returns its path. Blocks; reports through the callback.
  // With a `size` above 0 (the catalog's), a transfer that would pass it is stopped at once.
  Result<std::filesystem::path> Fetch(const std::string& toolId, const std::string& address,
                                      const std::string& expected, int64_t size = 0);
  // Tells the HTTP attempt running for the tool to stop. False when none is running (also while a
  // fetch waits for a slot or pauses between attempts).
  bool Cancel(const std::string& toolId);
  // Ends every transfer for good: running attempts stop, fetches waiting for a slot or pausing
  // between attempts give up, and every later Fetch fails at once with "已取消". Used when the
  // client quits, so that no download holds the process.
  void cancelAll();
  bool cancelledAll() const { return stopped_.load(); }
  // The progress callback.
  const ProgressFn& Emit() const { return emit_; }

  std::filesystem::path LocalPath(std::string_view toolId) const;
  // True when the cached package exists and matches `expected` (any letter case), or, with an empty
  // `expected`, is not empty.
  bool HasPackage(std::string_view toolId, std::string_view expected) const;

  std::filesystem::path cacheDir() const;
  int concurrency() const { return concurrency_.load(); }
  int64_t limitKBps() const { return limitKBps_.load(); }
  int retry() const { return retry_.load(); }

  // One-shot stop request for one HTTP attempt; waits on it wake up when it is given.
  class CancelSignal {
   public:
    // Gives the signal; false when it had been given already.
    bool give();
    bool given() const;
    // Sleeps for `d` unless the signal is given first; true when it was given.
    bool waitFor(std::chrono::nanoseconds d);

   private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool given_ = false;
  };

  struct Attempt;  // one HTTP attempt's state (source file only)

 private:
  Manager(std::filesystem::path cacheDir, int concurrency, int64_t limitKBps, int retry, ProgressFn emit,
          Options options);

  struct AttemptResult;
  AttemptResult httpAttempt(const std::string& toolId, const std::string& address, const std::string& expected,
                            int64_t size);
  Result<std::filesystem::path> localFetch(const std::string& toolId, const std::string& address,
                                           const std::string& expected);
  void report(const Progress& p) const {
    if (emit_) emit_(p);
  }
  // False when CancelAll came first; no slot is taken then.
  bool acquireSlot();
  void releaseSlot();

  mutable std::mutex dirMu_;  // guards cacheDir_
  std::filesystem::path cacheDir_;
  std::atomic<int> concurrency_;  // written under semMu_, with freeSlots_
  std::atomic<int64_t> limitKBps_;
  std::atomic<int> retry_;
  ProgressFn emit_;
  Options options_;

  std::mutex mu_;  // guards cancel_
  std::map<std::string, std::shared_ptr<CancelSignal>> cancel_;
  std::atomic<bool> stopped_{false};  // set under mu_ by CancelAll, which then wakes the slot waiters
  CancelSignal stopAll_;              // wakes the pauses between attempts

  std::mutex semMu_;  // the slot counter; never held while transferring
  std::condition_variable semCv_;
  int freeSlots_;  // below 0 after Configure lowered the concurrency under running transfers
};

// True when the address names a local file: "file://" addresses, Windows drive and UNC paths, and
// (on POSIX systems) native absolute paths.
bool IsLocalSource(std::string_view address);

// The path a local address names: "file://" addresses are turned into paths, others are used as
// they are. `windows` selects the Windows reading (backslash separators).
std::string localSourcePath(std::string_view address, bool windows);

// Total size in bytes of the files below `folder` (links not followed, unreadable entries skipped, a
// file with several hard-linked names counted once).
int64_t DirSize(const std::filesystem::path& folder);

// SHA-256 of a file's content as 64 lower-case hex digits.
Result<std::string> fileSHA256(const std::filesystem::path& file);

// The request address: path re-escaped, query keys sorted and re-escaped; unchanged when the
// address cannot be parsed.
std::string escapeURL(std::string_view address);

// The cache file name for a tool id: ASCII letters, digits, "-", "." and "_" kept, every other
// character (invalid UTF-8 bytes one by one) replaced by "_", then ".zip".
std::string cacheFileName(std::string_view toolId);

// Progress percentage: Done/Total×100 cut to an integer and capped at 100; 0 without a total.
int percentOf(int64_t done, int64_t total);

// The pause the rate limit imposes after a read of `bytes`: whole KiB ÷ limit seconds.
std::chrono::nanoseconds rateLimitPause(int64_t bytes, int64_t limitKBps);

// Keeps a download's average rate at the limit: each read's pause is measured against a schedule
// started with the transfer (whole KiB received so far ÷ limit), so the time spent receiving and
// writing is not added on top of the pauses. A transfer that fell more than a second behind the
// schedule starts a new one instead of bursting to catch up. Used by one fetching thread.
class RatePacer {
 public:
  using Clock = std::chrono::steady_clock;
  RatePacer(int64_t limitKBps, Clock::time_point start) : limit_(limitKBps), start_(start) {}
  int64_t limit() const { return limit_; }
  // Counts a read of `bytes` that ended at `now`; returns how long to pause before the next read.
  std::chrono::nanoseconds onRead(int64_t bytes, Clock::time_point now);

 private:
  int64_t limit_;
  Clock::time_point start_;
  int64_t bytes_ = 0;
};

// The mismatch message's form of a digest: its first 8 characters and "…", or the whole value
// when it is shorter than that.
std::string shortDigest(std::string_view digest);

}  // namespace tamsel::downloader
