// The catalog channel against a real catalog.json and the loopback server: checks that ask only for a
// changed document and accept it compressed, what is kept across a restart, and signed documents
// with their serial and expiry, signed with real Ed25519 keys.
#include <gtest/gtest.h>

#include "core/catalog/signed_document.h"
#include "core/common/timefmt.h"
#include "sign_fixture.h"
#include "support/content_coding.h"
#include "sync_fixture.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const SystemTime kNow = *parseRFC3339("2026-06-01T00:00:00Z");

Json releaseRecord(const std::string& version) {
  return Json{{"Version", version}, {"URL", "https://dl.example/client-" + version + ".exe"},
              {"SHA256", std::string(64, 'a')}};
}

// A document with its serial and expiry, as the maker's tool writes a signed one.
std::string signedDocument(const std::vector<Json>& tools, int64_t serial, const std::string& expires,
                           Json extra = Json::object()) {
  extra["Serial"] = serial;
  extra["Expires"] = expires;
  return document(tools, extra);
}

class CatalogChannelTest : public SyncFixture {
 protected:
  // Serves the document (with an ETag and a Last-Modified when `etag` is given) and, unless
  // `signature` is none, its signature beside it.
  void publish(const std::string& doc, std::optional<std::string> signature, const std::string& etag = "") {
    Route r;
    r.body = doc;
    r.etag = etag;
    if (!etag.empty()) r.lastModified = "Mon, 01 Jun 2026 00:00:00 GMT";
    server_.serve("/catalog.json", r);
    if (signature) {
      Route s;
      s.body = *signature + "\n";
      s.etag = etag.empty() ? "" : etag + "-sig";
      server_.serve("/catalog.json.sig", s);
    } else {
      server_.serve("/catalog.json.sig", Route{.status = 404});
    }
  }
  app::SyncOptions signedBy(std::vector<std::string> keys) {
    app::SyncOptions o;
    o.catalogKeys = std::move(keys);
    o.now = [] { return kNow; };
    return o;
  }
  app::SyncOptions unsignedClient() {
    app::SyncOptions o;
    o.catalogKeys = {};
    return o;
  }
  std::vector<Json> notices() {
    std::vector<Json> out;
    for (const auto& [name, payload] : events())
      if (name == "ui:notice") out.push_back(payload);
    return out;
  }
  std::string stateFile() const { return readWholeFile(dir_ / "catalog-channel.json"); }
  bool stateExists() const { return fs::exists(dir_ / "catalog-channel.json"); }
  std::string lastReleaseVersion() {
    std::lock_guard lock(mu_);
    return releases_.empty() || !releases_.back() ? std::string("<none>") : releases_.back()->Version;
  }
  // The local catalog and the kept state as a fresh client has them.
  void resetClient() {
    sync_.reset();
    dir_.write("catalog.json", document({tool("a")}, Json{{"Version", 1}}));
    std::error_code ec;
    fs::remove(dir_ / "catalog-channel.json", ec);
    cat_ = *catalog::Catalog::Load(dir_ / "catalog.json", false);
    std::lock_guard lock(mu_);
    events_.clear();
    reasons_.clear();
    releases_.clear();
    startupReleases_.clear();
  }
};

