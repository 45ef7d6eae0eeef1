// The proxy setting through the App as the page uses it: SaveConfig takes it at once for the
// downloads, the catalog sync and the client update's fetch (counted at real proxies on loopback
// and at the origin), the password stays out of config.json and the log, and TestProxy reports
// what a form not saved yet would do.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/common/log.h"
#include "core/http/proxy.h"
#include "core/selfupdate/package.h"
#include "support/secret_service.h"
#include "support/tiny_proxy.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kPassword = "pw-7d1c-secret";

class ProxySettingTest : public AppFixture {
 protected:
  void TearDown() override {
    AppFixture::TearDown();
    http::setProxy({});
  }

  Result<Json> call(std::string_view op, Json args = Json::array()) {
    auto r = app_->call(op, args);
    if (!r) return r.error();
    return *parseJson(*r);
  }
  Status save(const Json& values) {
    auto r = call("SaveConfig", Json::array({values}));
    if (!r) return r.error();
    return {};
  }
  // Requests for `path` that reached the origin through a proxy.
  size_t viaProxy(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : server_.requests())
      if (r.path == path && cameThroughProxy(r.header("Via"))) ++n;
    return n;
  }
  // A catalog of `ids`, each with its own package, served where the settings look for it.
  std::vector<Json> serveCatalog(const std::vector<std::string>& ids) {
    std::vector<Json> tools;
    for (const auto& id : ids) {
      auto [url, sha] = servePackage(id + ".zip", {{"run.sh", "#!/bin/sh\n"}});
      tools.push_back(toolJson(id, "1.0.0", url, sha, "run.sh"));
    }
    Json cat{{"Version", 2}, {"Tools", tools}};
    server_.serveBytes("/catalog.json", dumpJson(cat));
    return tools;
  }

  // No Secret Service answers in these tests: the password is kept for the run only.
  ScopedEnv noBus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  ScopedEnv noDisplay_{"DISPLAY", nullptr};
  OnlyLowerHttpProxyEnv proxyEnv_;
};

TEST_F(ProxySettingTest, DownloadsSyncAndClientUpdateFollowEachSave) {
  TinyProxy withAuth("alice", kPassword);
  TinyProxy system;
  // The environment names a proxy throughout; only "system" may use it.
  ScopedEnv env{"http_proxy", system.address().c_str()};
  server_.serveBytes("/client.bin", "new client");
  start(serveCatalog({"a", "b", "c"}));

  struct Case {
    const char* name;
    Json values;
    const char* tool;
    size_t atAuth;    // requests the proxy with credentials passes on
    size_t atSystem;  // requests the environment's proxy passes on
  } cases[] = {
      {"manual, with credentials",
       {{"proxyMode", "manual"}, {"proxyAddress", withAuth.address()}, {"proxyUser", "alice"}, {"proxyPassword", kPassword}},
       "a", 3, 0},
      {"system: the environment's proxy", {{"proxyMode", "system"}}, "b", 0, 3},
      {"none: direct although http_proxy is set", {{"proxyMode", "none"}}, "c", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save(c.values).ok());
    const size_t authBefore = withAuth.forwardedCount();
    const size_t systemBefore = system.forwardedCount();
    const size_t catalogVia = viaProxy("/catalog.json");
    const size_t packageCount = server_.requestCount(std::string("/") + c.tool + ".zip");
    const size_t clientVia = viaProxy("/client.bin");

    // A download: the install of a tool.
    ASSERT_TRUE(call("InstallTool", Json::array({c.tool})).ok());
    ASSERT_TRUE(waitForPhase(c.tool, "installed")) << testing::PrintToString(phases(c.tool));
    // The catalog sync.
    auto synced = call("SyncCatalog");
    ASSERT_TRUE(synced.ok()) << synced.error().message;
    // The client update's fetch of a new executable.
    auto fetched = selfupdate::downloadTo(server_.url("/client.bin"), dir_ / "client.bin", 0, "", {});
    ASSERT_TRUE(fetched.ok()) << fetched.error().message;

    const bool proxied = c.atAuth + c.atSystem > 0;
    EXPECT_EQ(server_.requestCount(std::string("/") + c.tool + ".zip"), packageCount + 1);
    EXPECT_EQ(viaProxy(std::string("/") + c.tool + ".zip"), proxied ? 1u : 0u);
    EXPECT_EQ(viaProxy("/catalog.json"), catalogVia + (proxied ? 1 : 0));
    EXPECT_EQ(viaProxy("/client.bin"), clientVia + (proxied ? 1 : 0));
    EXPECT_EQ(withAuth.forwardedCount() - authBefore, c.atAuth);
    EXPECT_EQ(system.forwardedCount() - systemBefore, c.atSystem);
  }
}

