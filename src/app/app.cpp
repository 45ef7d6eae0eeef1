#include "app/app.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/catalog/catalog.h"
#include "core/downloader/downloader.h"
#include "core/edge/edge.h"
#include "core/launcher/launcher.h"
#include "core/store/store.h"
#include "platform/paths.h"

namespace tamsel::app {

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

App::App() : exitProcess_([](int status) { std::_Exit(status); }) {
  exePath_ = platform::executablePath();
  Locator::Host host;
  host.catalog = [this] { return cat_.load(); };
  host.store = [this] { return store(); };
  host.emit = [this](std::string_view event) { emit(event); };
  host.progress = [this](const std::string& id, std::string_view phase, int64_t percent, std::string_view message) {
    emitProgress(id, phase, percent, 0, 0, 0, 0, message);
  };
  host.autoUpdate = [this](std::string_view reason) { autoUpdatePass(reason); };
  host.spawn = [this](std::string label, std::function<void(std::stop_token)> fn) {
    return tasks_.spawn(std::move(label), std::move(fn));
  };
  host.shell = [this] { return ctx_.load(); };
  host.toolsDir = [this] { return layout().ToolsDir; };
  locator_ = std::make_unique<Locator>(std::move(host));
  registerOperations();
  setBackgroundOptions({}, {});
  setupAppUpdater();
}

App::~App() {
  // These call back into this object; they end before anything they reach goes away.
  sync_->stop();
  autoUpdate_->stop();
  appUpdate_->stop();
  stopWork();
  // The exit relay reaches the tray, the automatic update and the task group: the launcher goes
  // first so that no relay runs while those are destroyed.
  ln_.reset();
  if (edge_) edge_->Stop();
  alive_->store(false);
}

namespace {

// Positional arguments of a bound call; the page always sends an array.
class Args {
 public:
  Args(std::string_view op, const Json& args) : op_(op), args_(args) {}

  Status expect(size_t count) const {
    size_t got = args_.is_array() ? args_.size() : 0;
    if (got != count) return Error{fmt::format("参数错误：{} 需要 {} 个参数，收到 {} 个", op_, count, got)};
    return {};
  }

  Result<std::string> text(size_t index) const {
    const Json& v = args_[index];
    if (!v.is_string()) return Error{fmt::format("参数错误：{} 的第 {} 个参数应为文本", op_, index + 1)};
    return v.get<std::string>();
  }

