/*
 * Checks VerifySignature, which reads a package file and checks a Base64 Ed25519 signature of its
 * bytes against a Base64 public key. Fresh key pairs come from SigningKey, and every case expects
 * either acceptance or one exact message.
 */
#include <gtest/gtest.h>

#include "core/selfupdate/signature.h"
#include "sign_fixture.h"
#include "support/temp_dir.h"

namespace tamsel::selfupdate {
namespace {

// Blanks around the signature are trimmed. An empty key accepts even an unsigned package, and an
// undecodable key gets its own message, distinct from the one for a bad signature.
TEST(VerifySignature, AcceptsOnlyThePackageSignedWithTheKey) {
  test::TempDir dir;
  const std::string body = "package bytes";
  const auto package = dir.write("new.exe", body);
  test::SigningKey maker, other;
  const std::string key = maker.publicKey();

  struct Case {
    const char* name;
    std::string signature;
    std::string key;
    std::string error;  // "" when accepted
  } cases[] = {
      {"signed", maker.sign(body), key, ""},
      {"signature with blanks around it", "  " + maker.sign(body) + "\n", key, ""},
      {"no key built in: nothing to check", "", "", ""},
      {"unsigned", "", key, "安装包没有签名，已拒绝安装"},
      {"signature of other bytes", maker.sign("package byteS"), key, "安装包签名无效，已拒绝安装"},
      {"signed with another key", other.sign(body), key, "安装包签名无效，已拒绝安装"},
      {"not base64", "!!!!", key, "安装包签名无效，已拒绝安装"},
      {"too short", maker.sign(body).substr(0, 8), key, "安装包签名无效，已拒绝安装"},
      {"broken built-in key", maker.sign(body), "AAAA", "内置的更新公钥无效，无法校验安装包"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = VerifySignature(package, c.signature, c.key);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
    }
  }
}

TEST(VerifySignature, MissingPackageIsRefused) {
  test::TempDir dir;
  test::SigningKey maker;
  // The signature and key are valid, so only the unreadable file causes the refusal.
  Status st = VerifySignature(dir / "absent", maker.sign("x"), maker.publicKey());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "无法读取安装包，签名校验失败");
}

// builtInPublicKey is empty in the default build.
TEST(VerifySignature, NoKeyIsBuiltIntoTheDefaultBuild) { EXPECT_EQ(builtInPublicKey(), ""); }

}  // namespace
}  // namespace tamsel::selfupdate
