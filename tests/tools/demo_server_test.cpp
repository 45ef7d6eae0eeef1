/*
 * Runs a demo catalog server on a local port and checks it the way the client would use it. Each
 * test writes packages and catalog documents into a temporary folder and starts `DemoServer` on
 * them. Catalogs are read over HTTP and passed through the client's own parser, validator and
 * signature checks. The tests cover ranged package downloads and resuming, switching between a
 * first and a second catalog, signed documents with validators and gzip, and refusal of documents
 * the client would reject.
 */
#include "demo_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "core/catalog/catalog.h"
#include "core/catalog/codec.h"
#include "core/catalog/signed_document.h"
#include "core/common/json.h"
#include "core/downloader/downloader.h"
#include "core/http/fetch_file.h"
#include "release_signing.h"
#include "support/temp_dir.h"

namespace tamsel::tools {
namespace {
namespace fs = std::filesystem;
using test::readWholeFile;
using test::TempDir;

const std::string kOrigin(kDemoOrigin);

std::string catalogText(const std::string& version) {
  // Builds one catalog in two versions. The "timer" tool has an icon and a package URL that depend
  // on `version`, both under the placeholder origin. The "far" tool is on a host whose name only
  // starts like the placeholder. The Release carries a SHA256 of 64 'a' characters.
  return R"({"Version":1,"Tools":[{"ID":"timer","Name":"Timer","Version":")" + version +
         R"(","Icon":")" + kOrigin + R"(/icons/timer.png","Pkg":{"URL":")" + kOrigin + "/packages/timer-" + version +
         R"(.tar.gz"},"Launch":{"Entry":"timer"}},{"ID":"far","Name":"Far","Pkg":{"URL":"https://tamsel-demo.invalid.example.org/x.zip"},"Launch":{"Entry":"x"}}],)"
         R"("Release":{"Version":"1.2.0","URL":")" + kOrigin + R"(/packages/client.zip","SHA256":")" +
         std::string(64, 'a') + R"("}})";
}

// Serves `first.json` at start and keeps `next.json` ready to switch to. The ten-byte package
// "0123456789" is the one the range and resume tests fetch.
struct DemoFixture : ::testing::Test {
  void SetUp() override {
    dir.write("packages/timer-1.0.0.tar.gz", "0123456789");
    dir.write("first.json", catalogText("1.0.0"));
    dir.write("next.json", catalogText("1.1.0"));
    auto started = DemoServer::Start(
        {.packagesDir = dir / "packages", .catalog = dir / "first.json", .nextCatalog = dir / "next.json"});
    ASSERT_TRUE(started) << started.error().message;
    server = std::move(*started);
    // `port()` is only known once `Start` has succeeded, so the client is created after it.
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }

  catalog::Snapshot served() {
    // The query string must not change what is served.
    auto res = client->Get("/catalog.json?t=123");
    EXPECT_TRUE(res);
    // On failure this returns an empty snapshot after recording the failure, so callers that then
    // index `Tools` only run when the fetch succeeded.
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    auto parsed = catalog::parseCatalog(res->body, 0);
    EXPECT_TRUE(parsed) << parsed.error().message;
    if (!parsed) return {};
    EXPECT_TRUE(parsed->Validate()) << "the served document passes the client's validation";
    return *parsed;
  }

