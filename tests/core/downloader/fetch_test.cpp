// Fetch against a real loopback HTTP server and real files: resume, restarts, status and transport
// failures, retries, digests, cancelling, slots and local sources.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/downloader/downloader.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tamsel::downloader {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpServer;
using test::Route;
using test::TempDir;

// Collects every report, with the time it arrived, from any thread.
class Recorder {
 public:
  // Each call returns a callback that captures this, so the Recorder must outlive every Manager it
  // is handed to. Each report is stored together with its arrival time under the mutex, and then
  // any waiters are woken.
  ProgressFn fn() {
    return [this](const Progress& p) {
      {
        std::lock_guard lock(mu_);
        reports_.push_back(p);
        times_.push_back(std::chrono::steady_clock::now());
      }
      // Waiters are notified after the lock scope closes, so a woken waitFor can take the mutex at
      // once instead of blocking on the reporter.
      cv_.notify_all();
    };
  }
  // Returns a copy taken under the lock, so callers can walk it while other fetch threads keep
  // reporting.
  std::vector<Progress> all() const {
    std::lock_guard lock(mu_);
    return reports_;
  }
  // Filters a snapshot by tool, and by phase unless phase is empty. For example, of("t") gives
  // every report for "t", while of("t", "error") gives only its errors, in arrival order.
  std::vector<Progress> of(const std::string& tool, const std::string& phase = "") const {
    std::vector<Progress> out;
    for (const auto& p : all())
      if (p.ToolID == tool && (phase.empty() || p.Phase == phase)) out.push_back(p);
    return out;
  }
  // Folds runs of one phase, so downloading, downloading, verifying, done becomes downloading,
  // verifying, done. A phase that comes back after another one shows up again, which is how the
  // retry tests see a second "downloading".
  std::vector<std::string> phases(const std::string& tool) const {
    std::vector<std::string> out;
    for (const auto& p : of(tool))
      if (out.empty() || out.back() != p.Phase) out.push_back(p.Phase);  // runs of one phase fold
    return out;
  }
  // Reads reports_ and times_ under a single lock because the two vectors are parallel by index.
  // Copying them separately could pair a report with a time from a different push.
  std::vector<std::chrono::steady_clock::time_point> timesOf(const std::string& tool, const std::string& phase) const {
    std::lock_guard lock(mu_);
    std::vector<std::chrono::steady_clock::time_point> out;
    for (size_t i = 0; i < reports_.size(); ++i)
      if (reports_[i].ToolID == tool && reports_[i].Phase == phase) out.push_back(times_[i]);
    return out;
  }
  // Waits until a report for `tool` in `phase` has arrived.
  bool waitFor(const std::string& tool, const std::string& phase, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    // The predicate is checked before the first wait and after each notify, so a report that
    // arrived before the call also counts. The result is false only when the limit runs out first.
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& p : reports_)
        if (p.ToolID == tool && p.Phase == phase) return true;
      return false;
    });
  }

 private:
  // Mutable so the const readers all, of and timesOf can still lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Always the same length as times_, because fn pushes to both inside one lock.
  std::vector<Progress> reports_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

class FetchTest : public ::testing::Test {
 protected:
  // Builds a Manager whose cache sits under the temporary folder and whose reports all go to rec_.
  // The arguments pass straight through to Manager::New.
  std::shared_ptr<Manager> make(int64_t concurrency = 2, int64_t limitKBps = 0, int64_t retry = 3,
                                Options options = {}) {
    return Manager::New(dir_ / "cache", concurrency, limitKBps, retry, rec_.fn(), options);
  }
  // Hashes content by writing it to a scratch file and running fileSHA256 on it. If hashing fails,
  // the test is marked failed and the empty string is returned.
  std::string digestOf(const std::string& content) {
    auto d = fileSHA256(dir_.write("digest-input", content));
    EXPECT_TRUE(d.ok());
    return d.valueOr("");
  }
  // The tests also write "cache/t.zip.part" by hand. That matches this path only because
  // LocalPath("t") is cache/t.zip, as FreshDownloadVerifiesAndMovesIntoPlace checks.
  fs::path part(const Manager& m, const std::string& tool) {
    fs::path p = m.LocalPath(tool);
    p += ".part";
    return p;
  }

  TempDir dir_;
  HttpServer server_;
  Recorder rec_;
  // A 300000-byte body, the source of every 300000 in the Progress expectations below.
  const std::string body_ = test::patternBytes(300 * 1000);
};

