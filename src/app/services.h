// The client's shared services: the settings and folders in effect, the catalog, the store, the
// download and process managers, the window, the event channel and the task group that shut-down
// joins. Every component of the app layer reads them through this one interface; App implements it
// once, and tests hand components a small fake (tests/support/fake_services.h).
//
// Threads: every member may be called from any thread. The objects returned are shared: a reader
// keeps the one it got even when a data-folder move replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/shell_port.h"
#include "core/common/json.h"
#include "core/config/config.h"

namespace tamsel::catalog {
class Catalog;
}
namespace tamsel::store {
class Store;
}
namespace tamsel::downloader {
class Manager;
}
namespace tamsel::launcher {
class Manager;
}

namespace tamsel::app {

// Payload of "tool:progress".
struct ProgressEvent {
  std::string ToolID;
  std::string Phase;
  int64_t Percent = 0;
  int64_t Done = 0;
  int64_t Total = 0;
  int64_t Speed = 0;
  int64_t ETA = 0;
  std::string Message;
  bool Auto = false;

  Json toJson() const;
};

class Services {
 public:
  virtual config::Config settings() const = 0;
  virtual config::Layout layout() const = 0;
  virtual std::shared_ptr<catalog::Catalog> catalog() const = 0;
  // Null until start-up opened it (or when it could not be opened).
  virtual std::shared_ptr<store::Store> store() const = 0;
  virtual std::shared_ptr<downloader::Manager> downloads() const = 0;
  // Null until start-up created it.
  virtual launcher::Manager* launcher() const = 0;
  // Null until the window exists; events are dropped while it is null.
  virtual ShellPort* shell() const = 0;

  virtual void emit(std::string_view event, const Json& payload = nullptr) = 0;
  // Sends "tool:progress"; the automatic-update flag is added for tools an automatic run installs.
  virtual void progress(ProgressEvent event) = 0;
  // "tool:changed" for one tool: the page reads that tool's view again, not the whole list. A change
  // that may touch every tool (the catalog replaced, the data folder moved) sends the event with no
  // payload instead.
  void toolChanged(const std::string& id) { emit("tool:changed", Json::array({id})); }
  // A step of a tool's work without transfer figures.
  void step(const std::string& id, std::string_view phase, int64_t percent, std::string_view message) {
    progress(ProgressEvent{id, std::string(phase), percent, 0, 0, 0, 0, std::string(message)});
  }

  // Starts a background task that quit and shut-down stop and join; false once they began.
  virtual bool spawn(std::string label, std::function<void(std::stop_token)> fn) = 0;

 protected:
  ~Services() = default;
};

// Starts the installed tools' automatic update in the background; returns at once.
class AutoUpdateTrigger {
 public:
  virtual void autoUpdatePass(std::string_view reason) = 0;

 protected:
  ~AutoUpdateTrigger() = default;
};

}  // namespace tamsel::app
