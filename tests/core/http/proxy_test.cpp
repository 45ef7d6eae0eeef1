// The proxy setting in the HTTP layer: the rules (address check, route of a request in each mode,
// the system's proxy from the environment) and real requests through tinyproxy on loopback,
// counted at the proxy and at the origin.
#include <gtest/gtest.h>

#include "core/http/fetch_file.h"
#include "core/http/http.h"
#include "core/http/proxy.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/tiny_proxy.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProxyRules, ManualAddressProblems) {
  struct Case {
    const char* address;
    const char* problem;  // nullptr: usable
  } cases[] = {
      {"http://127.0.0.1:8080", nullptr},
      {"  https://proxy.corp.example:443  ", nullptr},
      {"socks5://10.0.0.1:1080", nullptr},
      {"HTTP://proxy:3128", nullptr},
      {"http://proxy:3128/", nullptr},
      {"", "请填写代理地址"},
      {"   ", "请填写代理地址"},
      {"proxy:3128", "代理地址需以 http://、https:// 或 socks5:// 开头"},
      {"ftp://proxy:21", "代理地址需以 http://、https:// 或 socks5:// 开头"},
      {"socks4://proxy:1080", "代理地址需以 http://、https:// 或 socks5:// 开头"},
      {"http://alice:secret@proxy:3128", "代理地址中不要写用户名或密码，请填在下方的用户名和密码栏"},
      {"http://alice@proxy:3128", "代理地址中不要写用户名或密码，请填在下方的用户名和密码栏"},
      {"http://proxy:3128/some/path", "代理地址只需 协议://主机:端口，不要带路径"},
      {"http://proxy:99999", "代理地址无效，应为 协议://主机:端口，如 http://127.0.0.1:8080"},
      {"http://", "代理地址无效，应为 协议://主机:端口，如 http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto problem = http::proxyAddressProblem(c.address);
    if (c.problem) {
      ASSERT_TRUE(problem.has_value());
      EXPECT_EQ(*problem, c.problem);
    } else {
      EXPECT_FALSE(problem.has_value()) << *problem;
    }
  }
}

TEST(ProxyRules, RouteOfARequestInEachMode) {
  const platform::SystemProxy system{"http://plain:1", "http://secure:2", "socks5://any:3", "*.corp.example;<local>"};
  const platform::SystemProxy onlyAll{"", "", "http://any:3", ""};
  struct Case {
    const char* name;
    http::Proxy setting;
    const char* url;
    platform::SystemProxy sys;
    http::ProxyRoute want;
  } cases[] = {
      {"none: direct, whatever the system says", {http::ProxyMode::None, "http://p:1", "u", "pw", "x"},
       "http://origin/", system, {}},
      {"manual with a user", {http::ProxyMode::Manual, " http://p:1 ", "u", "pw", "a.example; b.example,c"},
       "https://origin/", system, {"http://p:1", "a.example,b.example,c", "u", "pw"}},
      {"manual without a user offers no credentials", {http::ProxyMode::Manual, "http://p:1", "", "pw", ""},
       "http://origin/", system, {"http://p:1", "", "", ""}},
      {"system, http address", {http::ProxyMode::System}, "http://origin/", system,
       {"http://plain:1", ".corp.example,localhost,127.0.0.1,::1", "", ""}},
      {"system, https address", {http::ProxyMode::System}, "HTTPS://origin/", system,
       {"http://secure:2", ".corp.example,localhost,127.0.0.1,::1", "", ""}},
      {"system, only all_proxy", {http::ProxyMode::System}, "https://origin/", onlyAll, {"http://any:3", "", "", ""}},
      {"system, nothing set: direct", {http::ProxyMode::System, "http://ignored:1"}, "http://origin/", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http::ProxyRoute got = http::routeFor(c.setting, c.url, c.sys);
    EXPECT_EQ(got.proxy, c.want.proxy);
    EXPECT_EQ(got.noProxy, c.want.noProxy);
    EXPECT_EQ(got.user, c.want.user);
    EXPECT_EQ(got.password, c.want.password);
  }
}

TEST(ProxyRules, LabelsNeverCarryCredentials) {
  EXPECT_EQ(http::proxyLabel("http://alice:secret@proxy:3128"), "proxy:3128");
  EXPECT_EQ(http::proxyLabel("alice:secret@proxy:3128"), "proxy:3128");
  EXPECT_EQ(http::proxyLabel("socks5://10.0.0.1:1080"), "10.0.0.1:1080");
}

TEST(ProxyRules, SystemProxyFromTheEnvironmentLowerCaseFirst) {
  ScopedEnv a{"http_proxy", "http://lower:1"}, b{"HTTP_PROXY", "http://upper:1"};
  ScopedEnv c{"https_proxy", nullptr}, d{"HTTPS_PROXY", "http://upper:2"};
  ScopedEnv e{"all_proxy", nullptr}, f{"ALL_PROXY", nullptr};
  ScopedEnv g{"no_proxy", ""}, h{"NO_PROXY", "internal.example"};
  const platform::SystemProxy s = platform::systemProxy();
  EXPECT_EQ(s.http, "http://lower:1");
  EXPECT_EQ(s.https, "http://upper:2");
  EXPECT_EQ(s.all, "");
  EXPECT_EQ(s.noProxy, "internal.example");  // an empty lower-case value counts as unset
}

// Requests through a real proxy: the setting is process-wide, so each case sets it and the
// fixture puts system mode back.
class ThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override { origin_.serveBytes("/doc", "document"); }
  void TearDown() override { http::setProxy({}); }

  http::FileResult fetch(http::Options o = {}) {
    o.caller = http::Caller::CatalogSync;
    o.timeout = 10s;
    return http::fetchToFile(origin_.url("/doc"), dir_ / "doc", o, 1024);
  }
  size_t viaProxyAtOrigin() const {
    size_t n = 0;
    for (const auto& r : origin_.requests()) n += cameThroughProxy(r.header("Via")) ? 1 : 0;
    return n;
  }

  HttpServer origin_;
  TempDir dir_;
  OnlyLowerHttpProxyEnv proxyEnv_;
};

