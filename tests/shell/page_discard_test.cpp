/*
 * Tests the pure rule behind discarding a hidden window's page. discardDelayFrom reads the delay
 * from a variable. DiscardRule is fed hide, show, discard, load and progress events and says when
 * a discard falls due and whether the page must be loaded again. The rule keeps no clock: every
 * event carries its own time. So each case replays a fixed story from a zero time point and checks
 * dueAt and wantsPage after every step.
 */
#include "shell/page_discard.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tamsel::shell {
namespace {

using namespace std::chrono_literals;
using Clock = DiscardRule::Clock;

// Only plain decimal digits from 0 to 86400000 ms (one day) give a delay. Unset or empty text,
// signs, units, spaces, exponents and numbers too large for an integer all give none.
TEST(PageDiscardTest, DelayFromTheVariable) {
  struct Case {
    const char* value;
    std::optional<std::chrono::milliseconds> want;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"0", 0ms},
      {"1500", 1500ms},
      {"86400000", 86400000ms},
      {"86400001", std::nullopt},
      {"-1", std::nullopt},
      {"15s", std::nullopt},
      {" 15", std::nullopt},
      {"1e3", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(discardDelayFrom(c.value), c.want);
  }
}

// The window's story, step by step, with what the rule says after each step.
TEST(PageDiscardTest, DueOnlyOnceHiddenForTheDelayAndIdle) {
  // A default time point; every step adds its offset to it.
  const Clock::time_point t0{};
  // One event applied to the rule, together with the due time and the page wish expected right
  // after it.
  struct Step {
    const char* what;
    std::function<void(DiscardRule&)> act;
    std::optional<Clock::time_point> due;
    bool wantsPage;
  };
  // The cases cover these points. A second hide keeps the first hide time. A show stops the
  // countdown. A discard clears the due time until a show or new work asks for the page back. Work
  // holds the page until every started tool reports done, error, canceled or installed, and a
  // later phase holds it again. Reports with an empty phase or empty id change nothing. An end for
  // a tool never started does not count.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"never hidden",
       {{"start shown", [](DiscardRule&) {}, std::nullopt, false}}},
      {"hidden: due after the delay; a second hide keeps the first time",
       {{"hide", [&](DiscardRule& r) { r.hidden(t0); }, t0 + 60s, false},
        {"hide again", [&](DiscardRule& r) { r.hidden(t0 + 10s); }, t0 + 60s, false}}},
      {"a short hide and show: nothing due",
       {{"hide", [&](DiscardRule& r) { r.hidden(t0); }, t0 + 60s, false},
        {"show", [](DiscardRule& r) { r.shown(); }, std::nullopt, false},
        {"hide later: the delay starts again", [&](DiscardRule& r) { r.hidden(t0 + 30s); }, t0 + 90s, false}}},
      {"discarded: nothing more due; shown: the page is wanted back",
       {{"hide", [&](DiscardRule& r) { r.hidden(t0); }, t0 + 60s, false},
        {"discard", [](DiscardRule& r) { r.discarded(); }, std::nullopt, false},
        {"show", [](DiscardRule& r) { r.shown(); }, std::nullopt, true},
        {"loaded", [](DiscardRule& r) { r.activated(); }, std::nullopt, false}}},
      {"work under way holds the page; it goes a moment after the work ends",
       {{"install", [&](DiscardRule& r) { r.progress("alpha", "downloading", t0); }, std::nullopt, false},
        {"hide", [&](DiscardRule& r) { r.hidden(t0); }, std::nullopt, false},
        {"a report without phase changes nothing", [&](DiscardRule& r) { r.progress("alpha", "", t0 + 70s); },
         std::nullopt, false},
        {"downloaded", [&](DiscardRule& r) { r.progress("alpha", "done", t0 + 70s); }, t0 + 73s, false},
        {"the unpacking follows", [&](DiscardRule& r) { r.progress("alpha", "extracting", t0 + 70s); },
         std::nullopt, false},
        {"installed", [&](DiscardRule& r) { r.progress("alpha", "installed", t0 + 80s); }, t0 + 83s, false}}},
      {"work that ended early leaves the full delay",
       {{"install", [&](DiscardRule& r) { r.progress("alpha", "downloading", t0); }, std::nullopt, false},
        {"failed", [&](DiscardRule& r) { r.progress("alpha", "error", t0 + 1s); }, std::nullopt, false},
        {"hide", [&](DiscardRule& r) { r.hidden(t0 + 2s); }, t0 + 62s, false}}},
      {"two tools: the page stays until both end",
       {{"hide", [&](DiscardRule& r) { r.hidden(t0); }, t0 + 60s, false},
        {"alpha", [&](DiscardRule& r) { r.progress("alpha", "downloading", t0 + 1s); }, std::nullopt, false},
        {"beta", [&](DiscardRule& r) { r.progress("beta", "verifying", t0 + 1s); }, std::nullopt, false},
        {"alpha cancelled", [&](DiscardRule& r) { r.progress("alpha", "canceled", t0 + 2s); }, std::nullopt, false},
        {"an end for a tool never started", [&](DiscardRule& r) { r.progress("gamma", "installed", t0 + 2s); },
         std::nullopt, false},
        {"beta installed", [&](DiscardRule& r) { r.progress("beta", "installed", t0 + 90s); }, t0 + 93s, false}}},
      {"work that starts on a discarded page wants it back, hidden as it is",
       {{"hide", [&](DiscardRule& r) { r.hidden(t0); }, t0 + 60s, false},
        {"discard", [](DiscardRule& r) { r.discarded(); }, std::nullopt, false},
        {"automatic update", [&](DiscardRule& r) { r.progress("alpha", "downloading", t0 + 600s); }, std::nullopt,
         true},
        {"loaded", [](DiscardRule& r) { r.activated(); }, std::nullopt, false},
        {"installed", [&](DiscardRule& r) { r.progress("alpha", "installed", t0 + 620s); }, t0 + 623s, false}}},
      {"a tool id is needed", {{"hide", [&](DiscardRule& r) { r.hidden(t0); }, t0 + 60s, false},
                               {"no id", [&](DiscardRule& r) { r.progress("", "downloading", t0); }, t0 + 60s,
                                false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh rule with a 60 s delay after a hide and 3 s after work ends.
    // So a hide at t0 is due at t0+60s, and the last tool installed at t0+90s gives t0+93s. Work
    // that ends before the hide leaves the full 60 s from the hide.
    DiscardRule rule(60s, 3s);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.what);
      s.act(rule);
      // Both answers are checked after every step, so a step that should change nothing is proved
      // to change nothing.
      EXPECT_EQ(rule.dueAt(), s.due);
      EXPECT_EQ(rule.wantsPage(), s.wantsPage);
    }
  }
}

}  // namespace
}  // namespace tamsel::shell
