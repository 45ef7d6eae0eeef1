// Where an installer tool's program is: the remembered path, the catalog's configured path, and the
// searches that fill it in — the watch that follows a setup program, the background search a tool
// listing starts, the search on launch and the user's own locate, pick, set and clear.
//
// Threads: every method may be called from any thread. The pending-search table has its own lock
// (locateMu_), held only for its check-and-set; searches run outside it, in the caller's thread or
// in a background task that the host starts and stops. Searches of the same tool may overlap; each
// records what it finds and the store keeps the last write.
//
// Ownership: App owns the one Locator; the services and the trigger it is given outlive it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/installs.h"
#include "app/services.h"
#include "app/shell_port.h"
#include "core/appfind/appfind.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::catalog {
class Catalog;
struct Tool;
struct Launch;
}  // namespace tamsel::catalog
namespace tamsel::store {
class Store;
}

namespace tamsel::app {

// An installer tool's program as far as it is known without searching.
struct ProgramPath {
  std::string path;
  std::string source;
};

// The answer of a locate or pick request.
struct LocateResult {
  bool OK = false;
  std::string Path;
  std::string Source;
  std::vector<std::string> Candidates;
  std::string Message;

  Json toJson() const;
};

class Operations;

class Locator : public SetupWatch {
 public:

  // Time as the watch and the pending-search table see it. Tests drive it; the default is the
  // steady clock and a sleep that a stop request cuts short (false when stopped).
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<bool(std::stop_token, std::chrono::milliseconds)> sleep;
  };

  // Where searches look: the roots (empty: the finder's default roots) and the uninstall entries
  // (null: the system's own).
  struct SearchPlaces {
    std::vector<std::string> roots;
    std::shared_ptr<const appfind::UninstallSource> source;
  };

  // Searches run on the services' task group; a finished setup triggers an automatic update pass.
  Locator(Services& services, AutoUpdateTrigger& autoUpdate);

  // LocateToolProgram, PickToolProgram, SetToolProgram, ClearToolProgram.
  void bind(Operations& ops);

  // Replace the clock or the search places; meant for start-up (and tests), before any search.
  void setClock(Clock clock);
  void setSearchPlaces(SearchPlaces places);

  std::optional<ProgramPath> installerProgram(const catalog::Tool& tool);
  std::optional<appfind::Query> installerQuery(const catalog::Tool& tool);
  std::optional<appfind::Result> searchInstallerProgram(const catalog::Tool& tool, std::chrono::milliseconds budget,
                                                        std::stop_token stop = {});
  // Records a found path. Failures are logged; automatic searches ignore the result, the user's own
  // choice reports it ("状态库未就绪" without a store).
  Status rememberInstallerPath(const catalog::Tool& tool, const std::string& path, const std::string& label);
  void scheduleFind(const catalog::Tool& tool);
  void autoLocateMissingInstallers();
  Result<std::string> locateAndRemember(const catalog::Tool& tool);
  std::string installerOpenDir(const std::string& program, const std::string& installDir,
                               const catalog::Launch& launch);
  // Follows the setup program of `id` in a background task; `version` is the catalog version installed.
  void watchInstaller(const std::string& id, const std::string& version) override;

  Result<LocateResult> LocateToolProgram(const std::string& id);
  Result<LocateResult> PickToolProgram(const std::string& id);
  Status SetToolProgram(const std::string& id, const std::string& path);
  Status ClearToolProgram(const std::string& id);

 private:
  void runWatch(std::stop_token stop, const std::string& id, const std::string& version);
  std::optional<catalog::Tool> findTool(const std::string& id);
  appfind::Finder finder(std::stop_token stop);
  Clock clock() const;

  Services& services_;
  AutoUpdateTrigger& toolUpdate_;

  mutable std::mutex configMu_;  // guards clock_ and places_
  Clock clock_;
  SearchPlaces places_;

  std::mutex locateMu_;  // guards locatePending_
  std::map<std::string, std::chrono::steady_clock::time_point> locatePending_;
};

}  // namespace tamsel::app