// A server that sends more than the catalog's Size (endless data, or another file) is cut off as
// soon as that shows: from the announced length before the body, or from the count of a chunked
// body. Each route stalls after the point where the transfer must have stopped, so a client that
// read on would hang until the stall limit of a minute; nothing is retried and no file is left.
TEST_F(FetchTest, ATransferPastTheCatalogSizeIsStoppedAtOnce) {
  // stallAfter is the byte at which the route stops sending, size is the catalog Size passed to
  // Fetch, and fits marks the one case that must succeed.
  struct Case {
    const char* name;
    bool contentLength;
    size_t stallAfter;
    int64_t size;
    size_t partBefore;  // bytes of an earlier attempt, resumed with Range
    bool fits;
  } cases[] = {
      {"announced length past the size", true, 2000, 1000, 0, false},
      {"chunked body running past the size", false, 105000, 100000, 0, false},
      {"resumed rest that would pass the size", true, 2000, 1000, 500, false},
      {"exactly the size", true, body_.size(), static_cast<int64_t>(body_.size()), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Route r;
    r.body = body_;
    r.contentLength = c.contentLength;
    // The fitting case gets no stall, so its transfer can run to the end.
    if (!c.fits) r.stallAfter = c.stallAfter;
    server_.serve("/big.zip", r);
    // A one-minute stall limit means that a client reading past the size would overrun the 30 s
    // bound checked below, so that bound proves the early stop.
    auto m = make(2, 0, 3, Options{.stallTimeout = 60s});
    std::error_code ec;
    // Leftovers from the previous case are cleared, because every case reuses tool "t" in the same
    // cache folder.
    fs::remove(m->LocalPath("t"), ec);
    fs::remove(part(*m, "t"), ec);
    // For the resumed case, 500 bytes are on disk and the Range reply carries 299500 more, and 500
    // + 299500 = 300000 is past the size of 1000. In the chunked case, the count must pass 100000
    // and stop before the stall at 105000.
    if (c.partBefore > 0) dir_.write("cache/t.zip.part", body_.substr(0, c.partBefore));
    // The request count is taken before the fetch, so the "+1" check below shows there was a
    // single attempt and no retry.
    const size_t before = server_.requestCount();

    const auto started = std::chrono::steady_clock::now();
    auto got = m->Fetch("t", server_.url("/big.zip"), "", c.size);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(server_.requestCount(), before + 1) << "not retried";
    if (c.fits) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      continue;
    }
    ASSERT_FALSE(got.ok());
    // The expected message embeds the catalog size in decimal, and the same text must also be the
    // Error of the last "error" report.
    const std::string text = "安装包超过清单所列大小（" + std::to_string(c.size) + " 字节），已停止下载";
    EXPECT_EQ(got.error().message, text);
    EXPECT_EQ(rec_.of("t", "error").back().Error, text);
    EXPECT_FALSE(fs::exists(part(*m, "t")));
    EXPECT_FALSE(fs::exists(m->LocalPath("t")));
  }
}

TEST_F(FetchTest, FreshDownloadVerifiesAndMovesIntoPlace) {
  server_.serveBytes("/pkgs/a.zip", body_);
  auto m = make();
  // The expected digest is upper-cased, so the fetch must accept the digest in either case.
  std::string upper = digestOf(body_);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto got = m->Fetch("tool-a", server_.url("/pkgs/a.zip"), upper);
  ASSERT_TRUE(got.ok()) << got.error().message;
  // The finished package lands at cache/<tool>.zip, and the ".part" file it was written to is
  // gone.
  EXPECT_EQ(*got, dir_ / "cache" / "tool-a.zip");
  EXPECT_EQ(test::readWholeFile(*got), body_);
  EXPECT_FALSE(fs::exists(part(*m, "tool-a")));

  EXPECT_EQ(rec_.phases("tool-a"), (std::vector<std::string>{"downloading", "verifying", "done"}));
  const auto first = rec_.of("tool-a").front();
  // The first report counts zero bytes done against a total of 300000, which is taken from the
  // response length before any body is read.
  EXPECT_EQ(first, (Progress{"tool-a", "downloading", 0, 300000, 0, 0, 0, ""}));
  const auto last = rec_.of("tool-a").back();
  EXPECT_EQ(last, (Progress{"tool-a", "done", 300000, 300000, 100, 0, 0, ""}));
  // Verifying is reported with the transfer complete and at 100 percent.
  EXPECT_EQ(rec_.of("tool-a", "verifying").front(), (Progress{"tool-a", "verifying", 300000, 300000, 100, 0, 0, ""}));

  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Every request carries this fixed User-Agent. A fresh download with no ".part" file sends no
  // Range header.
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vexlo/1.0");
  EXPECT_EQ(reqs[0].header("Range"), "");
}

TEST_F(FetchTest, RequestAddressIsEscaped) {
  server_.serveBytes("/pkgs/工具 1.zip", body_);
  auto m = make();
  // Both the path with a space and the non-ASCII name, and the query parameters, must survive the
  // request.
  auto got = m->Fetch("t", server_.url("/pkgs/工具 1.zip") + "?v=2&a=1", "");
  ASSERT_TRUE(got.ok()) << got.error().message;
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/pkgs/工具 1.zip");
  // The server sees the path percent-escaped and the query reordered, so "?v=2&a=1" goes out as
  // "a=1&v=2".
  EXPECT_EQ(server_.requests()[0].target, "/pkgs/%E5%B7%A5%E5%85%B7%201.zip?a=1&v=2");
  // An empty expected digest skips the verifying phase, so the reports run straight from
  // downloading to done.
  EXPECT_EQ(rec_.of("t", "verifying").size(), 0u) << "no digest, no verifying report";
}

TEST_F(FetchTest, CachedPackageIsReusedWithoutRequest) {
  server_.serveBytes("/a.zip", "other content");
  auto m = make();
  dir_.write("cache/tool-a.zip", body_);
  std::string upper = digestOf(body_);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // When the cached file matches the digest, no request is made, and exactly one "done" report is
  // sent, with Done and Total both equal to the cached file's 300000 bytes.
  auto got = m->Fetch("tool-a", server_.url("/a.zip"), upper);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(rec_.all(), (std::vector<Progress>{{"tool-a", "done", 300000, 300000, 100, 0, 0, ""}}));

  // Without an expected digest the cache proves nothing, so the package is fetched again.
  got = m->Fetch("tool-a", server_.url("/a.zip"), "");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(server_.requestCount(), 1u);
  // Without a digest, the refetch overwrote the cached package with the server's bytes.
  EXPECT_EQ(test::readWholeFile(*got), "other content");
}

