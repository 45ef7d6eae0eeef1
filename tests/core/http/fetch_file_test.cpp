// A small document fetched into a file against the loopback server: conditional requests and their
// answers, compressed bodies, and the size limit counted after decompression.
#include <gtest/gtest.h>

#include "core/common/atomic_file.h"
#include "core/http/fetch_file.h"
#include "support/content_coding.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

http::Options documentOptions() {
  http::Options o;
  o.caller = http::Caller::CatalogSync;
  o.timeout = 10s;
  o.compressed = true;
  return o;
}

constexpr int64_t kCap = 64 * 1024;

TEST(FetchToFile, ConditionalRequestsAndTheirAnswers) {
  HttpServer server;
  TempDir dir;
  const std::string body = R"({"Tools":[]})";
  const http::Validators current{"\"v2\"", "Wed, 01 Jan 2025 00:00:00 GMT"};
  Route r;
  r.body = body;
  r.etag = current.etag;
  r.lastModified = current.lastModified;
  server.serve("/c.json", r);
  Route bare;
  bare.body = body;
  bare.status = 304;  // a server that answers 304 whatever was asked
  server.serve("/always-304.json", bare);

  struct Case {
    const char* name;
    std::string path;
    http::Validators sent;
    std::string modifiedSince;  // the If-Modified-Since sent
    bool ok;
    bool notModified;
    std::string error;
  } cases[] = {
      {"no validators: the whole document", "/c.json", {}, "", true, false, ""},
      {"the current ETag: not modified", "/c.json", current, "", true, true, ""},
      {"the current date without an ETag: not modified", "/c.json", {"", current.lastModified},
       current.lastModified, true, true, ""},
      {"an older ETag: the new document (the date beside it is not sent)", "/c.json",
       {"\"v1\"", current.lastModified}, "", true, false, ""},
      {"304 to a request that sent none is a fault", "/always-304.json", {}, "", false, false, "HTTP 304 Not Modified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "doc";
    std::error_code ec;
    fs::remove(file, ec);
    const size_t before = server.requestCount();
    http::FileResult got = http::fetchToFile(server.url(c.path), file, documentOptions(), kCap, {}, c.sent);
    ASSERT_EQ(server.requestCount(), before + 1);
    const RecordedRequest sent = server.requests().back();
    EXPECT_EQ(sent.header("If-None-Match"), c.sent.etag);
    EXPECT_EQ(sent.header("If-Modified-Since"), c.modifiedSince);
    EXPECT_EQ(got.status.ok(), c.ok) << (got.status.ok() ? "" : got.status.error().message);
    EXPECT_EQ(got.notModified, c.notModified);
    if (!c.ok) {
      EXPECT_EQ(got.status.error().message, c.error);
      continue;
    }
    if (c.notModified) {
      EXPECT_EQ(got.code, 304);
      EXPECT_FALSE(fs::exists(file)) << "nothing is written for an unchanged document";
    } else {
      EXPECT_EQ(got.code, 200);
      EXPECT_EQ(readWholeFile(file), body);
    }
    EXPECT_EQ(got.validators, current) << "the answer's validators come back for the next request";
  }
}

// Bodies in every content coding libcurl decodes arrive decoded; the size limit applies to what
// they decode to, so a small compressed body that unpacks past it is cut off and leaves no file.
TEST(FetchToFile, CompressedBodiesAndTheLimitAfterDecoding) {
  HttpServer server;
  TempDir dir;
  const std::string document = R"({"Tools":[)" + std::string(20000, ' ') + "]}";
  const std::string bomb(kCap * 8, ' ');  // compresses to a few hundred bytes
  struct Case {
    const char* coding;
    std::string plain;
    bool fits;
  } cases[] = {
      {"gzip", document, true}, {"br", document, true}, {"zstd", document, true},
      {"gzip", bomb, false},    {"br", bomb, false},    {"zstd", bomb, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.coding) + (c.fits ? " document" : " past the limit"));
    Route r;
    r.body = encodeContent(c.coding, c.plain);
    r.headers = {{"Content-Encoding", c.coding}};
    ASSERT_LT(r.body.size(), static_cast<size_t>(kCap));
    server.serve("/c.json", r);
    const fs::path file = dir / "doc";
    http::FileResult got = http::fetchToFile(server.url("/c.json"), file, documentOptions(), kCap);
    const std::string accepted = server.requests().back().header("Accept-Encoding");
    EXPECT_NE(accepted.find(c.coding), std::string::npos) << accepted;
    if (c.fits) {
      ASSERT_TRUE(got.status.ok()) << got.status.error().message;
      EXPECT_EQ(readWholeFile(file), c.plain);
    } else {
      ASSERT_FALSE(got.status.ok());
      EXPECT_TRUE(got.tooLarge);
      EXPECT_EQ(got.status.error().message, "文档超过 65536 字节 上限");
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

// A body past the limit is cut off when it passes it, not after the whole body: this one stalls just
// past the limit, so reading on would wait for the minute-long time limit.
TEST(FetchToFile, ABodyPastTheLimitIsStoppedAtOnce) {
  HttpServer server;
  TempDir dir;
  Route endless;
  endless.body = std::string(kCap * 4, 'x');
  endless.contentLength = false;
  endless.stallAfter = kCap + 1000;
  server.serve("/c.json", endless);
  http::Options slow = documentOptions();
  slow.timeout = 60s;
  const auto started = std::chrono::steady_clock::now();
  http::FileResult got = http::fetchToFile(server.url("/c.json"), dir / "doc", slow, kCap);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(got.tooLarge);
  EXPECT_FALSE(fs::exists(dir / "doc"));
}

// A caller that does not accept compression (the package downloader) is not sent any.
TEST(FetchToFile, NoCompressionUnlessAsked) {
  HttpServer server;
  TempDir dir;
  server.serveBytes("/p.bin", "package");
  http::Options plain;
  ASSERT_TRUE(http::fetchToFile(server.url("/p.bin"), dir / "p", plain, kCap).status.ok());
  EXPECT_EQ(server.requests().back().header("Accept-Encoding"), "");
}

}  // namespace
}  // namespace tamsel::test
