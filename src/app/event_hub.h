// Listeners of the client's events beside the page: the command line's connections. Also keeps
// the last "tool:progress" of every tool whose work has not ended, which is what `status` shows.
//
// Threads: any; listeners run on the thread that sent the event and must only queue the work.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace tamsel::app {

class EventHub {
 public:
  using Listener = std::function<void(std::string_view event, const Json& payload)>;

  int subscribe(Listener fn);
  void unsubscribe(int token);
  bool any() const;
  void publish(std::string_view event, const Json& payload);
  // The last progress of each tool whose work is under way (phase neither ended nor failed).
  Json active() const;

  // Phases after which a tool's work has ended.
  static bool finalPhase(std::string_view phase);

 private:
  mutable std::mutex mu_;
  int next_ = 1;
  std::map<int, Listener> listeners_;
  std::map<std::string, Json> active_;
};

}  // namespace tamsel::app
