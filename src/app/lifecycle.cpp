// Start-up, close, quit and shut-down, the relays handed to the downloader and the launcher, and
// the notification-area icon's application side.
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "app/tool_paths.h"
#include "core/catalog/catalog.h"
#include "core/common/log.h"
#include "core/common/timefmt.h"
#include "core/downloader/downloader.h"
#include "core/edge/edge.h"
#include "core/launcher/launcher.h"
#include "core/selfupdate/version.h"
#include "core/store/store.h"
#include "platform/autostart.h"
#include "platform/paths.h"

namespace tamsel::app {
namespace fs = std::filesystem;

void App::startup(ShellPort& port) {
  // 1. From here on events reach the page.
  ctx_.store(&port);

  // 2. Settings.
  const fs::path base = config::BaseDir();
  config::Config cfg;
  if (auto loaded = config::Load(base); loaded) {
    cfg = std::move(*loaded);
  } else {
    std::fputs(("配置加载失败: " + loaded.error().message + "\n").c_str(), stdout);
    cfg = config::New(base);
  }

  // 3. Data folders; a reduced layout keeps the client running without them.
  config::Layout layout;
  if (auto built = cfg.Layout(); built) {
    layout = std::move(*built);
  } else {
    std::fputs(("目录初始化失败: " + built.error().message + "\n").c_str(), stdout);
    layout.DataDir = cfg.DataDir;
  }
  {
    std::lock_guard lock(cfgMu_);
    cfg_ = cfg;
    layout_ = layout;
  }
  trayHide_ = cfg.MinimizeTray;

  // 4-5. Log.
  setLogger(Logger::open(layout.LogsDir / "app.log"));
  logf("启动，数据目录：{}", cfg.DataDir);
  logf("客户端版本：v{}（通道 {}）", selfupdate::appVersion, selfupdate::appChannel);

  // Before the first request of any caller: the settings' proxy (none, the system's, or the user's).
  proxy_->start(cfg);

  // The start at login follows the setting, also when the executable has moved since it was registered.
  (void)reconcileAutoStart();  // a failure is logged

  // 6. Self-update leftovers, 60 s later.
  if (std::string exe = platform::executablePath(); !exe.empty()) clientUpdate_->scheduleCleanup(exe);

  // 7. Catalog, seeded on a first run; the default categories when it cannot be read.
  if (auto loaded = catalog::Catalog::Load(cfg.CatalogPath, true); loaded) {
    cat_ = std::move(*loaded);
  } else {
    logf("清单加载失败：{}", loaded.error().message);
    cat_ = catalog::Catalog::fallback();
  }

  // 8. Installed-state store.
  if (auto opened = store::Store::Open(fs::path(cfg.DataDir) / "state.db"); opened) {
    std::lock_guard lock(storeMu_);
    store_ = std::move(*opened);
  } else {
    logf("状态库打开失败：{}", opened.error().message);
  }

  // What an interrupted unpacking, replacement or uninstall left in the tools folder. Listed now,
  // before any install can start one of its own; removed in the background.
  std::vector<fs::path> leftovers = leftoverFolders(layout.ToolsDir);
  // A folder moved aside whose row still names it goes back first (its process ended between the
  // move and the row change), so the row never points at a folder that is gone.
  if (auto st = store(); st && !leftovers.empty()) {
    std::vector<fs::path> named;
    if (auto rows = st->All(); rows)
      for (const auto& row : *rows) {
        named.emplace_back(row.InstallDir);
        named.emplace_back(row.PrevInstallDir);
      }
    for (const auto& [aside, folder] : foldersToPutBack(leftovers, named)) {
      std::error_code ec;
      fs::rename(aside, folder, ec);
      if (ec) continue;
      logf("已恢复未完成移除的目录：{}", folder.string());
      std::erase(leftovers, aside);
    }
  }
  if (!leftovers.empty()) {
    tasks_.spawn("清理残留目录", [leftovers](std::stop_token stop) {
      for (const auto& folder : leftovers) {
        if (stop.stop_requested()) return;
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!ec) logf("已清理残留目录：{}", folder.string());
      }
    });
  }

  // 9. Downloader with the progress relay.
  {
    auto dl = downloader::Manager::New(layout.CacheDir, cfg.Concurrency, cfg.LimitKBps, cfg.Retry,
                                       [this](const downloader::Progress& p) { relayProgress(p); });
    std::lock_guard lock(dlMu_);
    dl_ = std::move(dl);
  }

  // 10. Launcher with the exit relay.
  ln_ = std::make_unique<launcher::Manager>([this](const std::string& id) { relayExit(id); });

  // 11-17.
  setupTray();
  notifier_->start(port.createNotices());
  // The start-up sync's fetch serves the client update's start-up check too (one request for the
  // document at start-up); without a start-up sync that check fetches on its own.
  const bool syncAtStart = !cfg.CatalogURL.empty() && cfg.SyncOnStart;
  if (syncAtStart) sync_->syncOnStartup();
  sync_->startAutoSync();
  if (!syncAtStart) clientUpdate_->startStartupCheck();
  startEdge();
  applyCompactUI();
  locator_->autoLocateMissingInstallers();
}

void App::relayProgress(const downloader::Progress& p) {
  progress(ProgressEvent{p.ToolID, p.Phase, p.Percent, p.Done, p.Total, p.Speed, p.ETA, p.Error});
  if (p.Phase == "done" || p.Phase == "error" || p.Phase == "canceled") toolChanged(p.ToolID);
}

