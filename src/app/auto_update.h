// Automatic update of installed tools: after a trigger (start-up, a changed catalog, a tool that
// exited, the setting switched back on, an installer that finished) every installed app-kind tool
// whose catalog version is newer is reinstalled through the ordinary install flow, one at a time.
//
// Threads: any thread may call any operation. `autoMu_` guards the set of tools being installed by
// a run and the running flag; it is never held while installing or waiting. The run is a task of
// this object's own group; stop() ends it before its next tool or wait step and joins it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/json.h"
#include "core/common/task.h"
#include "core/config/config.h"

namespace tamsel::catalog {
class Catalog;
struct Tool;
}  // namespace tamsel::catalog
namespace tamsel::store {
class Store;
}

namespace tamsel::app {

// Payload of "tool:autoupdate".
struct AutoUpdateEvent {
  int64_t Count = 0;
  std::vector<std::string> Names;

  Json toJson() const;
};

// What the automatic update needs from the rest of the client.
struct AutoUpdateHost {
  std::function<config::Config()> settings;
  std::function<bool()> hasDownloader;
  std::function<std::shared_ptr<store::Store>()> store;
  std::function<std::shared_ptr<catalog::Catalog>()> catalog;
  std::function<bool(const std::string& id)> isRunning;
  // The ordinary install request; returns once the install task is started (or already runs).
  std::function<Status(const std::string& id)> install;
  // Whether the tool's install task still runs.
  std::function<bool(const std::string& id)> installBusy;
  std::function<void(std::string_view event, const Json& payload)> emit;
};

struct AutoUpdateOptions {
  std::chrono::milliseconds pollEvery{400};
  std::chrono::milliseconds installLimit{std::chrono::minutes(30)};
};

class AutoUpdater {
 public:
  explicit AutoUpdater(AutoUpdateHost host, AutoUpdateOptions options = {});
  ~AutoUpdater();
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

  // Starts a run in the background unless one exists (then the trigger is dropped) or the setting,
  // or the downloader, is missing. Returns at once.
  void autoUpdateInstalled(std::string_view reason);
  // Installed app-kind tools, not running, whose catalog version is newer; in catalog order.
  std::vector<catalog::Tool> updatable();

  // Whether the tool's install was started by a run and has not finished (the progress flag).
  bool isAuto(const std::string& id) const;
  void markAuto(const std::string& id, bool on);
  bool running() const;

  // Waits until the current run (if any) has ended; for tests and orderly shut-down.
  void waitIdle();
  // Ends the run before its next step and waits for it; later triggers are refused.
  void stop();

 private:
  void run(std::stop_token stop, const std::string& reason);
  void waitInstallIdle(std::stop_token stop, const std::string& id);

  AutoUpdateHost host_;
  AutoUpdateOptions options_;

  mutable std::mutex autoMu_;  // guards autoIDs_ and autoRunning_
  std::set<std::string> autoIDs_;
  bool autoRunning_ = false;

  TaskGroup tasks_;
};

}  // namespace tamsel::app
