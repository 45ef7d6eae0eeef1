// The automatic update of installed tools through the App: real packages from a loopback server,
// a real state.db, real started processes, and the catalog sync that triggers it.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app_fixture.h"
#include "core/catalog/catalog.h"
#include "core/downloader/downloader.h"
#include "core/launcher/launcher.h"
#include "core/store/store.h"
#include "support/fake_services.h"
#include "support/temp_dir.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A one-file package whose tool.exe is a shell script that exits 0, stored with mode 0755 so it
// can be started.
const std::vector<ArchiveEntry> kPackage = {fileEntry("tool.exe", "#!/bin/sh\nexit 0\n", 0755)};

// AppFixture supplies app_, shell_, server_, dir_, settings_ and syncOptions_, and builds the App
// in start().
class AutoUpdateTest : public AppFixture {
 protected:
  // Records an installed version for `id`, as an earlier install would have.
  void installed(const std::string& id, const std::string& version) {
    // Writes the store row directly, so no package files exist in InstallDir until an update
    // installs them.
    store::Installed row;
    row.ToolID = id;
    row.Version = version;
    row.InstallDir = (dir_ / "tools" / (id + "-" + version)).string();
    row.EntryPath = (dir_ / "tools" / (id + "-" + version) / "tool.exe").string();
    ASSERT_TRUE(app_->services().store()->Upsert(row).ok());
  }
  std::string installedVersion(const std::string& id) {
    auto row = app_->services().store()->Get(id);
    // An empty string means the store has no row for the id.
    return row.ok() ? row->Version : "";
  }
  std::vector<std::string> updatableIds() {
    std::vector<std::string> ids;
    for (const auto& t : app_->toolUpdater().updatable()) ids.push_back(t.ID);
    return ids;
  }
  // Runs one pass and waits until it and its installs have ended.
  void pass(std::string_view reason = "测试") {
    // autoUpdateInstalled returns at once. The run is awaited first, then the installs it started,
    // so the store and the files are final before the checks.
    app_->toolUpdater().autoUpdateInstalled(reason);
    app_->toolUpdater().waitIdle();
    app_->waitForTasks();
  }
  std::vector<RecordedEvent> autoEvents() const { return shell_->eventsNamed("tool:autoupdate"); }
};

// Which installed tools a pass takes, by version order and kind.
TEST_F(AutoUpdateTest, UpdatableFollowsVersionOrderAndKind) {
  auto [url, sha] = servePackage("p.zip", kPackage);
  Json hidden = toolJson("hidden", "1.1.0", url, sha, "tool.exe");
  hidden["visible"] = false;
  start({toolJson("numeric", "1.10.0", url, sha, "tool.exe"),   // 1.2.0 installed: 10 > 2
         toolJson("older", "1.9.0", url, sha, "tool.exe"),      // 2.0.0 installed
         toolJson("same", "1.0.0", url, sha, "tool.exe"),       // 1.0.0 installed
         toolJson("noinst", "1.0.0", url, sha, "tool.exe"),     // installed without a version
         toolJson("blank", "  ", url, sha, "tool.exe"),         // catalog version white space only
         toolJson("setup", "2.0.0", url, sha, "tool.exe", Json{{"kind", "installer"}}),
         hidden,
         toolJson("absent", "9.0.0", url, sha, "tool.exe")});  // not installed
  installed("numeric", "1.2.0");
  installed("older", "2.0.0");
  installed("same", "1.0.0");
  installed("noinst", "");
  installed("blank", "1.0.0");
  installed("setup", "1.0.0");
  installed("hidden", "1.0.0");
  // Only numeric qualifies, since 1.10.0 beats 1.2.0 when compared part by part, and hidden,
  // because visibility does not exclude a tool. Older, equal, missing or blank versions, installer
  // kinds and tools that are not installed are all left out. The order follows the catalog.
  EXPECT_EQ(updatableIds(), (std::vector<std::string>{"numeric", "hidden"}));

  pass("启动检查");
  EXPECT_EQ(installedVersion("numeric"), "1.10.0");
  EXPECT_EQ(installedVersion("hidden"), "1.1.0");
  EXPECT_EQ(installedVersion("older"), "2.0.0");
  EXPECT_EQ(installedVersion("setup"), "1.0.0");
  ASSERT_EQ(autoEvents().size(), 1u);
  // The event names tools by their display names, in the same order as updatable().
  EXPECT_EQ(autoEvents()[0].payload, (Json{{"count", 2}, {"names", {"工具 numeric", "工具 hidden"}}}));
  EXPECT_NE(logText().find("自动更新（启动检查）：发现 2 个工具需要更新：工具 numeric、工具 hidden"), std::string::npos);
  // The new version is installed into its own folder, named id-version.
  EXPECT_TRUE(fs::exists(dir_ / "tools" / "numeric-1.10.0" / "tool.exe"));
}

