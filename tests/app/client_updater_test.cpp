// The client's own update against a loopback package server, real files beside a stand-in
// executable and a FakeShell that records every event.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/client_updater.h"
#include "app/catalog_sync.h"
#include "core/common/log.h"
#include "core/downloader/sha256.h"
#include "core/selfupdate/package.h"
#include "core/selfupdate/restart.h"
#include "core/selfupdate/swap.h"
#include "exe_fixtures.h"
#include "sign_fixture.h"
#include "support/archive_builder.h"
#include "support/fake_services.h"
#include "support/fake_shell.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tamsel::app {
namespace {

using selfupdate::updatePlan;
using test::FakeShell;
using test::HttpServer;
using test::RecordedEvent;
using test::Route;
using test::TempDir;

// The hex SHA-256 of the bytes from the downloader's hasher, used to fill a plan's SHA256 so that
// a correct download passes the check.
std::string sha256Of(std::string_view data) {
  downloader::Sha256 h;
  h.update(data.data(), data.size());
  return h.finalHex();
}

// Builds an ELF image of the given size that carries a version note. The version guard reads that
// note, as the refusal test shows.
std::string clientWithVersion(const std::string& version, size_t size = 4096) {
  return test::makeElf({.size = size, .versionNote = version});
}

// The fixture stands in for the rest of the client: the services (its settings, its event list)
// and the client update's host (the settings save, the catalog's release, the restart and quit).
class Updater : public ::testing::Test, public test::FakeServices, public ClientUpdateHost {
 protected:
  void SetUp() override {
    exe_ = dir_.write("bin/client", "old client");
    exePath_ = exe_.string();
    setLogger(Logger::open(dir_ / "app.log"));
    makeUpdater();
  }
  // Stops the updater before clearing the logger, so any background run has ended before logging
  // goes away.
  void TearDown() override {
    if (updater_) updater_->stop();
    setLogger(nullptr);
  }

  // Replaces updater_ with a fresh instance. Unless the options supply a clock, it reads now_
  // under mu_, so backoff tests move time with advance() instead of sleeping.
  void makeUpdater(ClientUpdateOptions options = {}) {
    if (!options.now) {
      options.now = [this] {
        std::lock_guard lock(mu_);
        return now_;
      };
    }
    // The fixture is passed twice: once as the services and once as the host.
    updater_ = std::make_unique<ClientUpdater>(*this, *this, options);
  }

  // Returns a copy taken under mu_, because runs read the settings from their own threads.
  config::Config settings() const override {
    std::lock_guard lock(mu_);
    return cfg_;
  }
  void emit(std::string_view event, const Json& payload) override { shell_.emit(event, payload); }

  // Stores the value before returning saveResult_, so even a failing save changes cfg_. The
  // skip-and-clear test relies on this.
  Status setSkipVersion(const std::string& v) override {
    std::lock_guard lock(mu_);
    cfg_.AppSkipVersion = v;
    return saveResult_;
  }
  // Returns whatever the test set: an error, an empty optional for "no release", or a plan.
  PlanResult fetchRelease() override { return release_; }
  std::string exePath() const override { return exePath_; }
  Status restart(const std::string& path) override {
    restarted_.push_back(path);
    return restartResult_;
  }
  void quit() override { ++quits_; }
  std::string publicKey() const override { return publicKey_; }

  // Serves the body at path and builds a plan whose URL, digest and size all match it, so an
  // untouched plan downloads and checks out. Archive follows the URL: a ".zip" path makes it true.
  updatePlan plan(const std::string& version, const std::string& body, const std::string& path = "/client") {
    server_.serveBytes(path, body);
    updatePlan p;
    p.Version = version;
    p.URL = server_.url(path);
    p.SHA256 = sha256Of(body);
    p.Size = static_cast<int64_t>(body.size());
    p.Notes = "notes";
    p.Archive = selfupdate::isArchiveURL(p.URL);
    return p;
  }

