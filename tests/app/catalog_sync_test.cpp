// The catalog sync against a real catalog file and a loopback catalog server.
#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::CatalogSync;

using CatalogSyncTest = SyncFixture;

// Pins two pure rules. cacheBust trims surrounding whitespace and appends the timestamp as a "t"
// parameter, joining with "&" when a query is already present and "?" otherwise; a blank address
// gives an empty string. autoSyncIntervalSeconds keeps settings of 10 and above, and turns
// anything lower into 30.
TEST(CatalogSyncRulesTest, CacheBustAndInterval) {
  // The leading spaces and the trailing newline are trimmed before "?t=1700000000" is appended, so
  // no whitespace ends up inside the request address.
  EXPECT_EQ(app::cacheBust("  https://c.example/catalog.json \n", 1700000000),
            "https://c.example/catalog.json?t=1700000000");
  // The address already has "?v=2", so the timestamp joins with "&", giving "?v=2&t=5" and keeping
  // the existing parameter.
  EXPECT_EQ(app::cacheBust("https://c.example/c.json?v=2", 5), "https://c.example/c.json?v=2&t=5");
  EXPECT_EQ(app::cacheBust("   ", 5), "");
  // Setting and expected interval pairs: 5, 9, 0 and -3 all become 30, while 10 and 45 are kept.
  // This makes 10 the smallest setting that passes through unchanged.
  for (auto [setting, want] : std::vector<std::pair<int64_t, int64_t>>{{5, 30}, {9, 30}, {0, 30}, {-3, 30}, {10, 10}, {45, 45}}) {
    // Streaming the setting names the failing row of the table in the report.
    EXPECT_EQ(app::autoSyncIntervalSeconds(setting), want) << setting;
  }
}

// A single successful sync must send exactly one request with no-cache headers, the fixed user
// agent and a cache-busted target. It must also delete its temporary download file once the body
// has been read.
TEST_F(CatalogSyncTest, RequestCarriesTheSyncHeadersAndACacheBuster) {
  serveCatalog(document({tool("a"), tool("b")}));
  ASSERT_TRUE(sync().syncRemoteNow().ok());
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(reqs[0].header("Pragma"), "no-cache");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vexlo/1.0 (+catalog-sync)");
  // rfind from position 0 matches only at the start, so this is a prefix test: the configured path
  // followed by the timestamp parameter.
  EXPECT_EQ(reqs[0].target.rfind("/catalog.json?t=", 0), 0u) << reqs[0].target;
  EXPECT_FALSE(fs::exists(dir_ / "catalog.json.remote")) << "the temporary file is removed once read";
}