TEST_F(AutoUpdateTest, ProgressOfAnAutomaticInstallCarriesTheAutoFlag) {
  auto [url, sha] = servePackage("p.zip", kPackage);
  start({toolJson("one", "2.0.0", url, sha, "tool.exe")});
  installed("one", "1.0.0");
  pass();
  auto progress = shell_->eventsNamed("tool:progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& e : progress) EXPECT_EQ(e.payload["auto"], true) << e.payload.dump();
  EXPECT_EQ(progress.back().payload["phase"], "installed");
  EXPECT_FALSE(app_->toolUpdater().isAuto("one")) << "marked off once the install ended";

  // A later install by hand carries no flag.
  installed("one", "1.0.0");
  shell_->clear();
  ASSERT_TRUE(app_->installs().InstallTool("one").ok());
  app_->waitForTasks();
  for (const auto& e : shell_->eventsNamed("tool:progress")) EXPECT_EQ(e.payload["auto"], false);
}

TEST_F(AutoUpdateTest, NothingToUpdateGivesNoEventAndNoLogLine) {
  auto [url, sha] = servePackage("p.zip", kPackage);
  start({toolJson("same", "1.0.0", url, sha, "tool.exe")});
  installed("same", "1.0.0");
  pass();
  EXPECT_TRUE(autoEvents().empty());
  EXPECT_EQ(logText().find("自动更新"), std::string::npos);
  // No request reaches the server, so an empty pass downloads nothing.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(AutoUpdateTest, TwoTriggersGiveOneRun) {
  // A package that trickles in keeps the first run busy while the second trigger arrives.
  auto [url, sha] = servePackage("p.zip", kPackage);
  // The package is sent in 64-byte chunks, 30 ms apart, so the first run is still downloading when
  // the second trigger comes.
  Route slow;
  slow.file = dir_ / "pkg-p.zip";
  slow.chunkSize = 64;
  slow.chunkDelay = 30ms;
  server_.serve("/slow.zip", slow);
  start({toolJson("one", "2.0.0", server_.url("/slow.zip"), sha, "tool.exe")});
  installed("one", "1.0.0");
  app_->toolUpdater().autoUpdateInstalled("启动检查");
  app_->toolUpdater().autoUpdateInstalled("工具退出后");
  // The second trigger is dropped rather than queued. The test expects one event, no log line for
  // its reason and a single download.
  EXPECT_TRUE(app_->toolUpdater().running());
  app_->toolUpdater().waitIdle();
  app_->waitForTasks();
  EXPECT_EQ(autoEvents().size(), 1u);
  EXPECT_EQ(logText().find("自动更新（工具退出后）"), std::string::npos);
  EXPECT_EQ(installedVersion("one"), "2.0.0");
  EXPECT_EQ(server_.requestCount("/slow.zip"), 1u);
}

TEST_F(AutoUpdateTest, DisabledSettingStartsNoRun) {
  auto [url, sha] = servePackage("p.zip", kPackage);
  // The setting is set before start, so the App begins with automatic update switched off.
  settings_["disableAutoUpdate"] = true;
  start({toolJson("one", "2.0.0", url, sha, "tool.exe")});
  installed("one", "1.0.0");
  pass();
  EXPECT_FALSE(app_->toolUpdater().running());
  EXPECT_TRUE(autoEvents().empty());
  EXPECT_EQ(installedVersion("one"), "1.0.0");
}

TEST_F(AutoUpdateTest, RefusedInstallIsLoggedAndTheRunGoesOn) {
  auto [url, sha] = servePackage("p.zip", kPackage);
  // The catalog entry has a digest made of white space: InstallTool refuses it.
  start({toolJson("nodigest", "2.0.0", url, " ", "tool.exe"), toolJson("good", "2.0.0", url, sha, "tool.exe")});
  installed("nodigest", "1.0.0");
  installed("good", "1.0.0");
  pass();
  EXPECT_NE(logText().find("自动更新 nodigest 失败：工具「工具 nodigest」缺少 SHA256 校验值"), std::string::npos);
  EXPECT_EQ(installedVersion("good"), "2.0.0");
}

TEST_F(AutoUpdateTest, RunningToolIsSkippedThenUpdatedAfterItExits) {
  auto [url, sha] = servePackage("p.zip", kPackage);
  start({toolJson("busy", "2.0.0", url, sha, "tool.exe")});
  installed("busy", "1.0.0");
  // A real process stands for the running tool; the launcher's exit relay triggers the next pass.
  const fs::path script = dir_.write("run.sh", "#!/bin/sh\nsleep 2\n");
  // The script must be executable for StartEx to run it.
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(app_->services().launcher()->StartEx("busy", script.string(), {}, dir_.path().string(), false).ok());
  ASSERT_TRUE(app_->services().launcher()->IsRunning("busy"));
  // A tool whose process is running is not updatable, so this pass leaves it at 1.0.0.
  EXPECT_TRUE(updatableIds().empty());
  pass();
  EXPECT_EQ(installedVersion("busy"), "1.0.0");

  // The launcher's exit relay starts the next pass, with the reason 工具退出后, once the script's
  // two-second sleep ends.
  ASSERT_TRUE(shell_->waitFor([&](const std::vector<RecordedEvent>& events) {
    for (const auto& e : events)
      if (e.name == "tool:autoupdate") return true;
    return false;
  }));
  app_->toolUpdater().waitIdle();
  app_->waitForTasks();
  EXPECT_EQ(installedVersion("busy"), "2.0.0");
  EXPECT_NE(logText().find("自动更新（工具退出后）：发现 1 个工具需要更新"), std::string::npos);
}

// A catalog check that applies a newer catalog starts a pass that installs the newer version.
TEST_F(AutoUpdateTest, AppliedCatalogTriggersAnUpdate) {
  auto [url, sha] = servePackage("p.zip", kPackage);
  start({toolJson("one", "1.0.0", url, sha, "tool.exe")});
  installed("one", "1.0.0");
  // The remote catalog differs only in the tool's version, 1.1.0. Applying it starts a pass with
  // the reason 内容更新后.
  Json remote = Json::object();
  remote["Categories"] = Json::array({Json{{"ID", "file"}, {"Name", "文件工具"}, {"Icon", "file"}, {"Order", 2}}});
  remote["Tools"] = Json::array({toolJson("one", "1.1.0", url, sha, "tool.exe")});
  server_.serveBytes("/catalog.json", dumpJson(remote));

  auto replaced = app_->call("CheckCatalogUpdate", Json::array());
  ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  EXPECT_EQ(*replaced, "true");
  // The second check finds the remote already applied and returns "false".
  EXPECT_EQ(*app_->call("CheckCatalogUpdate", Json::array()), "false") << "absorbed";
  app_->toolUpdater().waitIdle();
  app_->waitForTasks();
  EXPECT_EQ(installedVersion("one"), "1.1.0");
  EXPECT_NE(logText().find("自动更新（内容更新后）"), std::string::npos);
  auto updated = shell_->eventsNamed("catalog:updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].payload["count"], 1);
}

TEST_F(AutoUpdateTest, BoundSyncCallsRejectWithTheErrorText) {
  // No catalog is served, so both bound calls fail with the same fixed text.
  start({});
  auto synced = app_->call("SyncCatalog", Json::array());
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().message, "内容更新失败，请检查网络后重试");
  auto checked = app_->call("CheckCatalogUpdate", Json::array());
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message, "内容更新失败，请检查网络后重试");
  // An argument makes SyncCatalog reject the call.
  EXPECT_FALSE(app_->call("SyncCatalog", Json::array({1})).ok()) << "no arguments taken";
}

