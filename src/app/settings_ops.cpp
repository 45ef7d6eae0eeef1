// The settings view's bound operations: reading and saving the settings, the client facts, and
// moving the data directory (with the reopening of everything that lives in it).
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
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

namespace tamsel::app {
namespace fs = std::filesystem;

Json App::GetConfig() { return settings().Snapshot().toJson(); }

Json App::AppInfo() {
  const config::Config cfg = settings();
  const config::Layout l = layout();
  std::shared_ptr<catalog::Catalog> cat = cat_;
  return appInfo(cfg, l, cat.get());
}

Status App::saveSettings() {
  std::lock_guard lock(settingsSaveMu_);
  config::Config cfg = settings();
  return cfg.Save();
}

Result<config::Config> App::saveSettingsWith(const std::function<void(config::Config&)>& change) {
  // Copy, change, write and take over in turn, so the file always ends with the newest record, and
  // a write that fails leaves the record in memory as it was.
  std::lock_guard saving(settingsSaveMu_);
  config::Config next = settings();
  change(next);
  if (auto st = next.Save(); !st) return st.error();
  std::lock_guard lock(cfgMu_);
  change(cfg_);
  return cfg_;
}

Status App::reconcileAutoStart() {
  const bool enabled = settings().AutoStart;
  // The path taken at start: after a self-update's swap the system names the running file by its
  // ".old" name until the restart.
  if (auto st = platform::setAutoStart(enabled, exePath_); !st) {
    logf("开机自动启动：{}失败：{}", enabled ? "登记" : "取消", st.error().message);
    return wrapError("开机自动启动设置失败", st.error());
  }
  return {};
}

Status App::SaveConfig(const Json& values) {
  // A proxy that cannot be used is refused before anything is stored.
  {
    config::Config next = settings();
    screenSettings(next, values);
    if (auto problem = proxySettingsProblem(next)) return *problem;
  }
  SettingsChange change;
  auto saved = saveSettingsWith([&](config::Config& c) { change = screenSettings(c, values); });
  if (!saved) return saved.error();  // nothing was taken over, nothing announced
  const config::Config& cfg = *saved;
  trayHide_ = cfg.MinimizeTray;
  // The one download manager takes the settings, so running transfers stay within reach of
  // CancelInstall and the quit.
  if (auto dl = downloads()) dl->configure(cfg.Concurrency, cfg.LimitKBps, cfg.Retry);
  // The next request of every caller (downloads, the sync, the client update) takes the proxy.
  proxy_->saved(cfg, values);
  emitUI();
  if (edge_) edge_->settingsChanged();  // auto-hide switched on starts polling at once

  // The setting is stored either way; a registration the system refuses is told, not a failed save.
  if (auto st = reconcileAutoStart(); !st) {
    emit("ui:notice", Json{{"level", "error"}, {"message", st.error().message}});
  }
  sync_->restartAutoSyncIfNeeded();
  applyCompactUI();
  if (change.autoUpdateReenabled) toolUpdate_->autoUpdateInstalled("开启自动更新");
  return {};
}

Result<std::string> App::PickDataDir() {
  ShellPort* port = ctx_.load();
  if (!port) return Error{"未选择"};
  auto chosen = port->chooseFolderDialog(FolderOptions{"选择新的数据存储目录", ""});
  if (!chosen || chosen->empty()) return Error{"未选择"};
  return *chosen;
}

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Every path of a row that lies under `from`, moved under `to`.
std::function<bool(store::Installed&)> rebaseRows(const fs::path& from, const fs::path& to) {
  return [from, to](store::Installed& row) {
    bool changed = false;
    for (std::string* field : {&row.InstallDir, &row.EntryPath, &row.RunPath, &row.PrevInstallDir, &row.PrevEntryPath}) {
      if (auto moved = rebasePath(*field, from, to)) {
        *field = moved->string();
        changed = true;
      }
    }
    return changed;
  };
}

}  // namespace

