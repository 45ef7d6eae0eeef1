/*
 * DiscardRule is plain state updated by the shell's handlers: the time the window left, whether
 * the page is discarded, and the set of tools at work; dueAt combines them.
 */
#include "shell/page_discard.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tamsel::shell {

std::optional<std::chrono::milliseconds> discardDelayFrom(const char* value) {
  if (!value || !*value) return std::nullopt;
  const char* end = value + std::strlen(value);
  long long ms = -1;
  auto [rest, ec] = std::from_chars(value, end, ms);
  // from_chars takes no leading spaces or '+', so " 10", "+10" and "10s" all fail; "-5" parses but
  // is refused by the sign test.
  if (ec != std::errc() || rest != end || ms < 0 || ms > 86400000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

bool DiscardRule::endsWork(std::string_view phase) {
  return phase == "done" || phase == "installed" || phase == "error" || phase == "canceled";
}

void DiscardRule::hidden(Clock::time_point now) {
  if (!hiddenSince_) hiddenSince_ = now;
}

void DiscardRule::shown() { hiddenSince_.reset(); }

void DiscardRule::discarded() { discarded_ = true; }

void DiscardRule::activated() { discarded_ = false; }

void DiscardRule::progress(std::string_view toolId, std::string_view phase, Clock::time_point now) {
  if (toolId.empty()) return;
  // An empty phase carries no phase: the work keeps the state it had.
  if (phase.empty()) return;
  if (endsWork(phase)) {
    auto it = working_.find(toolId);
    // An end for a tool never seen starting is ignored, so it cannot move workEnded_.
    if (it == working_.end()) return;
    working_.erase(it);
    if (working_.empty()) workEnded_ = now;
  } else {
    working_.emplace(toolId);
  }
}

std::optional<DiscardRule::Clock::time_point> DiscardRule::dueAt() const {
  if (!hiddenSince_ || discarded_ || busy()) return std::nullopt;
  Clock::time_point due = *hiddenSince_ + delay_;
  // Example: hidden at 0 s with a 60 s delay, last work ended at 58 s with a 3 s settle: due is
  // max(60, 61) = 61 s.
  if (workEnded_) due = std::max(due, *workEnded_ + settle_);
  return due;
}

}  // namespace tamsel::shell
