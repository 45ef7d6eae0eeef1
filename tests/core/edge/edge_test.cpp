// The edge manager's poll as pure geometry: a scripted screen and a clock the test moves.
#include "core/edge/edge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::edge {
namespace {
using namespace std::chrono_literals;

class FakeScreen : public Screen {
 public:
  std::optional<Area> workArea() override { return area; }
  std::optional<Point> cursor() override { return cur; }
  std::optional<WindowRect> window() override {
    std::lock_guard lock(mu);
    return win;
  }
  void moveWindow(Point p) override {
    std::lock_guard lock(mu);
    win.x = p.x;
    win.y = p.y;
    moves.push_back(p);
  }

  std::mutex mu;
  std::optional<Area> area = Area{0, 0, 1920, 1040};
  std::optional<Point> cur = Point{960, 500};
  WindowRect win{700, 100, 520, 800};
  std::vector<Point> moves;
};

struct Rig {
  Config cfg{true, 600, 4};
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  Manager m{[this] { return cfg; }, [this] { return now; }, Timing{24h, 24h}};  // never polls by itself

  Rig() { m.Start(screen); }
  void at(int cx, int cy) { screen->cur = Point{cx, cy}; }
  void place(int x, int y = 100) { screen->win.x = x, screen->win.y = y; }
  void poll(std::chrono::milliseconds later = 0ms) {
    now += later;
    m.step();
  }
  int x() const { return screen->win.x; }
};

// One scripted step: move the clock, put the cursor somewhere, poll, look at the window.
struct Step {
  int advanceMs;
  int cx, cy;
  bool hiddenAfter;
  int xAfter;
};

struct Script {
  const char* name;
  int winX, winW;
  int64_t delayMs;
  std::vector<Step> steps;
  bool sideLeft = true;
};

TEST(EdgeStep, Geometry) {
  const Script scripts[] = {
      {"middle of the screen never hides", 700, 520, 600,
       {{0, 10, 10, false, 700}, {700, 10, 10, false, 700}, {5000, 1919, 10, false, 700}}},
      {"left side at left + 8 is docked", 8, 520, 600,
       {{0, 960, 500, false, 8}, {600, 960, 500, true, 4 - 520}}},
      {"left side at left + 9 is not", 9, 520, 600,
       {{0, 960, 500, false, 9}, {600, 960, 500, false, 9}, {5000, 960, 500, false, 9}}},
      {"right side within 8 px is docked", 1920 - 520 - 8, 520, 600,
       {{0, 100, 500, false, 1392}, {600, 100, 500, true, 1916}}, false},
      {"right side 9 px away is not", 1920 - 520 - 9, 520, 600,
       {{0, 100, 500, false, 1391}, {600, 100, 500, false, 1391}}},
      {"beyond the edge still counts", -30, 520, 600, {{0, 960, 500, false, -30}, {600, 960, 500, true, -516}}},
      {"waits the whole delay", 0, 520, 600,
       {{0, 960, 500, false, 0}, {599, 960, 500, false, 0}, {1, 960, 500, true, -516}}},
      {"leaving and returning within the delay restarts the wait", 0, 520, 600,
       {{0, 960, 500, false, 0},
        {400, 100, 500, false, 0},   // back inside: the wait is forgotten
        {150, 960, 500, false, 0},   // out again: a new wait starts here
        {450, 960, 500, false, 0},   // 1000 ms after the first exit, 450 after the second
        {150, 960, 500, true, -516}}},
      {"the border counts as inside", 0, 520, 600, {{0, 520, 900, false, 0}, {1000, 520, 900, false, 0}}},
      {"a delay of 50 behaves as 600", 0, 520, 50,
       {{0, 960, 500, false, 0}, {300, 960, 500, false, 0}, {300, 960, 500, true, -516}}},
      {"a delay of 1000 is honoured", 0, 520, 1000,
       {{0, 960, 500, false, 0}, {900, 960, 500, false, 0}, {100, 960, 500, true, -516}}},
      {"cursor on the strip brings it back", 0, 520, 600,
       {{0, 960, 500, false, 0}, {600, 960, 500, true, -516}, {150, 5, 500, false, 0}}},
      {"cursor 6 px from the edge does not", 0, 520, 600,
       {{0, 960, 500, false, 0}, {600, 960, 500, true, -516}, {150, 6, 500, true, -516}}},
      {"cursor above the window keeps it hidden", 0, 520, 600,
       {{0, 960, 500, false, 0}, {600, 960, 500, true, -516}, {150, 0, 99, true, -516}, {150, 0, 901, true, -516},
        {150, 0, 900, false, 0}}},
      {"right strip", 1400, 520, 600,
       {{0, 100, 500, false, 1400}, {600, 100, 500, true, 1916}, {150, 1914, 500, true, 1916},
        {150, 1915, 500, false, 1400}}, false},
      {"a window wider than the work area hides left", -10, 2000, 600,
       {{0, 1000, 950, false, -10}, {600, 1000, 950, true, 4 - 2000}}},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.name);
    Rig rig;
    rig.cfg.DelayMs = s.delayMs;
    rig.screen->win = WindowRect{s.winX, 100, s.winW, 800};
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& st = s.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      rig.at(st.cx, st.cy);
      rig.poll(std::chrono::milliseconds(st.advanceMs));
      EXPECT_EQ(rig.m.isHidden(), st.hiddenAfter);
      EXPECT_EQ(rig.x(), st.xAfter);
      EXPECT_EQ(rig.screen->win.y, 100);
      if (st.hiddenAfter) EXPECT_EQ(rig.m.hiddenSideLeft(), s.sideLeft);
    }
  }
}