// The unconditional sync replaces the tools with the remote ones and rewrites catalog.json. It
// remembers the fingerprint of the fetched document and emits only tool:changed. It keeps the
// local Version and hands no release to the followers.
TEST_F(CatalogSyncTest, SyncRemoteNowReplacesAndRemembers) {
  const std::string remote = document({tool("a", "2.0.0"), tool("b")});
  serveCatalog(remote);
  ASSERT_TRUE(sync().syncRemoteNow().ok());
  EXPECT_EQ(toolIds(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cat_->Version(), 1) << "the local Version is kept";
  EXPECT_NE(localFile().find("2.0.0"), std::string::npos) << "written to catalog.json";
  // The fingerprint is compared against the remote text parsed afresh, so remoteFp tracks what was
  // fetched, not the local catalog after the replacement.
  EXPECT_EQ(sync_->remoteFp(), catalog::catalogFingerprint(*catalog::parseCatalog(remote, 0)));
  // The check path also emits catalog:updated when it applies a document (see the Version-only
  // test); the plain sync emits tool:changed alone.
  EXPECT_EQ(eventNames(), std::vector<std::string>{"tool:changed"});
  EXPECT_NE(log().find("内容同步成功，共 2 个工具"), std::string::npos);
  EXPECT_EQ(releaseCount(), 0u) << "the unconditional sync does not hand the release over";
}

// Every failure leaves the local catalog, its file and the remembered fingerprint as they were.
TEST_F(CatalogSyncTest, FailuresChangeNothing) {
  // what labels the trace. arrange adds the failure on top of the default 404 route. error is the
  // expected message prefix. networkLog says whether the fetch-failure log line must appear.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
    bool networkLog;
  };
  // Serves the catalog path with a bare status code and no body, so the fetch fails on the status
  // alone.
  auto status = [this](int code) {
    Route r;
    r.status = code;
    server_.serve("/catalog.json", r);
  };
  // An empty address fails before any request, with a generic message and no network log. 404,
  // 304, 500 and a refused connection (loopback port 1) give the network message and its log line.
  // Bodies that are not JSON, not an object, or hold a duplicate id give format or validation
  // messages and no network log.
  const Case cases[] = {
      {"empty address", [this] { setConfig([](config::Config& c) { c.CatalogURL = ""; }); },
       "内容暂时无法更新，请稍后重试", false},
      {"404", [] {}, "内容更新失败，请检查网络后重试", true},
      {"304", [&] { status(304); }, "内容更新失败，请检查网络后重试", true},
      {"500", [&] { status(500); }, "内容更新失败，请检查网络后重试", true},
      {"refused connection",
       [this] { setConfig([](config::Config& c) { c.CatalogURL = "http://127.0.0.1:1/catalog.json"; }); },
       "内容更新失败，请检查网络后重试", true},
      {"not JSON", [this] { serveCatalog("<html>"); }, "工具内容格式异常：", false},
      {"not an object", [this] { serveCatalog("[]"); }, "工具内容格式异常：JSON 文档不是对象", false},
      {"duplicate id", [this] { serveCatalog(document({tool("x"), tool("x")})); }, "工具内容校验不通过：工具 id 重复：x",
       false},
  };
  // Each pass first resets the route to 404 and points the address at the server, so one case's
  // arrangement cannot leak into the next. arrange then overrides one or the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.serve("/catalog.json", Route{.status = 404});
    setConfig([this](config::Config& cfg) { cfg.CatalogURL = server_.url("/catalog.json"); });
    c.arrange();
    // A known fingerprint is planted so the pass can show that neither failing call overwrites it.
    sync().rememberFp("remembered");
    const std::string before = localFile();
    // Recording the log length lets the check below look only at the lines this pass wrote.
    const std::string logBefore = log();

    // Both entry points get the same setup and must fail with the same message prefix.
    // checkAndApply(false) is the timer's kind of check, which is never absorbed, so it fetches
    // again.
    auto synced = sync_->syncRemoteNow();
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().message.rfind(c.error, 0), 0u) << synced.error().message;
    auto checked = sync_->checkAndApply(false);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message.rfind(c.error, 0), 0u) << checked.error().message;

    // The starting catalog holds only tool "a", as this expectation shows, and no failing path may
    // change the file or the tools.
    EXPECT_EQ(localFile(), before);
    EXPECT_EQ(toolIds(), std::vector<std::string>{"a"});
    EXPECT_EQ(sync_->remoteFp(), "remembered");
    EXPECT_TRUE(eventNames().empty());
    // substr from the old length keeps only the new lines. The network-failure line must appear
    // exactly in the cases marked networkLog.
    const std::string newLog = log().substr(logBefore.size());
    EXPECT_EQ(newLog.find("拉取内容源失败 ") != std::string::npos, c.networkLog) << newLog;
  }
  // The network failure's log line names the address and the status line.
  EXPECT_NE(log().find("拉取内容源失败 " + server_.url("/catalog.json") + "：HTTP 500 Internal Server Error"),
            std::string::npos)
      << log();
}