 private:
  std::string_view op_;
  const Json& args_;
};

Result<std::string> fromStatus(const Status& st) {
  if (!st) return st.error();
  return std::string("null");
}

std::string encoded(const Json& value) { return dumpJsonCompact(value); }

}  // namespace

void App::registerOperations() {
  auto none = [this](std::string name, std::function<std::string()> fn) {
    operations_[name] = [name, fn](const Json& args) -> Result<std::string> {
      if (auto st = Args(name, args).expect(0); !st) return st.error();
      return fn();
    };
  };
  auto byId = [this](std::string name, std::function<Result<std::string>(const std::string&)> fn) {
    operations_[name] = [name, fn](const Json& args) -> Result<std::string> {
      Args a(name, args);
      if (auto st = a.expect(1); !st) return st.error();
      auto id = a.text(0);
      if (!id) return id.error();
      return fn(*id);
    };
  };

  none("GetTools", [this] { return GetTools(); });
  none("GetCategories", [this] { return encoded(GetCategories()); });
  none("GetRunning", [this] { return encoded(GetRunning()); });
  byId("InstallTool", [this](const std::string& id) { return fromStatus(InstallTool(id)); });
  byId("CancelInstall", [this](const std::string& id) -> Result<std::string> { return encoded(CancelInstall(id)); });
  byId("LaunchTool", [this](const std::string& id) { return fromStatus(LaunchTool(id)); });
  byId("KillTool", [this](const std::string& id) { return fromStatus(KillTool(id)); });
  byId("UninstallTool", [this](const std::string& id) { return fromStatus(UninstallTool(id)); });
  byId("OpenToolDir", [this](const std::string& id) { return fromStatus(OpenToolDir(id)); });
  // Calls without arguments whose result may be an error.
  auto noneOr = [this](std::string name, std::function<Result<std::string>()> fn) {
    operations_[name] = [name, fn](const Json& args) -> Result<std::string> {
      if (auto st = Args(name, args).expect(0); !st) return st.error();
      return fn();
    };
  };
  noneOr("SyncCatalog", [this] { return fromStatus(SyncCatalog()); });
  noneOr("CheckCatalogUpdate", [this]() -> Result<std::string> {
    auto replaced = CheckCatalogUpdate();
    if (!replaced) return replaced.error();
    return encoded(*replaced);
  });
  none("ShowMainWindow", [this] { ShowMainWindow(); return std::string("null"); });
  none("MinimizeToTray", [this] { MinimizeToTray(); return std::string("null"); });
  none("QuitApp", [this] { QuitApp(); return std::string("null"); });
  none("GetConfig", [this] { return encoded(GetConfig()); });
  none("AppInfo", [this] { return encoded(AppInfo()); });
  none("AppUpdaterState", [this] { return encoded(AppUpdaterState()); });
  none("CheckAppUpdate", [this] { return encoded(CheckAppUpdate()); });
  operations_["SkipAppVersion"] = [this](const Json& args) -> Result<std::string> {
    Args a("SkipAppVersion", args);
    if (auto st = a.expect(1); !st) return st.error();
    auto version = a.text(0);
    if (!version) return version.error();
    return fromStatus(SkipAppVersion(*version));
  };
  noneOr("ClearSkipAppVersion", [this] { return fromStatus(ClearSkipAppVersion()); });
  noneOr("RestartApp", [this] { return fromStatus(RestartApp()); });
  operations_["PickDataDir"] = [this](const Json& args) -> Result<std::string> {
    if (auto st = Args("PickDataDir", args).expect(0); !st) return st.error();
    auto chosen = PickDataDir();
    if (!chosen) return chosen.error();
    return encoded(*chosen);
  };
  byId("SetDataDir", [this](const std::string& path) { return fromStatus(SetDataDir(path)); });
  operations_["SaveConfig"] = [this](const Json& args) -> Result<std::string> {
    Args a("SaveConfig", args);
    if (auto st = a.expect(1); !st) return st.error();
    if (!args[0].is_object()) return Error{"参数错误：SaveConfig 的第 1 个参数应为对象"};
    return fromStatus(SaveConfig(args[0]));
  };
  auto located = [](const Result<LocateResult>& r) -> Result<std::string> {
    if (!r) return r.error();
    return encoded(r->toJson());
  };
  byId("LocateToolProgram", [this, located](const std::string& id) { return located(LocateToolProgram(id)); });
  byId("PickToolProgram", [this, located](const std::string& id) { return located(PickToolProgram(id)); });
  byId("ClearToolProgram", [this](const std::string& id) { return fromStatus(ClearToolProgram(id)); });
  operations_["SetToolProgram"] = [this](const Json& args) -> Result<std::string> {
    Args a("SetToolProgram", args);
    if (auto st = a.expect(2); !st) return st.error();
    auto id = a.text(0);
    if (!id) return id.error();
    auto path = a.text(1);
    if (!path) return path.error();
    return fromStatus(SetToolProgram(*id, *path));
  };
}

Result<std::string> App::call(std::string_view operation, const Json& args) {
  auto it = operations_.find(operation);
  if (it == operations_.end()) return Error{fmt::format("未知操作：{}", operation)};
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    // A fault inside an operation rejects the call instead of leaving the page waiting.
    return Error{fmt::format("{}：内部错误 {}", operation, e.what())};
  }
}

std::vector<std::string> App::operations() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : operations_) names.push_back(name);
  return names;
}

void App::emit(std::string_view event, const Json& payload) {
  if (ShellPort* port = ctx_.load()) port->emit(event, payload);
}

void App::emitProgress(const std::string& toolId, std::string_view phase, int64_t percent, int64_t done,
                       int64_t total, int64_t speed, int64_t eta, std::string_view message, bool isAuto) {
  const bool inAutoSet = autoUpdate_->isAuto(toolId);
  ProgressEvent ev{toolId, std::string(phase), percent, done, total, speed, eta, std::string(message), isAuto || inAutoSet};
  if (!ctx_.load()) return;
  emit("tool:progress", ev.toJson());
}

void App::emitUI() {
  if (!ctx_.load()) return;
  emit("ui:changed", configCopy().Snapshot().toJson());
}

config::Config App::configCopy() const {
  std::lock_guard lock(cfgMu_);
  return cfg_;
}

config::Layout App::layout() const {
  std::lock_guard lock(cfgMu_);
  return layout_;
}

bool App::isBusy(const std::string& id) const {
  std::lock_guard lock(mu_);
  return busy_.count(id) > 0;
}

std::shared_ptr<store::Store> App::store() const {
  std::lock_guard lock(storeMu_);
  return store_;
}

std::shared_ptr<downloader::Manager> App::downloads() const {
  std::lock_guard lock(dlMu_);
  return dl_;
}

void App::setExitProcess(std::function<void(int)> exitProcess) { exitProcess_ = std::move(exitProcess); }

void App::waitForTasks() {
  tasks_.waitIdle();
}

Json App::GetCategories() {
  if (!cat_) return nullptr;
  catalog::CategoryList list = cat_->Categories();
  if (!list) return nullptr;
  Json out = Json::array();
  for (const auto& c : *list) out.push_back(catalog::toJson(c));
  return out;
}

Json App::GetRunning() {
  Json list = Json::array();
  if (ln_) {
    for (const auto& id : ln_->Running()) list.push_back(id);
  }
  return list;
}

}  // namespace tamsel::app
