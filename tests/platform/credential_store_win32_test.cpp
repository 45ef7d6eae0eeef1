// The Credential Manager store, run under Wine.
#include <gtest/gtest.h>

#include "credential_store_cases.h"

namespace tamsel::test {
namespace {

TEST(CredentialStoreWin32, RoundTripsThroughTheCredentialManager) {
  auto store = platform::systemCredentialStore();
  expectStoreRoundTrips(*store);
}

}  // namespace
}  // namespace tamsel::test