  std::vector<Json> updates() const {
    std::vector<Json> out;
    for (const auto& e : shell_.eventsNamed("app:update")) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& j : updates()) out.push_back(j["state"].get<std::string>());
    return out;
  }
  void advance(std::chrono::seconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  // Waits until some app:update event carries this exact message.
  bool waitMessage(const std::string& message) {
    return shell_.waitFor([&](const std::vector<RecordedEvent>& events) {
      for (const auto& e : events) {
        if (e.name == "app:update" && e.payload["message"] == message) return true;
      }
      return false;
    });
  }
  size_t countState(const std::string& state) const {
    size_t n = 0;
    for (const auto& j : updates()) n += j["state"] == state;
    return n;
  }
  // Waits until some app:update event reaches this state, whether or not later events follow it.
  bool waitState(const std::string& state) {
    return shell_.waitFor([&](const std::vector<RecordedEvent>& events) {
      for (const auto& e : events) {
        if (e.name == "app:update" && e.payload["state"] == state) return true;
      }
      return false;
    });
  }
  // The states and messages sent so far, for failure reports.
  std::string sent() const {
    std::string out;
    for (const auto& j : updates()) out += j["state"].get<std::string>() + ": " + j["message"].get<std::string>() + "\n";
    return out;
  }
  std::string readFile(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string log() const { return dir_.read("app.log"); }
  // new.exe in the staging folder beside the executable, where a downloaded executable is kept for
  // reuse.
  fs::path staged() const { return selfupdate::stagingDir(exe_.parent_path()) / "new.exe"; }

  TempDir dir_;
  fs::path exe_;
  HttpServer server_;
  FakeShell shell_;
  mutable std::mutex mu_;
  config::Config cfg_ = [] {
    config::Config c;
    c.DataDir = "/data";
    return c;
  }();
  Status saveResult_;
  PlanResult release_ = std::optional<updatePlan>{};
  std::string exePath_;
  std::vector<std::string> restarted_;
  Status restartResult_;
  std::atomic<int> quits_{0};
  std::string publicKey_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(24);
  std::unique_ptr<ClientUpdater> updater_;
};

// Below 1024 bytes the size is printed as whole bytes. From there it is divided by 1024 per unit
// up to TB, with one decimal: 1536 gives "1.5 KB". TB is the last unit, so 2048 TB stays in TB.
TEST(HumanSize, UnitsAndRounding) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048576, "1.0 MB"},       {int64_t{3} << 30, "3.0 GB"},
      {int64_t{1} << 40, "1.0 TB"}, {int64_t{2048} << 40, "2048.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(humanSize(bytes), text) << bytes;
}

TEST_F(Updater, StateBeforeAnyEventIsIdleWithCurrentVersion) {
  Json j = updater_->AppUpdaterState().toJson();
  EXPECT_EQ(j["state"], "idle");
  EXPECT_EQ(j["current"], "1.1.3");
  EXPECT_EQ(j["message"], "");
}

// Only a change in the compared fields sends an event. The Notes and URL change is dropped,
// Percent 5 is sent, and the repeat is dropped, which makes two events. The stored state still
// takes the newest URL.
TEST_F(Updater, UnchangedStateIsSentOnce) {
  ClientUpdateEvent e{.State = "idle", .Message = "m", .Current = "1.1.3"};
  updater_->emitAppUpdate(e);
  e.Notes = "other notes";  // not part of the comparison
  e.URL = "http://x/";
  updater_->emitAppUpdate(e);
  e.Percent = 5;
  updater_->emitAppUpdate(e);
  updater_->emitAppUpdate(e);
  EXPECT_EQ(updates().size(), 2u);
  EXPECT_EQ(updater_->AppUpdaterState().URL, "http://x/");  // stored all the same
}

TEST_F(Updater, PlanThatIsNotNewerGivesIdleOnce) {
  // A leading "v" is ignored, so "v1.1.3" equals the running version. Only the first of the three
  // not-newer plans sends idle.
  for (const std::string v : {"1.1.3", "v1.1.3", "1.0.9"}) {
    updater_->handlePlan(plan(v, "x"));
  }
  ASSERT_EQ(updates().size(), 1u);
  Json j = updates()[0];
  EXPECT_EQ(j["state"], "idle");
  EXPECT_EQ(j["message"], "已是最新版本 v1.1.3");
  EXPECT_EQ(j["latest"], "1.1.3");
  EXPECT_EQ(j["force"], false);
  EXPECT_EQ(server_.requestCount(), 0u);
}

// The channel is trimmed and lowercased, as the log shows, and a non-stable one is skipped. A
// blank URL and no plan at all are dropped too. Each case is only logged, with no event and no
// request.
TEST_F(Updater, PlansDroppedWithoutEvent) {
  updatePlan beta = plan("2.0.0", "x");
  beta.Channel = " Beta ";
  updatePlan noUrl = plan("2.0.0", "x");
  noUrl.URL = "  ";
  updater_->handlePlan(beta);
  updater_->handlePlan(noUrl);
  updater_->handlePlan(std::nullopt);
  updater_->waitIdle();
  EXPECT_TRUE(updates().empty());
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_NE(log().find("客户端更新：v2.0.0 属于 beta 通道，当前客户端是 stable，跳过"), std::string::npos);
  EXPECT_NE(log().find("客户端更新：发布信息不完整（缺版本号或下载地址），已忽略"), std::string::npos);
}

// A full run with 600 KB sent in 64 KB chunks: available (forced, with notes), download start,
// rising percents, replacing, ready. The old file is kept as client.old, and one tool:changed is
// sent.
TEST_F(Updater, ExecutablePlanIsDownloadedCheckedAndSwapped) {
  const std::string body = clientWithVersion("1.1.4", 600 * 1024);
  updatePlan p = plan("1.1.4", body);
  server_.serve("/client", Route{.body = body, .chunkSize = 64 * 1024});
  updater_->handlePlan(p);
  ASSERT_TRUE(waitState("ready")) << sent();
  updater_->waitIdle();

  EXPECT_EQ(readFile(exe_), body);
  EXPECT_EQ(readFile(selfupdate::oldExePath(exe_)), "old client");
  const auto all = updates();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all.front()["state"], "available");
  EXPECT_EQ(all.front()["message"], "发现新版本 v1.1.4");
  EXPECT_EQ(all.front()["force"], true);
  EXPECT_EQ(all.front()["notes"], "notes");
  EXPECT_EQ(all[1]["message"], "正在下载新版本…");
  // Progress events only when the percent changes, rising to 100.
  int64_t last = -1;
  // Skips the first two events and the last two (replacing and ready), leaving only the progress
  // events.
  for (size_t i = 2; i + 2 < all.size(); ++i) {
    ASSERT_EQ(all[i]["state"], "downloading");
    EXPECT_GT(all[i]["percent"].get<int64_t>(), last);
    last = all[i]["percent"].get<int64_t>();
  }
  EXPECT_EQ(last, 100);
  // 600 × 1024 bytes gives "600.0 KB" in the final progress message.
  EXPECT_EQ(all[all.size() - 3]["message"], "正在下载新版本… 100%（600.0 KB）");
  EXPECT_EQ(all[all.size() - 2]["message"], "正在替换程序文件…");
  EXPECT_EQ(all.back()["message"], "新版本 v1.1.4 已就绪，重启后生效");
  EXPECT_EQ(all.back()["percent"], 100);
  EXPECT_EQ(shell_.eventsNamed("tool:changed").size(), 1u);
  EXPECT_NE(log().find("客户端更新：v1.1.3 → v1.1.4 已替换完成，重启后生效（原文件保留为 client.old）"),
            std::string::npos);

