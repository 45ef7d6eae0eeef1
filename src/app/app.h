// The application object: owns every subsystem for the life of the process, runs start-up, close,
// quit and shut-down, and carries every bound operation of the page. The desktop shell reaches it
// only through ShellClient; it reaches the window only through ShellPort.
//
// Threads: the lifecycle hooks run on the shell's thread; bound operations arrive on worker threads
// and may overlap each other and the background tasks (install tasks, relays). Locks guard data only
// and are never held while another subsystem is called, except where a comment says so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_updater.h"
#include "app/auto_update.h"
#include "app/catalog_sync.h"
#include "app/compact.h"
#include "app/shared_slot.h"
#include "app/locator.h"
#include "app/shell_client.h"
#include "app/shell_port.h"
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/common/task.h"
#include "core/config/config.h"

namespace tamsel::catalog {
class Catalog;
struct Tool;
struct Launch;
}  // namespace tamsel::catalog
namespace tamsel::store {
class Store;
struct Installed;
}  // namespace tamsel::store
namespace tamsel::downloader {
class Manager;
struct Progress;
}  // namespace tamsel::downloader
namespace tamsel::launcher {
class Manager;
}
namespace tamsel::edge {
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

class App : public ShellClient {
 public:
  App();
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Lifecycle hooks.
  void startup(ShellPort& port) override;
  bool OnBeforeClose() override;
  void Shutdown() override;

  // Bound operations through one dispatch table.
  Result<std::string> call(std::string_view operation, const Json& args) override;
  std::vector<std::string> operations() const override;

  // Bound operations, callable directly.
  std::string GetTools();  // encoded: the list is large and asked for often
  Json GetCategories();
  Json GetRunning();
  Status InstallTool(const std::string& id);
  bool CancelInstall(const std::string& id);
  Status LaunchTool(const std::string& id);
  Status KillTool(const std::string& id);
  Status UninstallTool(const std::string& id);
  Status OpenToolDir(const std::string& id);
  Status SyncCatalog();
  Result<bool> CheckCatalogUpdate();
  void ShowMainWindow();
  void MinimizeToTray();
  void QuitApp();
  Json GetConfig();
  Status SaveConfig(const Json& values);
  Json AppInfo();
  Result<std::string> PickDataDir();
  Status SetDataDir(const std::string& path);
  Result<LocateResult> LocateToolProgram(const std::string& id);
  Json AppUpdaterState();
  Json CheckAppUpdate();
  Status SkipAppVersion(const std::string& version);
  Status ClearSkipAppVersion();
  Status RestartApp();
  Result<LocateResult> PickToolProgram(const std::string& id);
  Status SetToolProgram(const std::string& id, const std::string& path);
  Status ClearToolProgram(const std::string& id);

  // Event channel; every emission is dropped while no shell is attached.
  void emit(std::string_view event, const Json& payload = nullptr);
  void emitProgress(const std::string& toolId, std::string_view phase, int64_t percent, int64_t done,
                    int64_t total, int64_t speed, int64_t eta, std::string_view message, bool isAuto = false);
  void emitUI();

  // Deletes `id`'s earlier version's folder when it lies inside the tools folder and no other record
  // names it.
  void removeOldInstallDir(const std::string& id, const std::filesystem::path& oldDir,
                           const std::filesystem::path& newDir);
  // Renames that folder to an outgoing name (see leftoverName) when removeOldInstallDir would delete
  // it; returns the new name, or empty when nothing was moved.
  std::filesystem::path moveOldInstallDirAside(const std::string& id, const std::filesystem::path& oldDir,
                                               const std::filesystem::path& newDir);

  // Installer tools: the program path without searching, the folder to open, and the locate on launch.
  std::optional<ProgramPath> installerProgram(const catalog::Tool& tool);
  std::string installerOpenDir(const std::string& program, const std::string& installDir, const catalog::Launch& launch);
  Result<std::string> locateAndRemember(const catalog::Tool& tool);

  // Shared state, read by tests and by other operations.
  config::Config configCopy() const;
  config::Layout layout() const;
  bool isBusy(const std::string& id) const;
  bool quitting() const { return quitting_.load(); }
  std::shared_ptr<store::Store> store() const;
  std::shared_ptr<downloader::Manager> downloads() const;
  std::shared_ptr<catalog::Catalog> catalog() const { return cat_.load(); }
  launcher::Manager* launcher() const { return ln_.get(); }
  // Installer program paths and their searches (tests set its clock and search places).
  Locator& locator() { return *locator_; }

