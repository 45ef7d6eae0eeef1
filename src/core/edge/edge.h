// Screen-edge auto-hide: a main window pushed against the left or right edge of the work area slides
// out of sight once the cursor has stayed outside it for a while, leaving a thin strip; touching
// the strip brings it back to where it was.
//
// The manager polls (first after 1.2 s, then every 150 ms) on its own thread; while auto-hide is
// off it looks at the settings only when told they changed, or every 5 s, so an idle client with
// auto-hide off does not wake up for it. `step` is one poll:
// pure geometry over the Screen it was started with and the clock it was built with, so tests drive
// it directly. Threads: Start and Stop come from the shell's start-up and shut-down hooks; the
// polling thread is the only caller of step in the product. One lock guards the manager's fields;
// the window is always moved after it is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tamsel::edge {

// Read afresh on every poll, so a settings change takes effect at the next one.
struct Config {
  bool Enabled = false;
  int64_t DelayMs = 600;  // below 100 counts as 600
  int TriggerW = 4;       // below 2 counts as 4
};

struct Point {
  int x = 0;
  int y = 0;
};

// left, top, right, bottom in screen pixels.
struct Area {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Top-left corner and size, in the same screen coordinates as the work area.
struct WindowRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// What the manager needs from the desktop: the primary work area, the cursor and the main window.
// Reads return nothing when they fail. Called from the polling thread and from Stop.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual std::optional<Area> workArea() = 0;
  virtual std::optional<Point> cursor() = 0;
  virtual std::optional<WindowRect> window() = 0;
  virtual void moveWindow(Point topLeft) = 0;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Timing {
  std::chrono::milliseconds firstPoll{1200};
  std::chrono::milliseconds interval{150};
  std::chrono::milliseconds idleInterval{5000};  // while auto-hide is off
};

inline constexpr int kDockDistance = 8;  // px from an edge that still counts as docked

class Manager {
 public:
  explicit Manager(std::function<Config()> get, Clock clock = std::chrono::steady_clock::now, Timing timing = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Stops a running poll, keeps the screen and starts polling it.
  void Start(std::shared_ptr<Screen> screen);
  // Ends the polling and brings a hidden window back.
  void Stop();

  // One poll. Returns whether auto-hide is on.
  bool step();

  // The settings may have changed: a poller waiting while auto-hide is off looks again at once.
  void settingsChanged();

  bool isHidden() const;
  bool hiddenSideLeft() const;

 private:
  void remember(int x, int y);
  void collapse(const Area& area, const WindowRect& win, bool left, int trigger);
  void expand();
  void stopPolling();
  bool waitNext(std::stop_token& stop, std::chrono::milliseconds d);
  std::shared_ptr<Screen> screen() const;

  const std::function<Config()> get_;
  const Clock clock_;
  const Timing timing_;

  mutable std::mutex mu_;  // guards every field below
  std::shared_ptr<Screen> screen_;
  std::jthread poller_;
  std::condition_variable_any wakeCv_;
  bool wake_ = false;
  bool hidden_ = false;
  bool sideLeft_ = false;
  int restX_ = 0;
  int restY_ = 0;
  std::optional<std::chrono::steady_clock::time_point> leftAt_;
};

}  // namespace tamsel::edge
