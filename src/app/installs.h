// Installing tools from the catalog: the bound install and cancel calls, the set of tools whose
// install runs, the install task (fetch, unpack, start file, row, previous version), the clean-up
// of cached packages, and the gate that keeps installs and a data-folder move apart.
//
// Threads: any thread may call any member. `mu_` guards the busy set and the move flag and is held
// for their check-and-set only. Install tasks run on the client's task group (Services::spawn).
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include "app/services.h"
#include "core/common/error.h"

namespace tamsel::catalog {
struct Tool;
}

namespace tamsel::app {

class Operations;

// Follows a setup program an install started, until the program it installs is found.
class SetupWatch {
 public:
  virtual void watchInstaller(const std::string& id, const std::string& version) = 0;

 protected:
  ~SetupWatch() = default;
};

// How other components ask for installs: the automatic update and the uninstall's refusal.
class InstallRequests {
 public:
  // Starts the install task and returns at once (also when one runs already).
  virtual Status InstallTool(const std::string& id) = 0;
  // Whether the tool's install task still runs.
  virtual bool isBusy(const std::string& id) const = 0;

 protected:
  ~InstallRequests() = default;
};

class Installs : public InstallRequests {
 public:
  Installs(Services& services, SetupWatch& setupWatch);
  Installs(const Installs&) = delete;
  Installs& operator=(const Installs&) = delete;

  // InstallTool, CancelInstall.
  void bind(Operations& ops);

  Status InstallTool(const std::string& id) override;
  bool CancelInstall(const std::string& id);
  bool isBusy(const std::string& id) const override;

  // A data-folder move: refused while an install runs; until endDataMove no install starts.
  Status beginDataMove();
  void endDataMove();

  // Deletes `id`'s earlier version's folder when it lies inside the tools folder and no other record
  // names it.
  void removeOldInstallDir(const std::string& id, const std::filesystem::path& oldDir,
                           const std::filesystem::path& newDir);
  // Renames that folder to an outgoing name (see leftoverName) when removeOldInstallDir would delete
  // it; returns the new name, or empty when nothing was moved.
  std::filesystem::path moveOldInstallDirAside(const std::string& id, const std::filesystem::path& oldDir,
                                               const std::filesystem::path& newDir);

 private:
  void installTask(const std::string& id, const catalog::Tool& tool, const std::filesystem::path& oldDir,
                   std::stop_token stop);
  void cleanCachedPackage(const std::string& id, const catalog::Tool& tool);
  bool oldInstallDirDeletable(const std::string& id, const std::filesystem::path& oldDir,
                              const std::filesystem::path& newDir);

  Services& services_;
  SetupWatch& setupWatch_;

  mutable std::mutex mu_;  // guards busy_ and moving_
  std::set<std::string> busy_;
  bool moving_ = false;  // a data-folder move runs: no install starts
};

}  // namespace tamsel::app