void App::relayExit(const std::string& toolId) {
  emit("tool:exited", toolId);
  toolChanged(toolId);
  toolUpdate_->autoUpdateInstalled("工具退出后");
}

bool App::OnBeforeClose() {
  const bool trayReady = tray_ && tray_->Ready();
  const bool closeToTray = settings().CloseToTray;
  if (!quitting_ && closeToTray && trayReady) {
    logf("关闭按钮：已开启「关闭时缩到托盘」，缩到通知区不退出");
    tray_->Hide();
    return true;
  }
  if (closeToTray && tray_ && !trayReady) logf("托盘尚未就绪，关闭按钮按普通退出处理");
  return false;
}

void App::QuitApp() {
  quitting_ = true;
  // Work ends now rather than when the shell gets round to the shut-down hook (which joins it).
  if (auto dl = downloads()) dl->cancelAll();
  tasks_.requestStop();
  if (tray_) tray_->Dispose();
  notifier_->stop();
  ShellPort* port = ctx_.load();
  if (port) port->releaseSingleInstance();
  if (!port) {
    exitProcess_(0);
    return;
  }
  port->quit();
  armQuitTimer();
}

void App::armQuitTimer() {
  if (quitTimerArmed_.exchange(true)) return;
  // The shell should be gone within 1.5 s; if it is not, end the process anyway. The timer outlives
  // this object on purpose: a destructor still joining work counts as hanging, only a finished one
  // means the process is already on its way out.
  std::thread([alive = alive_, exitProcess = exitProcess_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (!alive->load()) return;
    logf("退出超时，强制结束进程");
    exitProcess(0);
  }).detach();
}

void App::stopWork() {
  quitting_ = true;
  if (auto dl = downloads()) dl->cancelAll();
  tasks_.stopAndJoin();
}

void App::Shutdown() {
  // A close of the window ends here without QuitApp; the same limit applies.
  if (ctx_.load()) armQuitTimer();
  if (tray_) tray_->Dispose();
  notifier_->stop();
  sync_->stopAutoSync();
  proxy_->stop();
  // Nothing of the sync or the automatic update outlives the shut-down: a transfer or a wait in
  // progress is abandoned rather than holding the process.
  sync_->stop();
  toolUpdate_->stop();
  clientUpdate_->stop();
  if (edge_) edge_->Stop();
  // Installs end before the store closes and before another client may take the data folder: a
  // task that wrote after this point would lose its row and could remove the version still in use.
  stopWork();
  if (ShellPort* port = ctx_.load()) port->releaseSingleInstance();
  logf("退出，时间：{}", formatLocalTime(std::chrono::system_clock::now()));
  if (auto st = store()) (void)st->Close();
}

void App::setupTray() {
  ShellPort* port = ctx_.load();
  if (!port) return;
  if (!tray_) tray_ = port->createTray();
  if (!tray_) return;
  const config::Config cfg = settings();
  trayHide_ = cfg.MinimizeTray;
  logf("托盘：最小化到托盘={}，关闭到托盘={}", cfg.MinimizeTray, cfg.CloseToTray);
  TrayCallbacks cb;
  cb.Title = "Tamsel工具箱";
  cb.Tooltip = "Tamsel工具箱（单击打开，右键退出）";
  cb.ShouldHideToTray = [this] { return trayHide_.load(); };
  cb.OnShow = [this] { emit("tool:changed"); };
  cb.OnQuit = [this] { QuitApp(); };
  cb.Logf = [](std::string_view line) { logLine(line); };
  tray_->Start(std::move(cb));
}

namespace {

// The edge manager's view of the window, through the shell.
class ShellScreen : public edge::Screen {
 public:
  explicit ShellScreen(ShellPort& port) : port_(port) {}
  std::optional<edge::Area> workArea() override {
    auto r = port_.workArea();
    if (!r) return std::nullopt;
    return edge::Area{r->left, r->top, r->right, r->bottom};
  }
  std::optional<edge::Point> cursor() override {
    auto p = port_.cursorPosition();
    if (!p) return std::nullopt;
    return edge::Point{p->x, p->y};
  }
  std::optional<edge::WindowRect> window() override {
    const Point pos = port_.windowPosition();
    const Size size = port_.windowSize();
    return edge::WindowRect{pos.x, pos.y, size.width, size.height};
  }
  void moveWindow(edge::Point topLeft) override { port_.setWindowPosition(Point{topLeft.x, topLeft.y}); }

 private:
  ShellPort& port_;
};

}  // namespace

void App::startEdge() {
  ShellPort* port = ctx_.load();
  if (!port) return;
  // Read afresh on every poll: a saved setting applies at the next one.
  edge_ = std::make_unique<edge::Manager>([this] {
    const config::Config cfg = settings();
    return edge::Config{cfg.EdgeHide, cfg.EdgeHideDelayMs, 4};
  });
  edge_->Start(std::make_shared<ShellScreen>(*port));
}

void App::applyCompactUI() {
  ShellPort* port = ctx_.load();
  if (!port) return;
  compact_.apply(settings().CompactUI, *port);
}

void App::MinimizeToTray() {
  if (tray_ && tray_->Ready()) {
    tray_->Hide();
  } else if (ShellPort* port = ctx_.load()) {
    port->minimiseWindow();
  }
}

void App::ShowMainWindow() {
  if (tray_ && tray_->Ready()) {
    tray_->Show();
  } else if (ShellPort* port = ctx_.load()) {
    port->showWindow();
  }
}

}  // namespace tamsel::app
