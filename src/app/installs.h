// Installing tools from the catalog: the bound install, cancel and roll-back calls, the set of tools
// whose install (or roll-back) runs, the install task (fetch, unpack, start file, row, the previous
// version kept or removed), the clean-up of cached packages, and the gate that keeps installs and a
// data-folder move apart.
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

  // InstallTool, CancelInstall, RollbackTool.
  void bind(Operations& ops);

  Status InstallTool(const std::string& id) override;
  bool CancelInstall(const std::string& id);
  // Makes the kept previous version the installed one and the installed one the kept one, without
  // the network, and holds the tool's automatic update. Refused while the tool runs or installs.
  Status RollbackTool(const std::string& id);
  bool isBusy(const std::string& id) const override;

  // A data-folder move: refused while an install runs; until endDataMove no install starts.
  Status beginDataMove();
  void endDataMove();

 private:
  void installTask(const std::string& id, const catalog::Tool& tool, std::stop_token stop);
  // Claims the busy mark for work on `id` other than an install task; false when taken or moving.
  Status claim(const std::string& id);
  void release(const std::string& id);
  void cleanCachedPackage(const std::string& id, const catalog::Tool& tool);
  // Whether `id`'s earlier folder may go when `newDir` is installed: inside the tools folder, not
  // `newDir` itself, and named by no other record.
  bool oldInstallDirDeletable(const std::string& id, const std::filesystem::path& oldDir,
                              const std::filesystem::path& newDir);

  Services& services_;
  SetupWatch& setupWatch_;

  mutable std::mutex mu_;       // guards busy_ and moving_
  std::set<std::string> busy_;  // tools whose install task or roll-back runs
  bool moving_ = false;         // a data-folder move runs: no install starts
};

}  // namespace tamsel::app
