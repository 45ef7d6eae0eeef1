/*
 * Tests sessionBusFallback, which returns a bus address to set only when none is given and no bus
 * exists. A non-empty address is kept as it is, even one that fails. A bus already present in the
 * runtime folder also needs nothing. Otherwise the address names bus in the runtime folder. With
 * no runtime folder, or an empty one, it names /run/user/<uid>/bus, here with uid 1000.
 */
#include "shell/session_bus.h"

#include <gtest/gtest.h>

namespace tamsel::shell {
namespace {

TEST(SessionBusTest, OnlyAMissingBusIsNamedSoThatNothingIsAutolaunched) {
  struct Case {
    const char* name;
    const char* address;
    const char* runtimeDir;
    bool busExists;
    std::optional<std::string> want;
  } cases[] = {
      {"address given", "unix:path=/run/user/1000/bus", "/run/user/1000", false, std::nullopt},
      {"address given, even one that fails", "unix:path=/nowhere", nullptr, false, std::nullopt},
      {"bus at the runtime folder", nullptr, "/run/user/1000", true, std::nullopt},
      {"empty address, bus at the runtime folder", "", "/run/user/1000", true, std::nullopt},
      {"no bus at the runtime folder", nullptr, "/tmp/rt", false, "unix:path=/tmp/rt/bus"},
      {"empty address, no bus", "", "/tmp/rt", false, "unix:path=/tmp/rt/bus"},
      {"no runtime folder", nullptr, nullptr, false, "unix:path=/run/user/1000/bus"},
      {"empty runtime folder", nullptr, "", true, "unix:path=/run/user/1000/bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sessionBusFallback(c.address, c.runtimeDir, c.busExists, 1000), c.want);
  }
}

}  // namespace
}  // namespace tamsel::shell