TEST_F(FetchTest, ResumesFromPartialFileWith206) {
  server_.serveBytes("/a.zip", body_);
  auto m = make();
  // A 1000-byte prefix on disk makes the request ask for bytes=1000-, and the first report already
  // counts those 1000 bytes as done.
  dir_.write("cache/t.zip.part", body_.substr(0, 1000));

  auto got = m->Fetch("t", server_.url("/a.zip"), digestOf(body_));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Range"), "bytes=1000-");
  const auto first = rec_.of("t").front();
  EXPECT_EQ(first, (Progress{"t", "downloading", 1000, 300000, 0, 0, 0, ""}));
  EXPECT_EQ(rec_.of("t").back(), (Progress{"t", "done", 300000, 300000, 100, 0, 0, ""}));
}

TEST_F(FetchTest, ServerIgnoringRangeRestartsFromZero) {
  Route r;
  r.body = body_;
  // With ranges off, the route answers the ranged request with the full body rather than only the
  // requested range.
  r.ranges = false;
  server_.serve("/a.zip", r);
  auto m = make();
  dir_.write("cache/t.zip.part", std::string(1000, 'X'));  // not a prefix of the body

  auto got = m->Fetch("t", server_.url("/a.zip"), digestOf(body_));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
  // The Range was still requested. Because the reply held the whole body, the fetch dropped the
  // 1000 X bytes, which is why the first report shows 0 done and the digest matches.
  EXPECT_EQ(server_.requests()[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(rec_.of("t").front(), (Progress{"t", "downloading", 0, 300000, 0, 0, 0, ""}));
}

// A 416 ends this fetch, and the useless partial file goes, so the next fetch starts over.
TEST_F(FetchTest, RangeNotSatisfiableIsNotRetriedAndTheNextFetchStartsOver) {
  // The server holds only 500 bytes while 1000 are on disk, so bytes=1000- cannot be satisfied.
  server_.serveBytes("/a.zip", body_.substr(0, 500));
  auto m = make();
  dir_.write("cache/t.zip.part", body_.substr(0, 1000));

  auto got = m->Fetch("t", server_.url("/a.zip"), "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "下载失败：416 Range Not Satisfiable");
  // The error report has zero counters and the bare HTTP status. The returned message wraps the
  // same status in a localized prefix.
  EXPECT_EQ(rec_.all(), (std::vector<Progress>{{"t", "error", 0, 0, 0, 0, 0, "HTTP 416 Range Not Satisfiable"}}));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_FALSE(fs::exists(part(*m, "t")));

  // The ".part" file was deleted, so this fetch sends no Range and gets the 500-byte package
  // whole.
  auto again = m->Fetch("t", server_.url("/a.zip"), digestOf(body_.substr(0, 500)));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(test::readWholeFile(*again), body_.substr(0, 500));
  EXPECT_EQ(server_.requests()[1].header("Range"), "");
}

TEST_F(FetchTest, CompletePartFileBeyondWhichNothingRemainsIsVerifiedAndUsed) {
  const std::string pkg = body_.substr(0, 500);
  struct Case {
    const char* name;
    std::string part;      // what the earlier run left as ".part"
    bool withDigest;       // whether the expected digest is known
    bool used;             // taken as the package without a second download
  } cases[] = {
      {"whole package left by a kill before the move", pkg, true, true},
      {"same length, other bytes", std::string(500, 'z'), true, false},
      {"longer than the package", body_.substr(0, 1000), true, false},
      {"whole package but nothing to check it against", pkg, false, false},
  };
  // Every case asks for bytes=500- or later of a 500-byte package, so the server always answers
  // 416.
  server_.serveBytes("/a.zip", pkg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = make();
    // The finished package from an earlier case is removed, so it cannot be reused as a cached
    // hit.
    fs::remove(m->LocalPath("t"));
    dir_.write("cache/t.zip.part", c.part);
    const size_t before = server_.requestCount();

    // The leftover ".part" file is accepted only if it matches the digest. Same-length wrong
    // bytes, a longer file, or a case with no digest all fall back to the 416 error.
    auto got = m->Fetch("t", server_.url("/a.zip"), c.withDigest ? digestOf(pkg) : "");
    // In every case, used or not, the ".part" file is gone afterwards.
    EXPECT_FALSE(fs::exists(part(*m, "t")));
    if (c.used) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(test::readWholeFile(*got), pkg);
      // Exactly one request, the ranged one answered with 416, is made; no second full download
      // follows it.
      EXPECT_EQ(server_.requestCount() - before, 1u);
      EXPECT_EQ(rec_.of("t").back(), (Progress{"t", "done", 500, 500, 100, 0, 0, ""}));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, "下载失败：416 Range Not Satisfiable");
    }
  }
}

TEST_F(FetchTest, CancelAllEndsRunningWaitingAndPausedFetchesAndLaterOnes) {
  Route stalled;
  stalled.body = body_;
  stalled.stallAfter = 1000;
  server_.serve("/slow.zip", stalled);
  // The closed server is destroyed at the end of the block, so its address now refuses
  // connections.
  std::string gone;
  {
    HttpServer closed;
    gone = closed.url("/a.zip");
  }
  // A single slot makes "b" wait behind "a". Five retries keep "c" cycling through errors and
  // pauses.
  auto m = make(/*concurrency=*/1, 0, /*retry=*/5);
  auto running = std::async(std::launch::async, [&] { return m->Fetch("a", server_.url("/slow.zip"), ""); });
  // "b" is started only once "a" holds the slot and is transferring.
  ASSERT_TRUE(rec_.waitFor("a", "downloading"));
  auto waiting = std::async(std::launch::async, [&] { return m->Fetch("b", server_.url("/slow.zip"), ""); });
  // "c" fails at once and then pauses before its next attempt; a manager of its own keeps it off
  // the slot that "a" holds.
  auto m2 = make(1, 0, 5);
  auto paused = std::async(std::launch::async, [&] { return m2->Fetch("c", gone, ""); });
  // "c" is now in the pause before its next attempt.
  ASSERT_TRUE(rec_.waitFor("c", "retrying"));
  std::this_thread::sleep_for(100ms);  // let "b" reach the slot wait

  const auto t0 = std::chrono::steady_clock::now();
  m->cancelAll();
  // "c" runs under m2, which gets its own cancelAll.
  m2->cancelAll();
  EXPECT_EQ(running.get().error().message, "已取消");
  EXPECT_EQ(waiting.get().error().message, "已取消");
  EXPECT_EQ(paused.get().error().message, "已取消");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << "no attempt or pause is waited out";
  // Only the stalled request of "a" reached the server, so "b" was ended while still waiting for
  // the slot.
  EXPECT_EQ(server_.requestCount("/slow.zip"), 1u) << "the waiting fetch never started";

  // After cancelAll, a new fetch on the same manager is refused at once, without any request.
  auto later = m->Fetch("d", server_.url("/slow.zip"), "");
  EXPECT_EQ(later.error().message, "已取消");
  EXPECT_EQ(server_.requestCount("/slow.zip"), 1u);
}

TEST_F(FetchTest, OtherStatusesFailWithoutRetry) {
  struct Case {
    int status;
    std::string text;
  } cases[] = {{404, "404 Not Found"}, {500, "500 Internal Server Error"}, {204, "204 No Content"},
               {304, "304 Not Modified"}};
  auto m = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each status gets its own path and tool id, so request counts and reports can be checked per
    // case.
    const std::string path = "/s" + std::to_string(c.status);
    Route r;
    r.status = c.status;
    server_.serve(path, r);
    const std::string tool = "t" + std::to_string(c.status);
    auto got = m->Fetch(tool, server_.url(path), "");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "下载失败：" + c.text);
    // The only report for the tool is one "error"; no "downloading" report comes before it.
    EXPECT_EQ(rec_.of(tool), (std::vector<Progress>{{tool, "error", 0, 0, 0, 0, 0, "HTTP " + c.text}}));
    EXPECT_EQ(server_.requestCount(path), 1u);
    EXPECT_FALSE(fs::exists(m->LocalPath(tool)));
  }
}

