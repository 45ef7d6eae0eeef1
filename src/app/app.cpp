/*
 * Implements the application object: the constructor creates the components in dependency order,
 * and each one, App last, registers its operations in the one Operations table that call()
 * dispatches through. Followers and ClientUpdateLink are adapters that let the catalog sync, the
 * Locator and the client updater reach App's members through narrow interfaces. emit() sends each
 * event to the event hub, and also to the window once a shell is attached. The destructor first
 * stops whatever calls back into App, then joins the work, and only then drops the launcher and
 * the edge manager.
 */
#include "app/app.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/catalog/catalog.h"
#include "core/downloader/downloader.h"
#include "core/edge/edge.h"
#include "core/launcher/launcher.h"
#include "core/selfupdate/plan.h"
#include "core/selfupdate/restart.h"
#include "core/store/store.h"
#include "platform/credential_store.h"
#include "platform/paths.h"

namespace tamsel::app {

// Serialises every field under its camelCase key; "auto" marks progress that belongs to an
// automatic update.
Json ProgressEvent::toJson() const {
  Json j = Json::object();
  j["toolId"] = ToolID;
  j["phase"] = Phase;
  j["percent"] = Percent;
  j["done"] = Done;
  j["total"] = Total;
  j["speed"] = Speed;
  j["eta"] = ETA;
  j["message"] = Message;
  j["auto"] = Auto;
  return j;
}

// A catalog check's results go to the installed tools' automatic update and to the client's own
// update; the Locator's finished setups trigger the automatic update through it too.
class App::Followers : public SyncFollowers {
 public:
  // Reads app_'s updater pointers at each call rather than storing them, because followers_ is
  // created before toolUpdate_ and clientUpdate_ exist.
  explicit Followers(App& app) : app_(app) {}
  void autoUpdatePass(std::string_view reason) override { app_.toolUpdate_->autoUpdateInstalled(reason); }
  void releaseFetched(const catalog::ReleasePtr& release) override {
    app_.clientUpdate_->handleCatalogRelease(selfupdate::planFromCatalog(release.get()));
  }
  // A failed fetch hands its error to the start-up check in place of a plan.
  void startupReleaseFetched(const Result<catalog::ReleasePtr>& fetched) override {
    if (!fetched) {
      app_.clientUpdate_->startupCheckWith(fetched.error());
      return;
    }
    app_.clientUpdate_->startupCheckWith(selfupdate::planFromCatalog(fetched->get()));
  }

 private:
  App& app_;
};

class App::ClientUpdateLink : public ClientUpdateHost {
 public:
  explicit ClientUpdateLink(App& app) : app_(app) {}

  // The lock is released before saving, so saveSettings runs without cfgMu_ held.
  Status setSkipVersion(const std::string& version) override {
    {
      std::lock_guard lock(app_.cfgMu_);
      app_.cfg_.AppSkipVersion = version;
    }
    return app_.saveSettings();
  }
  // A fetch error becomes the PlanResult's error; otherwise the fetched release is turned into a
  // plan.
  PlanResult fetchRelease() override {
    auto fetched = app_.sync_->fetchRemote();
    if (!fetched) return fetched.error();
    return selfupdate::planFromCatalog(fetched->Release.get());
  }
  // Locked because setExePath may replace the path while the updater reads it.
  std::string exePath() const override {
    std::lock_guard lock(mu_);
    return exePath_;
  }
  Status restart(const std::string& exePath) override { return selfupdate::Restart(exePath); }
  void quit() override { app_.QuitApp(); }

  void setExePath(std::string exePath) {
    std::lock_guard lock(mu_);
    exePath_ = std::move(exePath);
  }

