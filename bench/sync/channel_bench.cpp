// The catalog channel's cost for an idle client: bytes on the wire per check and per day at the
// default interval (30 s) with a 1,000-tool catalog, the way the client asked before (the whole
// document, uncompressed, every time) and the way it asks now (conditionally, compressed), and the
// CPU time of a check when nothing changed. A relay between client and server counts every byte
// that crosses the loopback connection in each direction (HTTP headers and bodies; TCP/IP framing
// not included).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/catalog_sync.h"
#include "core/catalog/catalog.h"
#include "core/catalog/codec.h"
#include "core/http/fetch_file.h"
#include "sign_fixture.h"
#include "support/content_coding.h"
#include "support/fake_services.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {
using namespace tamsel;
namespace fs = std::filesystem;

constexpr int kTools = 1000;
constexpr double kChecksPerDay = 24 * 3600 / 30.0;

// Forwards loopback connections to `port` and counts the bytes each way.
class CountingRelay {
 public:
  explicit CountingRelay(int port) : target_(port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~CountingRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    std::lock_guard lock(mu_);
    for (auto& t : pumps_) t.join();
  }
  int port() const { return port_; }
  int64_t toServer() const { return up_; }
  int64_t toClient() const { return down_; }
  void reset() { up_ = down_ = 0; }

 private:
  void acceptLoop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard lock(mu_);
      pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
  }
  void pump(int client, int server) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    std::vector<char> buf(1 << 16);
    while (!stopping_) {
      if (::poll(fds, 2, 200) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
        if (n <= 0) {
          closed = true;
          break;
        }
        (i == 0 ? up_ : down_) += n;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = ::write(fds[1 - i].fd, buf.data() + done, static_cast<size_t>(n - done));
          if (w <= 0) {
            closed = true;
            break;
          }
          done += w;
        }
      }
      if (closed) break;
    }
    ::close(client);
    ::close(server);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> up_{0}, down_{0};
  std::thread accepter_;
  std::mutex mu_;
  std::vector<std::thread> pumps_;
};

// About 1.1 KB per tool in the file form, with the variety of a real catalog (every digest and
// address differs, descriptions are drawn from a word list), so compression is not flattered.
std::string generatedCatalog(int tools, int64_t serial = 0, const std::string& expires = "") {
  static const char* const kWords[] = {"图片", "批量", "转换", "压缩", "文本", "格式化", "网络", "诊断", "文件", "重命名",
                                       "对比", "截图", "录屏", "剪贴板", "编码", "解码", "哈希", "校验", "同步", "备份"};
  catalog::Snapshot s;
  s.Version = 7;
  s.UpdatedAt = *catalog::Timestamp::parse("2026-06-01T00:00:00Z");
  s.Serial = serial;
  if (!expires.empty()) s.Expires = *catalog::Timestamp::parse(expires);
  std::vector<catalog::Category> cats;
  for (int i = 1; i <= 12; ++i) cats.push_back({fmt::format("cat{}", i), fmt::format("分类 {}", i), "box", i});
  s.Categories = std::make_shared<const std::vector<catalog::Category>>(std::move(cats));
  std::vector<catalog::Tool> list;
  uint32_t x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < tools; ++i) {
    catalog::Tool t;
    t.ID = fmt::format("tool-{:04}-{:06x}", i, next() & 0xffffff);
    t.Name = fmt::format("{}{}工具 {}", kWords[next() % 20], kWords[next() % 20], i);
    t.Version = fmt::format("{}.{}.{}", next() % 9, next() % 20, next() % 100);
    t.Category = fmt::format("cat{}", next() % 12 + 1);
    for (int w = 0; w < 24; ++w) t.Desc += kWords[next() % 20];
    t.Tags = std::vector<std::string>{kWords[next() % 20], kWords[next() % 20]};
    t.IconKind = "box";
    t.IconColor = "blue";
    t.Author = fmt::format("作者{}", next() % 300);
    t.Homepage = fmt::format("https://tools.example/{}/{:08x}", t.ID, next());
    std::string sha;
    for (int k = 0; k < 8; ++k) sha += fmt::format("{:08x}", next());
    t.Pkg = {fmt::format("https://dl.example/{}/{:08x}/{}-{}.zip", t.ID, next(), t.ID, t.Version),
             static_cast<int64_t>(next() % 50'000'000), sha, "zip", true};
    t.Launch.Kind = i % 5 == 0 ? "installer" : "app";
    t.Launch.Entry = fmt::format("bin/{}.exe", t.ID);
    t.Launch.Args = std::vector<std::string>{"--quiet"};
    t.Launch.SingleInstance = true;
    list.push_back(std::move(t));
  }
  s.Tools = std::make_shared<const std::vector<catalog::Tool>>(std::move(list));
  auto rel = std::make_shared<catalog::Release>();
  rel->Version = "1.2.0";
  rel->URL = "https://dl.example/client-1.2.0.exe";
  rel->SHA256 = std::string(64, 'a');
  s.Release = rel;
  return catalog::serializeCatalog(s);
}

// A client on a temporary data folder whose catalog already holds the served document.
struct Client : app::SyncFollowers {
  test::TempDir dir;
  test::FakeServices services;
  std::unique_ptr<app::CatalogSync> sync;

  Client(const std::string& url, const std::string& localCatalog, std::vector<std::string> keys) {
    services.editSettings([&](config::Config& cfg) {
      cfg.DataDir = dir.path().string();
      cfg.CatalogPath = (dir / "catalog.json").string();
      cfg.CatalogURL = url;
    });
    dir.write("catalog.json", localCatalog);
    services.setCatalog(*catalog::Catalog::Load(dir / "catalog.json", false));
    app::SyncOptions options;
    options.catalogKeys = std::move(keys);
    sync = std::make_unique<app::CatalogSync>(services, *this, options);
  }
  void autoUpdatePass(std::string_view) override {}
  void releaseFetched(const catalog::ReleasePtr&) override {}
  void startupReleaseFetched(const Result<catalog::ReleasePtr>&) override {}
};