TEST_F(FetchTest, UnreachableServerIsRetriedWithGrowingPauses) {
  std::string url;
  {
    HttpServer gone;  // a port that was just free and now refuses connections
    url = gone.url("/a.zip");
  }
  auto m = make(2, 0, 3);
  const auto start = std::chrono::steady_clock::now();
  auto got = m->Fetch("t", url, "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.ok());

  const auto reports = rec_.of("t");
  // The seven reports are the first error, then a retrying report and an error for each of the
  // three retries.
  ASSERT_EQ(reports.size(), 7u);  // error, then retrying + error three times
  for (size_t i = 0; i < reports.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].Phase, "error");
    EXPECT_FALSE(reports[i].Error.empty());
  }
  // The retrying report carries the attempt as n/3 in its Error text, with all counters at zero.
  EXPECT_EQ(reports[1], (Progress{"t", "retrying", 0, 0, 0, 0, 0, "网络异常，正在第 1/3 次重试"}));
  EXPECT_EQ(reports[3].Error, "网络异常，正在第 2/3 次重试");
  EXPECT_EQ(reports[5].Error, "网络异常，正在第 3/3 次重试");
  // The fetch returns the text of the final error report as its message.
  EXPECT_EQ(got.error().message, reports.back().Error);
  // The pauses (0.8 s + 1.6 s + 2.4 s) are part of the rule, so their sum is a lower bound.
  EXPECT_GE(elapsed, 4800ms);
}

TEST_F(FetchTest, RetriesResumeWhereTheCutBodyEnded) {
  // Every answer stops after 100 kB; each retry asks for the rest and gets the next 100 kB.
  Route r;
  r.body = body_;
  // With a 100000-byte cut, three answers cover the 300000 bytes, which fits within the three
  // allowed retries.
  r.cutAfter = 100 * 1000;
  server_.serve("/a.zip", r);
  // Between attempts nothing runs, so a cancel request then is refused and the next attempt goes on.
  std::shared_ptr<Manager> m;
  std::vector<bool> cancelBetweenAttempts;
  auto forward = rec_.fn();
  // The callback reads m by reference. m is assigned before Fetch runs, so it is set by the time a
  // retrying report arrives. forward keeps rec_ in the loop.
  m = Manager::New(dir_ / "cache", 2, 0, 3, [&](const Progress& p) {
    forward(p);
    // Cancel's result during each pause is recorded. Both must be false, and the transfer goes on.
    if (p.Phase == "retrying") cancelBetweenAttempts.push_back(m->Cancel("t"));
  });

  auto got = m->Fetch("t", server_.url("/a.zip"), digestOf(body_));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
  EXPECT_EQ(cancelBetweenAttempts, (std::vector<bool>{false, false}));
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Range"), "");
  // Each retry resumes from the end of what is on disk: bytes=100000-, then bytes=200000-.
  EXPECT_EQ(reqs[1].header("Range"), "bytes=100000-");
  EXPECT_EQ(reqs[2].header("Range"), "bytes=200000-");
  EXPECT_EQ(rec_.of("t", "retrying").size(), 2u);
  EXPECT_EQ(rec_.of("t", "error").size(), 2u);
}