// A fetched document with wrongly typed lists or fields is refused whole; it would otherwise
// wipe the tools, show a hidden one or lose a size.
TEST_F(CatalogSyncTest, WronglyTypedDocumentsAreRefused) {
  // Seven documents, each with exactly one value of the wrong JSON type: Tools as a string or an
  // object, Categories as an object, Visible as a string, Size as a string, Args as a string,
  // Release as a string. Each must be refused with the field-format prefix.
  const std::string cases[] = {
      R"({"Tools":"x"})",
      R"({"Tools":{"ID":"a"}})",
      R"({"Categories":{},"Tools":[]})",
      R"({"Tools":[{"ID":"a","Name":"A","Pkg":{"URL":"u"},"Launch":{"Entry":"a.exe"},"Visible":"false"}]})",
      R"({"Tools":[{"ID":"a","Name":"A","Pkg":{"URL":"u","Size":"12MB"},"Launch":{"Entry":"a.exe"}}]})",
      R"({"Tools":[{"ID":"a","Name":"A","Pkg":{"URL":"u"},"Launch":{"Entry":"a.exe","Args":"-x"}}]})",
      R"({"Tools":[],"Release":"1.2.0"})",
  };
  // Captured once: across all seven cases the file must stay byte for byte as it was.
  const std::string before = localFile();
  for (const auto& doc : cases) {
    SCOPED_TRACE(doc);
    serveCatalog(doc);
    auto synced = sync().syncRemoteNow();
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().message.rfind("工具内容格式异常：字段 ", 0), 0u) << synced.error().message;
    auto checked = sync_->checkAndApply(false);
    ASSERT_FALSE(checked.ok());
    // The check must give exactly the sync's message, so both paths share the same type
    // validation.
    EXPECT_EQ(checked.error().message, synced.error().message);
    EXPECT_EQ(localFile(), before);
    EXPECT_EQ(toolIds(), std::vector<std::string>{"a"});
  }
  EXPECT_TRUE(eventNames().empty());
  // A refused document hands over no release either, even though its Release field may be present.
  EXPECT_EQ(releaseCount(), 0u) << "nothing of a refused document is handed on";
}

TEST_F(CatalogSyncTest, OversizedDocumentIsAFormatErrorAndLeavesNoFile) {
  // The JSON itself is valid. The 4096 spaces of padding push the body past the 1024-byte limit
  // set below, so only the size limit can refuse it.
  serveCatalog(document({tool("a"), tool("b")}) + std::string(4096, ' '));
  app::SyncOptions small;
  small.maxDocumentBytes = 1024;
  auto r = sync(small).syncRemoteNow();
  ASSERT_FALSE(r.ok());
  // The message names the configured limit, 1024, not the body's actual size.
  EXPECT_EQ(r.error().message, "工具内容格式异常：文档超过 1024 字节 上限");
  // The limit stops the download part-way, and its temporary file must still be removed.
  EXPECT_FALSE(fs::exists(dir_ / "catalog.json.remote"));
  EXPECT_EQ(toolIds(), std::vector<std::string>{"a"});
}

// /old.json answers with a redirect to /catalog.json. The sync must follow it and apply both
// tools, asking the old path exactly once.
TEST_F(CatalogSyncTest, RedirectsAreFollowed) {
  serveCatalog(document({tool("a"), tool("b")}));
  Route moved;
  moved.redirectTo = "/catalog.json";
  server_.serve("/old.json", moved);
  setConfig([this](config::Config& c) { c.CatalogURL = server_.url("/old.json"); });
  ASSERT_TRUE(sync().syncRemoteNow().ok());
  EXPECT_EQ(cat_->toolCount(), 2u);
  EXPECT_EQ(server_.requestCount("/old.json"), 1u);
}

// A manual check (argument true) made within the absorption time after a previous manual check
// returns false with no request. The timer's check (false) still fetches. The default absorption
// time is longer than the gap between these calls.
TEST_F(CatalogSyncTest, ManualChecksWithinTheAbsorptionTimeMakeNoRequest) {
  serveCatalog(document({tool("a")}, Json{{"Version", 1}}));
  auto& s = sync();
  auto first = s.checkAndApply(true);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(server_.requestCount(), 1u);
  auto second = s.checkAndApply(true);
  ASSERT_TRUE(second.ok());
  // false means nothing was applied; the absorbed check still reports success, not an error.
  EXPECT_FALSE(*second);
  EXPECT_EQ(server_.requestCount(), 1u) << "absorbed without a request";
  // The timer's check is not absorbed.
  ASSERT_TRUE(s.checkAndApply(false).ok());
  EXPECT_EQ(server_.requestCount(), 2u);
}