 private:
  App& app_;
  mutable std::mutex mu_;  // guards exePath_
  // Taken once, at start: after a swap the system names the running file by its ".old" name (Linux
  // follows the rename), while the restart and any later run concern the client's own path.
  std::string exePath_ = selfupdate::selfExePath();
};

// The default exit is std::_Exit, which skips atexit handlers and destructors.
App::App() : exitProcess_([](int status) { std::_Exit(status); }) {
  exePath_ = platform::executablePath();
  // followers_ and clientLink_ come first because Locator, CatalogSync and ClientUpdater keep
  // references to them. Locator precedes Installs, and Installs precedes ToolRuntime and
  // ToolUpdater, for the same reason.
  followers_ = std::make_unique<Followers>(*this);
  clientLink_ = std::make_unique<ClientUpdateLink>(*this);
  locator_ = std::make_unique<Locator>(services(), *followers_);
  installs_ = std::make_unique<Installs>(services(), *locator_);
  tools_ = std::make_unique<ToolRuntime>(services(), *locator_, *installs_);
  sync_ = std::make_unique<CatalogSync>(services(), *followers_);
  toolUpdate_ = std::make_unique<ToolUpdater>(services(), *installs_);
  clientUpdate_ = std::make_unique<ClientUpdater>(services(), *clientLink_);
  // The command server reaches App only through these callbacks: dispatch, the busy check, the
  // event hub and the current shell.
  commands_ = std::make_unique<CommandServer>(CommandHost{[this](std::string_view op, const Json& args) { return call(op, args); },
                                                          [this](const std::string& id) { return installs_->isBusy(id); },
                                                          &events_, [this] { return shell(); }});
  notifier_ = std::make_unique<Notifier>(services(), [this] { ShowMainWindow(); });
  // Holds a raw pointer; App owns notifier_, and the destructor stops it before the hub goes away.
  events_.subscribe([notifier = notifier_.get()](std::string_view event, const Json& payload) {
    notifier->onEvent(event, payload);
  });
  proxy_ = std::make_unique<ProxySetup>(services(), platform::systemCredentialStore());

  // Every component registers its operations into the shared table; App's own window and settings
  // operations are added last.
  installs_->bind(operations_);
  tools_->bind(operations_);
  locator_->bind(operations_);
  sync_->bind(operations_);
  toolUpdate_->bind(operations_);
  clientUpdate_->bind(operations_);
  commands_->bind(operations_);
  proxy_->bind(operations_);
  bind(operations_);
}

App::~App() {
  // These call back into this object; they end before anything they reach goes away.
  proxy_->stop();
  sync_->stop();
  toolUpdate_->stop();
  clientUpdate_->stop();
  notifier_->stop();
  stopWork();
  // The exit relay reaches the tray, the automatic update and the task group: the launcher goes
  // first so that no relay runs while those are destroyed.
  ln_.reset();
  if (edge_) edge_->Stop();
  // alive_ is shared, so a quit timer holding a copy can still read it. Clearing it last tells the
  // timer that destruction finished.
  alive_->store(false);
}

void App::bind(Operations& ops) {
  // Wraps a void action so that it fits the table and answers with the JSON text "null".
  auto done = [](auto fn) {
    return [fn]() -> Result<std::string> {
      fn();
      return std::string("null");
    };
  };
  ops.none("ShowMainWindow", done([this] { ShowMainWindow(); }));
  ops.none("MinimizeToTray", done([this] { MinimizeToTray(); }));
  ops.none("QuitApp", done([this] { QuitApp(); }));
  ops.none("GetConfig", [this]() -> Result<std::string> { return encoded(GetConfig()); });
  ops.none("AppInfo", [this]() -> Result<std::string> { return encoded(AppInfo()); });
  ops.none("PickDataDir", [this]() -> Result<std::string> {
    auto chosen = PickDataDir();
    if (!chosen) return chosen.error();
    return encoded(*chosen);
  });
  ops.text("SetDataDir", [this](const std::string& path) { return fromStatus(SetDataDir(path)); });
  ops.add("SaveConfig", [this](const Json& args) -> Result<std::string> {
    Args a("SaveConfig", args);
    if (auto st = a.expect(1); !st) return st.error();
    // Refuses anything but an object as the single argument, before SaveConfig sees it.
    if (!a.at(0).is_object()) return Error{"参数错误：SaveConfig 的第 1 个参数应为对象"};
    return fromStatus(SaveConfig(a.at(0)));
  });
}

Result<std::string> App::call(std::string_view operation, const Json& args) { return operations_.call(operation, args); }

std::vector<std::string> App::operations() const { return operations_.names(); }

void App::serveCommand(ByteStream& stream) { commands_->serve(stream); }

void App::emit(std::string_view event, const Json& payload) {
  events_.publish(event, payload);
  // ctx_ stays null until start-up; hub subscribers such as the command line and the notifier get
  // events either way.
  if (ShellPort* port = ctx_.load()) port->emit(event, payload);
}

void App::progress(ProgressEvent event) {
  // Flags the event as automatic when either the sender said so or ToolUpdater is updating this
  // tool automatically.
  event.Auto = event.Auto || toolUpdate_->isAuto(event.ToolID);
  emit("tool:progress", event.toJson());
}

bool App::spawn(std::string label, std::function<void(std::stop_token)> fn) {
  // A quit has begun: nothing new starts (the task group refuses it once the shut-down joined it).
  if (quitting_) return false;
  return tasks_.spawn(std::move(label), std::move(fn));
}

void App::emitUI() {
  // Before a shell is attached there is no page to refresh, so no snapshot is built.
  if (!ctx_.load()) return;
  emit("ui:changed", settings().Snapshot().toJson());
}

config::Config App::settings() const {
  std::lock_guard lock(cfgMu_);
  return cfg_;
}

config::Layout App::layout() const {
  std::lock_guard lock(cfgMu_);
  return layout_;
}

std::shared_ptr<store::Store> App::store() const {
  std::lock_guard lock(storeMu_);
  return store_;
}

std::shared_ptr<downloader::Manager> App::downloads() const {
  std::lock_guard lock(dlMu_);
  return dl_;
}

void App::setBackgroundOptions(SyncOptions sync, ToolUpdateOptions autoUpdate) {
  sync_->setOptions(sync);
  toolUpdate_->setOptions(autoUpdate);
}

void App::setClientUpdateOptions(ClientUpdateOptions options, std::string exePath) {
  clientUpdate_->setOptions(std::move(options));
  // An empty path means the running executable.
  clientLink_->setExePath(exePath.empty() ? selfupdate::selfExePath() : std::move(exePath));
}

void App::setExitProcess(std::function<void(int)> exitProcess) { exitProcess_ = std::move(exitProcess); }

void App::waitForTasks() { tasks_.waitIdle(); }

}  // namespace tamsel::app