TEST_F(ProxySettingTest, ThePasswordStaysOutOfConfigAndLog) {
  TinyProxy proxy("alice", kPassword);
  start(serveCatalog({"a"}));
  const Json manual{{"proxyMode", "manual"}, {"proxyAddress", proxy.address()}, {"proxyUser", "alice"}};

  // A wrong password first (its failure is logged), then the right one (its success too).
  Json wrong = manual;
  wrong["proxyPassword"] = std::string(kPassword) + "-wrong";
  ASSERT_TRUE(save(wrong).ok());
  EXPECT_FALSE(call("SyncCatalog").ok());
  Json right = manual;
  right["proxyPassword"] = kPassword;
  ASSERT_TRUE(save(right).ok());
  ASSERT_TRUE(call("SyncCatalog").ok());
  ASSERT_TRUE(call("InstallTool", Json::array({"a"})).ok());
  ASSERT_TRUE(waitForPhase("a", "installed"));

  auto state = call("ProxyPasswordState");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, (Json{{"set", true}, {"kept", "session"}}));

  const std::string config = dir_.read("config.json");
  const std::string log = logText();
  EXPECT_NE(config.find(proxy.address()), std::string::npos);  // the file was written with the proxy
  EXPECT_NE(log.find("代理密码"), std::string::npos);          // and the log says where the password is
  EXPECT_NE(log.find("HTTP 401"), std::string::npos);  // and the failed sync (tinyproxy refuses a wrong password with 401)
  for (const std::string& text : {config, log, dumpJson(*call("GetConfig"))}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
  }
  for (const auto& e : shell_->events()) EXPECT_EQ(dumpJson(e.payload).find(kPassword), std::string::npos);

  // An empty password forgets it.
  Json forget = manual;
  forget["proxyPassword"] = "";
  ASSERT_TRUE(save(forget).ok());
  EXPECT_EQ(*call("ProxyPasswordState"), (Json{{"set", false}, {"kept", "session"}}));
}

TEST_F(ProxySettingTest, WithASecretServiceThePasswordIsKeptThereAcrossARestart) {
  SecretService service;  // before the client first asks for the session bus
  TinyProxy proxy("alice", kPassword);
  start(serveCatalog({}));
  ASSERT_TRUE(save({{"proxyMode", "manual"}, {"proxyAddress", proxy.address()}, {"proxyUser", "alice"},
                    {"proxyPassword", kPassword}})
                  .ok());
  EXPECT_EQ(*call("ProxyPasswordState"), (Json{{"set", true}, {"kept", "system"}}));

  // A new run reads it back at start-up: its first sync passes the proxy's check.
  app_->waitForTasks();
  app_->Shutdown();
  app_.reset();
  start(serveCatalog({}));
  EXPECT_EQ(*call("ProxyPasswordState"), (Json{{"set", true}, {"kept", "system"}}));
  const size_t forwarded = proxy.forwardedCount();
  auto synced = call("SyncCatalog");
  ASSERT_TRUE(synced.ok()) << synced.error().message;
  EXPECT_EQ(proxy.forwardedCount(), forwarded + 1);

  EXPECT_EQ(dir_.read("config.json").find(kPassword), std::string::npos);
  EXPECT_EQ(logText().find(kPassword), std::string::npos);
  EXPECT_EQ(logText().find("代理密码"), std::string::npos);  // no fallback was needed
}

