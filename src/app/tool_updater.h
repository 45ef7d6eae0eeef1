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

#include "app/installs.h"
#include "app/services.h"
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

struct ToolUpdateOptions {
  std::chrono::milliseconds pollEvery{400};
  std::chrono::milliseconds installLimit{std::chrono::minutes(30)};
};

class ToolUpdater : public AutoUpdateTrigger {
 public:
  // Installs go through the ordinary install requests; running tools are read from the launcher.
  ToolUpdater(Services& services, InstallRequests& installs, ToolUpdateOptions options = {});
  ~ToolUpdater();
  ToolUpdater(const ToolUpdater&) = delete;
  ToolUpdater& operator=(const ToolUpdater&) = delete;

  // Replaces the timings; only before any work starts (tests shorten them).
  void setOptions(ToolUpdateOptions options) { options_ = options; }

  // Starts a run in the background unless one exists (then the trigger is dropped) or the setting,
  // or the downloader, is missing. Returns at once.
  void autoUpdateInstalled(std::string_view reason);
  void autoUpdatePass(std::string_view reason) override { autoUpdateInstalled(reason); }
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

  bool isRunning(const std::string& id) const;

  Services& services_;
  InstallRequests& installs_;
  ToolUpdateOptions options_;

  mutable std::mutex autoMu_;  // guards autoIDs_ and autoRunning_
  std::set<std::string> autoIDs_;
  bool autoRunning_ = false;

  TaskGroup tasks_;
};

}  // namespace tamsel::app