TEST_F(ThroughProxy, EachModeGoesWhereItSays) {
  TinyProxy proxy;
  // The environment names the proxy in every case: "none" and a bypass must still go direct.
  ScopedEnv env{"http_proxy", proxy.address().c_str()};
  struct Case {
    const char* name;
    http::Proxy setting;
    bool viaProxy;
  } cases[] = {
      {"none ignores http_proxy", {http::ProxyMode::None}, false},
      {"system takes http_proxy", {http::ProxyMode::System}, true},
      {"manual", {http::ProxyMode::Manual, proxy.address()}, true},
      {"manual, the origin in the no-proxy list", {http::ProxyMode::Manual, proxy.address(), "", "", "127.0.0.1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::setProxy(c.setting);
    const size_t atProxy = proxy.forwardedCount();
    const size_t atOrigin = origin_.requestCount();
    const size_t viaBefore = viaProxyAtOrigin();
    const http::FileResult got = fetch();
    ASSERT_TRUE(got.status.ok()) << got.status.error().message;
    EXPECT_EQ(test::readWholeFile(dir_ / "doc"), "document");
    EXPECT_EQ(origin_.requestCount(), atOrigin + 1);
    EXPECT_EQ(proxy.forwardedCount(), atProxy + (c.viaProxy ? 1 : 0));
    EXPECT_EQ(viaProxyAtOrigin(), viaBefore + (c.viaProxy ? 1 : 0));
  }
}

TEST_F(ThroughProxy, AnOptionsProxyOverridesTheSettingForOneRequest) {
  TinyProxy proxy;
  http::setProxy({http::ProxyMode::None});
  http::Options o;
  o.proxy = std::make_shared<const http::Proxy>(http::Proxy{http::ProxyMode::Manual, proxy.address()});
  ASSERT_TRUE(fetch(o).status.ok());
  EXPECT_EQ(proxy.forwardedCount(), 1u);
  ASSERT_TRUE(fetch().status.ok());  // the setting itself is unchanged
  EXPECT_EQ(proxy.forwardedCount(), 1u);
  EXPECT_EQ(viaProxyAtOrigin(), 1u);
}

TEST_F(ThroughProxy, CredentialsAndTheirFailures) {
  TinyProxy proxy("alice", "s3cret-pw");
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    long probeCode;          // 0: the probe fails with `probeFailure`
    const char* probeFailure;
    const char* fetchError;  // nullptr: the fetch succeeds
  } cases[] = {
      {"right credentials", "alice", "s3cret-pw", 200, nullptr, nullptr},
      {"no credentials", "", "", 0, "要求身份验证（407）", "HTTP 407 Proxy Authentication Required"},
      // tinyproxy answers wrong credentials with 401 rather than 407: the answer's status it is.
      {"no password", "alice", "", 401, nullptr, "HTTP 401 Unauthorized"},
      {"a wrong password", "alice", "nope", 401, nullptr, "HTTP 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::setProxy({http::ProxyMode::Manual, proxy.address(), c.user, c.password});
    const size_t atOrigin = origin_.requestCount();
    http::Options o;
    o.timeout = 10s;
    const Result<long> probed = http::probe(origin_.url("/doc"), o);
    const http::FileResult fetched = fetch();
    if (c.probeFailure) {
      ASSERT_FALSE(probed.ok());
      EXPECT_NE(probed.error().message.find(c.probeFailure), std::string::npos) << probed.error().message;
      EXPECT_NE(probed.error().message.find("127.0.0.1:" + std::to_string(proxy.port())), std::string::npos);
    } else {
      ASSERT_TRUE(probed.ok()) << probed.error().message;
      EXPECT_EQ(*probed, c.probeCode);
    }
    if (c.fetchError) {
      ASSERT_FALSE(fetched.status.ok());
      EXPECT_EQ(fetched.status.error().message, c.fetchError);
      EXPECT_EQ(origin_.requestCount(), atOrigin);  // refused at the proxy
    } else {
      ASSERT_TRUE(fetched.status.ok()) << fetched.status.error().message;
      EXPECT_EQ(origin_.requestCount(), atOrigin + 2);
    }
  }
  // The password went in a header only, never into an address anyone could log.
  for (const auto& r : origin_.requests()) EXPECT_EQ(r.target.find("s3cret"), std::string::npos);
  EXPECT_EQ(proxy.logText().find("s3cret-pw"), std::string::npos);
}

TEST_F(ThroughProxy, AProxyThatIsNotThereSaysSo) {
  const std::string address = "http://127.0.0.1:" + std::to_string(closedPort());
  http::setProxy({http::ProxyMode::Manual, address});
  const http::FileResult got = fetch();
  ASSERT_FALSE(got.status.ok());
  const std::string& message = got.status.error().message;
  EXPECT_EQ(message.rfind("无法连接到代理服务器 127.0.0.1:", 0), 0u) << message;
  EXPECT_EQ(origin_.requestCount(), 0u);

  http::Options o;
  o.timeout = 10s;
  const Result<long> probed = http::probe(origin_.url("/doc"), o);
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error().message, message);
}

}  // namespace
}  // namespace tamsel::test
