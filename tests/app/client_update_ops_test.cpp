// The client update's bound calls and the catalog check's hand-over, through a started App.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_fixture.h"
#include "core/downloader/sha256.h"
#include "core/selfupdate/package.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;

class ClientUpdateOps : public AppFixture {
 protected:
  Json call(const std::string& op, Json args = Json::array()) {
    auto got = app_->call(op, args);
    EXPECT_TRUE(got) << op << ": " << (got ? "" : got.error().message);
    return got ? *parseJson(*got) : Json();
  }
  std::vector<Json> updates() const {
    std::vector<Json> out;
    for (const auto& e : shell_->eventsNamed("app:update")) out.push_back(e.payload);
    return out;
  }
};

// A blank address is replaced by the built-in one when the settings load, so the reachable failure
// is a catalog that cannot be fetched (nothing is served at the fixture's address).
TEST_F(ClientUpdateOps, CheckReportsTheCatalogFetchError) {
  start({});
  Json j = call("CheckAppUpdate");
  EXPECT_EQ(j["state"], "error");
  EXPECT_EQ(j["message"], "内容更新失败，请检查网络后重试");
  EXPECT_EQ(j["current"], "1.1.3");
  EXPECT_EQ(j["latest"], "");
  ASSERT_FALSE(updates().empty());
  EXPECT_EQ(updates().back()["message"], "内容更新失败，请检查网络后重试");
  EXPECT_EQ(call("AppUpdaterState")["state"], "error");
}

TEST_F(ClientUpdateOps, SkipAndClearAreSaved) {
  start({});
  call("SkipAppVersion", Json::array({" 1.4.0 "}));
  EXPECT_EQ((*parseJson(dir_.read("config.json")))["appSkipVersion"], "1.4.0");
  EXPECT_EQ(updates().back()["state"], "skipped");
  call("ClearSkipAppVersion");
  EXPECT_EQ((*parseJson(dir_.read("config.json")))["appSkipVersion"], "");

  auto wrong = app_->call("SkipAppVersion", Json::array());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "参数错误：SkipAppVersion 需要 1 个参数，收到 0 个");
}

TEST_F(ClientUpdateOps, CatalogCheckHandsTheReleaseOver) {
  settings_["disableAppUpdate"] = false;
  start({});
  // The start-up check runs first and finds nothing served yet.
  for (int i = 0; i < 500 && logText().find("客户端更新：启动检查失败") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(logText().find("客户端更新：启动检查失败 内容更新失败，请检查网络后重试"), std::string::npos);
  EXPECT_TRUE(shell_->eventsNamed("app:update").empty());
  Json remote = Json::object();
  remote["Version"] = 2;
  remote["Categories"] = Json::array({Json{{"ID", "file"}, {"Name", "文件工具"}, {"Icon", "file"}, {"Order", 2}}});
  remote["Tools"] = Json::array();
  // Older than the running client, so the hand-over ends in "idle" and nothing is replaced.
  remote["Release"] = Json{{"Version", "1.0.0"}, {"URL", server_.url("/client")}, {"SHA256", std::string(64, 'a')}};
  server_.serveBytes("/catalog.json", dumpJson(remote));
  auto checked = app_->catalogSync().checkAndApply(true);
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& events) {
    for (const auto& e : events) {
      if (e.name == "app:update" && e.payload["message"] == "已是最新版本 v1.1.3") return true;
    }
    return false;
  }));
  EXPECT_EQ(server_.requestCount("/client"), 0u);
}