TEST(EdgeStep, AWorkAreaNotStartingAtZero) {
  Rig rig;
  rig.screen->area = Area{100, 30, 1700, 1000};
  rig.place(108, 40);
  rig.poll();
  rig.poll(600ms);
  ASSERT_TRUE(rig.m.isHidden());
  EXPECT_EQ(rig.x(), 100 + 4 - 520);
  rig.at(109, 500);  // left + trigger + 1 = 105: not yet
  rig.poll(150ms);
  EXPECT_TRUE(rig.m.isHidden());
  rig.at(105, 500);
  rig.poll(150ms);
  EXPECT_FALSE(rig.m.isHidden());
  EXPECT_EQ(rig.x(), 108);
  EXPECT_EQ(rig.screen->win.y, 40);
}

TEST(EdgeStep, ATriggerBelowTwoIsFour) {
  Rig rig;
  rig.cfg.TriggerW = 1;
  rig.place(0);
  rig.poll();
  rig.poll(600ms);
  EXPECT_EQ(rig.x(), 4 - 520);
  rig.cfg.TriggerW = 10;  // read at every poll: the strip for bringing it back widens at once
  rig.at(11, 500);
  rig.poll(150ms);
  EXPECT_FALSE(rig.m.isHidden());
}

TEST(EdgeStep, DisablingOrStoppingBringsTheWindowBack) {
  for (bool viaStop : {false, true}) {
    SCOPED_TRACE(viaStop ? "Stop" : "edgeHide off");
    Rig rig;
    rig.place(0, 50);
    rig.poll();
    rig.poll(600ms);
    ASSERT_TRUE(rig.m.isHidden());
    if (viaStop) {
      rig.m.Stop();
    } else {
      rig.cfg.Enabled = false;
      rig.poll(150ms);
    }
    EXPECT_FALSE(rig.m.isHidden());
    EXPECT_EQ(rig.x(), 0);
    EXPECT_EQ(rig.screen->win.y, 50);
  }
}

TEST(EdgeStep, AMovedWindowIsRememberedWhereItWas) {
  // Docked, the wait begins; the user then drags the window away and back to the edge elsewhere.
  Rig rig;
  rig.place(0, 100);
  rig.poll();
  rig.place(500, 200);
  rig.poll(300ms);  // free: the wait is forgotten
  rig.place(2, 300);
  rig.poll(300ms);  // docked again: a new wait
  rig.poll(500ms);
  EXPECT_FALSE(rig.m.isHidden());
  rig.poll(100ms);
  ASSERT_TRUE(rig.m.isHidden());
  rig.at(0, 500);
  rig.poll(150ms);
  EXPECT_EQ(rig.x(), 2);
  EXPECT_EQ(rig.screen->win.y, 300);
}

TEST(EdgeStep, UnusableReadingsEndThePoll) {
  struct Case {
    const char* name;
    std::function<void(FakeScreen&)> spoil;
  };
  const Case cases[] = {
      {"no work area", [](FakeScreen& s) { s.area.reset(); }},
      {"empty work area", [](FakeScreen& s) { s.area = Area{0, 0, 0, 1040}; }},
      {"upside-down work area", [](FakeScreen& s) { s.area = Area{0, 500, 1920, 400}; }},
      {"no cursor", [](FakeScreen& s) { s.cur.reset(); }},
      {"zero-sized window", [](FakeScreen& s) { s.win.w = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.place(0);
    c.spoil(*rig.screen);
    rig.poll();
    rig.poll(5000ms);
    EXPECT_FALSE(rig.m.isHidden());
    EXPECT_TRUE(rig.screen->moves.empty());
  }
}

TEST(EdgeManager, PollsOnItsOwnAfterStartAndStopsOnStop) {
  std::atomic<int> reads{0};
  auto screen = std::make_shared<FakeScreen>();
  screen->win = WindowRect{0, 100, 520, 800};
  Manager m([&] {
    ++reads;
    return Config{true, 100, 4};
  }, std::chrono::steady_clock::now, Timing{10ms, 5ms});
  m.Start(screen);
  // Hides on its own once the cursor has been away for the delay. The bound is generous for a
  // loaded machine; the test ends as soon as the window is hidden.
  for (int i = 0; i < 2000 && !m.isHidden(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(m.isHidden());
  m.Stop();
  EXPECT_FALSE(m.isHidden());
  EXPECT_EQ(screen->win.x, 0);
  const int after = reads.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reads.load(), after);  // no poll after Stop
}

// With auto-hide off the poller does not wake every interval; a settings change wakes it at once.
TEST(EdgeManager, WaitsWhileOffUntilTheSettingsChange) {
  std::atomic<int> reads{0};
  std::atomic<bool> on{false};
  auto screen = std::make_shared<FakeScreen>();
  screen->win = WindowRect{0, 100, 520, 800};
  Manager m([&] {
    ++reads;
    return Config{on.load(), 100, 4};
  }, std::chrono::steady_clock::now, Timing{5ms, 5ms, std::chrono::hours(1)});
  m.Start(screen);
  for (int i = 0; i < 2000 && reads.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(reads.load(), 1);
  std::this_thread::sleep_for(100ms);  // twenty intervals
  EXPECT_EQ(reads.load(), 1);

  on = true;
  m.settingsChanged();
  for (int i = 0; i < 2000 && !m.isHidden(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(m.isHidden());
  EXPECT_GT(reads.load(), 2);  // polling every interval again
  m.Stop();
}

}  // namespace
}  // namespace tamsel::edge