Status App::SetDataDir(const std::string& path) {
  std::lock_guard oneMove(moveMu_);
  // The variable decides the data directory at every start; a move would be undone at the next one.
  if (const char* env = std::getenv(config::kDataDirEnv); env && *env) {
    return Error{fmt::format("数据目录由环境变量 {} 指定，无法在此更改；请先修改或删除该变量", config::kDataDirEnv)};
  }
  const std::string current = settings().DataDir;
  auto next = checkNewDataDir(path, current);
  if (!next) return next.error();
  const fs::path from = current;
  const fs::path to = *next;
  // Another client's installed-state store would be kept in place of ours (same names stay where
  // they are), losing every installed tool; merging two stores is not something to do silently.
  if (present(to / "state.db")) return Error{"新目录中已有另一份数据（state.db），请选择空目录"};

  // Installs write into the tools folder and the cache: none runs while they move, none starts.
  if (auto st = installs_->beginDataMove(); !st) return st;
  struct EndMove {
    Installs& installs;
    ~EndMove() { installs.endDataMove(); }
  } endMove{*installs_};

  // The store is closed while its file moves: nothing writes to a file on its way, and an open file
  // could not be renamed on Windows.
  const std::shared_ptr<store::Store> oldStore = store();
  if (oldStore) (void)oldStore->Close();

  config::Config moved = settings();
  moved.DataDir = *next;
  moved.CatalogPath = (to / "catalog.json").string();
  const fs::path oldTools = from / "tools";
  const fs::path newTools = to / "tools";
  const bool destinationExisted = present(to);
  std::vector<fs::path> madeFolders;  // layout folders this move created in the destination
  for (const fs::path& dir : {newTools, to / "cache", to / "cache" / "icons", to / "logs"}) {
    if (!present(dir)) madeFolders.push_back(dir);
  }

  std::vector<CarriedEntry> carried;
  std::shared_ptr<store::Store> newStore;
  bool rowsRebased = false;
  // Anything that fails before the settings name the new folder puts everything back.
  auto giveUp = [&](const Error& err) -> Status {
    if (newStore) {
      if (rowsRebased) (void)newStore->rewriteAll(rebaseRows(newTools, oldTools));
      (void)newStore->Close();
    }
    Status undone = undoMigration(from, to, carried);
    if (!undone) logf("数据目录迁移：恢复原位失败：{}", undone.error().message);
    if (undone) {
      std::error_code ec;
      if (!destinationExisted) {
        fs::remove_all(to, ec);  // everything in it came from this move and has gone back
      } else {
        if (std::none_of(carried.begin(), carried.end(), [](const CarriedEntry& e) { return e.name == "state.db"; })) {
          fs::remove(to / "state.db", ec);
          fs::remove(to / "state.db-journal", ec);
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) fs::remove(*it, ec);  // if empty
      }
    }
    if (oldStore) {
      if (auto reopened = store::Store::Open(from / "state.db"); reopened) {
        std::shared_ptr<store::Store> back = std::move(*reopened);
        std::lock_guard lock(storeMu_);
        store_ = std::move(back);
      } else {
        logf("状态库打开失败：{}", reopened.error().message);
      }
    }
    return err;
  };

  if (auto st = migrateDir(from, to, &carried); !st) return giveUp(st.error());
  // Everything is opened on the new folder before the settings name it.
  auto built = moved.Layout();
  if (!built) return giveUp(built.error());
  auto loaded = catalog::Catalog::Load(moved.CatalogPath, false);
  if (!loaded) return giveUp(loaded.error());
  auto opened = store::Store::Open(to / "state.db");
  if (!opened) return giveUp(wrapError("新目录中的状态库无法打开", opened.error()));
  newStore = std::move(*opened);
  // The installed tools moved with the tools folder: their rows follow, all in one transaction.
  const bool toolsCarried =
      std::any_of(carried.begin(), carried.end(), [](const CarriedEntry& e) { return e.name == "tools"; });
  if (toolsCarried) {
    if (auto st = newStore->rewriteAll(rebaseRows(oldTools, newTools)); !st) return giveUp(st.error());
    rowsRebased = true;
  }

  auto saved = saveSettingsWith([&](config::Config& c) {
    c.DataDir = moved.DataDir;
    c.CatalogPath = moved.CatalogPath;
  });
  if (!saved) return giveUp(saved.error());

  {
    std::lock_guard lock(cfgMu_);
    layout_ = *built;
  }
  cat_ = std::move(*loaded);
  {
    std::lock_guard lock(storeMu_);
    store_ = newStore;
  }
  if (auto dl = downloads()) dl->setCacheDir(built->CacheDir);
  emit("tool:changed");
  logf("数据目录已切换到：{}", *next);
  emitUI();
  return {};
}

}  // namespace tamsel::app
