/*
 * Exercises the download and staging layer of the self-update against a local HTTP server.
 * downloadTo streams one URL into a destination file, reports progress and returns the body's
 * SHA-256 and byte count; Fetch and FetchArchive build on it to place new.exe or package.zip in
 * the folder that stagingDir names under the program's directory. Each failure case checks the
 * exact message and that no destination or part file is left behind. The staging tests also check
 * the reported FailureKind, which separates a wrong release (Content) from a transfer or local
 * problem (Transfer).
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/common/text.h"
#include "core/downloader/sha256.h"
#include "core/selfupdate/package.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tamsel::selfupdate {
namespace {

using test::HttpServer;
using test::Route;
using test::TempDir;

// Hex digest from the project's own Sha256, in the same form downloadTo returns in sha256, so
// results compare as plain strings.
std::string sha256Of(std::string_view data) {
  downloader::Sha256 h;
  h.update(data.data(), data.size());
  return h.finalHex();
}

// Sorted names in the staging folder. The error_code overload turns a missing folder into an empty
// list instead of a throw, and the tests use that to assert that nothing was staged.
std::vector<std::string> stagedFiles(const fs::path& exeDir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(stagingDir(exeDir), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh server and temporary directory. dest sits directly in that directory, so
// its absence after a failure shows the partial file was removed.
class Download : public ::testing::Test {
 protected:
  HttpServer server;
  TempDir dir;
  fs::path dest = dir / "out.part";
};

// Empty and blank URLs get one message, and wrong schemes get another that echoes the URL with its
// blanks trimmed. The scheme test is case-sensitive, so HTTPS and Http are refused, while leading
// blanks before a good URL are accepted.
TEST_F(Download, RefusesAddressesThatAreNotPlainHttp) {
  server.serveBytes("/c.exe", "x");
  const std::string good = server.url("/c.exe");
  struct Case {
    std::string url;
    std::string error;  // "" when the download succeeds
  } cases[] = {
      {"", "发布信息里没有下载地址"},
      {"   ", "发布信息里没有下载地址"},
      {"HTTPS://example.invalid/c.exe", "下载地址不是 http(s) 链接：HTTPS://example.invalid/c.exe"},
      {"Http://example.invalid/c.exe", "下载地址不是 http(s) 链接：Http://example.invalid/c.exe"},
      {" ftp://example.invalid/c.exe ", "下载地址不是 http(s) 链接：ftp://example.invalid/c.exe"},
      {"  " + good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // An expected size of 0 means no size is enforced, as the Content-Length cases below show.
    auto got = downloadTo(c.url, dest, 0, "", nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      // The served body is the single byte "x".
      EXPECT_EQ(got->count, 1);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_FALSE(fs::exists(dest));
    }
  }
  // Only the last case reaches the server, so the refused URLs fail before any request is made.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(Download, StatusOtherThan200FailsWithItsNumber) {
  // 206 and 304 are refused as well: anything but exactly 200 fails, and the message ends in the
  // status number.
  for (int status : {206, 304, 404, 500}) {
    SCOPED_TRACE(status);
    Route r;
    r.body = "content";
    r.status = status;
    server.serve("/s", r);
    auto got = downloadTo(server.url("/s"), dest, 0, "", nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "下载失败：服务器返回 " + std::to_string(status));
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST_F(Download, HashesCountsAndReportsProgress) {
  // 200 KiB plus 7 bytes is 204807 bytes: three full 64 KiB chunks and a tail of 8199. That gives
  // at least four progress reports, and the odd tail checks that the last partial chunk is
  // counted.
  const std::string body = test::patternBytes(200 * 1024 + 7);
  server.serveBytes("/c.exe", body);
  std::vector<std::pair<int64_t, int64_t>> reports;
  auto got = downloadTo(server.url("/c.exe"), dest, 0, "",
                        [&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->sha256, sha256Of(body));
  EXPECT_EQ(got->count, static_cast<int64_t>(body.size()));
  EXPECT_EQ(test::readWholeFile(dest), body);
  ASSERT_GE(reports.size(), 4u);  // 64 KiB chunks at most
  // With a Content-Length served, the final report has done and total both equal to the byte
  // count.
  EXPECT_EQ(reports.back(), std::make_pair(got->count, got->count));
  for (size_t i = 1; i < reports.size(); ++i) {
    // No single step between reports is larger than one kChunkSize read.
    EXPECT_LE(reports[i].first - reports[i - 1].first, static_cast<int64_t>(kChunkSize));
  }
}

// With no Content-Length, the total passed to progress is the caller's expected size, 0 when none
// is given. A body shorter than that expected size fails, so 5000 bytes against 6000 is reported
// as incomplete.
TEST_F(Download, WithoutContentLengthTheExpectedSizeDecides) {
  const std::string body = test::patternBytes(5000);
  Route r;
  r.body = body;
  r.contentLength = false;
  server.serve("/chunked", r);
  struct Case {
    int64_t expect;
    std::string error;
  } cases[] = {
      {0, ""},
      {5000, ""},
      {6000, "下载不完整：期望 6000 字节，实际 5000 字节"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    int64_t lastTotal = -1;
    auto got =
        downloadTo(server.url("/chunked"), dest, c.expect, "", [&](int64_t, int64_t total) { lastTotal = total; });
    EXPECT_EQ(lastTotal, c.expect);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->count, 5000);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_FALSE(fs::exists(dest));
    }
  }
}

TEST_F(Download, CutBodyIsAnInterruptionAndLeavesNoFile) {
  Route r;
  r.body = test::patternBytes(100000);
  // The server drops the connection after 30000 of the 100000 bytes. The result must be reported
  // as an interruption, not as a completed short file.
  r.cutAfter = 30000;
  server.serve("/cut", r);
  auto got = downloadTo(server.url("/cut"), dest, 0, "", nullptr);
  ASSERT_FALSE(got);
  EXPECT_TRUE(startsWith(got.error().message, "下载中断：")) << got.error().message;
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Download, UnreachableServerIsADownloadFailure) {
  const std::string url = server.url("/gone");
  // The URL is taken before the server stops, so the connection itself fails. This gives the plain
  // download-failure prefix rather than the interruption one.
  server.stop();
  auto got = downloadTo(url, dest, 0, "", nullptr);
  ASSERT_FALSE(got);
  EXPECT_TRUE(startsWith(got.error().message, "下载失败：")) << got.error().message;
  EXPECT_FALSE(fs::exists(dest));
}

// A stop request ends the transfer at once, whether the server trickles or sends nothing at all,
// and the destination goes as on any failure.
TEST_F(Download, StopRequestEndsTheTransfer) {
  using namespace std::chrono_literals;
  const std::string body = test::patternBytes(1024 * 1024);
  // 1 MiB in 8 KiB chunks every 100 ms is 128 chunks, about 12.8 s. The stall route sends 1000
  // bytes and then nothing.
  Route trickle{.body = body, .chunkSize = 8 * 1024, .chunkDelay = 100ms};
  Route stall{.body = body, .stallAfter = 1000};
  struct Case {
    const char* name;
    std::string path;
    Route route;
    bool stopFirst;  // asked to stop before the call
  } cases[] = {
      {"trickling", "/trickle", trickle, false},
      {"stalled", "/stall", stall, false},
      {"stopped before it began", "/early", trickle, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve(c.path, c.route);
    std::stop_source stop;
    if (c.stopFirst) stop.request_stop();
    // Runs on another thread so this one can request the stop mid-transfer. The lambda captures c
    // and stop by reference, which is sound because pending.get() below waits within the same
    // iteration.
    auto pending = std::async(std::launch::async, [&] {
      return downloadTo(server.url(c.path), dest, 0, "", nullptr, stop.get_token());
    });
    if (!c.stopFirst) {
      // Polls for up to 1000 × 10 ms for dest to appear, so the stop is requested only once the
      // body has started arriving.
      for (int i = 0; i < 1000 && !fs::exists(dest); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(fs::exists(dest)) << "the body never began";
      stop.request_stop();
    }
    // A generous bound: without the stop the transfer would take 12 s, or never end.
    const bool ended = pending.wait_for(5s) == std::future_status::ready;
    if (!ended) server.stop();  // lets a held answer go so the test can end
    // get() blocks until the transfer returns, so when the stop was missed the server stop above
    // is what lets it finish.
    auto got = pending.get();
    EXPECT_TRUE(ended) << "the stop did not reach the transfer";
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "下载已中止");
    EXPECT_FALSE(fs::exists(dest));
  }
  // A token already stopped is honoured before any connection is made.
  EXPECT_EQ(server.requestCount("/early"), 0u);
}

TEST_F(Download, TooManyRedirectsFail) {
  // Builds a chain /r0 → /r1 → … → /r12 where only /r12 has a body. Starting at /r0 takes twelve
  // hops and fails, while starting at /r2 takes ten and succeeds.
  for (int i = 0; i < 12; ++i) {
    Route r;
    r.redirectTo = "/r" + std::to_string(i + 1);
    server.serve("/r" + std::to_string(i), r);
  }
  server.serveBytes("/r12", "end");
  auto got = downloadTo(server.url("/r0"), dest, 0, "", nullptr);
  ASSERT_FALSE(got);
  EXPECT_TRUE(startsWith(got.error().message, "下载失败：")) << got.error().message;

  auto within = downloadTo(server.url("/r2"), dest, 0, "", nullptr);  // ten hops
  ASSERT_TRUE(within) << within.error().message;
  // Three bytes: the body "end" served at /r12.
  EXPECT_EQ(within->count, 3);
}

TEST(UrlHost, KeepsAnExplicitPort) {
  // urlHost trims blanks, keeps the host's case and an explicit port, and yields "" for text that
  // is not a URL.
  EXPECT_EQ(urlHost(" http://Example.COM:8080/a.zip "), "Example.COM:8080");
  EXPECT_EQ(urlHost("https://example.com/a.zip"), "example.com");
  EXPECT_EQ(urlHost("no url"), "");
}

class FetchTest : public ::testing::Test {
 protected:
  HttpServer server;
  HttpServer mirror{"127.0.0.2"};
  TempDir dir;
  fs::path exeDir = dir.path();
  const std::string body = test::patternBytes(3000, 7);
};

TEST_F(FetchTest, StagesTheExecutableAndAcceptsAnUpperCaseDigest) {
  server.serveBytes("/c.exe", body);
  // The digest is given in upper case with blanks around it, so the comparison trims and ignores
  // case.
  auto got = Fetch(server.url("/c.exe"), "  " + toUpperAscii(sha256Of(body)) + " ", exeDir, 3000, nullptr);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, stagingDir(exeDir) / "new.exe");
  EXPECT_EQ(test::readWholeFile(*got), body);
  // Only new.exe remains, with no part file beside it.
  EXPECT_EQ(stagedFiles(exeDir), std::vector<std::string>{"new.exe"});
  EXPECT_EQ(server.requests().front().header("User-Agent"), "Tamselware-Updater");
  auto perms = fs::status(*got).permissions();
  // The staged program is left executable by its owner.
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(FetchTest, FailedChecksKeepTheStagedPackage) {
  server.serveBytes("/c.exe", body);
  fs::create_directories(stagingDir(exeDir));
  dir.write(".update/new.exe", "earlier package");
  const std::string wrong(64, 'a');
  struct Case {
    const char* name;
    std::string sha;
    int64_t size;
    std::string error;
  } cases[] = {
      {"size", sha256Of(body), 2999, "文件大小与发布信息不符：期望 2999 字节，实际 3000 字节"},
      {"digest", " " + wrong, 0,
       "完整性校验未通过：SHA256 不匹配（发布信息 " + wrong + "，实际 " + sha256Of(body) + "），已丢弃下载内容"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to Transfer so that an unchanged value cannot pass for Content.
    FailureKind kind = FailureKind::Transfer;
    auto got = Fetch(server.url("/c.exe"), c.sha, exeDir, c.size, nullptr, {}, &kind);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_EQ(kind, FailureKind::Content) << "the release itself is wrong";
    EXPECT_EQ(stagedFiles(exeDir), std::vector<std::string>{"new.exe"});
    EXPECT_EQ(dir.read(".update/new.exe"), "earlier package");
  }
}

TEST_F(FetchTest, FinishedNameThatCannotBeTakenLeavesNoPartFile) {
  server.serveBytes("/c.exe", body);
  // A folder named new.exe blocks the final rename. The part file must still go, and the folder's
  // contents must survive.
  dir.write(".update/new.exe/keep", "a folder in the way");
  auto got = Fetch(server.url("/c.exe"), "", exeDir, 0, nullptr);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().message.empty());
  EXPECT_EQ(stagedFiles(exeDir), std::vector<std::string>{"new.exe"});
  EXPECT_EQ(dir.read(".update/new.exe/keep"), "a folder in the way");
}

TEST_F(FetchTest, StagingFolderThatCannotBeMadeIsNamed) {
  dir.write("blocker", "a file where the folder would go");
  fs::path blocked = dir / "blocker";
  // Preset to Content so the expected Transfer proves that Fetch set it.
  FailureKind kind = FailureKind::Content;
  auto got = Fetch(server.url("/c.exe"), "", blocked, 0, nullptr, {}, &kind);
  ASSERT_FALSE(got);
  EXPECT_EQ(kind, FailureKind::Transfer) << "not the release's fault";
  EXPECT_TRUE(startsWith(got.error().message,
                         "无法创建更新目录 " + (blocked / ".update").string() + "（程序所在目录可能没有写权限）："))
      << got.error().message;
  // The staging folder is made before any request, so this failure costs no download.
  EXPECT_EQ(server.requestCount(), 0u);
}

// FetchArchive refuses a redirect to another host but follows one on the same host, and Fetch for
// an executable follows the cross-host redirect.
TEST_F(FetchTest, RedirectsOfArchivesStayOnTheirHost) {
  mirror.serveBytes("/c.zip", body);
  server.serveBytes("/c.zip", body);
  Route toMirror;
  toMirror.redirectTo = mirror.url("/c.zip");
  server.serve("/away.zip", toMirror);
  Route sameHost;
  sameHost.redirectTo = "/c.zip";
  server.serve("/moved.zip", sameHost);
  server.serve("/away.exe", toMirror);

  auto refused = FetchArchive(server.url("/away.zip"), sha256Of(body), exeDir, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "下载地址被重定向到其它站点，已拒绝");
  EXPECT_TRUE(stagedFiles(exeDir).empty());

  auto followed = FetchArchive(server.url("/moved.zip"), sha256Of(body), exeDir, nullptr);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(*followed, stagingDir(exeDir) / "package.zip");
  EXPECT_EQ(test::readWholeFile(*followed), body);

  auto exe = Fetch(server.url("/away.exe"), sha256Of(body), exeDir, 0, nullptr);
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_EQ(stagedFiles(exeDir), (std::vector<std::string>{"new.exe", "package.zip"}));
}

// FetchArchive takes no expected size, and a wrong digest is reported as Content with nothing left
// staged.
TEST_F(FetchTest, ArchiveDigestIsCheckedButNotItsSize) {
  server.serveBytes("/c.zip", body);
  FailureKind kind = FailureKind::Transfer;
  auto wrong = FetchArchive(server.url("/c.zip"), std::string(64, '0'), exeDir, nullptr, {}, &kind);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(kind, FailureKind::Content);
  EXPECT_TRUE(startsWith(wrong.error().message, "完整性校验未通过：SHA256 不匹配（发布信息 0000"));
  EXPECT_TRUE(stagedFiles(exeDir).empty());
}

// FindPackage and CleanupPartial both return "" when nothing applies, and FindPackage ignores an
// empty new.exe.
TEST(StagedPackage, VerifyFindAndCleanup) {
  TempDir dir;
  const fs::path exeDir = dir.path();
  EXPECT_EQ(FindPackage(exeDir), "");
  EXPECT_EQ(CleanupPartial(exeDir), "");

  dir.write(".update/new.exe", "");
  EXPECT_EQ(FindPackage(exeDir), "") << "an empty staged file is no package";
  const fs::path staged = dir.write(".update/new.exe", "staged!");
  EXPECT_EQ(FindPackage(exeDir), staged.string());

  const std::string digest = sha256Of("staged!");
  struct Case {
    std::string sha;
    int64_t size;
    std::string error;
  } cases[] = {
      {digest, 7, ""},     {toUpperAscii(digest) + "  ", 0, ""},     {"", 0, ""},
      {"", 8, "大小不符"}, {std::string(64, 'f'), 7, "SHA256 不符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sha + "/" + std::to_string(c.size));
    auto ok = Verify(staged, c.sha, c.size);
    EXPECT_EQ(ok ? std::string() : ok.error().message, c.error);
  }
  // A missing file fails even when neither check is asked for.
  EXPECT_FALSE(Verify(dir / ".update/missing.exe", "", 0));

  // Every unfinished file a crash can leave goes, the extraction's included; the finished one stays.
  struct Left {
    std::vector<std::string> parts;
    std::string first;
  } leftovers[] = {
      {{"package.zip.part", "download.part", "new.exe.part"}, "download.part"},
      {{"package.zip.part", "new.exe.part"}, "package.zip.part"},
      {{"new.exe.part"}, "new.exe.part"},
  };
  for (const auto& c : leftovers) {
    SCOPED_TRACE(c.first);
    for (const auto& name : c.parts) dir.write(".update/" + name, "half");
    // The returned path is the first leftover in the order download.part, package.zip.part,
    // new.exe.part, as the three cases show. Every part file is removed either way.
    EXPECT_EQ(CleanupPartial(exeDir), (stagingDir(exeDir) / c.first).string());
    EXPECT_EQ(stagedFiles(exeDir), std::vector<std::string>{"new.exe"});
  }
}

}  // namespace
}  // namespace tamsel::selfupdate
