// Compact mode against a window whose size the test controls and reads back.
#include "app/compact.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/common/log.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace tamsel::app {
namespace {

// A window that can also answer with no usable size, as a shell without a window does.
class Window : public test::FakeShell {
 public:
  // Each call is counted, including those made inside CompactMode, so a case can assert how often
  // the size was measured. While `unusable` is set, the answer is {0, 0} rather than the real
  // size.
  Size windowSize() override {
    ++sizeReads;
    return unusable ? Size{0, 0} : FakeShell::windowSize();
  }
  bool unusable = false;
  int sizeReads = 0;
};

// UserResize stands for the user dragging the window: it sets the size directly and never goes
// through CompactMode.
struct Action {
  enum Kind { Compact, Normal, UserResize } kind;
  Size size{};  // for UserResize
};

struct Case {
  const char* name;
  Size start;
  bool unusableAtFirstEntry;
  std::vector<Action> actions;
  std::vector<Size> after;  // the window size after each action
  // Counts only calls made through the virtual override. For example, "only the first entry is
  // measured" enters compact mode twice but expects 1, because the later Normal still returns to
  // the first measured 1360×860, not the hand-made 1000×700.
  int sizeReads;            // how often the shell was asked for the size
};

TEST(CompactMode, Sequences) {
  const Size compact{520, 800};
  const Case cases[] = {
      {"on and off", {1360, 860}, false, {{Action::Compact}, {Action::Normal}}, {compact, {1360, 860}}, 1},
      {"a save that does not change the mode does not resize",
       {1360, 860},
       false,
       {{Action::Normal}, {Action::Compact}, {Action::UserResize, {600, 900}}, {Action::Compact}},
       {{1360, 860}, compact, {600, 900}, {600, 900}},
       1},
      {"a hand-made compact size is not what off returns to",
       {1200, 700},
       false,
       {{Action::Compact}, {Action::UserResize, {700, 950}}, {Action::Normal}},
       {compact, {700, 950}, {1200, 700}},
       1},
      {"only the first entry is measured",
       {1360, 860},
       false,
       {{Action::Compact}, {Action::Normal}, {Action::UserResize, {1000, 700}}, {Action::Compact}, {Action::Normal}},
       {compact, {1360, 860}, {1000, 700}, compact, {1360, 860}},
       1},
      {"no usable size at the first entry gives 1280 × 820",
       {1360, 860},
       true,
       {{Action::Compact}, {Action::Normal}},
       {compact, {1280, 820}},
       1},
      {"off while already off never measures", {1360, 860}, false, {{Action::Normal}}, {{1360, 860}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh log folder and a fresh CompactMode, so no remembered size carries
    // over between cases.
    test::TempDir dir;
    setLogger(Logger::open(dir / "app.log"));
    Window win;
    win.setWindowSize(c.start);
    win.unusable = c.unusableAtFirstEntry;
    CompactMode mode;
    for (size_t i = 0; i < c.actions.size(); ++i) {
      SCOPED_TRACE("action " + std::to_string(i));
      const Action& a = c.actions[i];
      if (a.kind == Action::UserResize) {
        win.setWindowSize(a.size);
      } else {
        mode.apply(a.kind == Action::Compact, win);
        // Only the first apply can see the unusable size. Later entries would read the real size
        // if they measured at all.
        win.unusable = false;
      }
      // The qualified call is not virtual, so reading back the result neither counts as a read nor
      // hits the {0, 0} answer.
      const Size got = win.FakeShell::windowSize();
      EXPECT_EQ(got.width, c.after[i].width);
      EXPECT_EQ(got.height, c.after[i].height);
    }
    EXPECT_EQ(win.sizeReads, c.sizeReads);
    // The logger is dropped while its TempDir still exists.
    setLogger(nullptr);
  }
}

TEST(CompactMode, LogsEachSwitch) {
  test::TempDir dir;
  setLogger(Logger::open(dir / "app.log"));
  test::FakeShell win;
  CompactMode mode;
  mode.apply(true, win);
  EXPECT_TRUE(mode.on());
  // A second apply(true) while already on must not log anything; the expected log below holds just
  // two lines.
  mode.apply(true, win);
  mode.apply(false, win);
  EXPECT_FALSE(mode.on());
  setLogger(nullptr);
  const std::string log = dir.read("app.log");
  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = log.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    // The 20 characters skipped are the time stamp and its trailing space.
    lines.push_back(log.substr(pos + 20, nl - pos - 20));  // after "YYYY/MM/DD HH:MM:SS "
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"已切到简洁界面：窗口收窄为 520×800", "已退出简洁界面：窗口还原为 1360×860"}));
}

}  // namespace
}  // namespace tamsel::app
