// Automatic update of installed tools: after a trigger (start-up, a changed catalog, a tool that
// exited, the setting switched back on, a hold lifted, an installer that finished) every installed
// app-kind tool whose catalog version is newer and whose update the user has not held is
// reinstalled through the ordinary install flow, one at a time. An attempt that did not bring the
// tool to the catalog's version is not repeated for the same catalog entry.
//
// Threads: any thread may call any operation. `autoMu_` guards the set of tools being installed by
// a run, the running flag and the attempts that fell short; it is never held while installing or
// waiting. The run is a task of this object's own group; stop() ends it before its next tool or wait
// step and joins it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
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

class Operations;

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

  // SetUpdateHold.
  void bind(Operations& ops);
  // Pauses (true) or resumes the automatic update of one installed tool; resuming starts a pass.
  Status SetUpdateHold(const std::string& id, bool hold);

  // Starts a run in the background unless one exists (then the trigger is dropped) or the setting,
  // or the downloader, is missing. Returns at once.
  void autoUpdateInstalled(std::string_view reason);
  void autoUpdatePass(std::string_view reason) override { autoUpdateInstalled(reason); }
  // Installed app-kind tools, not running and not held, whose catalog version is newer, leaving out
  // a catalog entry an earlier attempt could not install; in catalog order.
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
  // Whether the tool's row is at (or past) the catalog version `tool` offers.
  bool reached(const catalog::Tool& tool);

  Services& services_;
  InstallRequests& installs_;
  ToolUpdateOptions options_;

  mutable std::mutex autoMu_;  // guards autoIDs_, autoRunning_ and shortOf_
  std::set<std::string> autoIDs_;
  bool autoRunning_ = false;
  // Tool id -> the catalog entry (version, address, digest) an automatic install did not reach.
  std::map<std::string, std::string> shortOf_;

  TaskGroup tasks_;
};

}  // namespace tamsel::app