TEST_F(FetchTest, DigestMismatchDeletesPartialAndIsNotRetried) {
  server_.serveBytes("/a.zip", body_);
  const std::string actual = digestOf(body_);
  struct Case {
    std::string expected, message;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "校验失败：期望 01234567…，实际 " + actual.substr(0, 8) + "…"},
      {"abc", "校验失败：期望 abc，实际 " + actual.substr(0, 8) + "…"},
  };
  auto m = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const size_t before = server_.requestCount();
    auto got = m->Fetch("t", server_.url("/a.zip"), c.expected);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, c.message);
    // The mismatch error report has zeroed counters and the same message that the fetch returns.
    EXPECT_EQ(rec_.all().back(), (Progress{"t", "error", 0, 0, 0, 0, 0, c.message}));
    // One request per case shows that a digest mismatch is not retried.
    EXPECT_EQ(server_.requestCount(), before + 1);
    EXPECT_FALSE(fs::exists(part(*m, "t")));
    EXPECT_FALSE(fs::exists(m->LocalPath("t")));
  }
}

TEST_F(FetchTest, NewDownloadReplacesOlderPackage) {
  server_.serveBytes("/a.zip", body_);
  auto m = make();
  // The stale package fails the digest check, so it is downloaded again and overwritten.
  dir_.write("cache/t.zip", "old package");
  auto got = m->Fetch("t", server_.url("/a.zip"), digestOf(body_));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
}

TEST_F(FetchTest, WithoutContentLengthTotalComesFromEarlierPackageOrStaysZero) {
  Route r;
  r.body = body_;
  r.contentLength = false;
  // Without Content-Length, the body arrives in six chunks of 50000 bytes, 120 ms apart, long
  // enough for several throttled reports.
  r.chunkSize = 50 * 1000;
  r.chunkDelay = 120ms;  // several reports over the transfer
  server_.serve("/a.zip", r);
  auto m = make();

  auto got = m->Fetch("t", server_.url("/a.zip"), digestOf(body_));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
  const auto downloading = rec_.of("t", "downloading");
  ASSERT_GE(downloading.size(), 2u);
  for (const auto& p : downloading) {
    // With no length and no cached package, Total stays 0, so Percent and ETA stay 0 while Speed
    // still rises above 0.
    EXPECT_EQ(p.Total, 0);
    EXPECT_EQ(p.Percent, 0);
    EXPECT_EQ(p.ETA, 0);
  }
  EXPECT_GT(downloading.back().Speed, 0);
  // "done" reports 300000 bytes done at 100 percent, even with a Total of 0.
  EXPECT_EQ(rec_.of("t").back(), (Progress{"t", "done", 300000, 0, 100, 0, 0, ""}));

  // The package now in the cache gives the next download its expected size.
  dir_.write("cache/t.zip", std::string(1234, 'x'));
  got = m->Fetch("t", server_.url("/a.zip"), "");
  ASSERT_TRUE(got.ok());
  // downloading.size() is the index of the first "downloading" report of the second fetch, because
  // the snapshot holds only the first fetch's reports.
  EXPECT_EQ(rec_.of("t", "downloading").at(downloading.size()).Total, 1234);
}

TEST_F(FetchTest, ReportsAreThrottledAndCarrySpeedAndEta) {
  Route r;
  r.body = body_;
  r.chunkSize = 20 * 1000;
  // Fifteen chunks of 20000 bytes, 70 ms apart, take about 1.05 s in all.
  r.chunkDelay = 70ms;  // about a second in all
  server_.serve("/a.zip", r);
  auto m = make();
  ASSERT_TRUE(m->Fetch("t", server_.url("/a.zip"), "").ok());

  const auto downloading = rec_.of("t", "downloading");
  ASSERT_GE(downloading.size(), 3u);
  EXPECT_EQ(downloading[0].Speed, 0);
  EXPECT_EQ(downloading[0].ETA, 0);
  for (size_t i = 1; i < downloading.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(downloading[i].Speed, 0);
    EXPECT_GE(downloading[i].Done, downloading[i - 1].Done);
    // Percent is truncated, not rounded: 140000 done gives 46.67, which becomes 46.
    EXPECT_EQ(downloading[i].Percent, static_cast<int>(static_cast<double>(downloading[i].Done) / 300000.0 * 100.0));
    if (downloading[i].Done < 300000) {
      // ETA is the integer quotient of the bytes left and the speed: 160000 left at a speed of
      // 140000 gives 1.
      EXPECT_EQ(downloading[i].ETA, (300000 - downloading[i].Done) / downloading[i].Speed);
    }
  }
  // Throttling is a lower bound on the gap between reports, whatever the machine's speed.
  const auto times = rec_.timesOf("t", "downloading");
  // Consecutive "downloading" reports must be at least 300 ms apart.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 300ms) << i;
}