// With the start-up sync on, the page hears "catalog:synced" and the tool list follows the remote.
TEST_F(AutoUpdateTest, StartupSyncEmitsSyncedAndReplacesTheCatalog) {
  auto [url, sha] = servePackage("p.zip", kPackage);
  Json remote = Json::object();
  remote["Tools"] = Json::array({toolJson("one", "1.0.0", url, sha, "tool.exe"), toolJson("two", "1.0.0", url, sha, "tool.exe")});
  server_.serveBytes("/catalog.json", dumpJson(remote));
  settings_["syncOnStart"] = true;
  // A short start-up delay makes the sync run soon after start.
  syncOptions_.startupDelay = 10ms;
  start({toolJson("one", "1.0.0", url, sha, "tool.exe")});
  ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& events) {
    for (const auto& e : events)
      if (e.name == "catalog:synced") return true;
    return false;
  }));
  auto synced = shell_->eventsNamed("catalog:synced");
  // The payload reports success, an empty message and the remote's tool count.
  EXPECT_EQ(synced[0].payload, (Json{{"ok", true}, {"message", ""}, {"count", 2}}));
  EXPECT_EQ(tools().size(), 2u);
  EXPECT_NE(logText().find("内容同步成功，共 2 个工具"), std::string::npos);
}

TEST_F(AutoUpdateTest, ShutdownEndsARunWaitingOnAnInstall) {
  // A package that never finishes keeps the run waiting on the install.
  auto [url, sha] = servePackage("p.zip", kPackage);
  // The route stalls partway through the body, so the install never finishes by itself.
  Route stall;
  stall.file = dir_ / "pkg-p.zip";
  stall.stallAfter = 10;
  server_.serve("/stall.zip", stall);
  start({toolJson("one", "2.0.0", server_.url("/stall.zip"), sha, "tool.exe")});
  installed("one", "1.0.0");
  app_->toolUpdater().autoUpdateInstalled("测试");
  // Waits up to 2000 × 5 ms = 10 s for the server to be sending a body, so Shutdown catches the
  // install mid-download.
  for (int i = 0; i < 2000 && server_.activeBodies() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(server_.activeBodies(), 0);
  ASSERT_TRUE(app_->toolUpdater().running());
  const auto begun = std::chrono::steady_clock::now();
  app_->Shutdown();
  EXPECT_FALSE(app_->toolUpdater().running());
  // Shutdown must cancel the waiting run instead of waiting on the stalled download.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  // The shut-down ended the install as well: nothing is left to cancel or to wait for.
  EXPECT_FALSE(app_->installs().CancelInstall("one"));
  auto ph = phases("one");
  ASSERT_FALSE(ph.empty());
  EXPECT_EQ(ph.back().first, "canceled");
  app_.reset();
}

}  // namespace
}  // namespace tamsel::test

