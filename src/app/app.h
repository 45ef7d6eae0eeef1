// The application object, the client's composition root: it owns the shared state (settings,
// folders, catalog, store, download and process managers, the tray), creates the components and
// wires them to each other, answers the page's calls from the one dispatch table the components
// fill, and runs start-up, close, quit and shut-down. The desktop shell reaches it only through
// ShellClient; it reaches the window only through ShellPort.
//
// Components (each with its own state and lock, see docs/architecture.md):
//   Installs      — install and cancel, the busy set, old folders, cached packages
//   ToolRuntime   — the tool list, launch, kill, uninstall, open folder
//   Locator       — installer programs: remembered paths, searches, the setup watch
//   CatalogSync   — the start-up sync, the periodic check, the page's sync and check
//   ToolUpdater   — the installed tools' automatic update
//   ClientUpdater — the client's own update
//   CommandServer — the command line's requests; the settings view's export and import
//   Notifier      — desktop notifications while the window is out of sight
//   ProxySetup    — the proxy of every request, its password, the settings view's proxy test
// App keeps the settings view's operations and the window's (show, hide, quit), which act on what
// it owns.
//
// Threads: the lifecycle hooks run on the shell's thread; bound operations arrive on worker threads
// and may overlap each other and the background tasks. Locks guard data only and are never held
// while another component is called, except where a comment says so.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalog_sync.h"
#include "app/client_updater.h"
#include "app/command_server.h"
#include "app/compact.h"
#include "app/event_hub.h"
#include "app/installs.h"
#include "app/locator.h"
#include "app/notifier.h"
#include "app/operations.h"
#include "app/proxy_setup.h"
#include "app/services.h"
#include "app/shared_slot.h"
#include "app/shell_client.h"
#include "app/shell_port.h"
#include "app/tool_runtime.h"
#include "app/tool_updater.h"
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/common/task.h"
#include "core/config/config.h"

namespace tamsel::downloader {
struct Progress;
}
namespace tamsel::edge {
class Manager;
}

namespace tamsel::app {

class App : public ShellClient, private Services {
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
  void serveCommand(ByteStream& stream) override;
  // Everything sent to the page, for the command line's connections too.
  EventHub& events() { return events_; }

  // The window's bound operations; the tray's menu and the client update's restart quit too.
  void ShowMainWindow();
  void MinimizeToTray();
  void QuitApp();

  // The shared services as every component sees them (tests read the store and settings here).
  Services& services() { return *this; }
  bool quitting() const { return quitting_.load(); }

  // The components.
  Installs& installs() { return *installs_; }
  ToolRuntime& tools() { return *tools_; }
  Locator& locator() { return *locator_; }
  CatalogSync& catalogSync() { return *sync_; }
  ToolUpdater& toolUpdater() { return *toolUpdate_; }
  ClientUpdater& clientUpdater() { return *clientUpdate_; }
  Notifier& notifier() { return *notifier_; }
  ProxySetup& proxySetup() { return *proxy_; }

  // Test seams, only before start-up: the sync and automatic-update timings, the client update's
  // timings and executable (empty: the running one), and how the process ends after a quit (default:
  // an immediate exit with the status).
  void setBackgroundOptions(SyncOptions sync, ToolUpdateOptions autoUpdate);
  void setClientUpdateOptions(ClientUpdateOptions options, std::string exePath);
  void setExitProcess(std::function<void(int)> exitProcess);
  // Waits for every background task of the client's task group (tests let installs finish).
  void waitForTasks();

 private:
  class Followers;         // what follows a catalog check, to whichever updaters are current
  class ClientUpdateLink;  // the client update's settings, catalog, restart and quit

  // Services.
  config::Config settings() const override;
  config::Layout layout() const override;
  std::shared_ptr<catalog::Catalog> catalog() const override { return cat_.load(); }
  std::shared_ptr<store::Store> store() const override;
  std::shared_ptr<downloader::Manager> downloads() const override;
  launcher::Manager* launcher() const override { return ln_.get(); }
  ShellPort* shell() const override { return ctx_.load(); }
  void emit(std::string_view event, const Json& payload = nullptr) override;
  void progress(ProgressEvent event) override;
  bool spawn(std::string label, std::function<void(std::stop_token)> fn) override;

  void bind(Operations& ops);

  // Quit and shut-down: every download ends and every background task is asked to stop and joined,
  // so nothing writes to the store after it closes. Idempotent.
  void stopWork();
  // Ends the process 1.5 s from the first call unless this object was fully destroyed by then.
  void armQuitTimer();
  void relayProgress(const downloader::Progress& p);
  void relayExit(const std::string& toolId);
  void setupTray();
  void startEdge();
  void applyCompactUI();
  void emitUI();

  // The settings view's bound operations.
  Json GetConfig();
  Status SaveConfig(const Json& values);
  Json AppInfo();
  Result<std::string> PickDataDir();
  Status SetDataDir(const std::string& path);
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
  std::mutex settingsSaveMu_;  // a save writes the newest record: copy and write under one lock
  std::mutex moveMu_;          // one data-folder move at a time

  SharedSlot<catalog::Catalog> cat_;  // set in start-up, replaced when the data folder moves
  mutable std::mutex storeMu_;        // guards the pointer, not the store
  std::shared_ptr<store::Store> store_;
  mutable std::mutex dlMu_;  // guards the pointer, not the manager
  std::shared_ptr<downloader::Manager> dl_;
  std::unique_ptr<launcher::Manager> ln_;

  CompactMode compact_;
  std::unique_ptr<edge::Manager> edge_;
  std::shared_ptr<Tray> tray_;
  std::atomic<bool> trayHide_{true};
  std::atomic<bool> quitting_{false};

  std::unique_ptr<Followers> followers_;
  std::unique_ptr<ClientUpdateLink> clientLink_;
  std::unique_ptr<Locator> locator_;
  std::unique_ptr<Installs> installs_;
  std::unique_ptr<ToolRuntime> tools_;
  std::unique_ptr<CatalogSync> sync_;
  std::unique_ptr<ToolUpdater> toolUpdate_;
  std::unique_ptr<ClientUpdater> clientUpdate_;
  std::unique_ptr<CommandServer> commands_;  // the command line's requests, the view's export and import
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<ProxySetup> proxy_;

  Operations operations_;
  EventHub events_;
  std::function<void(int)> exitProcess_;
  // Cleared at the very end of the destructor, after every task was joined: until then the quit
  // timer still ends a process that hangs in its shut-down.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> quitTimerArmed_{false};
  TaskGroup tasks_;
};

}  // namespace tamsel::app