// With the start-up sync on, the client update's start-up check takes its release record from the
// sync's fetch: the document is asked for once at start-up, whatever that fetch brings.
TEST_F(ClientUpdateOps, StartupSyncAndStartupCheckShareOneCatalogFetch) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool served;
    const char* checkLog;  // the start-up check's line
  } cases[] = {
      {"document with a release", true, "客户端更新：启动检查完成，线上 v1.0.0（当前 v1.1.3，来源：网站清单）"},
      {"nothing served", false, "客户端更新：启动检查失败 内容更新失败，请检查网络后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (app_) {
      app_->waitForTasks();
      app_->Shutdown();
      app_.reset();
      fs::remove(dir_ / "catalog-channel.json");
      fs::remove(dir_ / "logs" / "app.log");
    }
    if (c.served) {
      Json remote = Json::object();
      remote["Categories"] = Json::array({Json{{"ID", "file"}, {"Name", "文件工具"}, {"Icon", "file"}, {"Order", 2}}});
      remote["Tools"] = Json::array();
      remote["Release"] = Json{{"Version", "1.0.0"}, {"URL", server_.url("/client")}, {"SHA256", std::string(64, 'a')}};
      server_.serveBytes("/catalog.json", dumpJson(remote));
    } else {
      server_.serve("/catalog.json", Route{.status = 404});
    }
    const size_t before = server_.requestCount("/catalog.json");
    settings_["syncOnStart"] = true;
    settings_["disableAppUpdate"] = false;
    syncOptions_.startupDelay = 10ms;
    start({});
    ASSERT_TRUE(shell_->waitFor([](const std::vector<RecordedEvent>& events) {
      for (const auto& e : events)
        if (e.name == "catalog:synced") return true;
      return false;
    }));
    for (int i = 0; i < 500 && logText().find(c.checkLog) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(logText().find(c.checkLog), std::string::npos) << logText();
    // Both lines are written after their fetch: a second request would have been made by now.
    EXPECT_EQ(server_.requestCount("/catalog.json") - before, 1u);
    EXPECT_EQ(server_.requestCount("/client"), 0u) << "an older release is not fetched";
  }
}

// Without the start-up sync the start-up check fetches the document itself, once.
TEST_F(ClientUpdateOps, WithoutAStartupSyncTheStartupCheckFetchesOnce) {
  settings_["disableAppUpdate"] = false;
  Json remote = Json::object();
  remote["Tools"] = Json::array();
  remote["Release"] = Json{{"Version", "1.0.0"}, {"URL", server_.url("/client")}, {"SHA256", std::string(64, 'a')}};
  server_.serveBytes("/catalog.json", dumpJson(remote));
  start({});
  const std::string line = "客户端更新：启动检查完成，线上 v1.0.0";
  for (int i = 0; i < 500 && logText().find(line) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(logText().find(line), std::string::npos) << logText();
  EXPECT_EQ(server_.requestCount("/catalog.json"), 1u);
}

TEST_F(ClientUpdateOps, SwitchedOffAutomaticUpdateIgnoresTheCatalogsRelease) {
  start({});  // the fixture switches automatic client updates off
  Json remote = Json::object();
  remote["Version"] = 2;
  remote["Categories"] = Json::array({Json{{"ID", "file"}, {"Name", "文件工具"}, {"Icon", "file"}, {"Order", 2}}});
  remote["Tools"] = Json::array();
  remote["Release"] = Json{{"Version", "1.0.0"}, {"URL", server_.url("/client")}, {"SHA256", std::string(64, 'a')}};
  server_.serveBytes("/catalog.json", dumpJson(remote));
  auto checked = app_->catalogSync().checkAndApply(true);
  ASSERT_TRUE(checked) << checked.error().message;
  // The hand-over is synchronous: nothing was started that could still send an event.
  EXPECT_FALSE(app_->clientUpdater().busy());
  EXPECT_TRUE(shell_->eventsNamed("app:update").empty());
  EXPECT_EQ(server_.requestCount("/catalog.json"), 1u);  // no start-up check either
}

// A quit while the client update downloads ends the process on its own, well before the quit
// timer, with the shut-down line written and no unfinished download left beside the executable.
TEST_F(ClientUpdateOps, QuitDuringAClientUpdateDownloadEndsPromptly) {
  const fs::path exe = dir_.write("bin/client", "old client");
  beforeStartup_ = [&](app::App& a) { a.setClientUpdateOptions({}, exe.string()); };
  start({});
  const std::string body = noise(1024 * 1024);
  Route slow;
  slow.body = body;
  slow.chunkSize = 16 * 1024;
  slow.chunkDelay = std::chrono::milliseconds(100);
  server_.serve("/client", slow);
  selfupdate::updatePlan plan;
  plan.Version = "1.1.4";
  plan.URL = server_.url("/client");
  downloader::Sha256 h;
  h.update(body.data(), body.size());
  plan.SHA256 = h.finalHex();
  plan.Size = static_cast<int64_t>(body.size());
  app_->clientUpdater().handlePlan(plan);
  const fs::path part = selfupdate::stagingDir(exe.parent_path()) / "download.part";
  for (int i = 0; i < 1000 && !fs::exists(part); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(part));

  const auto t0 = std::chrono::steady_clock::now();
  app_->QuitApp();
  app_->Shutdown();
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_EQ(exits_.load(), 0) << "ended on its own, not by the quit timer";
  EXPECT_NE(logText().find("退出，时间："), std::string::npos);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(dir_.read("bin/client") == "old client") << "the client file was replaced";
}

}  // namespace
}  // namespace tamsel::test