namespace tamsel::test {
namespace {

// The run against its interfaces alone: the fixture is the services (a real store, a catalog, a
// download manager) and the install requests, which it records instead of performing, so the stop
// conditions between tools can be set up exactly.
class ToolUpdaterRunTest : public ::testing::Test, public FakeServices, public app::InstallRequests {
 protected:
  // Uses a real store and download manager, whose progress callback does nothing. Each of the
  // three tools is at 2.0.0 in the catalog and 1.0.0 in the store, so all three are updatable.
  void SetUp() override {
    auto opened = store::Store::Open(dir_ / "state.db");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    store_ = std::move(*opened);
    setStore(store_);
    setDownloads(downloader::Manager::New(dir_ / "cache", 1, 0, 0, [](const downloader::Progress&) {}));
    catalog::Snapshot content;
    std::vector<catalog::Tool> tools;
    for (const char* id : {"one", "two", "three"}) {
      catalog::Tool t;
      t.ID = id;
      t.Name = std::string("工具 ") + id;
      t.Version = "2.0.0";
      tools.push_back(t);
      store::Installed row;
      row.ToolID = id;
      row.Version = "1.0.0";
      ASSERT_TRUE(store_->Upsert(row).ok());
    }
    content.Tools = std::make_shared<const std::vector<catalog::Tool>>(tools);
    setCatalog(catalog::Catalog::fromSnapshot(content));
  }