// With manualAbsorb at 200 ms, a 300 ms sleep puts the second manual check past the window, so it
// fetches again and makes two requests in total.
TEST_F(CatalogSyncTest, ManualCheckAfterTheAbsorptionTimeFetchesAgain) {
  serveCatalog(document({tool("a")}, Json{{"Version", 1}}));
  app::SyncOptions quick;
  quick.manualAbsorb = 200ms;
  auto& s = sync(quick);
  ASSERT_TRUE(s.checkAndApply(true).ok());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(s.checkAndApply(true).ok());
  EXPECT_EQ(server_.requestCount(), 2u);
}

// The remote differs from the local catalog only in UpdatedAt and Release. The check applies
// nothing and emits no events or reasons, yet still hands the release over once. It also remembers
// the remote fingerprint, so those two fields do not count as a change.
TEST_F(CatalogSyncTest, ChangesOnlyInSaveTimeOrReleaseAreNotApplied) {
  // The release record has a Version, a URL and a 64-character SHA256 made of one repeated letter,
  // enough to pass as a well-formed record.
  const Json release = Json{{"Version", "9.0.0"}, {"URL", "https://dl.example/c.exe"}, {"SHA256", std::string(64, 'a')}};
  serveCatalog(document({tool("a")}, Json{{"Version", 1}, {"UpdatedAt", "2030-01-01T00:00:00Z"}, {"Release", release}}));
  const std::string before = localFile();
  auto r = sync().checkAndApply(false);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(*r);
  EXPECT_EQ(localFile(), before);
  EXPECT_TRUE(eventNames().empty());
  // No reason means no automatic update pass was asked for.
  EXPECT_TRUE(reasons().empty());
  ASSERT_EQ(releaseCount(), 1u) << "the release is still handed over";
  EXPECT_EQ(releases_[0]->Version, "9.0.0");
  EXPECT_FALSE(sync_->remoteFp().empty()) << "an equal remote is remembered";
}

// The remote differs only in Version 3. The first check applies it and emits tool:changed then
// catalog:updated. Because the local Version stays 1, the contents still differ afterwards, yet
// the next two checks return false: the remembered remote fingerprint, not the local content,
// prevents a second apply.
TEST_F(CatalogSyncTest, AVersionOnlyChangeIsAppliedOnceThenRemembered) {
  serveCatalog(document({tool("a")}, Json{{"Version", 3}}));
  auto& s = sync();
  auto first = s.checkAndApply(false);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_TRUE(*first);
  EXPECT_EQ(cat_->Version(), 1) << "the local Version is kept, so the content still differs";
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"tool:changed", "catalog:updated"}));
  // The payload reports success, the applied message and the tool count, 1.
  EXPECT_EQ(events()[1].second, (Json{{"ok", true}, {"message", "工具内容已更新"}, {"count", 1}}));
  // The applied check asks for exactly one automatic update pass, with this reason text.
  EXPECT_EQ(reasons(), std::vector<std::string>{"内容更新后"});
  EXPECT_NE(log().find("检测到内容更新，已应用，共 1 个工具"), std::string::npos);

  for (int i = 0; i < 2; ++i) {
    auto again = s.checkAndApply(false);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
  }
  EXPECT_EQ(eventNames().size(), 2u);
  // Three checks hand over three releases, including the two that applied nothing.
  EXPECT_EQ(releaseCount(), 3u) << "every check hands the release over";
}