  // The same version again: already staged, nothing is sent or fetched.
  const size_t events = shell_.events().size();
  updater_->handlePlan(p);
  updater_->waitIdle();
  EXPECT_EQ(shell_.events().size(), events);
  EXPECT_EQ(server_.requestCount("/client"), 1u);
}

// Three checks at once, plus one more during the run, start a single run: one request, and the
// updater is idle afterwards.
TEST_F(Updater, ChecksDuringARunStartOneRun) {
  const std::string body = clientWithVersion("1.2.0", 256 * 1024);
  updatePlan p = plan("1.2.0", body);
  // 32 KB chunks sent 60 ms apart keep the run going while the other checks arrive.
  server_.serve("/client", Route{.body = body, .chunkSize = 32 * 1024, .chunkDelay = 60ms});
  std::vector<std::thread> checks;
  for (int i = 0; i < 3; ++i) checks.emplace_back([&] { updater_->handlePlan(p); });
  for (auto& t : checks) t.join();
  updater_->handlePlan(p);
  ASSERT_TRUE(waitState("ready")) << sent();
  updater_->waitIdle();
  EXPECT_EQ(server_.requestCount("/client"), 1u);
  EXPECT_FALSE(updater_->busy());
}

// A staged new.exe that matches the plan's digest is installed without a download, so the states
// skip downloading.
TEST_F(Updater, MatchingStagedPackageIsInstalledWithoutDownload) {
  const std::string body = clientWithVersion("1.1.4");
  dir_.write("bin/.update/new.exe", body);
  updatePlan p = plan("1.1.4", body);
  updater_->handlePlan(p);
  ASSERT_TRUE(waitState("ready")) << sent();
  updater_->waitIdle();
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(readFile(exe_), body);
  EXPECT_EQ(states(), (std::vector<std::string>{"available", "installing", "ready"}));
  EXPECT_NE(log().find("客户端更新：复用上次已下载的安装包"), std::string::npos);
}

// A stale new.exe is not used for an archive plan. The archive is downloaded, extracted with
// percent -1 (no progress figure), and package.zip is removed afterwards.
TEST_F(Updater, ArchivePlanDownloadsAgainAndRemovesTheArchive) {
  const std::string exeBody = clientWithVersion("1.1.4");
  dir_.write("bin/.update/new.exe", "stale");
  const fs::path zip = dir_ / "pkg.zip";
  test::writeZip(zip, {test::fileEntry("client", exeBody)});
  updatePlan p = plan("1.1.4", readFile(zip), "/client.zip");
  ASSERT_TRUE(p.Archive);
  updater_->handlePlan(p);
  ASSERT_TRUE(waitState("ready")) << sent();
  updater_->waitIdle();
  EXPECT_EQ(server_.requestCount("/client.zip"), 1u);
  EXPECT_EQ(readFile(exe_), exeBody);
  EXPECT_FALSE(fs::exists(selfupdate::stagingDir(exe_.parent_path()) / "package.zip"));
  EXPECT_NE(log().find("客户端更新：上次下载的包不可用（"), std::string::npos);
  bool extracting = false;
  for (const auto& j : updates()) extracting |= j["message"] == "正在解压并校验新版本…" && j["percent"] == -1;
  EXPECT_TRUE(extracting);
}

TEST_F(Updater, VersionGuardRefusesPackageNotNewerThanRunningClient) {
  const std::string body = clientWithVersion("1.1.3.0");
  updater_->handlePlan(plan("1.1.4", body));
  ASSERT_TRUE(waitState("error")) << sent();
  updater_->waitIdle();
  const std::string message = "更新包版本 v1.1.3.0 不比当前 v1.1.3 新，已拒绝安装（后台版本号或安装包可能填错了）";
  EXPECT_EQ(updates().back()["message"], message);
  EXPECT_EQ(updates().back()["latest"], "1.1.4");
  EXPECT_EQ(readFile(exe_), "old client");
  EXPECT_TRUE(fs::exists(staged()));
  EXPECT_NE(log().find("客户端更新：" + message), std::string::npos);
  EXPECT_FALSE(updater_->busy());
}