TEST_F(FetchTest, RedirectToAnotherHostKeepsRangeAndUserAgent) {
  // A second loopback address makes the redirect cross to another host.
  HttpServer other("127.0.0.2");
  other.serveBytes("/real.zip", body_);
  Route r;
  r.redirectTo = other.url("/real.zip");
  server_.serve("/a.zip", r);
  auto m = make();
  dir_.write("cache/t.zip.part", body_.substr(0, 1000));

  auto got = m->Fetch("t", server_.url("/a.zip"), digestOf(body_));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
  ASSERT_EQ(other.requestCount(), 1u);
  // After the redirect, the new host still gets the resume Range and the same User-Agent.
  EXPECT_EQ(other.requests()[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(other.requests()[0].header("User-Agent"), "Vexlo/1.0");
}

TEST_F(FetchTest, StalledTransferIsAbandonedAndRetried) {
  Route r;
  r.body = body_;
  r.stallAfter = 1000;
  server_.serve("/a.zip", r);
  Options o;
  o.stallTimeout = 1s;
  // One retry and a one-second stall limit allow exactly two stalled attempts.
  auto m = make(2, 0, 1, o);

  auto got = m->Fetch("t", server_.url("/a.zip"), "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "网络停滞：1 秒未收到数据");
  // The second "downloading" comes after the retry and starts a new attempt.
  EXPECT_EQ(rec_.phases("t"), (std::vector<std::string>{"downloading", "error", "retrying", "downloading", "error"}));
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Range"), "bytes=1000-");
  // Each attempt gets 1000 bytes before it stalls, and the second resumes at 1000, so 2000 bytes
  // stay on disk.
  EXPECT_EQ(fs::file_size(part(*m, "t")), 2000u);
}

TEST_F(FetchTest, CancelStopsTransferPromptly) {
  Route r;
  r.body = body_;
  r.stallAfter = 1000;  // the read is waiting when the request to stop arrives
  server_.serve("/a.zip", r);
  auto m = make();
  // Cancel returns true only while a fetch for that tool is running; it returns false before the
  // start and after the end.
  EXPECT_FALSE(m->Cancel("t")) << "nothing runs yet";

  auto fut = std::async(std::launch::async, [&] { return m->Fetch("t", server_.url("/a.zip"), ""); });
  ASSERT_TRUE(rec_.waitFor("t", "downloading"));
  // Wait until the bytes before the stall are on disk, so the fetch is inside a waiting read.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::file_size(part(*m, "t"), ec) == 1000) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(m->Cancel("t"));
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready) << "cancel did not interrupt the waiting read";
  auto got = fut.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "已取消");
  // A canceled fetch ends with a "canceled" report, not an error, and no retry follows.
  EXPECT_EQ(rec_.all().back(), (Progress{"t", "canceled", 0, 0, 0, 0, 0, ""}));
  EXPECT_TRUE(rec_.of("t", "retrying").empty());
  EXPECT_EQ(fs::file_size(part(*m, "t")), 1000u) << "the partial file stays for a later resume";
  EXPECT_FALSE(m->Cancel("t"));
}

TEST_F(FetchTest, CancelInterruptsRateLimitPause) {
  server_.serveBytes("/a.zip", body_);
  // At 1 KB/s, the pause after the first read is long enough that only a cancel can end it within
  // the 10 s wait.
  auto m = make(2, /*limitKBps=*/1);  // the first read alone would pause for minutes
  auto fut = std::async(std::launch::async, [&] { return m->Fetch("t", server_.url("/a.zip"), ""); });
  ASSERT_TRUE(rec_.waitFor("t", "downloading"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(m->Cancel("t"));
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get().error().message, "已取消");
}

TEST_F(FetchTest, RateLimitedDownloadIsComplete) {
  server_.serveBytes("/a.zip", body_);
  // At 2000 KB/s, 300 kB takes about 0.15 s, so the limit slows the transfer but still lets it
  // finish intact.
  auto m = make(2, /*limitKBps=*/2000);
  auto got = m->Fetch("t", server_.url("/a.zip"), digestOf(body_));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
}

TEST_F(FetchTest, CancelWhileWaitingForSlotIsRefusedAndDownloadRunsLater) {
  Route slow;
  slow.body = body_;
  slow.stallAfter = 1000;
  server_.serve("/slow.zip", slow);
  server_.serveBytes("/b.zip", body_);
  auto m = make(/*concurrency=*/1);

  auto a = std::async(std::launch::async, [&] { return m->Fetch("a", server_.url("/slow.zip"), ""); });
  ASSERT_TRUE(rec_.waitFor("a", "downloading"));
  auto b = std::async(std::launch::async, [&] { return m->Fetch("b", server_.url("/b.zip"), ""); });
  std::this_thread::sleep_for(300ms);  // let b reach the slot wait
  // While "b" waits for the slot, it is not yet running, so Cancel refuses it and it goes on
  // later.
  EXPECT_FALSE(m->Cancel("b"));
  EXPECT_EQ(server_.requestCount("/b.zip"), 0u) << "b must wait for the only slot";

  // Canceling "a" frees the only slot, and "b" then downloads in full.
  EXPECT_TRUE(m->Cancel("a"));
  EXPECT_EQ(a.get().error().message, "已取消");
  auto got = b.get();
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
}

TEST_F(FetchTest, ConcurrencyNeverExceedsSlots) {
  Route r;
  r.body = body_;
  r.chunkSize = 60 * 1000;
  // Each body takes about 300 ms (5 × 60 ms), so the five fetches overlap and have to queue for
  // the two slots.
  r.chunkDelay = 60ms;
  server_.serve("/a.zip", r);
  auto m = make(/*concurrency=*/2);

  std::vector<std::future<Result<fs::path>>> futures;
  for (int i = 0; i < 5; ++i)
    futures.push_back(std::async(std::launch::async,
                                 [&, i] { return m->Fetch("t" + std::to_string(i), server_.url("/a.zip"), ""); }));
  for (auto& f : futures) {
    auto got = f.get();
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(test::readWholeFile(*got), body_);
  }
  EXPECT_EQ(server_.requestCount(), 5u);
  // The server never saw more than two bodies in flight at once.
  EXPECT_EQ(server_.maxConcurrentBodies(), 2);
}

// Saved download settings reach the manager that runs the transfers.
TEST_F(FetchTest, ConfigureChangesTheSlotsOfRunningAndWaitingFetches) {
  Route slow;
  slow.body = body_;
  slow.stallAfter = 1000;
  server_.serve("/slow.zip", slow);
  server_.serveBytes("/b.zip", body_);
  server_.serveBytes("/c.zip", body_);
  auto m = make(/*concurrency=*/1);

  auto a = std::async(std::launch::async, [&] { return m->Fetch("a", server_.url("/slow.zip"), ""); });
  ASSERT_TRUE(rec_.waitFor("a", "downloading"));
  auto b = std::async(std::launch::async, [&] { return m->Fetch("b", server_.url("/b.zip"), ""); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.requestCount("/b.zip"), 0u) << "b waits for the only slot";

  // A second slot lets the waiting fetch go while the first still holds its own.
  m->configure(2, 0, 3);
  EXPECT_EQ(m->concurrency(), 2);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(b.get().ok());

  // Back to one slot while "a" holds it: the next fetch waits until "a" ends.
  m->configure(1, 0, 3);
  auto c = std::async(std::launch::async, [&] { return m->Fetch("c", server_.url("/c.zip"), ""); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.requestCount("/c.zip"), 0u) << "fewer slots apply while a transfer runs";
  EXPECT_TRUE(m->Cancel("a"));
  EXPECT_EQ(a.get().error().message, "已取消");
  auto got = c.get();
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
  // Two bodies were in flight together only while both slots were open, with "a" and "b".
  EXPECT_EQ(server_.maxConcurrentBodies(), 2);
}

TEST_F(FetchTest, ALimitSavedDuringATransferAppliesToItsPause) {
  server_.serveBytes("/a.zip", body_);
  auto m = make(2, /*limitKBps=*/1);  // the first read alone would pause for minutes
  auto fut = std::async(std::launch::async, [&] { return m->Fetch("t", server_.url("/a.zip"), digestOf(body_)); });
  ASSERT_TRUE(rec_.waitFor("t", "downloading"));
  std::this_thread::sleep_for(100ms);
  // The new limit of 0 has to reach the pause that is already under way, or the 10 s wait below
  // would fail.
  m->configure(2, 0, 3);  // no limit any more
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready) << "the old limit's pause still held the transfer";
  auto got = fut.get();
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), body_);
}

TEST_F(FetchTest, ARetryCountSavedLaterAppliesToTheNextFetch) {
  std::string url;
  {
    HttpServer gone;  // a port that was just free and now refuses connections
    url = gone.url("/a.zip");
  }
  auto m = make(2, 0, /*retry=*/3);
  // The retry count saved before the fetch replaces the 3 given to New, so only one retry follows.
  m->configure(2, 0, 1);
  auto got = m->Fetch("t", url, "");
  ASSERT_FALSE(got.ok());
  ASSERT_EQ(rec_.of("t", "retrying").size(), 1u);
  EXPECT_EQ(rec_.of("t", "retrying")[0].Error, "网络异常，正在第 1/1 次重试");
}

TEST_F(FetchTest, MalformedAddressIsNotRetried) {
  auto m = make();
  // The IPv6 host bracket is never closed, so the address cannot be parsed.
  auto got = m->Fetch("t", "http://[::1/a.zip", "");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message.starts_with("下载地址无效：")) << got.error().message;
  // A malformed address fails before any report is sent.
  EXPECT_TRUE(rec_.all().empty());
}