  TempDir dir;
  std::unique_ptr<DemoServer> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(DemoFixture, CatalogNamesTheServerItself) {
  EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
  catalog::Snapshot s = served();
  ASSERT_EQ(s.toolCount(), 2u);
  const auto& timer = (*s.Tools)[0];
  EXPECT_EQ(timer.Pkg.URL, server->origin() + "/packages/timer-1.0.0.tar.gz");
  EXPECT_EQ(timer.Icon, server->origin() + "/icons/timer.png");
  ASSERT_TRUE(s.Release);
  EXPECT_EQ(s.Release->URL, server->origin() + "/packages/client.zip");
  // Only the placeholder origin itself moves, not a host that merely begins with its name.
  EXPECT_EQ((*s.Tools)[1].Pkg.URL, "https://tamsel-demo.invalid.example.org/x.zip");
}

TEST_F(DemoFixture, PackagesAnswerRanges) {
  struct Case {
    const char* range;  // empty: no Range header
    int status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"bytes=9-", 206, "9", "bytes 9-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=500-", 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    // A case with an empty range sends no Range header at all, which should give a plain 200 with
    // the whole file.
    if (*c.range) headers.emplace("Range", c.range);
    auto res = client->Get("/packages/timer-1.0.0.tar.gz", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
  }
  // Each of these must be 404: a missing package, a path that climbs out of the packages folder in
  // encoded or plain form, a catalog file outside `/packages/`, and the folder itself.
  for (const char* path : {"/packages/missing.zip", "/packages/..%2Ffirst.json", "/packages/../first.json",
                           "/first.json", "/packages/"}) {
    SCOPED_TRACE(path);
    auto res = client->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
}

// The client's own downloader resumes against the server: the partial file's bytes differ from the
// server's, so the result shows the server sent only the rest.
TEST_F(DemoFixture, ClientDownloaderResumesFromIt) {
  TempDir cache;
  // The partial file holds "ABCD" where the server holds "0123". The expected hash is that of
  // "ABCD456789", so it only matches if the server sent bytes from offset 4 onwards.
  auto partial = cache.write("timer.zip.part", "ABCD");
  const std::string sha = *downloader::fileSHA256(cache.write("expected", "ABCD456789"));
  auto manager = downloader::Manager::New(cache.path(), 1, 0, 1, nullptr);
  auto fetched = manager->Fetch("timer", server->origin() + "/packages/timer-1.0.0.tar.gz", sha);
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(readWholeFile(*fetched), "ABCD456789");
  // A finished download leaves no `.part` file behind.
  EXPECT_FALSE(fs::exists(partial));
}

// The first catalog is served until a POST to `/demo/next` switches to the second. A GET on a
// switch path answers 404 and changes nothing. A POST to `/demo/first` switches back.
TEST_F(DemoFixture, SwitchesToTheSecondCatalogAndBack) {
  EXPECT_EQ((*served().Tools)[0].Version, "1.0.0");
  auto state = client->Get("/demo/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->body, R"({"catalog":"first"})");

  auto next = client->Post("/demo/next", "", "text/plain");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_TRUE(server->usingNext());
  catalog::Snapshot s = served();
  EXPECT_EQ((*s.Tools)[0].Version, "1.1.0");
  EXPECT_EQ((*s.Tools)[0].Pkg.URL, server->origin() + "/packages/timer-1.1.0.tar.gz");

  // A GET never switches.
  EXPECT_EQ(client->Get("/demo/first")->status, 404);
  EXPECT_TRUE(server->usingNext());
  ASSERT_TRUE(client->Post("/demo/first", "", "text/plain"));
  EXPECT_EQ((*served().Tools)[0].Version, "1.0.0");
}

// With the demo's catalog key the server publishes what `catalog-tool sign` would: each document
// with a serial (the second's larger) and an expiry, its signature beside it, served as a static
// host would with validators and gzip. Fetched the client's way, every check of a client that
// trusts the key passes.
TEST(DemoServer, ServesSignedDocumentsWithValidatorsAndGzip) {
  TempDir dir;
  dir.write("packages/timer-1.0.0.tar.gz", "0123456789");
  dir.write("first.json", catalogText("1.0.0"));
  dir.write("next.json", catalogText("1.1.0"));
  auto pub = generateKeyPair(dir / "catalog.pem");
  ASSERT_TRUE(pub);
  auto started = DemoServer::Start({.packagesDir = dir / "packages",
                                    .catalog = dir / "first.json",
                                    .nextCatalog = dir / "next.json",
                                    .signKey = dir / "catalog.pem"});
  ASSERT_TRUE(started) << started.error().message;
  DemoServer& server = **started;

  http::Options options;
  options.caller = http::Caller::CatalogSync;
  options.compressed = true;
  auto fetch = [&](const std::string& path, const http::Validators& ifChanged = {}) {
    // `fetchToFile` always writes into the same `got` file. A 304 leaves no new body, so the
    // returned text is empty in that case.
    http::FileResult r = http::fetchToFile(server.origin() + path, dir / "got", options, 1 << 20, {}, ifChanged);
    EXPECT_TRUE(r.status.ok()) << path << ": " << (r.status.ok() ? "" : r.status.error().message);
    return std::pair{r, r.notModified ? std::string() : readWholeFile(dir / "got")};
  };
  int64_t serials[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first" : "next");
    if (i == 1) {
      // The switch happens before the second round of fetches, so round 1 reads `next.json` and
      // its signature.
      ASSERT_TRUE(server.useNext(true));
    }
    auto [doc, bytes] = fetch("/catalog.json?t=1");
    auto [sig, signature] = fetch("/catalog.json.sig?t=1");
    auto parsed = catalog::parseCatalog(bytes, 0);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ((*parsed->Tools)[0].Pkg.URL, server.origin() + "/packages/timer-1." + (i ? "1" : "0") + ".0.tar.gz");
    std::string key;
    // `verifyDocument` and `checkFreshness` return a refusal only on failure, so an empty result
    // means the check passed.
    EXPECT_FALSE(catalog::verifyDocument(bytes, signature, {*pub}, key));
    EXPECT_FALSE(catalog::checkFreshness(*parsed, 0, std::chrono::system_clock::now()));
    serials[i] = parsed->Serial;

    // The validators bring a 304, for the document and its signature alike.
    EXPECT_FALSE(doc.validators.etag.empty());
    EXPECT_FALSE(doc.validators.lastModified.empty());
    EXPECT_TRUE(fetch("/catalog.json", doc.validators).first.notModified);
    // A Last-Modified date alone, with no ETag, must also produce a 304.
    EXPECT_TRUE(fetch("/catalog.json", {"", doc.validators.lastModified}).first.notModified);
    EXPECT_TRUE(fetch("/catalog.json.sig", sig.validators).first.notModified);
  }
  // The second document's serial must be exactly one above the first's.
  EXPECT_EQ(serials[1], serials[0] + 1);

  // On the wire: gzip for a client that accepts it, the plain text for one that does not.
  httplib::Client raw("127.0.0.1", server.port());
  // Decompression is turned off so the test sees the raw bytes on the wire.
  raw.set_decompress(false);
  auto gz = raw.Get("/catalog.json", {{"Accept-Encoding", "gzip"}});
  auto plain = raw.Get("/catalog.json", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(gz && plain);
  EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  // "\x1f\x8b" is the gzip magic number, so the body really is compressed and not just labelled as
  // gzip.
  EXPECT_EQ(gz->body.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(gz->body.size(), plain->body.size());
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(plain->body.substr(0, 1), "{");
}

// The demo client trusts the key the demo server signs with: the build preset, the public key file
// the end-to-end tests read, and the private key in the repository are one pair.
TEST(DemoServer, TheDemoPresetTrustsTheDemoKey) {
  // Compares three sources of the demo key: the "demo" configure preset's
  // `TAMSEL_CATALOG_PUBLIC_KEYS`, the public key derived from the repository's private key, and
  // the `.pub` file.
  const fs::path source(TAMSEL_SOURCE_DIR);
  auto presets = parseJson(readWholeFile(source / "CMakePresets.json"));
  ASSERT_TRUE(presets) << presets.error().message;
  std::string preset;
  for (const auto& p : (*presets)["configurePresets"])
    if (p.value("name", "") == "demo") preset = p["cacheVariables"].value("TAMSEL_CATALOG_PUBLIC_KEYS", "");
  // If the key cannot be read, "?" is used. That never equals a preset value, so the test fails
  // and does not pass on two empty strings.
  const std::string pub = publicKeyOf(source / "tools/demo/demo-catalog-key.pem").valueOr("?");
  EXPECT_EQ(preset, pub);
  EXPECT_EQ(readWholeFile(source / "tools/demo/demo-catalog-key.pub"), pub + "\n");
}

// The uppercase tool ID makes `bad.json` fail the client's own load. The server must refuse it
// with the file's path, a full-width colon and the client's exact message, whether it is the first
// document or the second.
TEST(DemoServer, RefusesDocumentsTheClientWouldRefuse) {
  TempDir dir;
  dir.write("ok.json", R"({"Tools":[]})");
  dir.write("bad.json", R"({"Tools":[{"ID":"Bad"}]})");
  auto client = catalog::Catalog::Load(dir / "bad.json", false);
  ASSERT_FALSE(client);
  for (auto [first, next] : {std::pair{"bad.json", ""}, std::pair{"ok.json", "bad.json"}}) {
    DemoServerOptions o;
    o.packagesDir = dir.path();
    o.catalog = dir / first;
    // An empty `next` means no second catalog is configured.
    if (*next) o.nextCatalog = dir / next;
    auto s = DemoServer::Start(o);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, (dir / "bad.json").string() + "：" + client.error().message);
  }

  // Without a second document there is nothing to switch to.
  DemoServerOptions ok;
  ok.packagesDir = dir.path();
  ok.catalog = dir / "ok.json";
  auto s = DemoServer::Start(ok);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE((*s)->useNext(true));
  httplib::Client c("127.0.0.1", (*s)->port());
  auto res = c.Post("/demo/next", "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_FALSE((*s)->usingNext());
  // Unsigned, it publishes no signature.
  EXPECT_EQ(c.Get("/catalog.json.sig")->status, 404);
}

}  // namespace
}  // namespace tamsel::tools