// What one timer check does with each kind of answer. Where a case needs an earlier document, the
// client first takes `before` (served with ETag "e1").
TEST_F(CatalogChannelTest, FetchOutcomes) {
  const std::string v1 = document({tool("a"), tool("b")}, Json{{"Release", releaseRecord("2.0.0")}});
  const std::string v2 = document({tool("a", "1.1.0"), tool("b")}, Json{{"Release", releaseRecord("2.1.0")}});
  const std::string big = document({tool("a")}, Json{{"Padding", std::string(8192, ' ')}});
  auto encoded = [](const std::string& coding, const std::string& doc) {
    Route r;
    r.body = encodeContent(coding, doc);
    r.headers = {{"Content-Encoding", coding}};
    return r;
  };
  auto withEtag = [](std::string body, std::string etag) {
    Route r;
    r.body = std::move(body);
    r.etag = std::move(etag);
    return r;
  };
  struct Case {
    const char* name;
    std::optional<std::string> before;  // taken first, with ETag "e1"
    Route answer;
    std::string sentEtag;               // If-None-Match of the check
    int status;                         // the server's answer
    bool ok;
    bool applied;
    std::string release;                // handed on by the check
    std::string keptEtag;               // in catalog-channel.json afterwards
    std::string error;
  } cases[] = {
      {"200 new", std::nullopt, withEtag(v2, "e2"), "", 0, true, true, "2.1.0", "e2", ""},
      {"200 new after an older one", v1, withEtag(v2, "e2"), "e1", 0, true, true, "2.1.0", "e2", ""},
      {"200 identical under a new ETag", v1, withEtag(v1, "e3"), "e1", 0, true, false, "2.0.0", "e3", ""},
      {"304: the kept release is handed on", v1, withEtag(v1, "e1"), "e1", 304, true, false, "2.0.0", "e1", ""},
      {"304 without earlier validators", std::nullopt, Route{.status = 304}, "", 0, false, false, "<none>", "",
       "内容更新失败，请检查网络后重试"},
      {"gzip body", std::nullopt, encoded("gzip", v2), "", 0, true, true, "2.1.0", "", ""},
      {"br body", std::nullopt, encoded("br", v2), "", 0, true, true, "2.1.0", "", ""},
      {"zstd body", std::nullopt, encoded("zstd", v2), "", 0, true, true, "2.1.0", "", ""},
      {"gzip body past the cap once decoded", std::nullopt, encoded("gzip", big), "", 0, false, false, "<none>", "",
       "工具内容格式异常：文档超过 4096 字节 上限"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetClient();
    app::SyncOptions options = unsignedClient();
    options.maxDocumentBytes = 4096;
    auto& s = sync(options);
    if (c.before) {
      server_.serve("/catalog.json", withEtag(*c.before, "e1"));
      ASSERT_TRUE(s.checkAndApply(false).ok());
      std::lock_guard lock(mu_);
      events_.clear();
    }
    const std::string fileBefore = localFile();
    server_.serve("/catalog.json", c.answer);
    const size_t seen = server_.requestCount();
    auto r = s.checkAndApply(false);
    ASSERT_EQ(server_.requestCount(), seen + 1);
    const RecordedRequest req = server_.requests().back();
    EXPECT_EQ(req.header("If-None-Match"), c.sentEtag);
    EXPECT_EQ(req.status, c.status);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().message);
    if (!c.ok) {
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(localFile(), fileBefore);
      EXPECT_FALSE(stateExists()) << "a failed check keeps nothing";
      continue;
    }
    EXPECT_EQ(*r, c.applied);
    EXPECT_EQ(lastReleaseVersion(), c.release);
    auto names = eventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "catalog:updated"), c.applied ? 1 : 0);
    if (!c.applied) EXPECT_EQ(localFile(), fileBefore);
    EXPECT_EQ(s.channelState().validators.etag, c.keptEtag);
  }
}

