#include "app/event_hub.h"

#include <vector>

namespace tamsel::app {

bool EventHub::finalPhase(std::string_view phase) {
  return phase == "installed" || phase == "error" || phase == "canceled";
}

int EventHub::subscribe(Listener fn) {
  std::lock_guard lock(mu_);
  const int token = next_++;
  listeners_.emplace(token, std::move(fn));
  return token;
}

void EventHub::unsubscribe(int token) {
  std::lock_guard lock(mu_);
  listeners_.erase(token);
}

bool EventHub::any() const {
  std::lock_guard lock(mu_);
  return !listeners_.empty();
}

void EventHub::publish(std::string_view event, const Json& payload) {
  std::vector<Listener> copy;
  {
    std::lock_guard lock(mu_);
    if (event == "tool:progress" && payload.is_object()) {
      const std::string id = payload.value("toolId", "");
      const std::string phase = payload.value("phase", "");
      // A download's "done" is followed by the unpacking; a setup watch's "done" ends the work,
      // and the install's busy mark, not this list, tells them apart for the command line.
      if (finalPhase(phase)) active_.erase(id);
      else if (!id.empty()) active_[id] = payload;
    }
    copy.reserve(listeners_.size());
    for (const auto& [token, fn] : listeners_) copy.push_back(fn);
  }
  for (const auto& fn : copy) fn(event, payload);
}

Json EventHub::active() const {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  for (const auto& [id, p] : active_) out.push_back(p);
  return out;
}

}  // namespace tamsel::app
