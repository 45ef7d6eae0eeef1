// The maker's side of the signed catalog: `sign` writes a document and signature that the client's
// own rules accept, `validate --public-key` checks them, and keys are made for either use.
#include <gtest/gtest.h>

#include "catalog_tool.h"
#include "core/catalog/codec.h"
#include "core/catalog/signed_document.h"
#include "release_signing.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tamsel::tools {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readWholeFile;
using test::TempDir;

// A minimal catalog with one tool and no serial or expiry of its own; the signing tests read back
// what sign adds.
const std::string kCatalog =
    R"({"Version":2,"Tools":[{"ID":"a","Name":"A","Version":"1.0.0","Pkg":{"URL":"https://h/a.zip"},"Launch":{"Entry":"a.exe"}}]})";

// On a parse failure this records a non-fatal test failure and returns an empty Snapshot, so the
// calling test goes on and its later checks report the mismatch.
catalog::Snapshot parsed(const fs::path& file) {
  auto doc = catalog::parseCatalog(readWholeFile(file), 0);
  EXPECT_TRUE(doc.ok());
  return doc ? *doc : catalog::Snapshot{};
}

TEST(CatalogSigning, SignedDocumentsPassTheClientsRulesAndOnlyWithTheirKey) {
  TempDir dir;
  const fs::path file = dir.write("catalog.json", kCatalog);
  ToolRun made = runTool(dir, {"keygen", (dir / "catalog.pem").string(), "--for", "catalog"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_NE(made.out.find("TAMSEL_CATALOG_PUBLIC_KEYS"), std::string::npos) << made.out;
  const std::string pub = publicKeyOf(dir / "catalog.pem").valueOr("?");
  auto otherPub = generateKeyPair(dir / "other.pem");
  ASSERT_TRUE(otherPub);

  const auto before = std::chrono::system_clock::now();
  ToolRun r = runTool(dir, {"sign", file.string(), "--key", (dir / "catalog.pem").string(), "--expires-in", "7d"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("已签名"), std::string::npos) << r.out;

  // What the client will see: the exact bytes, the signature beside them, serial and expiry.
  const std::string bytes = readWholeFile(file);
  const std::string signature = readWholeFile(dir / "catalog.json.sig");
  const catalog::Snapshot doc = parsed(file);
  EXPECT_GE(doc.Serial, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  ASSERT_TRUE(doc.Expires.time);
  // The one-second slack lets an expiry kept in whole seconds fall just below before plus seven
  // days.
  EXPECT_GE(*doc.Expires.time, before + 7 * 24h - 1s);
  EXPECT_LE(*doc.Expires.time, std::chrono::system_clock::now() + 7 * 24h);
  EXPECT_EQ(doc.toolCount(), 1u);
  std::string key;
  // The other key is listed first, yet the test expects `key` to name the catalog's own key, which
  // is the one that matches the signature.
  EXPECT_FALSE(catalog::verifyDocument(bytes, signature, {otherPub.value(), pub}, key));
  EXPECT_EQ(key, pub);
  // Like verifyDocument above, the freshness check against serial 0 and the present time is
  // expected to return false for this newly signed document.
  EXPECT_FALSE(catalog::checkFreshness(doc, 0, std::chrono::system_clock::now()));

  ToolRun ok = runTool(dir, {"validate", file.string(), "--public-key", pub});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_NE(ok.out.find("签名有效：序号 " + std::to_string(doc.Serial)), std::string::npos) << ok.out;

  // A signature that fits none of the trusted keys exits 1. rfind with position 0 matches the
  // message only as a prefix, and that prefix counts the single key given.
  ToolRun wrongKey = runTool(dir, {"validate", file.string(), "--public-key", *otherPub});
  EXPECT_EQ(wrongKey.code, 1);
  EXPECT_EQ(wrongKey.err.rfind("签名校验未通过：签名与 1 个受信任的公钥都不符", 0), 0u) << wrongKey.err;

  // One changed byte after signing, or a missing signature file, fails the same check.
  std::string changed = bytes;
  // Changes the tool's version to another of the same length after signing, so the stored
  // signature no longer fits the bytes.
  changed.replace(changed.find("1.0.0"), 5, "1.0.1");
  dir.write("catalog.json", changed);
  EXPECT_EQ(runTool(dir, {"validate", file.string(), "--public-key", pub}).code, 1);
  fs::remove(dir / "catalog.json.sig");
  // With the .sig file gone, validate exits 1 and names the exact path it looked for beside the
  // catalog.
  ToolRun missing = runTool(dir, {"validate", file.string(), "--public-key", pub});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "签名文件不存在：" + (dir / "catalog.json.sig").string() + "\n");
  // Without a key, validate checks the catalog alone, as before.
  EXPECT_EQ(runTool(dir, {"validate", file.string()}).code, 0);
}

// Re-signing always gives a larger serial, even from a copy that lost it; a serial given by hand
// may not go below the document's.
TEST(CatalogSigning, TheSerialOnlyGrows) {
  TempDir dir;
  const fs::path source = dir.write("source.json", kCatalog);
  const fs::path out = dir / "site" / "catalog.json";
  ASSERT_TRUE(generateKeyPair(dir / "k.pem"));
  SignInput in;
  in.key = dir / "k.pem";
  // A fixed clock makes the first serial exact: it equals these seconds since the epoch, and the
  // default expiry follows from it.
  in.now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

  auto first = signCatalog(source, in, out);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->serial, 1'800'000'000);
  EXPECT_EQ(first->signatureFile, dir / "site" / "catalog.json.sig");
  EXPECT_EQ(first->expires.text(), "2027-02-14T08:00:00Z") << "30 days by default, in UTC";
  EXPECT_EQ(readWholeFile(source), kCatalog) << "-o leaves the source as it was";

  // The clock has not moved, so a serial taken from the time would repeat; the expected serial is
  // one above the document's current one.
  auto again = signCatalog(out, in);  // re-signed within the same second
  ASSERT_TRUE(again);
  EXPECT_EQ(again->serial, 1'800'000'001);

  const std::string before = readWholeFile(out);
  // A serial given by hand below the document's is refused with a message naming both numbers, and
  // the file stays byte for byte the same.
  in.serial = 1'700'000'000;
  auto lower = signCatalog(out, in);
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().message, "序号 1700000000 小于清单现有的 1800000001，客户端会当作回退拒绝");
  EXPECT_EQ(readWholeFile(out), before);
  in.serial = 1'900'000'000;
  auto given = signCatalog(out, in);
  ASSERT_TRUE(given);
  EXPECT_EQ(parsed(out).Serial, 1'900'000'000);
}

TEST(CatalogSigning, NothingIsWrittenForABadCatalogOrKey) {
  TempDir dir;
  ASSERT_TRUE(generateKeyPair(dir / "k.pem"));
  const fs::path dup = dir.write(
      "dup.json", R"({"Tools":[{"ID":"a","Name":"A","Version":"1.0.0","Pkg":{"URL":"u"},"Launch":{"Entry":"a"}},)"
                  R"({"ID":"a","Name":"A","Version":"1.0.0","Pkg":{"URL":"u"},"Launch":{"Entry":"a"}}]})");
  const fs::path good = dir.write("good.json", kCatalog);
  // Both cases must fail before anything is written: the catalog keeps its bytes and no .sig file
  // appears beside it.
  struct Case {
    const char* name;
    fs::path file;
    fs::path key;
    std::string error;
  } cases[] = {
      {"invalid catalog", dup, dir / "k.pem", "工具 id 重复：a"},
      {"missing key", good, dir / "none.pem", "签名私钥文件不存在：" + (dir / "none.pem").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = readWholeFile(c.file);
    ToolRun r = runTool(dir, {"sign", c.file.string(), "--key", c.key.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(readWholeFile(c.file), before);
    EXPECT_FALSE(fs::exists(fs::path(c.file.string() + ".sig")));
  }
  // 400d is over the longest span the message names, 365d, so sign exits 1.
  ToolRun tooLong = runTool(dir, {"sign", good.string(), "--key", (dir / "k.pem").string(), "--expires-in", "400d"});
  EXPECT_EQ(tooLong.code, 1);
  EXPECT_EQ(tooLong.err, "有效期无效：400d（例如 30d、12h，最长 365d）\n");
}

TEST(CatalogSigning, ExpiresInTexts) {
  struct Case {
    const char* text;
    std::optional<std::chrono::seconds> want;
  } cases[] = {
      {"30d", 30 * 24h}, {"12h", 12h},     {"45m", 45min},   {"90s", 90s},         {" 7 ", 7 * 24h},
      {"365d", 365 * 24h}, {"366d", std::nullopt}, {"0d", std::nullopt}, {"-1d", std::nullopt},
      {"d", std::nullopt}, {"1.5d", std::nullopt}, {"", std::nullopt},  {"99999999999999999999h", std::nullopt},
  };
  // These cases accept a positive whole number with an optional d, h, m or s unit, with spaces
  // around it allowed and a bare number read as days. Zero, negatives, fractions, a lone unit,
  // empty text, values too large and anything over 365 days all give nullopt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseExpiresIn(c.text), c.want);
  }
}

}  // namespace
}  // namespace tamsel::tools