TEST_F(ProxySettingTest, AProxyThatCannotBeUsedIsRefusedAndNothingChanges) {
  start({});
  ASSERT_TRUE(save({{"proxyMode", "none"}}).ok());
  const std::string before = dir_.read("config.json");
  struct Case {
    Json values;
    const char* error;
  } cases[] = {
      {{{"proxyMode", "manual"}, {"proxyAddress", "proxy:3128"}}, "代理地址需以 http://、https:// 或 socks5:// 开头"},
      {{{"proxyMode", "manual"}}, "请填写代理地址"},
      {{{"proxyMode", "manual"}, {"proxyAddress", "http://bob:pw@proxy:3128"}},
       "代理地址中不要写用户名或密码，请填在下方的用户名和密码栏"},
      {{{"proxyMode", "auto"}}, "代理方式只能是 不使用、系统代理 或 手动设置"},
      {{{"concurrency", 4}, {"proxyMode", "manual"}, {"proxyAddress", "ftp://x:1"}},
       "代理地址需以 http://、https:// 或 socks5:// 开头"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dumpJson(c.values));
    const Status st = save(c.values);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.error);
    EXPECT_EQ(dir_.read("config.json"), before);
    EXPECT_EQ(app_->services().settings().ProxyMode, "none");
    EXPECT_EQ(app_->services().settings().Concurrency, 2);
  }
  // A bad address is no fault while the mode does not use it.
  ASSERT_TRUE(save({{"proxyMode", "system"}, {"proxyAddress", "proxy:3128"}}).ok());
}

TEST_F(ProxySettingTest, TestProxyReportsWhatTheFormWouldDo) {
  TinyProxy proxy("alice", kPassword);
  start(serveCatalog({}));
  ASSERT_TRUE(save({{"proxyMode", "none"}}).ok());
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  const std::string label = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* name;
    Json form;
    bool ok;
    const char* message;  // contained
    bool reached;         // the proxy took the request in
    size_t forwarded;     // and passed it on
  } cases[] = {
      {"the right credentials",
       {{"proxyMode", "manual"}, {"proxyAddress", proxy.address()}, {"proxyUser", "alice"}, {"proxyPassword", kPassword}},
       true, "连接成功（HTTP 200）", true, 1},
      {"no credentials", {{"proxyMode", "manual"}, {"proxyAddress", proxy.address()}}, false, "要求身份验证（407）", true, 0},
      // tinyproxy refuses wrong credentials with 401.
      {"no password", {{"proxyMode", "manual"}, {"proxyAddress", proxy.address()}, {"proxyUser", "alice"}}, false,
       "HTTP 401：代理或内容地址拒绝了登录，请检查代理的用户名和密码", true, 0},
      {"nothing listens there", {{"proxyMode", "manual"}, {"proxyAddress", closed}}, false, "无法连接到代理服务器 127.0.0.1:",
       false, 0},
      {"none: straight to the catalog", {{"proxyMode", "none"}}, true, "连接成功（HTTP 200）", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = proxy.requestCount();
    const size_t forwardedBefore = proxy.forwardedCount();
    auto r = call("TestProxy", Json::array({c.form}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ((*r)["ok"], c.ok);
    EXPECT_NE((*r)["message"].get<std::string>().find(c.message), std::string::npos) << (*r)["message"];
    EXPECT_EQ(proxy.requestCount() > before, c.reached);
    EXPECT_EQ(proxy.forwardedCount() - forwardedBefore, c.forwarded);
    if (c.reached) EXPECT_EQ((*r)["proxy"], label);
  }
  auto refused = call("TestProxy", Json::array({Json{{"proxyMode", "manual"}, {"proxyAddress", "proxy"}}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "代理地址需以 http://、https:// 或 socks5:// 开头");
  // Nothing of a test is saved.
  EXPECT_EQ(app_->services().settings().ProxyMode, "none");
  EXPECT_EQ(*call("ProxyPasswordState"), (Json{{"set", false}, {"kept", "session"}}));
}

}  // namespace
}  // namespace tamsel::test
