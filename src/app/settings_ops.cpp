// The settings view's bound operations: reading and saving the settings, the client facts, and
// moving the data directory (with the reopening of everything that lives in it).
#include <filesystem>

#include "app/app.h"
#include "app/data_move.h"
#include "app/settings.h"
#include "core/catalog/catalog.h"
#include "core/common/log.h"
#include "core/downloader/downloader.h"
#include "core/edge/edge.h"
#include "core/store/store.h"
#include "platform/autostart.h"
#include "platform/paths.h"

namespace tamsel::app {
namespace fs = std::filesystem;

Json App::GetConfig() { return configCopy().Snapshot().toJson(); }

Json App::AppInfo() {
  const config::Config cfg = configCopy();
  const config::Layout l = layout();
  std::shared_ptr<catalog::Catalog> cat = cat_;
  return appInfo(cfg, l, cat.get());
}

Status App::saveSettings() {
  std::lock_guard lock(settingsSaveMu_);
  config::Config cfg = configCopy();
  return cfg.Save();
}

void App::replaceDownloads(const config::Config& cfg, const fs::path& cacheDir) {
  // Downloads already running keep the manager they started with.
  downloader::ProgressFn emit;
  if (auto old = downloads()) emit = old->Emit();
  auto next = downloader::Manager::New(cacheDir, cfg.Concurrency, cfg.LimitKBps, cfg.Retry, std::move(emit));
  std::lock_guard lock(dlMu_);
  dl_ = std::move(next);
}

Status App::reconcileAutoStart() {
  const bool enabled = configCopy().AutoStart;
  if (auto st = platform::setAutoStart(enabled, platform::executablePath()); !st) {
    logf("开机自动启动：{}失败：{}", enabled ? "登记" : "取消", st.error().message);
    return wrapError("开机自动启动设置失败", st.error());
  }
  return {};
}

Status App::SaveConfig(const Json& values) {
  SettingsChange change;
  config::Config cfg;
  {
    std::lock_guard lock(cfgMu_);
    change = screenSettings(cfg_, values);
    cfg = cfg_;
  }
  trayHide_ = cfg.MinimizeTray;

  replaceDownloads(cfg, layout().CacheDir);
  emitUI();
  if (edge_) edge_->settingsChanged();  // auto-hide switched on starts polling at once

  Status result = saveSettings();
  if (result) {
    // The switch "开机自动启动" must do what it shows; a registration that fails is reported.
    result = reconcileAutoStart();
    restartAutoSyncIfNeeded();
    applyCompactUI();
  }
  if (change.autoUpdateReenabled) autoUpdatePass("开启自动更新");
  return result;
}

Result<std::string> App::PickDataDir() {
  ShellPort* port = ctx_.load();
  if (!port) return Error{"未选择"};
  auto chosen = port->chooseFolderDialog(FolderOptions{"选择新的数据存储目录", ""});
  if (!chosen || chosen->empty()) return Error{"未选择"};
  return *chosen;
}

Status App::SetDataDir(const std::string& path) {
  const std::string current = configCopy().DataDir;
  auto next = checkNewDataDir(path, current);
  if (!next) return next.error();

  if (auto st = migrateDir(current, *next); !st) return st;

  {
    std::lock_guard lock(cfgMu_);
    cfg_.DataDir = *next;
    cfg_.CatalogPath = (fs::path(*next) / "catalog.json").string();
  }
  if (auto st = saveSettings(); !st) return st;
  if (auto st = reloadDataDir(); !st) return st;

  logf("数据目录已切换到：{}", *next);
  emitUI();
  return {};
}

Status App::reloadDataDir() {
  if (auto st = store()) (void)st->Close();

  const config::Config cfg = configCopy();
  auto built = cfg.Layout();
  if (!built) return built.error();
  {
    std::lock_guard lock(cfgMu_);
    layout_ = *built;
  }

  auto loaded = catalog::Catalog::Load(cfg.CatalogPath, false);
  if (!loaded) return loaded.error();
  cat_ = std::move(*loaded);

  auto opened = store::Store::Open(fs::path(cfg.DataDir) / "state.db");
  if (!opened) return opened.error();
  {
    std::shared_ptr<store::Store> next = std::move(*opened);
    std::lock_guard lock(storeMu_);
    store_ = std::move(next);
  }

  replaceDownloads(cfg, built->CacheDir);
  emit("tool:changed");
  return {};
}

}  // namespace tamsel::app
