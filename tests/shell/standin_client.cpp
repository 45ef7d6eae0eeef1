#include "shell/standin_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/common/log.h"
#include "core/common/timefmt.h"

namespace tamsel::devshell {
namespace {

// The five fixed categories, as objects with ID, Name, Icon and Order fields, listed in ascending
// order.
Json defaultCategories() {
  struct C {
    const char* id;
    const char* name;
    const char* icon;
    int order;
  };
  const C cats[] = {{"image", "图片处理", "image", 1},
                    {"file", "文件工具", "file", 2},
                    {"dev", "开发工具", "code", 3},
                    {"text", "文本处理", "text", 4},
                    {"net", "网络工具", "net", 5}};
  Json out = Json::array();
  for (const auto& c : cats) out.push_back({{"ID", c.id}, {"Name", c.name}, {"Icon", c.icon}, {"Order", c.order}});
  return out;
}

// The error names the operation and both counts; for example, RaiseEvent with one argument reports
// that it needs 2 and got 1.
Status expectArgs(std::string_view op, const Json& args, size_t n) {
  if (args.size() != n) {
    return Error{"参数错误：" + std::string(op) + " 需要 " + std::to_string(n) + " 个参数，收到 " +
                 std::to_string(args.size()) + " 个"};
  }
  return okStatus();
}

}  // namespace

void StandInClient::startup(app::ShellPort& port) {
  port_ = &port;
  const auto base = config::BaseDir();
  auto loaded = config::Load(base);
  // A failed load falls back to a new configuration for the same base folder, so startup goes on.
  // Likewise, the log falls back to app.log in the current folder when the layout cannot be worked
  // out.
  config::Config cfg = loaded.ok() ? *loaded : config::New(base);
  auto layout = cfg.Layout();
  setLogger(Logger::open(layout.ok() ? layout->LogsDir / "app.log" : std::filesystem::path("app.log")));
  logf("启动，数据目录：{}", cfg.DataDir);
  logf("开发替身：应用对象尚未接入，只提供外壳所需的操作");
  {
    // cfg_ is read later by the tray callback and OnBeforeClose under the same lock, so it is
    // written under it too.
    std::lock_guard lock(mu_);
    cfg_ = cfg;
  }
  tray_ = port.createTray();
  // Without a tray, the window operations and OnBeforeClose fall back to the port or to a normal
  // close.
  if (!tray_) return;
  logf("托盘：最小化到托盘={}，关闭到托盘={}", cfg.MinimizeTray, cfg.CloseToTray);
  app::TrayCallbacks cb;
  cb.Title = "Tamsel工具箱";
  cb.Tooltip = "Tamsel工具箱（单击打开，右键退出）";
  // Reads the setting afresh at each call, so a changed cfg_ takes effect without restarting the
  // tray.
  cb.ShouldHideToTray = [this] {
    std::lock_guard lock(mu_);
    return cfg_.MinimizeTray;
  };
  cb.OnShow = [this] {
    if (auto* p = port_.load()) p->emit("tool:changed", nullptr);
  };
  cb.OnQuit = [this] { QuitApp(); };
  cb.Logf = [](std::string_view line) { logLine(line); };
  tray_->Start(std::move(cb));
}

// Returning true means the close was turned into a hide to the tray; false lets the window close
// normally.
bool StandInClient::OnBeforeClose() {
  bool closeToTray;
  {
    std::lock_guard lock(mu_);
    closeToTray = cfg_.CloseToTray;
  }
  const bool ready = tray_ && tray_->Ready();
  // quitting_ stops a quit that closes the window from being turned back into a hide.
  if (!quitting_ && closeToTray && ready) {
    logf("关闭按钮：已开启「关闭时缩到托盘」，缩到通知区不退出");
    tray_->Hide();
    return true;
  }
  // Logged only when close-to-tray is wanted and a tray exists that is not ready yet.
  if (closeToTray && tray_ && !ready) logf("托盘尚未就绪，关闭按钮按普通退出处理");
  return false;
}

void StandInClient::Shutdown() {
  if (tray_) tray_->Dispose();
  if (auto* p = port_.load()) p->releaseSingleInstance();
  logf("退出，时间：{}", formatLocalTime(std::chrono::system_clock::now()));
}

void StandInClient::QuitApp() {
  quitting_ = true;
  if (tray_) tray_->Dispose();
  auto* p = port_.load();
  // With no port there is nothing to release or ask, so the process ends at once.
  if (!p) std::exit(0);
  p->releaseSingleInstance();
  p->quit();
}

std::vector<std::string> StandInClient::operations() const {
  return {"GetCategories", "ShowMainWindow", "MinimizeToTray", "QuitApp", "EchoArgs", "RaiseEvent"};
}

// The four window and category operations take no arguments. EchoArgs returns its arguments
// unchanged. RaiseEvent emits an event named by its first argument, with the second as the
// payload.
Result<Json> StandInClient::call(std::string_view op, const Json& args) {
  auto* port = port_.load();
  if (op == "GetCategories" || op == "ShowMainWindow" || op == "MinimizeToTray" || op == "QuitApp") {
    if (Status st = expectArgs(op, args, 0); !st) return st.error();
  }
  if (op == "GetCategories") return defaultCategories();
  if (op == "ShowMainWindow") {
    // With a ready tray, the window is restored through it; otherwise the port shows the window
    // directly.
    if (tray_ && tray_->Ready()) {
      tray_->Show();
    } else if (port) {
      port->showWindow();
    }
    return Json(nullptr);
  }
  if (op == "MinimizeToTray") {
    if (tray_ && tray_->Ready()) {
      tray_->Hide();
    } else if (port) {
      port->minimiseWindow();
    }
    return Json(nullptr);
  }
  if (op == "QuitApp") {
    QuitApp();
    return Json(nullptr);
  }
  if (op == "EchoArgs") return args;
  if (op == "RaiseEvent") {
    if (Status st = expectArgs(op, args, 2); !st) return st.error();
    if (!args[0].is_string()) return Error{"参数错误：RaiseEvent 的第 1 个参数应为文本"};
    if (port) port->emit(args[0].get<std::string>(), args[1]);
    return Json(nullptr);
  }
  // Any other name is an error that names it.
  return Error{"未知操作：" + std::string(op)};
}

}  // namespace tamsel::devshell