  // The catalog sync and the automatic update of installed tools.
  CatalogSync& catalogSync() { return *sync_; }
  AutoUpdater& autoUpdater() { return *autoUpdate_; }
  // The client's own update.
  AppUpdater& appUpdater() { return *appUpdate_; }
  // Replaces it with one using these timings and this executable (empty: the running one); only
  // before start-up (tests point it at a stand-in executable).
  void setAppUpdateOptions(AppUpdateOptions options, std::string exePath);
  // The catalog's client release as a plan; the local catalog is not touched.
  PlanResult fetchRelease();
  // Replaces both with ones using these timings; only before start-up (tests shorten the waits).
  void setBackgroundOptions(SyncOptions sync, AutoUpdateOptions autoUpdate);

  // How the process ends after a quit (tests replace it). Default: immediate exit with the status.
  void setExitProcess(std::function<void(int)> exitProcess);
  // Waits for every background task of this object (tests use it to let installs finish).
  void waitForTasks();

 private:
  using Handler = std::function<Result<std::string>(const Json& args)>;
  void registerOperations();
  void setupAppUpdater(AppUpdateOptions options = {}, std::string exePath = {});

  void installTask(const std::string& id, const catalog::Tool& tool, const std::filesystem::path& oldDir,
                   std::stop_token stop);
  // Quit and shut-down: every download ends and every background task is asked to stop and joined,
  // so nothing writes to the store after it closes. Idempotent.
  void stopWork();
  // Ends the process 1.5 s from the first call unless this object was fully destroyed by then.
  void armQuitTimer();
  void cleanCachedPackage(const std::string& id, const catalog::Tool& tool);
  bool oldInstallDirDeletable(const std::string& id, const std::filesystem::path& oldDir,
                              const std::filesystem::path& newDir);
  void relayProgress(const downloader::Progress& p);
  void relayExit(const std::string& toolId);

  // Start-up and shut-down steps of the subsystems that App forwards to.
  void scheduleSelfUpdateCleanup(const std::string& exePath);
  void setupTray();
  void syncOnStartup();
  void startAutoSync();
  void stopAutoSync();
  void restartAutoSyncIfNeeded();
  void startAppUpdateCheck();
  void startEdge();
  void stopEdge();
  void applyCompactUI();
  void autoLocateMissingInstallers();
  void scheduleFind(const catalog::Tool& tool);
  void watchInstaller(const std::string& id, const std::string& version);
  void autoUpdatePass(std::string_view reason);
  // Where a checked catalog's release record goes: the client self-update's plan handling.
  void handleReleasePlan(const catalog::ReleasePtr& release);

  // Settings and data directory.
  Status saveSettings();
  // Applies `change` to a copy of the settings, writes it, and only then to the record in memory;
  // returns the record as taken over.
  Result<config::Config> saveSettingsWith(const std::function<void(config::Config&)>& change);
  Status reconcileAutoStart();

  std::atomic<ShellPort*> ctx_{nullptr};
  std::string exePath_;  // the running executable as it was named at start

  mutable std::mutex cfgMu_;  // guards cfg_ and layout_
  config::Config cfg_;
  config::Layout layout_;

  SharedSlot<catalog::Catalog> cat_;  // set in start-up, replaced when the data directory moves
  mutable std::mutex storeMu_;  // guards the pointer, not the store
  std::shared_ptr<store::Store> store_;
  mutable std::mutex dlMu_;  // guards the pointer, not the manager
  std::shared_ptr<downloader::Manager> dl_;
  std::unique_ptr<launcher::Manager> ln_;

  mutable std::mutex mu_;  // guards busy_ and moving_
  std::set<std::string> busy_;
  bool moving_ = false;  // a data-directory move runs: no install starts
  std::mutex moveMu_;    // one data-directory move at a time
  std::unique_ptr<CatalogSync> sync_;
  std::unique_ptr<AutoUpdater> autoUpdate_;
  std::unique_ptr<AppUpdater> appUpdate_;

  std::mutex settingsSaveMu_;  // a save writes the newest record: copy and write under one lock
  CompactMode compact_;
  std::unique_ptr<edge::Manager> edge_;

  std::shared_ptr<Tray> tray_;
  std::atomic<bool> trayHide_{true};
  std::atomic<bool> quitting_{false};

  std::unique_ptr<Locator> locator_;

  std::map<std::string, Handler, std::less<>> operations_;
  std::function<void(int)> exitProcess_;
  // Cleared at the very end of the destructor, after every task was joined: until then the quit
  // timer still ends a process that hangs in its shut-down.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> quitTimerArmed_{false};
  TaskGroup tasks_;
};

}  // namespace tamsel::app