TEST(ManagerTest, NewAppliesFloorsAndKeepsCallback) {
  TempDir dir;
  struct Case {
    int64_t concurrency, limit, retry;
    int wantConcurrency;
    int64_t wantLimit;
    int wantRetry;
  } cases[] = {{0, 0, 0, 2, 0, 3}, {-4, -7, -1, 2, -7, 3}, {5, 100, 7, 5, 100, 7}, {1, 1, 1, 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.concurrency);
    int calls = 0;
    auto m = Manager::New(dir / "cache" / "deep", c.concurrency, c.limit, c.retry,
                          [&](const Progress&) { ++calls; });
    // New creates the cache folder along with any missing parent folders.
    EXPECT_TRUE(fs::is_directory(dir / "cache" / "deep"));
    EXPECT_EQ(m->concurrency(), c.wantConcurrency);
    EXPECT_EQ(m->limitKBps(), c.wantLimit);
    EXPECT_EQ(m->retry(), c.wantRetry);
    // Emit hands back the callback given to New, so calling it reaches the test's counter.
    ASSERT_TRUE(m->Emit());
    m->Emit()(Progress{});
    EXPECT_EQ(calls, 1);

    // Settings saved later pass the same floors.
    auto live = Manager::New(dir / "cache", 3, 50, 4, nullptr);
    live->configure(c.concurrency, c.limit, c.retry);
    EXPECT_EQ(live->concurrency(), c.wantConcurrency);
    EXPECT_EQ(live->limitKBps(), c.wantLimit);
    EXPECT_EQ(live->retry(), c.wantRetry);
  }
}

