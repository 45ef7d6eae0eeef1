/*
 * Tests the catalog tool's Ed25519 keys and release signing, both through the functions and
 * through the real command line. Key generation must write a 0600 private key once and never
 * overwrite it. A release signed with `fillRelease` must verify with its own public key only. A
 * later release written without a key must drop the old signature. Every unusable key file must be
 * refused with a message naming it, and nothing may be written.
 */
#include "release_signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "catalog_tool.h"
#include "core/catalog/codec.h"
#include "core/selfupdate/signature.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tamsel::tools {
namespace {
namespace fs = std::filesystem;
using test::readWholeFile;
using test::TempDir;

// The minimal catalog every test starts from. Because Release is null, `fillRelease` begins from
// an empty release.
const std::string kCatalog = R"({"Version":1,"Tools":[],"Release":null})";

// A key file of a kind the tool must refuse, written with OpenSSL itself.
std::string pemOf(const char* type, bool publicOnly, const char* passphrase = nullptr) {
  // The key type is passed by name to `EVP_PKEY_Q_keygen`, so the same helper makes Ed25519 and
  // X25519 keys.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, type), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (publicOnly) {
    PEM_write_bio_PUBKEY(bio.get(), key.get());
  } else if (passphrase) {
    // With a passphrase the key is written encrypted with AES-256-CBC, which the tool must refuse.
    PEM_write_bio_PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>(passphrase));
  } else {
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  // `BIO_get_mem_data` points into the BIO's own buffer, so it is copied into a string before the
  // BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

catalog::Release releaseIn(const fs::path& file) {
  auto parsed = catalog::parseCatalog(readWholeFile(file), 1);
  EXPECT_TRUE(parsed && parsed->Release);
  // An empty Release is returned on failure so the caller still gets a value once the failure is
  // recorded.
  return parsed && parsed->Release ? *parsed->Release : catalog::Release{};
}

TEST(ReleaseSigning, KeygenWritesAPrivateKeyOnceAndThePublicKeyTheClientTakes) {
  TempDir dir;
  const fs::path key = dir / "maker.pem";
  auto pub = generateKeyPair(key);
  ASSERT_TRUE(pub) << pub.error().message;
  EXPECT_EQ(pub->size(), 44u) << "base64 of 32 bytes";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // Only the owner may read or write the private key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(publicKeyOf(key).valueOr(""), *pub);

  // The key every client trusts is never replaced.
  const std::string before = readWholeFile(key);
  // A second key generation on the same path must fail and leave the first key's bytes as they
  // were.
  auto again = generateKeyPair(key);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "私钥文件已存在，不会覆盖：" + key.string());
  EXPECT_EQ(readWholeFile(key), before);

  ToolRun cli = runTool(dir, {"keygen", (dir / "cli.pem").string(), "--public-out", (dir / "cli.pub").string()});
  ASSERT_EQ(cli.code, 0) << cli.err;
  const std::string cliPub = publicKeyOf(dir / "cli.pem").valueOr("?");
  // `--public-out` writes the public key with a trailing newline, and the same key also appears in
  // the command's output.
  EXPECT_EQ(readWholeFile(dir / "cli.pub"), cliPub + "\n");
  EXPECT_NE(cli.out.find(cliPub), std::string::npos);
  ToolRun printed = runTool(dir, {"public-key", (dir / "cli.pem").string()});
  EXPECT_EQ(printed.out, cliPub + "\n");
}

TEST(ReleaseSigning, ASignedReleaseIsAcceptedByTheClientWithItsKeyOnly) {
  TempDir dir;
  const fs::path pkg = dir.write("tamsel-1.2.0", "client bytes");
  const fs::path file = dir.write("catalog.json", kCatalog);
  auto pub = generateKeyPair(dir / "maker.pem");
  auto otherPub = generateKeyPair(dir / "other.pem");
  ASSERT_TRUE(pub && otherPub);

  ToolRun r = runTool(dir, {"release", file.string(), "--package", pkg.string(), "--version", "1.2.0", "--url",
                            "https://h/tamsel-1.2.0", "--sign-key", (dir / "maker.pem").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("已签名"), std::string::npos) << r.out;
  const catalog::Release rel = releaseIn(file);
  ASSERT_FALSE(rel.Signature.empty());

  EXPECT_TRUE(selfupdate::VerifySignature(pkg, rel.Signature, *pub));
  Status other = selfupdate::VerifySignature(pkg, rel.Signature, *otherPub);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "安装包签名无效，已拒绝安装");
  // Changing one byte of the package makes the signature invalid.
  const fs::path tampered = dir.write("tampered", "client bytez");
  EXPECT_FALSE(selfupdate::VerifySignature(tampered, rel.Signature, *pub));

  // A later release without a key drops the signature: it belonged to the earlier package.
  const fs::path next = dir.write("tamsel-1.2.1", "newer client bytes");
  ReleaseInput in{.package = next, .version = "1.2.1", .url = "https://h/tamsel-1.2.1"};
  // No `signKey`, so `fillRelease` replaces the Signature with an empty one, not keeping the
  // previous package's.
  auto unsignedRel = fillRelease(file, in);
  ASSERT_TRUE(unsignedRel) << unsignedRel.error().message;
  EXPECT_EQ(releaseIn(file).Signature, "");
  // Without a signature the client refuses the package with its own message.
  EXPECT_EQ(selfupdate::VerifySignature(next, "", *pub).error().message, "安装包没有签名，已拒绝安装");
}

TEST(ReleaseSigning, BadKeysAreNamedAndNothingIsWritten) {
  TempDir dir;
  const fs::path pkg = dir.write("pkg", "client bytes");
  const fs::path file = dir.write("catalog.json", kCatalog);
  // Every unusable key is refused with the same message: not PEM, a public key, a key of another
  // type, or an encrypted key.
  const std::string refused = "签名私钥无效（需要未加密的 PEM 格式 Ed25519 私钥）：";
  struct Case {
    const char* name;
    std::string keyText;  // empty: no key file at all
    std::string error;    // followed by the key's path
  } cases[] = {
      {"missing key file", "", "签名私钥文件不存在："},
      {"not PEM", "not a key\n", refused},
      {"a public key", pemOf("ED25519", true), refused},
      {"another kind of key", pemOf("X25519", false), refused},
      {"an encrypted key", pemOf("ED25519", false, "secret"), refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path key = dir / "key.pem";
    // Removes the previous case's key so the "missing key file" case really has none.
    fs::remove(key);
    if (!c.keyText.empty()) dir.write("key.pem", c.keyText);
    ToolRun r = runTool(dir, {"release", file.string(), "--package", pkg.string(), "--version", "1.2.0", "--url",
                              "https://h/x", "--sign-key", key.string(), "-o", (dir / "out.json").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.error + key.string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "out.json"));
    ReleaseInput in{.package = pkg, .version = "1.2.0", .url = "https://h/x", .signKey = key};
    // The function must refuse as well, and the input catalog stays byte for byte as it was.
    EXPECT_FALSE(fillRelease(file, in));
    EXPECT_EQ(readWholeFile(file), kCatalog);
  }
}

}  // namespace
}  // namespace tamsel::tools