// Each case starts from a cleared shell and a restored executable path. Every failure must end in
// a non-empty error, leave the old client in place, and release the busy flag.
TEST_F(Updater, RunFailures) {
  struct Case {
    std::string name;
    std::function<updatePlan()> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no executable path", [&] { exePath_.clear(); return plan("1.5.0", "x"); }, "无法定位程序自身路径，更新中止"},
      {"digest mismatch",
       [&] {
         updatePlan p = plan("1.5.1", clientWithVersion("1.5.1"));
         // A digest of 64 zeros cannot match the served bytes.
         p.SHA256 = std::string(64, '0');
         return p;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.clear();
    exePath_ = exe_.string();
    updater_->handlePlan(c.setup());
    ASSERT_TRUE(waitState("error")) << sent();
    updater_->waitIdle();
    if (!c.message.empty()) {
      EXPECT_EQ(updates().back()["message"], c.message);
    }
    EXPECT_NE(updates().back()["message"], "");
    EXPECT_EQ(readFile(exe_), "old client");
    EXPECT_FALSE(updater_->busy());
  }
}

TEST_F(Updater, FolderThatCannotTakeTheStagingFolderIsSaidWithoutBlockingThePage) {
  // The executable's folder sits under a plain file, so nothing can be created beside it (as with a
  // folder the client may not write); nothing is downloaded and the report is not a forced one.
  dir_.write("blocked", "a file, not a folder");
  exePath_ = (dir_ / "blocked" / "client").string();
  updater_->handlePlan(plan("1.5.0", clientWithVersion("1.5.0")));
  ASSERT_TRUE(waitState("error")) << sent();
  updater_->waitIdle();
  const Json last = updates().back();
  // The message begins with the staging folder's full path; its tail (the system error) is not
  // fixed, so only the prefix is checked.
  const std::string prefix = "无法创建更新目录 " + (dir_ / "blocked" / ".update").string() + "（程序所在目录可能没有写权限）：";
  EXPECT_EQ(last["message"].get<std::string>().rfind(prefix, 0), 0u) << last["message"];
  EXPECT_EQ(last["force"], false);
  EXPECT_EQ(last["latest"], "1.5.0");
  EXPECT_EQ(server_.requestCount("/client"), 0u);
  EXPECT_NE(log().find("客户端更新：下载失败 无法创建更新目录"), std::string::npos);
  EXPECT_FALSE(updater_->busy());
}

TEST_F(Updater, CheckAppUpdateResults) {
  // The real catalog fetch with no catalog address configured.
  struct NoFollowers : SyncFollowers {
    void autoUpdatePass(std::string_view) override {}
    void releaseFetched(const catalog::ReleasePtr&) override {}
    void startupReleaseFetched(const Result<catalog::ReleasePtr>&) override {}
  } followers;
  test::FakeServices services;
  // With no catalog address, fetchRemote fails before any request, with the generic message. That
  // error becomes the host's release answer.
  services.editSettings([](config::Config& c) { c.CatalogURL.clear(); });
  CatalogSync sync(services, followers);
  auto fetched = sync.fetchRemote();
  ASSERT_FALSE(fetched);
  release_ = fetched.error();
  ClientUpdateEvent e = updater_->CheckAppUpdate();
  EXPECT_EQ(e.State, "error");
  EXPECT_EQ(e.Message, "内容暂时无法更新，请稍后重试");
  EXPECT_EQ(e.Current, "1.1.3");
  EXPECT_EQ(updates().back()["message"], "内容暂时无法更新，请稍后重试");

  release_ = std::optional<updatePlan>{};
  e = updater_->CheckAppUpdate();
  EXPECT_EQ(e.State, "idle");
  EXPECT_EQ(e.Message, "未检测到客户端更新信息（后台未发布或发布未生效）");
  EXPECT_EQ(updates().back()["message"], e.Message);
}

// A plan that an automatic check would drop (beta channel) is returned by the user's check as idle
// with the "new version" message filled in. It is never sent, and the stored state's message stays
// empty.
TEST_F(Updater, CheckAppUpdateFillsInTheMessageOfADroppedPlan) {
  updatePlan beta = plan("2.0.0", "x");
  beta.Channel = "beta";
  release_ = std::optional<updatePlan>{beta};
  ClientUpdateEvent e = updater_->CheckAppUpdate();
  EXPECT_EQ(e.State, "idle");
  EXPECT_EQ(e.Message, "发现新版本 v2.0.0");
  EXPECT_TRUE(updates().empty());  // only returned, never sent
  EXPECT_EQ(updater_->AppUpdaterState().Message, "");
}

// The skip is trimmed, saved and announced. Both automatic paths then ignore 1.1.4: no request and
// no further event. The user's own check still starts a run for it.
TEST_F(Updater, SkippedVersionIsNotFetchedAutomaticallyButTheUserCheckFetchesIt) {
  ASSERT_TRUE(updater_->SkipAppVersion("  1.1.4 "));
  EXPECT_EQ(cfg_.AppSkipVersion, "1.1.4");
  Json skipped = updates().back();
  EXPECT_EQ(skipped["state"], "skipped");
  EXPECT_EQ(skipped["message"], "已跳过 v1.1.4，下次发布新版本时会再提醒");
  EXPECT_EQ(skipped["latest"], "1.1.4");

  const std::string body = clientWithVersion("1.1.4");
  updatePlan p = plan("1.1.4", body);
  updater_->handlePlan(p);
  updater_->handleCatalogRelease(p);
  updater_->waitIdle();
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(updates().size(), 1u);

  release_ = std::optional<updatePlan>{p};
  ClientUpdateEvent e = updater_->CheckAppUpdate();
  EXPECT_EQ(e.Latest, "1.1.4");  // "available" or already a later step of the run it started
  EXPECT_EQ(updates()[1]["state"], "available");
  ASSERT_TRUE(waitState("ready")) << sent();
}

TEST_F(Updater, NewerReleaseThanTheSkippedOneIsFetched) {
  cfg_.AppSkipVersion = "1.1.4";
  updater_->handlePlan(plan("1.1.5", clientWithVersion("1.1.5")));
  ASSERT_TRUE(waitState("ready")) << sent();
}

// A blank skip succeeds, changes nothing and sends nothing. A failing save returns its error with
// no event, though cfg_ already holds the value. Clearing fails while the save fails and succeeds
// once it works.
TEST_F(Updater, SkipAndClearSettings) {
  EXPECT_TRUE(updater_->SkipAppVersion("   "));
  EXPECT_EQ(cfg_.AppSkipVersion, "");
  EXPECT_TRUE(updates().empty());

  saveResult_ = Error{"磁盘已满"};
  Status st = updater_->SkipAppVersion("1.2");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "磁盘已满");
  EXPECT_EQ(cfg_.AppSkipVersion, "1.2");
  EXPECT_TRUE(updates().empty());
  EXPECT_FALSE(updater_->ClearSkipAppVersion());
  saveResult_ = {};
  EXPECT_TRUE(updater_->ClearSkipAppVersion());
  EXPECT_EQ(cfg_.AppSkipVersion, "");
}

// With automatic updates switched off, neither the catalog's release nor the start-up check sends
// anything or downloads.
TEST_F(Updater, AutomaticUpdateSwitchedOff) {
  cfg_.DisableAppUpdate = true;
  const updatePlan p = plan("1.1.4", clientWithVersion("1.1.4"));
  release_ = std::optional<updatePlan>{p};
  updater_->handleCatalogRelease(p);
  updater_->startupUpdateCheck();
  updater_->waitIdle();
  EXPECT_TRUE(updates().empty());
  EXPECT_EQ(server_.requestCount(), 0u);
  // The user's own check still works.
  EXPECT_EQ(updater_->CheckAppUpdate().Latest, "1.1.4");
  ASSERT_TRUE(waitState("ready")) << sent();
}

// Each start-up outcome writes its own log line. Only the plan that was found sends an event, an
// idle one, because 1.0.0 is not newer.
TEST_F(Updater, StartupCheckLogs) {
  release_ = Error{"内容更新失败，请检查网络后重试"};
  updater_->startupUpdateCheck();
  EXPECT_NE(log().find("客户端更新：启动检查失败 内容更新失败，请检查网络后重试"), std::string::npos);
  release_ = std::optional<updatePlan>{};
  updater_->startupUpdateCheck();
  EXPECT_NE(log().find("客户端更新：未取到更新信息（清单没有 Release）"), std::string::npos);
  release_ = std::optional<updatePlan>{plan("1.0.0", "x")};
  updater_->startupUpdateCheck();
  EXPECT_NE(log().find("客户端更新：启动检查完成，线上 v1.0.0（当前 v1.1.3，来源：网站清单）"), std::string::npos);
  EXPECT_EQ(states(), std::vector<std::string>{"idle"});
}

// Without a path, RestartApp fails before any restart. A failed restart is reported with a prefix
// and no quit. A successful one records the path and quits once, after the 50 ms restart delay,
// which waitIdle waits out.
TEST_F(Updater, RestartApp) {
  makeUpdater({.restartDelay = 50ms});
  exePath_.clear();
  Status st = updater_->RestartApp();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "无法定位程序路径");
  EXPECT_TRUE(restarted_.empty());

  exePath_ = exe_.string();
  restartResult_ = Error{"Permission denied"};
  st = updater_->RestartApp();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "重启失败：Permission denied");
  updater_->waitIdle();
  EXPECT_EQ(quits_, 0);

  restartResult_ = {};
  ASSERT_TRUE(updater_->RestartApp());
  EXPECT_EQ(restarted_.back(), exe_.string());
  updater_->waitIdle();
  EXPECT_EQ(quits_, 1);
  EXPECT_NE(log().find("客户端更新：重新启动 " + exe_.string()), std::string::npos);
}