TEST(ManagerTest, TheCacheFolderCanMove) {
  TempDir dir;
  auto m = Manager::New(dir / "old", 2, 0, 3, nullptr);
  // Moving the cache creates the new folder, and LocalPath follows it.
  m->setCacheDir(dir / "new" / "cache");
  EXPECT_TRUE(fs::is_directory(dir / "new" / "cache"));
  EXPECT_EQ(m->cacheDir(), dir / "new" / "cache");
  EXPECT_EQ(m->LocalPath("t"), dir / "new" / "cache" / "t.zip");
}

TEST(ManagerTest, CacheFolderFailureIsPrintedAndIgnored) {
  TempDir dir;
  dir.write("file", "x");
  testing::internal::CaptureStdout();
  // The cache folder would sit under a regular file, so it cannot be created.
  auto m = Manager::New(dir / "file" / "cache", 0, 0, 0, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(m, nullptr);
  // New still returns a manager and only prints a "cache dir error" line to stdout.
  EXPECT_TRUE(out.starts_with("cache dir error: ")) << out;
  EXPECT_TRUE(out.ends_with("\n"));
  // Emit is empty because nullptr was passed as the callback.
  EXPECT_FALSE(m->Emit());
}

TEST(ManagerTest, HasPackage) {
  TempDir dir;
  auto m = Manager::New(dir / "cache", 0, 0, 0, nullptr);
  dir.write("cache/full.zip", "abc");
  dir.write("cache/empty.zip", "");
  fs::create_directories(dir / "cache" / "folder.zip");
  // The matching cases hold only if this constant is the digest of the 3-byte file "full.zip".
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string tool, expected;
    bool want;
  } cases[] = {
      {"missing", "", false},         {"missing", abc, false},   {"empty", "", false},
      {"full", "", true},             {"full", abc, true},       {"full", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {"full", abc.substr(0, 63), false}, {"full", "zz", false},  {"folder", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.expected);
    EXPECT_EQ(m->HasPackage(c.tool, c.expected), c.want);
  }
  // A slash in a tool id becomes an underscore in the file name.
  EXPECT_EQ(m->LocalPath("a/b"), dir / "cache" / "a_b.zip");
}

class LocalFetchTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Recorder rec_;
  // m_ is built from dir_ and rec_, which works only because both are declared above it.
  std::shared_ptr<Manager> m_ = Manager::New(dir_ / "cache", 1, 1, 1, rec_.fn());
  const std::string body_ = test::patternBytes((2 << 20) + 5);  // more than one copy buffer
};

TEST_F(LocalFetchTest, CopiesFromFileAddressesAndPaths) {
  const fs::path src = dir_.write("src/pkg one.zip", body_);
  auto digest = fileSHA256(src);
  ASSERT_TRUE(digest.ok());
  std::string upper = *digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string addresses[] = {"file://" + src.string(), "FILE://" + src.string(), src.string()};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    fs::remove(m_->LocalPath("t"));
    const size_t before = rec_.all().size();
    auto got = m_->Fetch("t", address, upper);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(test::readWholeFile(*got), body_);
    EXPECT_FALSE(fs::exists(dir_ / "cache" / "t.zip.part"));
    const auto reports = rec_.all();
    // The first report of a local copy counts 0 done against the file's size. The last report is
    // "done" at that size.
    ASSERT_GE(reports.size(), before + 2);
    const int64_t size = static_cast<int64_t>(body_.size());
    EXPECT_EQ(reports[before], (Progress{"t", "downloading", 0, size, 0, 0, 0, ""}));
    EXPECT_EQ(reports.back(), (Progress{"t", "done", size, size, 100, 0, 0, ""}));
  }
}

TEST_F(LocalFetchTest, RelativeFileAddressIsReadRelativeToWorkingFolder) {
  dir_.write("server/share/a.zip", "relative package");
  const fs::path old = fs::current_path();
  fs::current_path(dir_.path());
  auto got = m_->Fetch("t", "file://server/share/a.zip", "");
  // The working folder is restored before the assertions, so a failure does not leave it changed
  // for later tests.
  fs::current_path(old);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(test::readWholeFile(*got), "relative package");
}

TEST_F(LocalFetchTest, Failures) {
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  const fs::path src = dir_.write("src/a.zip", "content");
  const fs::path missing = dir_ / "nope.zip";

  auto got = m_->Fetch("t", missing.string(), "");
  ASSERT_FALSE(got.ok());
  // A missing source gives one message quoting the path, plus a single matching error report.
  EXPECT_EQ(got.error().message, "本地包不存在：" + missing.string());
  EXPECT_EQ(rec_.all(), (std::vector<Progress>{{"t", "error", 0, 0, 0, 0, 0, got.error().message}}));

  got = m_->Fetch("t", "file://" + folder.string(), "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "路径是目录而非压缩包：" + folder.string());
  // A folder is refused, and the report count stays at the one from the missing-file case.
  EXPECT_EQ(rec_.all().size(), 1u) << "a folder is refused without a report";

  dir_.write("cache/t.zip", "previous package");
  got = m_->Fetch("t", src.string(), std::string(64, '0'));
  ASSERT_FALSE(got.ok());
  // A local digest mismatch gives a fixed message without digest excerpts.
  EXPECT_EQ(got.error().message, "校验失败：文件与清单中的 SHA256 不一致");
  EXPECT_EQ(rec_.all().back(), (Progress{"t", "error", 0, 0, 0, 0, 0, got.error().message}));
  EXPECT_FALSE(fs::exists(dir_ / "cache" / "t.zip.part"));
  // The failed copy leaves no ".part" file, and the package already in the cache stays untouched.
  EXPECT_EQ(dir_.read("cache/t.zip"), "previous package");
}

}  // namespace
}  // namespace tamsel::downloader