// A document without a Version is applied. Its remembered fingerprint equals that of the same text
// parsed with 0, so a missing Version reads as zero.
TEST_F(CatalogSyncTest, AChangedRemoteIsAppliedAndTheDocumentWithoutVersionReadsAsZero) {
  serveCatalog(document({tool("a", "1.1.0"), tool("c")}));
  auto r = sync().checkAndApply(true);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(toolIds(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(cat_->Get("a")->Version, "1.1.0");
  auto fetched = catalog::parseCatalog(document({tool("a", "1.1.0"), tool("c")}), 0);
  EXPECT_EQ(sync_->remoteFp(), catalog::catalogFingerprint(*fetched));
}

// A duplicate "b" fails validation. Nothing changes, and remoteFp stays empty, so a refused
// document is not remembered and the next check examines it again.
TEST_F(CatalogSyncTest, ADuplicateIdIsRefusedWithTheValidationMessage) {
  serveCatalog(document({tool("a"), tool("b"), tool("b")}));
  const std::string before = localFile();
  auto r = sync().checkAndApply(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "工具内容校验不通过：工具 id 重复：b");
  EXPECT_EQ(localFile(), before);
  EXPECT_TRUE(eventNames().empty());
  EXPECT_TRUE(sync_->remoteFp().empty());
}

// The services' catalog() throws inside the check. safeCheckAndApply must catch it, report success
// with nothing applied, and log the exception text after the automatic-sync error prefix.
TEST_F(CatalogSyncTest, GuardedCheckTurnsAFaultIntoNothingApplied) {
  serveCatalog(document({tool("a"), tool("b")}));
  // A fault inside the check: the catalog source itself throws.
  struct ThrowingCatalog : FakeServices {
    std::shared_ptr<catalog::Catalog> catalog() const override { throw std::runtime_error("boom"); }
  } faultyServices;
  // Copies the fixture's settings so the faulty instance points at the served catalog.
  faultyServices.editSettings([&](config::Config& c) { c = cfg_; });
  // The fixture itself serves as the followers, so its recorded events and reasons still apply.
  CatalogSync faulty(faultyServices, *this);
  auto r = faulty.safeCheckAndApply();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_NE(log().find("自动同步异常：boom"), std::string::npos);
}

TEST_F(CatalogSyncTest, OverlappingFetchesUseTheirOwnTemporaryFiles) {
  // A slow document keeps the first fetch's file open while a second fetch runs.
  Route slow;
  slow.body = document({tool("a"), tool("b")});
  // 64-byte chunks sent 20 ms apart keep the first transfer, and its temporary file, open while
  // the second fetch starts.
  slow.chunkSize = 64;
  slow.chunkDelay = 20ms;
  server_.serve("/catalog.json", slow);
  auto& s = sync();
  // Both start as errors, so a thread that never assigns its result reads as a failure.
  Result<catalog::Snapshot> first = Error{""}, second = Error{""};
  std::thread t1([&] { first = s.fetchRemote(); });
  // Wait until the first fetch has begun writing its file.
  for (int i = 0; i < 500 && !fs::exists(dir_ / "catalog.json.remote"); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(dir_ / "catalog.json.remote"));
  std::thread t2([&] { second = s.fetchRemote(); });
  // The second fetch must choose the numbered name because the unnumbered one is still in use.
  for (int i = 0; i < 500 && !fs::exists(dir_ / "catalog.json.remote-1"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fs::exists(dir_ / "catalog.json.remote-1"));
  t1.join();
  t2.join();
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(first->toolCount(), 2u);
  EXPECT_EQ(second->toolCount(), 2u);
  // Both fetches succeed and both temporary files are removed, whichever finished first.
  EXPECT_FALSE(fs::exists(dir_ / "catalog.json.remote"));
  EXPECT_FALSE(fs::exists(dir_ / "catalog.json.remote-1"));
}

// Fetches that fail part-way, one after another or overlapping, leave none of their files behind.
TEST_F(CatalogSyncTest, FailedFetchesLeaveNoTemporaryFile) {
  // The body is cut after 100 bytes, sent as two 50-byte chunks 30 ms apart, so each fetch fails
  // part-way while the others may still be running.
  Route cut;
  cut.body = document({tool("a"), tool("b"), tool("c")});
  cut.cutAfter = 100;
  cut.chunkSize = 50;
  cut.chunkDelay = 30ms;
  server_.serve("/catalog.json", cut);
  auto& s = sync();
  std::vector<std::thread> fetches;
  std::atomic<int> failed{0};
  // Three fetches run at once. failed is atomic because all three threads add to it.
  for (int i = 0; i < 3; ++i) fetches.emplace_back([&] { failed += s.fetchRemote().ok() ? 0 : 1; });
  for (auto& t : fetches) t.join();
  EXPECT_EQ(failed.load(), 3);
  std::vector<std::string> left;
  // Any name containing ".remote" counts, which includes the numbered files of the overlapping
  // fetches.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    if (e.path().filename().string().find(".remote") != std::string::npos) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// Two checks that fetched the same new document at the same time apply it once: one replacement,
// one "catalog:updated", one automatic update pass.
TEST_F(CatalogSyncTest, OverlappingChecksApplyOneDocumentOnce) {
  // Version 2 differs from the local catalog, so each check on its own would apply the document.
  serveCatalog(document({tool("a"), tool("b")}, Json{{"Version", 2}}));
  // Both checks hold at the release hand-over, which comes after the fetch and before the compare.
  std::mutex gateMu;
  std::condition_variable gate;
  int arrived = 0;
  // Each check blocks here until both have arrived, or for at most 5 s. notify_all wakes the other
  // waiter, and the predicate with its timeout keeps a lone check from hanging the test.
  onRelease_ = [&] {
    std::unique_lock lock(gateMu);
    ++arrived;
    gate.notify_all();
    gate.wait_for(lock, 5s, [&] { return arrived >= 2; });
  };
  // Built on this thread before the two threads start, so they share one instance and do not race
  // to create it.
  sync();
  Result<bool> first = false, second = false;
  std::thread t1([&] { first = sync_->checkAndApply(false); });
  std::thread t2([&] { second = sync_->checkAndApply(false); });
  t1.join();
  t2.join();
  ASSERT_TRUE(first.ok() && second.ok());
  // One result true and the other false: exactly one check applied the document.
  EXPECT_NE(*first, *second) << "exactly one of them applied the document";
  EXPECT_EQ(toolIds(), (std::vector<std::string>{"a", "b"}));
  auto names = eventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "catalog:updated"), 1);
  // Exactly one automatic update pass was asked for, matching the single catalog:updated.
  EXPECT_EQ(reasons().size(), 1u);
}

// The start-up sync runs after startupDelay and reports through catalog:synced and a reason. On
// success it reports ok, an empty message and the tool count, 3. With a 500 it reports failure,
// the network message and a count of 0, logs the failure, and gives the reason with a failure
// note.
TEST_F(CatalogSyncTest, StartupSyncReportsSuccessAndFailure) {
  app::SyncOptions quick;
  quick.startupDelay = 50ms;
  serveCatalog(document({tool("a"), tool("b"), tool("c")}));
  sync(quick).syncOnStartup();
  ASSERT_TRUE(waitForEvent("catalog:synced"));
  ASSERT_TRUE(waitForReason());
  auto ev = events();
  EXPECT_EQ(ev.back().second, (Json{{"ok", true}, {"message", ""}, {"count", 3}}));
  EXPECT_EQ(reasons(), std::vector<std::string>{"启动检查"});

  // Destroys the first instance before the lists are cleared. The clearing happens under mu_
  // because events are recorded from other threads.
  sync_.reset();
  {
    std::lock_guard lock(mu_);
    events_.clear();
    reasons_.clear();
  }
  server_.serve("/catalog.json", Route{.status = 500});
  sync(quick).syncOnStartup();
  ASSERT_TRUE(waitForEvent("catalog:synced"));
  ASSERT_TRUE(waitForReason());
  ev = events();
  EXPECT_EQ(ev.back().second,
            (Json{{"ok", false}, {"message", "内容更新失败，请检查网络后重试"}, {"count", 0}}));
  EXPECT_EQ(reasons(), std::vector<std::string>{"启动检查（内容同步失败）"});
  EXPECT_NE(log().find("启动同步内容失败：内容更新失败，请检查网络后重试"), std::string::npos);
}

// The loop refuses to start without an address or with DisableAutoSync set, and each refusal logs
// a line. restartAutoSyncIfNeeded logs the closed state while the switch is on, and starts the
// loop once it is off.
TEST_F(CatalogSyncTest, LoopStartsOnlyWithAnAddressAndNotDisabled) {
  setConfig([](config::Config& c) { c.CatalogURL = ""; });
  sync().startAutoSync();
  EXPECT_FALSE(sync_->autoSyncRunning());
  setConfig([this](config::Config& c) {
    c.CatalogURL = server_.url("/catalog.json");
    c.DisableAutoSync = true;
  });
  sync_->startAutoSync();
  EXPECT_FALSE(sync_->autoSyncRunning());
  const std::string text = log();
  // Exactly two lines so far, one for each refused start.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(log().find("内容自动同步未开启"), std::string::npos);

  // Restarting with the switch on logs the close; with it off the loop starts again.
  sync_->restartAutoSyncIfNeeded();
  EXPECT_FALSE(sync_->autoSyncRunning());
  EXPECT_NE(log().find("内容自动同步已关闭"), std::string::npos);
  setConfig([](config::Config& c) { c.DisableAutoSync = false; });
  sync_->restartAutoSyncIfNeeded();
  EXPECT_TRUE(sync_->autoSyncRunning());
  sync_->stopAutoSync();
  EXPECT_FALSE(sync_->autoSyncRunning());
}

// The loop runs on a clock where one second lasts 20 ms, so an interval of 30 s is 600 ms: the
// first tick cannot come before that, whatever the load of the machine.
TEST_F(CatalogSyncTest, LoopTakesShortIntervalsAsThirtySeconds) {
  // The setting of 5 becomes 30 seconds under the interval rule. With a 20 ms second, each tick is
  // 600 ms apart, so two requests need at least 1200 ms.
  serveCatalog(document({tool("a")}, Json{{"Version", 1}}));
  app::SyncOptions fast;
  fast.second = 20ms;
  setConfig([](config::Config& c) { c.AutoSyncSec = 5; });
  const auto started = std::chrono::steady_clock::now();
  sync(fast).startAutoSync();
  // The log names the 30-second interval actually used, not the 5 that was configured.
  EXPECT_NE(log().find("内容自动同步已开启，每 30 秒回源检查一次"), std::string::npos);
  // Waits for up to 2000 × 5 ms = 10 s for the second tick.
  for (int i = 0; i < 2000 && server_.requestCount() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(server_.requestCount(), 2u) << "the loop keeps ticking";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1200ms) << "two ticks of 30 s each";
  sync_->stopAutoSync();
}

// With a 5 ms second and a 10 s interval, ticks come every 50 ms and each fails on the 500. After
// stopAutoSync, a 150 ms grace lets a running check end. The request count must then stay still
// for 300 ms, which is six intervals.
TEST_F(CatalogSyncTest, LoopLogsAFailedCheckAndStopsOnRequest) {
  server_.serve("/catalog.json", Route{.status = 500});
  app::SyncOptions fast;
  fast.second = 5ms;
  setConfig([](config::Config& c) { c.AutoSyncSec = 10; });
  sync(fast).startAutoSync();
  EXPECT_NE(log().find("每 10 秒回源检查一次"), std::string::npos);
  // Polls for up to 10 s until a failed automatic check has been logged.
  for (int i = 0; i < 2000 && log().find("自动同步检查失败：内容更新失败，请检查网络后重试") == std::string::npos; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_NE(log().find("自动同步检查失败：内容更新失败，请检查网络后重试"), std::string::npos);
  sync_->stopAutoSync();
  std::this_thread::sleep_for(150ms);  // a check already running may still finish
  const size_t after = server_.requestCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.requestCount(), after) << "no tick after the stop";
}

// The server sends 10 bytes of the body and then holds the connection. stop() must make the
// blocked fetchRemote return with the network message, well within 10 s.
TEST_F(CatalogSyncTest, StopAbandonsATransferInProgress) {
  Route stall;
  stall.body = document({tool("a")});
  stall.stallAfter = 10;
  server_.serve("/catalog.json", stall);
  auto& s = sync();
  Result<catalog::Snapshot> got = Error{""};
  std::thread t([&] { got = s.fetchRemote(); });
  // Waits until the server reports a body in progress, so stop lands on a running transfer and not
  // before it.
  for (int i = 0; i < 500 && server_.activeBodies() == 0; ++i) std::this_thread::sleep_for(5ms);
  const auto begun = std::chrono::steady_clock::now();
  s.stop();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "内容更新失败，请检查网络后重试");
}

}  // namespace
}  // namespace tamsel::test