  // Each test decides what an install does by setting install_.
  Status InstallTool(const std::string& id) override { return install_(id); }
  // The run treats an id in busy_ as an install still going and polls it until the id leaves or
  // the limit passes.
  bool isBusy(const std::string& id) const override {
    std::lock_guard lock(mu_);
    return busy_.count(id) > 0;
  }

  TempDir dir_;
  std::shared_ptr<store::Store> store_;
  mutable std::mutex mu_;  // guards busy_ and installs_
  std::set<std::string> busy_;
  std::vector<std::string> installs_;
  std::function<Status(const std::string& id)> install_;
};

TEST_F(ToolUpdaterRunTest, SwitchingTheSettingOnStopsTheRunBeforeItsNextTool) {
  // The setting is switched on during the first install. The run checks it before the next tool,
  // so only "one" is requested.
  install_ = [this](const std::string& id) -> Status {
    std::lock_guard lock(mu_);
    installs_.push_back(id);
    editSettings([](config::Config& c) { c.DisableAutoUpdate = true; });  // the user switches it on meanwhile
    return {};
  };
  app::ToolUpdater updater(*this, *this);
  updater.autoUpdateInstalled("测试");
  updater.waitIdle();
  EXPECT_EQ(installs_, std::vector<std::string>{"one"});
}

TEST_F(ToolUpdaterRunTest, AnInstallPastTheLimitIsLeftAndTheRunGoesOn) {
  // The updater is declared after install_ is set, so the lambda reaches it through this pointer,
  // assigned once the updater exists.
  app::ToolUpdater* self = nullptr;
  std::vector<bool> flaggedDuringInstall;
  install_ = [&](const std::string& id) -> Status {
    std::lock_guard lock(mu_);
    installs_.push_back(id);
    busy_.insert(id);  // never ends by itself
    flaggedDuringInstall.push_back(self->isAuto(id));
    return {};
  };
  // Polling every 5 ms with a 50 ms limit lets each never-ending install be abandoned quickly.
  app::ToolUpdateOptions quick;
  quick.pollEvery = 5ms;
  quick.installLimit = 50ms;
  app::ToolUpdater updater(*this, *this, quick);
  self = &updater;
  updater.autoUpdateInstalled("测试");
  updater.waitIdle();
  EXPECT_EQ(installs_, (std::vector<std::string>{"one", "two", "three"}));
  // isAuto is true while each install runs and false once the limit has passed.
  EXPECT_EQ(flaggedDuringInstall, (std::vector<bool>{true, true, true}));
  for (const char* id : {"one", "two", "three"}) EXPECT_FALSE(updater.isAuto(id)) << "marked off after the limit";
}

TEST_F(ToolUpdaterRunTest, NoDownloaderOrStoreMeansNoRun) {
  install_ = [this](const std::string& id) -> Status {
    installs_.push_back(id);
    return {};
  };
  // The manager is kept so it can be restored for the store case.
  auto downloads = this->downloads();
  setDownloads(nullptr);
  app::ToolUpdater noDownloader(*this, *this);
  noDownloader.autoUpdateInstalled("测试");
  // Without a download manager, no run starts.
  EXPECT_FALSE(noDownloader.running());

  setDownloads(downloads);
  setStore(nullptr);
  app::ToolUpdater noStore(*this, *this);
  // Without a store, nothing counts as installed, so the run requests no installs.
  EXPECT_TRUE(noStore.updatable().empty());
  noStore.autoUpdateInstalled("测试");
  noStore.waitIdle();
  EXPECT_TRUE(installs_.empty());
}

}  // namespace
}  // namespace tamsel::test