// While a run holds the busy flag, the clean-up removes nothing. Afterwards the scheduled
// clean-up, after its 10 ms delay, removes client.old and download.part but keeps new.exe for
// reuse.
TEST_F(Updater, CleanupRemovesLeftoversOnlyWhenNoRunIsBusy) {
  makeUpdater({.cleanupDelay = 10ms});
  dir_.write("bin/client.old", "previous");
  dir_.write("bin/.update/download.part", "half");
  dir_.write("bin/.update/new.exe", "kept for reuse");

  // A run holding the busy flag: the clean-up leaves everything alone.
  const std::string body = clientWithVersion("1.3.0", 128 * 1024);
  updatePlan p = plan("1.3.0", body);
  server_.serve("/client", Route{.body = body, .chunkSize = 16 * 1024, .chunkDelay = 100ms});
  updater_->handlePlan(p);
  ASSERT_TRUE(waitState("downloading")) << sent();
  ASSERT_TRUE(updater_->busy());
  updater_->cleanupUpdateLeftovers({}, exe_.string());
  EXPECT_TRUE(fs::exists(dir_ / "bin/client.old"));
  updater_->waitIdle();

  dir_.write("bin/client.old", "previous");
  dir_.write("bin/.update/download.part", "half");
  dir_.write("bin/.update/new.exe", "kept for reuse");
  updater_->scheduleCleanup(exe_.string());
  updater_->waitIdle();
  EXPECT_FALSE(fs::exists(dir_ / "bin/client.old"));
  EXPECT_FALSE(fs::exists(dir_ / "bin/.update/download.part"));
  EXPECT_TRUE(fs::exists(staged()));
  EXPECT_NE(log().find("客户端更新：已清理上一版本文件 client.old"), std::string::npos);
  EXPECT_NE(log().find("客户端更新：已清理未完成的下载文件 download.part"), std::string::npos);
}

