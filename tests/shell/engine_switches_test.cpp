/*
 * Tests withEngineSwitches, which puts the client's engine switches after a --webEngineArgs marker
 * in the program's arguments. The expected lists are built from engineSwitches() itself through
 * join, so the tests fix where the switches go, not which ones they are. A marker the user already
 * gave is reused: it matches in any letter case, but only as a whole word. The user's own switches
 * after that marker move behind ours, so theirs win. When the variable is set, nothing is added at
 * all.
 */
#include "shell/engine_switches.h"

#include <gtest/gtest.h>

namespace tamsel::shell {
namespace {

using Args = std::vector<std::string>;

// The client's switches as they appear in a result, for building the expected lists.
Args ours() { return engineSwitches(); }

// Concatenates the argument lists in the order given.
Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(EngineSwitchesTest, AddedAfterTheMarkerUnlessTheUserSetTheVariable) {
  struct Case {
    const char* name;
    Args args;
    bool variableSet;
    Args want;
  } cases[] = {
      {"program alone", {"tamsel"}, false, join({{"tamsel", "--webEngineArgs"}, ours()})},
      {"the program's own arguments stay first",
       {"tamsel", "--background"},
       false,
       join({{"tamsel", "--background", "--webEngineArgs"}, ours()})},
      {"the user's switches after their marker come after ours, so theirs win",
       {"tamsel", "--background", "--webEngineArgs", "--js-flags=--max-old-space-size=64"},
       false,
       join({{"tamsel", "--background", "--webEngineArgs"}, ours(), {"--js-flags=--max-old-space-size=64"}})},
      {"the marker in any case is the user's",
       {"tamsel", "--WEBENGINEARGS", "--x"},
       false,
       join({{"tamsel", "--WEBENGINEARGS"}, ours(), {"--x"}})},
      {"a longer word is not the marker",
       {"tamsel", "--webEngineArgsX"},
       false,
       join({{"tamsel", "--webEngineArgsX", "--webEngineArgs"}, ours()})},
      {"the user's variable replaces every switch", {"tamsel", "--background"}, true, {"tamsel", "--background"}},
      {"nothing to add to", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withEngineSwitches(c.args, c.variableSet), c.want);
  }
}

// Each switch must start with -- and contain no space, because each one travels as a single argv
// entry.
TEST(EngineSwitchesTest, EverySwitchIsInTheEngineForm) {
  ASSERT_FALSE(engineSwitches().empty());
  for (const std::string& s : engineSwitches()) {
    SCOPED_TRACE(s);
    // rfind starting at position 0 only tests for a prefix.
    EXPECT_EQ(s.rfind("--", 0), 0u);
    EXPECT_EQ(s.find(' '), std::string::npos);
  }
}

}  // namespace
}  // namespace tamsel::shell
