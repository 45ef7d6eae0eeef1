/*
 * Drives screen-edge auto-hide from a polling jthread. The thread waits firstPoll, then calls step
 * repeatedly, waiting the short interval while auto-hide is on and the idle interval otherwise;
 * settingsChanged cuts a wait short. Each step reads the settings and the Screen. It records the
 * window's rest position while the cursor is over it, starts a timer when a docked window loses
 * the cursor, collapses it after the delay, and expands it when the cursor reaches the strip. All
 * fields share mu_, and moveWindow is called only after the lock is released. Start and Stop both
 * stop the old poller first.
 */
#include "core/edge/edge.h"

#include "core/common/task.h"

namespace tamsel::edge {

Manager::Manager(std::function<Config()> get, Clock clock, Timing timing)
    : get_(std::move(get)), clock_(std::move(clock)), timing_(timing) {}

Manager::~Manager() { stopPolling(); }

std::shared_ptr<Screen> Manager::screen() const {
  std::lock_guard lock(mu_);
  return screen_;
}

void Manager::stopPolling() {
  std::jthread old;
  {
    std::lock_guard lock(mu_);
    // The poller is moved out under the lock, so Start or the destructor can join it after
    // releasing the lock.
    old = std::move(poller_);
  }
  // Joined outside the lock: the poll it may be in takes the lock too.
  if (old.joinable()) {
    old.request_stop();
    old.join();
  }
}

void Manager::Start(std::shared_ptr<Screen> screen) {
  stopPolling();
  std::lock_guard lock(mu_);
  screen_ = std::move(screen);
  poller_ = std::jthread([this](std::stop_token stop) {
    // A stop during the first wait ends the thread before any poll.
    if (!sleepFor(stop, timing_.firstPoll)) return;
    while (waitNext(stop, step() ? timing_.interval : timing_.idleInterval)) {
    }
  });
}

bool Manager::waitNext(std::stop_token& stop, std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // Returns early on a stop request or on wake_. Clearing wake_ makes one settingsChanged cut only
  // one wait short.
  wakeCv_.wait_for(lock, stop, d, [this] { return wake_; });
  wake_ = false;
  return !stop.stop_requested();
}

void Manager::settingsChanged() {
  {
    std::lock_guard lock(mu_);
    wake_ = true;
  }
  wakeCv_.notify_all();
}

void Manager::Stop() {
  stopPolling();
  // Expanding after the poller is joined means no later poll can collapse the window again.
  expand();
}

bool Manager::isHidden() const {
  std::lock_guard lock(mu_);
  return hidden_;
}

bool Manager::hiddenSideLeft() const {
  std::lock_guard lock(mu_);
  return sideLeft_;
}

void Manager::remember(int x, int y) {
  std::lock_guard lock(mu_);
  restX_ = x;
  restY_ = y;
  leftAt_.reset();
}

void Manager::collapse(const Area& area, const WindowRect& win, bool left, int trigger) {
  std::shared_ptr<Screen> scr;
  {
    std::lock_guard lock(mu_);
    hidden_ = true;
    sideLeft_ = left;
    restX_ = win.x;
    restY_ = win.y;
    leftAt_.reset();
    scr = screen_;
  }
  if (!scr) return;
  // Only `trigger` pixels of the window stay on the screen, at the side it was docked to.
  const int x = left ? area.left + trigger - win.w : area.right - trigger;
  scr->moveWindow(Point{x, win.y});
}

void Manager::expand() {
  std::shared_ptr<Screen> scr;
  Point rest;
  {
    std::lock_guard lock(mu_);
    if (!hidden_) return;
    hidden_ = false;
    leftAt_.reset();
    rest = Point{restX_, restY_};
    scr = screen_;
  }
  if (scr) scr->moveWindow(rest);
}

bool Manager::step() {
  std::shared_ptr<Screen> scr = screen();
  if (!scr) return false;
  const Config cfg = get_();
  if (!cfg.Enabled) {
    expand();
    return false;
  }
  const std::optional<Area> area = scr->workArea();
  // Failed or empty reads skip this poll but still report auto-hide on, so the short interval is
  // kept.
  if (!area || area->left >= area->right || area->top >= area->bottom) return true;
  const std::optional<Point> cur = scr->cursor();
  if (!cur) return true;
  const std::optional<WindowRect> win = scr->window();
  if (!win || win->w <= 0 || win->h <= 0) return true;

  const int trigger = cfg.TriggerW < 2 ? 4 : cfg.TriggerW;
  const std::chrono::milliseconds delay{cfg.DelayMs < 100 ? 600 : cfg.DelayMs};
  const int x = win->x, y = win->y, w = win->w, h = win->h;
  const bool inside = x <= cur->x && cur->x <= x + w && y <= cur->y && cur->y <= y + h;

  bool hidden, sideLeft;
  {
    std::lock_guard lock(mu_);
    hidden = hidden_;
    sideLeft = sideLeft_;
  }

  if (!hidden) {
    const bool dockedLeft = x <= area->left + kDockDistance;
    const bool dockedRight = x + w >= area->right - kDockDistance;
    // A window away from both edges (within kDockDistance counts as docked), or one the cursor is
    // over, has its position recorded and its timer cleared.
    if ((!dockedLeft && !dockedRight) || inside) {
      remember(x, y);
      return true;
    }
    {
      std::lock_guard lock(mu_);
      const auto now = clock_();
      // The first poll with the cursor outside the docked window starts the delay and records
      // where to restore it.
      if (!leftAt_) {
        leftAt_ = now;
        restX_ = x;
        restY_ = y;
        return true;
      }
      if (now - *leftAt_ < delay) return true;
    }
    collapse(*area, *win, dockedLeft, trigger);
    return true;
  }

  // The strip reaches one pixel past the trigger width: with area.left 0 and trigger 4, the cursor
  // must be at x ≤ 5. The window's own y and h bound it vertically.
  const bool onStrip = sideLeft ? cur->x <= area->left + trigger + 1 : cur->x >= area->right - trigger - 1;
  if (onStrip && y <= cur->y && cur->y <= y + h) expand();
  return true;
}

}  // namespace tamsel::edge
