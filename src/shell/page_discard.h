// When the page's renderer may be given back while nobody can see the window. The client lives in
// the notification area for hours; the engine's renderer process is the largest part of what it then
// holds, and a hidden page needs none of it. Once the window has been out of sight (hidden, not
// merely minimised to the task bar) for the delay, the shell discards the page; showing the window
// loads it again.
//
// Installs and updates are the exception: their progress reaches the page only as "tool:progress"
// events, and no operation hands a freshly loaded page the records it missed. So the page is there
// whenever a tool's work is under way: it stays while work runs, goes a moment after the last one
// ends, and one discarded comes back (still hidden) when work starts, e.g. an automatic update.
//
// Qt-free and clock-free (the caller passes the time), so it is tested without a window.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tamsel::shell {

// How long the window stays out of sight before the page goes, unless TAMSEL_DISCARD_AFTER_MS says
// otherwise.
inline constexpr std::chrono::milliseconds kDefaultDiscardDelay{60000};
// After the last tool's work ends: a download's "done" is followed by its unpacking within moments,
// and one install follows another from the queue.
inline constexpr std::chrono::milliseconds kWorkSettle{3000};

// The delay a TAMSEL_DISCARD_AFTER_MS value asks for (whole milliseconds, 0 to 86400000); nothing
// for an unset, empty or unreadable value, which leaves the default.
std::optional<std::chrono::milliseconds> discardDelayFrom(const char* value);

class DiscardRule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DiscardRule(std::chrono::milliseconds delay, std::chrono::milliseconds settle = kWorkSettle)
      : delay_(delay), settle_(settle) {}

  // The window left the screen (hidden; a minimise that keeps it on the task bar does not count).
  // A second call while still hidden keeps the first time.
  void hidden(Clock::time_point now);
  // The window is visible again: the page must be (or become) active.
  void shown();
  // The page was discarded, or loaded again.
  void discarded();
  void activated();
  // A "tool:progress" report: the tool's work is under way until a phase that ends it.
  void progress(std::string_view toolId, std::string_view phase, Clock::time_point now);

  // When the page should be discarded; nothing while it should stay (visible, already discarded,
  // work under way).
  std::optional<Clock::time_point> dueAt() const;
  // The page is discarded but must be there: the window is visible, or a tool's work is under way.
  bool wantsPage() const { return discarded_ && (!hiddenSince_ || busy()); }
  bool busy() const { return !working_.empty(); }
  bool isDiscarded() const { return discarded_; }

  // Phases after which a tool's work has ended, as far as the page's records are concerned.
  static bool endsWork(std::string_view phase);

 private:
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds settle_;
  std::optional<Clock::time_point> hiddenSince_;
  std::optional<Clock::time_point> workEnded_;
  std::set<std::string, std::less<>> working_;
  bool discarded_ = false;
};

}  // namespace tamsel::shell
