// What every system credential store must do, run against the real store of each platform (the
// Secret Service on a private bus here, the Credential Manager under Wine).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace tamsel::test {

inline void expectStoreRoundTrips(platform::CredentialStore& store) {
  const std::string name = "test-secret";
  auto missing = store.read(name);
  ASSERT_TRUE(missing.ok()) << missing.error().message;
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(store.erase(name).ok());  // nothing there: still fine

  struct Step {
    const char* secret;
  } steps[] = {{"first: p@ss word"}, {"代理密码 replaced"}, {"x"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.secret);
    ASSERT_TRUE(store.write(name, s.secret).ok());
    auto read = store.read(name);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, s.secret);
  }
  // Names are kept apart.
  ASSERT_TRUE(store.write("other-secret", "other").ok());
  EXPECT_EQ(**store.read(name), "x");

  ASSERT_TRUE(store.erase(name).ok());
  ASSERT_TRUE(store.erase("other-secret").ok());
  auto gone = store.read(name);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

}  // namespace tamsel::test
