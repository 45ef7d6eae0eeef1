// The Secret Service store (libsecret) against gnome-keyring on a private session bus, and the
// failure a desktop without any Secret Service gets.
#include <gtest/gtest.h>

#include "credential_store_cases.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace tamsel::test {
namespace {

TEST(CredentialStorePosix, RoundTripsThroughTheSecretService) {
  SecretService service;
  auto store = platform::systemCredentialStore();
  expectStoreRoundTrips(*store);
  // The keyring on disk holds the secret encrypted, never as written.
  ASSERT_TRUE(store->write("proxy-password", "plain-text-secret-91").ok());
  bool found = false;
  for (const auto& f : std::filesystem::directory_iterator(service.keyringDir())) {
    found = true;
    EXPECT_EQ(readWholeFile(f.path()).find("plain-text-secret-91"), std::string::npos) << f.path();
  }
  EXPECT_TRUE(found);
}

TEST(CredentialStorePosix, NoSecretServiceIsAnErrorNotANothing) {
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamsel-no-bus"};
  ScopedEnv display{"DISPLAY", nullptr};
  auto store = platform::systemCredentialStore();
  auto read = store->read("proxy-password");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message.rfind("系统密码存储不可用：", 0), 0u) << read.error().message;
  EXPECT_FALSE(store->write("proxy-password", "x").ok());
}

}  // namespace
}  // namespace tamsel::test