// The served documents: plain, and signed with its signature, both with validators and gzip.
struct Site {
  test::SigningKey key;
  std::string plain = generatedCatalog(kTools);
  std::string signedDoc = generatedCatalog(kTools, 1780272000, "2099-01-01T00:00:00Z");
  test::HttpServer server;
  CountingRelay relay{server.port()};

  Site() { publish(false, true); }
  // What the server answers: the plain or the signed document, compressed for clients that ask.
  void publish(bool withSignature, bool validators) {
    const std::string& doc = withSignature ? signedDoc : plain;
    test::Route r;
    r.body = test::encodeContent("gzip", doc);
    r.headers = {{"Content-Encoding", "gzip"}, {"Cache-Control", "no-cache"}};
    if (validators) {
      r.etag = withSignature ? "\"signed-1\"" : "\"plain-1\"";
      r.lastModified = "Mon, 01 Jun 2026 00:00:00 GMT";
    }
    server.serve("/catalog.json", r);
    test::Route plainRoute;  // for a client that does not accept gzip
    plainRoute.body = doc;
    server.serve("/identity/catalog.json", plainRoute);
    test::Route sig;
    sig.body = key.sign(doc) + "\n";
    if (validators) sig.etag = "\"sig-1\"";
    server.serve("/catalog.json.sig", sig);
  }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", relay.port(), path); }
};

Site& site() {
  static Site s;
  return s;
}

void report(benchmark::State& state, int64_t up, int64_t down) {
  const double perCheck = static_cast<double>(up + down) / static_cast<double>(state.iterations());
  state.counters["sent_per_check"] = static_cast<double>(up) / static_cast<double>(state.iterations());
  state.counters["received_per_check"] = static_cast<double>(down) / static_cast<double>(state.iterations());
  state.counters["MB_per_day"] = perCheck * kChecksPerDay / 1e6;
}

// Before: every check asked for the whole document with the same headers, no validators and no
// content coding (the request fetchToFile made then), and decoded it.
void BM_IdleCheckBefore(benchmark::State& state) {
  Site& s = site();
  s.publish(false, true);
  test::TempDir dir;
  http::Options o;
  o.caller = http::Caller::CatalogSync;
  o.headers = {"Cache-Control: no-cache, no-store, must-revalidate", "Pragma: no-cache"};
  s.relay.reset();
  for (auto _ : state) {
    auto got = http::fetchToFile(app::cacheBust(s.url("/identity/catalog.json")), dir / "doc", o, 32 << 20);
    if (!got.status) state.SkipWithError(got.status.error().message.c_str());
    auto parsed = catalog::parseCatalog(test::readWholeFile(dir / "doc"), 0);
    benchmark::DoNotOptimize(catalog::catalogFingerprint(*parsed));
  }
  report(state, s.relay.toServer(), s.relay.toClient());
}

// Now: checkAndApply against a server with validators; the local catalog holds the document, so
// every check after the first is a 304. Arg 1: the client trusts a catalog key.
void BM_IdleCheckNow(benchmark::State& state) {
  Site& s = site();
  const bool signedOnly = state.range(0) == 1;
  s.publish(signedOnly, true);
  Client c(s.url("/catalog.json"), signedOnly ? s.signedDoc : s.plain,
           signedOnly ? std::vector<std::string>{s.key.publicKey()} : std::vector<std::string>{});
  if (!c.sync->checkAndApply(false)) state.SkipWithError("first check failed");
  s.relay.reset();
  for (auto _ : state) {
    auto r = c.sync->checkAndApply(false);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  report(state, s.relay.toServer(), s.relay.toClient());
}

// Now, against a server without validators: each check costs the compressed document (and the
// signature), decoded and compared.
void BM_CheckNowWithoutValidators(benchmark::State& state) {
  Site& s = site();
  s.publish(false, false);
  Client c(s.url("/catalog.json"), s.plain, {});
  s.relay.reset();
  for (auto _ : state) {
    auto r = c.sync->checkAndApply(false);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  report(state, s.relay.toServer(), s.relay.toClient());
}

// A changed catalog once: a client whose kept document is another one fetches the new one whole
// (compressed) with its signature and applies it. Arg 1: signed.
void BM_ChangedCatalogOnce(benchmark::State& state) {
  Site& s = site();
  const bool signedOnly = state.range(0) == 1;
  s.publish(signedOnly, true);
  int64_t up = 0, down = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Client c(s.url("/catalog.json"), generatedCatalog(3),
             signedOnly ? std::vector<std::string>{s.key.publicKey()} : std::vector<std::string>{});
    s.relay.reset();
    state.ResumeTiming();
    auto r = c.sync->checkAndApply(false);
    if (!r || !*r) state.SkipWithError("the changed catalog was not applied");
    up += s.relay.toServer();
    down += s.relay.toClient();
  }
  state.counters["bytes_once"] = static_cast<double>(up + down) / static_cast<double>(state.iterations());
  state.counters["plain_document"] = static_cast<double>(signedOnly ? s.signedDoc.size() : s.plain.size());
  state.counters["gzip_document"] =
      static_cast<double>(test::encodeContent("gzip", signedOnly ? s.signedDoc : s.plain).size());
}

BENCHMARK(BM_IdleCheckBefore)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_IdleCheckNow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CheckNowWithoutValidators)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ChangedCatalogOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