// A restart sends the kept validators (the ETag, or the date of a server that gives none): the
// unchanged document costs a 304 and the release record handed on is the one kept from the last
// document read.
TEST_F(CatalogChannelTest, ARestartStillAsksConditionally) {
  const std::string lastModified = "Sun, 31 May 2026 10:00:00 GMT";
  struct Case {
    const char* name;
    std::string etag;
    std::string ifNoneMatch, ifModifiedSince;
  } cases[] = {
      {"ETag and date", "\"d1\"", "\"d1\"", ""},
      {"date only", "", "", lastModified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetClient();
    Route r;
    r.body = document({tool("a"), tool("b")}, Json{{"Release", releaseRecord("3.0.0")}});
    r.etag = c.etag;
    r.lastModified = lastModified;
    server_.serve("/catalog.json", r);
    ASSERT_TRUE(sync(unsignedClient()).checkAndApply(false).ok());
    EXPECT_NE(stateFile().find(lastModified), std::string::npos) << stateFile();

    sync_.reset();
    auto& again = sync(unsignedClient());
    auto checked = again.checkAndApply(false);
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    EXPECT_FALSE(*checked);
    const RecordedRequest req = server_.requests().back();
    EXPECT_EQ(req.header("If-None-Match"), c.ifNoneMatch);
    EXPECT_EQ(req.header("If-Modified-Since"), c.ifModifiedSince);
    EXPECT_EQ(req.status, 304);
    EXPECT_EQ(lastReleaseVersion(), "3.0.0");

    // The unconditional sync of a start-up asks the same way and reports success on "not modified".
    ASSERT_TRUE(again.syncRemoteNow().ok());
    EXPECT_EQ(server_.requests().back().status, 304);
    EXPECT_EQ(toolIds(), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(log().find("内容同步成功，共 2 个工具"), std::string::npos);
  }
}

// The start-up sync hands its one fetch to the client update's start-up check: the release record of
// the document read, the kept one on "not modified", or why the fetch failed.
TEST_F(CatalogChannelTest, TheStartupSyncHandsItsFetchOn) {
  struct Case {
    const char* name;
    bool keptFirst;  // an earlier run took the document, so this start asks conditionally
    int status;      // 0: the document is served
    int answered;    // the start-up request's recorded status
    std::string handed;  // release version handed on, or the error text
  } cases[] = {
      {"document read", false, 0, 0, "3.0.0"},
      {"not modified: the kept record", true, 0, 304, "3.0.0"},
      {"fetch failed", false, 500, 0, "内容更新失败，请检查网络后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetClient();
    Route r;
    r.body = document({tool("a"), tool("b")}, Json{{"Release", releaseRecord("3.0.0")}});
    r.etag = "\"s1\"";
    server_.serve("/catalog.json", r);
    if (c.keptFirst) {
      ASSERT_TRUE(sync(unsignedClient()).checkAndApply(false).ok());
      sync_.reset();
    }
    if (c.status != 0) server_.serve("/catalog.json", Route{.status = c.status});
    const size_t before = server_.requestCount("/catalog.json");
    app::SyncOptions quick = unsignedClient();
    quick.startupDelay = 10ms;
    sync(quick).syncOnStartup();
    ASSERT_TRUE(waitForEvent("catalog:synced"));
    EXPECT_EQ(server_.requestCount("/catalog.json") - before, 1u);
    if (c.answered != 0) EXPECT_EQ(server_.requests().back().status, c.answered);
    std::lock_guard lock(mu_);
    ASSERT_EQ(startupReleases_.size(), 1u);
    const auto& handed = startupReleases_[0];
    if (handed) {
      ASSERT_TRUE(*handed);
      EXPECT_EQ((*handed)->Version, c.handed);
    } else {
      EXPECT_EQ(handed.error().message, c.handed);
    }
  }
}

// A state file that cannot be read is named in the log and replaced: the check asks for the whole
// document and keeps what it took.
TEST_F(CatalogChannelTest, AnUnreadableStateFileStartsAfresh) {
  dir_.write("catalog-channel.json", "{not json");
  Route r;
  r.body = document({tool("a"), tool("b")});
  r.etag = "\"d1\"";
  server_.serve("/catalog.json", r);
  auto checked = sync(unsignedClient()).checkAndApply(false);
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  EXPECT_TRUE(*checked);
  EXPECT_NE(log().find("内容源状态无法读取，重新开始：" + (dir_ / "catalog-channel.json").string()), std::string::npos)
      << log();
  EXPECT_EQ(sync_->channelState().validators.etag, "\"d1\"");
  EXPECT_NE(stateFile().find("fingerprint"), std::string::npos);
}

// The validators are sent only while the local catalog holds the document they came with: a
// catalog.json changed while the client was not running (or one that failed to load) is replaced at
// the next check rather than kept by a 304.
TEST_F(CatalogChannelTest, ValidatorsAreSentOnlyWhileTheLocalCatalogHoldsTheirDocument) {
  Route r;
  r.body = document({tool("a"), tool("b")});
  r.etag = "\"d1\"";
  server_.serve("/catalog.json", r);
  ASSERT_TRUE(sync(unsignedClient()).checkAndApply(false).ok());
  ASSERT_TRUE(sync_->checkAndApply(false).ok());
  EXPECT_EQ(server_.requests().back().status, 304);

  sync_.reset();
  dir_.write("catalog.json", document({tool("z")}, Json{{"Version", 1}}));
  cat_ = *catalog::Catalog::Load(dir_ / "catalog.json", false);
  auto checked = sync(unsignedClient()).checkAndApply(false);
  ASSERT_TRUE(checked.ok());
  EXPECT_TRUE(*checked) << "the remote document is applied again";
  EXPECT_EQ(server_.requests().back().header("If-None-Match"), "");
  EXPECT_EQ(toolIds(), (std::vector<std::string>{"a", "b"}));

  // Another address never gets this one's validators.
  server_.serve("/other.json", r);
  setConfig([this](config::Config& c) { c.CatalogURL = server_.url("/other.json"); });
  ASSERT_TRUE(sync_->checkAndApply(false).ok());
  EXPECT_EQ(server_.requests().back().header("If-None-Match"), "");
}

// Every outcome of a signed document. The client trusts `maker` (and `next`, the key it rotates to,
// where a case says so); a refused document changes nothing, is logged with its reason, and the
// page hears of it once.
TEST_F(CatalogChannelTest, SignatureOutcomes) {
  SigningKey maker, next, stranger;
  const std::vector<Json> tools = {tool("a", "2.0.0"), tool("b")};
  const std::string valid = signedDocument(tools, 500, "2026-07-01T00:00:00Z");
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string doc;
    std::optional<std::string> signature;
    std::string error;   // empty: taken
    std::string logged;  // part of the log line of a refusal
  } cases[] = {
      {"valid", {maker.publicKey()}, valid, maker.sign(valid), "", ""},
      {"missing", {maker.publicKey()}, valid, std::nullopt, "工具内容没有签名，已拒绝更新", "catalog.json.sig 不存在"},
      {"empty signature file", {maker.publicKey()}, valid, "", "工具内容没有签名，已拒绝更新", "签名文件为空"},
      {"wrong key", {maker.publicKey()}, valid, stranger.sign(valid), "工具内容签名无效，已拒绝更新", "都不符"},
      {"bytes changed after signing", {maker.publicKey()}, valid + " ", maker.sign(valid),
       "工具内容签名无效，已拒绝更新", "都不符"},
      {"signature not base64", {maker.publicKey()}, valid, "not a signature", "工具内容签名无效，已拒绝更新",
       "不是 64 字节"},
      {"rotated key: the new one is trusted too", {maker.publicKey(), next.publicKey()}, valid, next.sign(valid), "",
       ""},
      {"rotated key: the retired one is not", {next.publicKey()}, valid, maker.sign(valid),
       "工具内容签名无效，已拒绝更新", "都不符"},
      {"rolled back below serial 400",
       {maker.publicKey()},
       signedDocument(tools, 300, "2026-07-01T00:00:00Z"),
       maker.sign(signedDocument(tools, 300, "2026-07-01T00:00:00Z")),
       "工具内容比已接受的旧，可能被回退，已拒绝更新",
       "序号 300 小于已接受的 400"},
      {"expired",
       {maker.publicKey()},
       signedDocument(tools, 500, "2026-05-31T23:59:59Z"),
       maker.sign(signedDocument(tools, 500, "2026-05-31T23:59:59Z")),
       "工具内容已过期，暂时收不到更新，继续使用本地内容",
       "有效期至 2026-05-31T23:59:59Z，已过期"},
      {"expiry far in the future", {maker.publicKey()}, signedDocument(tools, 500, "2250-01-01T00:00:00Z"),
       maker.sign(signedDocument(tools, 500, "2250-01-01T00:00:00Z")), "", ""},
      {"signed but without serial or expiry", {maker.publicKey()}, document(tools), maker.sign(document(tools)),
       "工具内容缺少序号或有效期，已拒绝更新", "没有序号"},
      {"a broken built-in key", {"AAAA"}, valid, maker.sign(valid), "内置的内容公钥无效，无法校验工具内容",
       "公钥都无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetClient();
    // The client accepted serial 400 earlier (a newer document than the local one says nothing
    // else about it).
    dir_.write("catalog-channel.json", R"({"newestSerial": 400})");
    const std::string fileBefore = localFile();
    const std::string stateBefore = stateFile();
    const std::string logBefore = log();
    publish(c.doc, c.signature);
    auto& s = sync(signedBy(c.keys));
    auto synced = s.syncRemoteNow();
    auto checked = s.checkAndApply(false);
    if (c.error.empty()) {
      ASSERT_TRUE(synced.ok()) << synced.error().message;
      ASSERT_TRUE(checked.ok()) << checked.error().message;
      EXPECT_EQ(cat_->Get("a")->Version, "2.0.0");
      EXPECT_EQ(s.channelState().newestSerial, 500);
      EXPECT_TRUE(notices().empty());
      continue;
    }
    ASSERT_FALSE(synced.ok());
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(synced.error().message, c.error);
    EXPECT_EQ(checked.error().message, c.error);
    EXPECT_EQ(localFile(), fileBefore);
    EXPECT_EQ(toolIds(), std::vector<std::string>{"a"});
    EXPECT_EQ(stateFile(), stateBefore) << "the newest serial and the kept document stay";
    EXPECT_EQ(releaseCount(), 0u) << "nothing of a refused document is handed on";
    EXPECT_EQ(notices(), std::vector<Json>{(Json{{"level", "error"}, {"message", c.error}})})
        << "two refusals, one notice";
    const std::string newLog = log().substr(logBefore.size());
    EXPECT_NE(newLog.find("拒绝工具内容 " + server_.url("/catalog.json") + "："), std::string::npos) << newLog;
    EXPECT_NE(newLog.find(c.logged), std::string::npos) << newLog;
  }
}

// A client built without catalog keys takes documents as they come and never asks for a signature.
TEST_F(CatalogChannelTest, WithoutKeysNoSignatureIsAskedFor) {
  publish(document({tool("a"), tool("b")}), std::nullopt);
  ASSERT_TRUE(sync(unsignedClient()).checkAndApply(false).ok());
  EXPECT_EQ(toolIds(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(server_.requestCount("/catalog.json.sig"), 0u);
}

// The newest serial is kept across a restart, so an older document served afterwards is still
// refused; an equal serial (the same document fetched again) is taken.
TEST_F(CatalogChannelTest, TheNewestSerialSurvivesARestart) {
  SigningKey maker;
  const std::string newer = signedDocument({tool("a", "2.0.0")}, 900, "2026-07-01T00:00:00Z");
  const std::string older = signedDocument({tool("a", "1.5.0")}, 800, "2026-07-01T00:00:00Z");
  publish(newer, maker.sign(newer));
  ASSERT_TRUE(sync(signedBy({maker.publicKey()})).checkAndApply(false).ok());
  ASSERT_TRUE(sync_->checkAndApply(false).ok()) << "the same serial again";

  sync_.reset();
  publish(older, maker.sign(older));
  auto r = sync(signedBy({maker.publicKey()})).checkAndApply(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "工具内容比已接受的旧，可能被回退，已拒绝更新");
  EXPECT_EQ(cat_->Get("a")->Version, "2.0.0");
}

// The page hears of a refusal once; after a document is taken again, the next refusal is news.
TEST_F(CatalogChannelTest, ARefusalIsAnnouncedOncePerEpisode) {
  SigningKey maker, stranger;
  const std::string doc = signedDocument({tool("a", "2.0.0")}, 500, "2026-07-01T00:00:00Z");
  auto& s = sync(signedBy({maker.publicKey()}));
  publish(doc, stranger.sign(doc));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(s.checkAndApply(false).ok());
  EXPECT_EQ(notices().size(), 1u);
  publish(doc, maker.sign(doc));
  ASSERT_TRUE(s.checkAndApply(false).ok());
  publish(doc, stranger.sign(doc));
  EXPECT_FALSE(s.checkAndApply(false).ok());
  EXPECT_EQ(notices().size(), 2u);
}

// A kept document that expires while the server keeps answering 304 (the maker stopped re-signing,
// or someone replays the last answer) is refused as expired; the local catalog stays in use.
TEST_F(CatalogChannelTest, AKeptDocumentExpiresUnder304) {
  SigningKey maker;
  const std::string doc = signedDocument({tool("a", "2.0.0")}, 500, "2026-06-01T00:00:10Z");
  publish(doc, maker.sign(doc), "\"s1\"");
  SystemTime now = kNow;
  app::SyncOptions options = signedBy({maker.publicKey()});
  options.now = [&now] { return now; };
  auto& s = sync(options);
  ASSERT_TRUE(s.checkAndApply(false).ok());
  ASSERT_TRUE(s.checkAndApply(false).ok());
  EXPECT_EQ(server_.requests().back().status, 304);

  now = kNow + 11s;
  auto r = s.checkAndApply(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(server_.requests().back().status, 304);
  EXPECT_EQ(r.error().message, "工具内容已过期，暂时收不到更新，继续使用本地内容");
  EXPECT_EQ(cat_->Get("a")->Version, "2.0.0");
  EXPECT_EQ(notices().size(), 1u);
}

// The signature is asked for conditionally as well: a document whose bytes came again under a new
// ETag is checked against the kept signature when the signature file is unchanged.
TEST_F(CatalogChannelTest, TheSignatureIsAskedForConditionally) {
  SigningKey maker;
  const std::string doc = signedDocument({tool("a", "2.0.0")}, 500, "2026-07-01T00:00:00Z");
  publish(doc, maker.sign(doc), "\"s1\"");
  auto& s = sync(signedBy({maker.publicKey()}));
  ASSERT_TRUE(s.checkAndApply(false).ok());
  EXPECT_EQ(server_.requestCount("/catalog.json.sig"), 1u);

  Route touched;
  touched.body = doc;
  touched.etag = "\"s2\"";
  server_.serve("/catalog.json", touched);
  auto r = s.checkAndApply(false);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const RecordedRequest sig = server_.requests().back();
  EXPECT_EQ(sig.path, "/catalog.json.sig");
  EXPECT_EQ(sig.header("If-None-Match"), "\"s1\"-sig");
  EXPECT_EQ(sig.status, 304);

  // A changed document under an unchanged signature file fails against the kept signature.
  touched.body = signedDocument({tool("a", "6.6.6")}, 501, "2026-07-01T00:00:00Z");
  touched.etag = "\"s3\"";
  server_.serve("/catalog.json", touched);
  r = s.checkAndApply(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "工具内容签名无效，已拒绝更新");
  EXPECT_EQ(cat_->Get("a")->Version, "2.0.0");
}

TEST(CatalogChannelRules, SignatureAddressAndKeyList) {
  EXPECT_EQ(app::signatureAddress(" https://c.example/catalog.json "), "https://c.example/catalog.json.sig");
  EXPECT_EQ(app::signatureAddress("https://c.example/c.json?v=2"), "https://c.example/c.json.sig?v=2");
  EXPECT_EQ(app::signatureAddress("https://c.example/c.json#x"), "https://c.example/c.json.sig#x");
  EXPECT_EQ(catalog::splitKeyList(" k1,k2;k3\nk1 "), (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_TRUE(catalog::splitKeyList("").empty());
  EXPECT_TRUE(app::builtInCatalogKeys().empty()) << "the default build carries no catalog key";
}

}  // namespace
}  // namespace tamsel::test