// With a public key set, an unsigned package or a signature over other bytes is refused, and so is
// an unsigned archive. An archive signed over its own bytes installs. A refused package leaves no
// staged file behind.
TEST_F(Updater, BuiltInKeyDemandsASignedPackage) {
  test::SigningKey maker;
  publicKey_ = maker.publicKey();
  const std::string body = clientWithVersion("1.1.4");
  const fs::path zip = dir_ / "pkg.zip";
  test::writeZip(zip, {test::fileEntry("client", body)});
  const std::string zipBody = readFile(zip);

  struct Case {
    const char* name;
    std::string path;
    std::string content;
    std::string signature;
    std::string error;  // "" when installed
  } cases[] = {
      {"unsigned executable", "/a", body, "", "安装包没有签名，已拒绝安装"},
      {"signature of other bytes", "/b", body, maker.sign(body + "x"), "安装包签名无效，已拒绝安装"},
      {"unsigned archive", "/c.zip", zipBody, "", "安装包没有签名，已拒绝安装"},
      {"signed archive", "/d.zip", zipBody, maker.sign(zipBody), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.clear();
    makeUpdater();  // a fresh state: the previous case may have left "ready"
    dir_.write("bin/client", "old client");
    updatePlan p = plan("1.1.4", c.content, c.path);
    p.Signature = c.signature;
    updater_->handlePlan(p);
    if (c.error.empty()) {
      ASSERT_TRUE(waitState("ready")) << sent();
      EXPECT_EQ(readFile(exe_), body);
    } else {
      ASSERT_TRUE(waitState("error")) << sent();
      EXPECT_EQ(updates().back()["message"], c.error);
      EXPECT_EQ(readFile(exe_), "old client");
      EXPECT_FALSE(fs::exists(staged()));  // nothing a later run could reuse
    }
    updater_->waitIdle();
  }
}

// A staged package is reused only when the plan's signature checks against it. Without one, the
// package is downloaded again (one request) and then refused.
TEST_F(Updater, StagedPackageIsReusedOnlyWithAValidSignature) {
  test::SigningKey maker;
  publicKey_ = maker.publicKey();
  const std::string body = clientWithVersion("1.1.4");
  dir_.write("bin/.update/new.exe", body);
  updatePlan p = plan("1.1.4", body);
  p.Signature = maker.sign(body);
  updater_->handlePlan(p);
  ASSERT_TRUE(waitState("ready")) << sent();
  updater_->waitIdle();
  EXPECT_EQ(server_.requestCount(), 0u);

  // The same staged bytes without a signature in the plan: downloaded again, then refused.
  dir_.write("bin/client", "old client");
  dir_.write("bin/.update/new.exe", body);
  shell_.clear();
  makeUpdater();
  p.Signature.clear();
  updater_->handlePlan(p);
  ASSERT_TRUE(waitState("error")) << sent();
  updater_->waitIdle();
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(readFile(exe_), "old client");
}

// stop() must end a trickling executable download or a stalled archive download within 1500 ms. It
// must remove the part file, keep the old client and report no error.
TEST_F(Updater, StopEndsTheDownloadAndLeavesNoPartFile) {
  const std::string body = clientWithVersion("1.1.4", 1024 * 1024);
  const fs::path zip = dir_ / "pkg.zip";
  test::writeZip(zip, {test::fileEntry("client", body)});
  const std::string zipBody = readFile(zip);
  struct Case {
    const char* name;
    std::string path;
    std::string content;
    Route route;
    std::string part;
  } cases[] = {
      {"trickling executable", "/slow", body, Route{.body = body, .chunkSize = 16 * 1024, .chunkDelay = 100ms},
       "download.part"},
      {"stalled archive", "/stalled.zip", zipBody, Route{.body = zipBody, .stallAfter = 100}, "package.zip.part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeUpdater();
    shell_.clear();
    updatePlan p = plan("1.1.4", c.content, c.path);
    server_.serve(c.path, c.route);
    updater_->handlePlan(p);
    const fs::path part = selfupdate::stagingDir(exe_.parent_path()) / c.part;
    for (int i = 0; i < 1000 && !fs::exists(part); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(part)) << sent();

    // Run asynchronously so the test can time the stop and still finish if it hangs.
    auto stopped = std::async(std::launch::async, [&] { updater_->stop(); });
    const bool prompt = stopped.wait_for(1500ms) == std::future_status::ready;
    // Stopping the server releases a held answer, so a hanging stop still returns.
    if (!prompt) server_.stop();  // lets a held answer go so the test can end
    stopped.wait();
    EXPECT_TRUE(prompt) << "stop waited for the transfer";
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(readFile(exe_) == "old client") << "the client file was replaced";
    EXPECT_FALSE(updater_->busy());
    EXPECT_EQ(countState("error"), 0u) << sent();  // a quit is no failure to report
  }
}

// A release whose package fails for a reason the same record gives again is fetched once by the
// automatic checks; the user's own check may try it, and a corrected record is fetched at once.
TEST_F(Updater, BrokenReleaseIsNotFetchedAgainUntilItsRecordChanges) {
  test::SigningKey maker;
  const std::string good = clientWithVersion("1.1.4");
  auto zipOf = [&](const std::vector<test::ArchiveEntry>& entries) {
    const fs::path zip = dir_ / "case.zip";
    test::writeZip(zip, entries);
    return readFile(zip);
  };
  const std::string goodZip = zipOf({test::fileEntry("client", good)});
  struct Case {
    const char* name;
    std::string path;
    std::string broken;                       // served with the first record
    std::function<void(updatePlan&)> spoil;   // what is wrong in the first record
    std::string fixed;                        // served with the corrected record
    std::function<void(updatePlan&)> mend;    // what the maker corrected in it
    bool signedOnly = false;
    std::string error;                        // how the first run's message begins
  } cases[] = {
      {"digest", "/digest", good, [](updatePlan& p) { p.SHA256 = std::string(64, '0'); }, good, nullptr, false,
       "完整性校验未通过：SHA256 不匹配"},
      {"size", "/size", good, [](updatePlan& p) { p.Size += 1; }, good, nullptr, false, "文件大小与发布信息不符"},
      {"version guard", "/guard", clientWithVersion("1.1.3"), nullptr, good, nullptr, false, "更新包版本 v1.1.3 不比当前"},
      {"archive without the client", "/none.zip", zipOf({test::fileEntry("readme.txt", "hi")}), nullptr, goodZip,
       nullptr, false, "压缩包里没有找到 client"},
      {"program check", "/notexe.zip", zipOf({test::fileEntry("client", std::string(4096, 'x'))}), nullptr, goodZip,
       nullptr, false, "下载到的文件不是有效的"},
      {"signature", "/unsigned", good, nullptr, good, [&](updatePlan& p) { p.Signature = maker.sign(good); }, true,
       "安装包没有签名"},
  };
  // Each case starts from a fresh updater, a cleared shell, the old client and no staging folder,
  // so nothing staged by an earlier case is reused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the signature case needs a key; the others run without one.
    publicKey_ = c.signedOnly ? maker.publicKey() : "";
    makeUpdater();
    shell_.clear();
    dir_.write("bin/client", "old client");
    fs::remove_all(selfupdate::stagingDir(exe_.parent_path()));

    updatePlan p = plan("1.1.4", c.broken, c.path);
    if (c.spoil) c.spoil(p);
    // Ten automatic checks of the same broken record make one request and announce it as available
    // once.
    for (int i = 0; i < 10; ++i) {
      updater_->handleCatalogRelease(p);
      updater_->waitIdle();
    }
    EXPECT_EQ(server_.requestCount(c.path), 1u);
    EXPECT_EQ(countState("available"), 1u) << sent();
    ASSERT_FALSE(updates().empty());
    const Json last = updates().back();
    EXPECT_EQ(last["state"], "error");
    EXPECT_EQ(last["message"].get<std::string>().rfind(c.error, 0), 0u) << last["message"];
    // The failure is not forced, so the page stays usable.
    EXPECT_EQ(last["force"], false) << "the page stays usable";
    EXPECT_EQ(updater_->AppUpdaterState().Force, false);

    // The user's own check tries the same record again.
    release_ = std::optional<updatePlan>{p};
    updater_->CheckAppUpdate();
    updater_->waitIdle();
    EXPECT_EQ(countState("available"), 2u) << sent();
    EXPECT_EQ(updates().back()["force"], false);

    // The maker corrects the record: the next automatic check fetches it.
    updatePlan fixed = plan("1.1.4", c.fixed, c.path);
    if (c.mend) c.mend(fixed);
    const size_t before = server_.requestCount(c.path);
    updater_->handleCatalogRelease(fixed);
    ASSERT_TRUE(waitState("ready")) << sent();
    updater_->waitIdle();
    EXPECT_EQ(server_.requestCount(c.path), before + 1);
    EXPECT_TRUE(readFile(exe_) == good) << "the client file is not the package";
  }
}

// The automatic pause starts at the 40 s interval and doubles after each failure: 40, 80, 160,
// 320, 640, 1280, 2560, then 5120 held at 3600. So 39 s after the first failure gives no request,
// but 1 more second does, and so on.
TEST_F(Updater, NetworkFailuresBackOffFromTheCheckIntervalToAnHour) {
  cfg_.AutoSyncSec = 40;
  updatePlan p = plan("1.1.4", clientWithVersion("1.1.4"), "/flaky");
  server_.serve("/flaky", Route{.status = 503});
  // Time since the previous check, then the requests made so far. Each failure doubles the pause,
  // starting at the check interval (40 s) and held at an hour.
  const std::vector<std::pair<int, size_t>> steps = {
      {0, 1},    {39, 1},   {1, 2},     {79, 2},    {1, 3},     {159, 3},  {1, 4},  {320, 5},
      {640, 6},  {1280, 7}, {2560, 8},  {3599, 8},  {1, 9},     {3600, 10},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    advance(std::chrono::seconds(steps[i].first));
    updater_->handleCatalogRelease(p);
    updater_->waitIdle();
    // For example, after the 2560 s pause, 3599 s is too early and 1 more second makes the ninth
    // request. A further 3600 s makes the tenth.
    EXPECT_EQ(server_.requestCount("/flaky"), steps[i].second);
  }
  for (const auto& j : updates()) {
    if (j["state"] == "error") {
      EXPECT_EQ(j["force"], false) << j["message"];
    }
  }
  EXPECT_EQ(updates().back()["message"], "下载失败：服务器返回 503");

  // The user's own check does not wait.
  release_ = std::optional<updatePlan>{p};
  // The user's check ignores the pause and makes the eleventh request.
  updater_->CheckAppUpdate();
  updater_->waitIdle();
  EXPECT_EQ(server_.requestCount("/flaky"), 11u);

  // The server is back: the first automatic check after the pause installs the release.
  const std::string body = clientWithVersion("1.1.4");
  server_.serveBytes("/flaky", body);
  // After the tenth failure the pause is an hour, so 3599 s is one second short. The next second's
  // check installs.
  advance(std::chrono::seconds(3599));
  updater_->handleCatalogRelease(p);
  updater_->waitIdle();
  EXPECT_EQ(server_.requestCount("/flaky"), 11u);
  advance(std::chrono::seconds(1));
  updater_->handleCatalogRelease(p);
  ASSERT_TRUE(waitState("ready")) << sent();
  updater_->waitIdle();
  EXPECT_TRUE(readFile(exe_) == body) << "the client file is not the package";
}

// The version swapped in is remembered for the life of the process, whatever was reported since.
TEST_F(Updater, SwappedInVersionStaysReadyAndOldKeepsTheOriginal) {
  const std::string v114 = clientWithVersion("1.1.4");
  const updatePlan p = plan("1.1.4", v114, "/c114");
  updater_->handlePlan(p);
  ASSERT_TRUE(waitState("ready")) << sent();
  updater_->waitIdle();
  const std::string readyMessage = "新版本 v1.1.4 已就绪，重启后生效";

  struct Case {
    const char* name;
    std::function<void()> check;
  } cases[] = {
      {"the user's check",
       [&] {
         release_ = std::optional<updatePlan>{p};
         ClientUpdateEvent e = updater_->CheckAppUpdate();
         EXPECT_EQ(e.State, "ready");
         EXPECT_EQ(e.Message, readyMessage);
       }},
      {"a catalog check", [&] { updater_->handleCatalogRelease(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed check in between leaves "error" as the last state.
    release_ = Error{"内容更新失败，请检查网络后重试"};
    ASSERT_EQ(updater_->CheckAppUpdate().State, "error");
    c.check();
    updater_->waitIdle();
    EXPECT_EQ(updates().back()["state"], "ready") << sent();
    EXPECT_EQ(updates().back()["message"], readyMessage);
    EXPECT_EQ(updates().back()["percent"], 100);
    EXPECT_EQ(server_.requestCount("/c114"), 1u);
    EXPECT_TRUE(readFile(exe_) == v114) << "the client file is not the package";
    EXPECT_TRUE(readFile(selfupdate::oldExePath(exe_)) == "old client") << "\".old\" lost the original";
  }

  // A newer release replaces the swapped-in one; ".old" still holds the client this process runs.
  const std::string v115 = clientWithVersion("1.1.5");
  // A newer release swaps again, and client.old keeps the client this process runs, not 1.1.4.
  updater_->handleCatalogRelease(plan("1.1.5", v115, "/c115"));
  ASSERT_TRUE(waitMessage("新版本 v1.1.5 已就绪，重启后生效")) << sent();
  updater_->waitIdle();
  EXPECT_TRUE(readFile(exe_) == v115) << "the client file is not the package";
  EXPECT_TRUE(readFile(selfupdate::oldExePath(exe_)) == "old client") << "\".old\" lost the original";
}

// The real start: a script stands in for the executable and reports how it was started.
TEST(Restart, StartsDetachedInItsOwnSessionWithTheMarker) {
  TempDir dir;
  const fs::path report = dir / "report";
  // The script writes the marker variable, its working folder, its session id and its pid to a
  // temporary file. It then moves that file into place, so the test never reads a half-written
  // report.
  const fs::path exe = dir.write("bin/client",
                                 "#!/bin/sh\n"
                                 "{ echo \"$TAMSEL_RESTARTED\"; pwd; ps -o sid= -p $$ | tr -d ' '; echo $$; } > " +
                                     report.string() + ".tmp && mv " + report.string() + ".tmp " + report.string() + "\n");
  // owner_all makes the script executable.
  fs::permissions(exe, fs::perms::owner_all);
  ASSERT_TRUE(selfupdate::Restart(exe));
  // Polls for up to 200 × 20 ms = 4 s for the detached script's report.
  for (int i = 0; i < 200 && !fs::exists(report); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(report));
  std::ifstream in(report);
  std::string marker, cwd, sid, pid;
  std::getline(in, marker);
  std::getline(in, cwd);
  std::getline(in, sid);
  std::getline(in, pid);
  EXPECT_EQ(marker, "1");
  EXPECT_EQ(fs::canonical(cwd), fs::canonical(dir / "bin"));
  EXPECT_EQ(sid, pid);  // a session leader: its own session and process group

  // A path that does not exist makes Restart return an error.
  Status missing = selfupdate::Restart(dir / "bin/absent");
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace tamsel::app
