// The notification-area icon on QSystemTrayIcon: menu "打开主界面"/"退出", a left click shows the
// window, a one-time balloon on the first hide, and a watcher that hides a minimised window when the
// application says so. The watcher follows the window's state-change and show events instead of
// polling, so an idle client does not wake up for it. Without a tray host (QSystemTrayIcon::isSystemTrayAvailable() is
// false) the icon never becomes ready and the application's fall-backs apply.
//
// Threads: every public method may be called from any thread; the flags are atomic and all work on
// widgets is handed to the UI thread. Hide/Show called on the UI thread act at once (the close hook
// relies on that). Created by the shell port, owned by whoever holds the shared pointer; it must be
// destroyed on the UI thread.
#pragma once

#include <fmt/format.h>

#include <QIcon>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/shell_port.h"
#include "shell/ui_thread.h"

class QMainWindow;
class QMenu;
class QSystemTrayIcon;
class QObject;

namespace tamsel::shell {

inline constexpr const char* kBalloonText = "已缩到右下角通知区；单击图标即可重新打开，右键可退出。";

class QtTray : public app::Tray, public std::enable_shared_from_this<QtTray> {
 public:
  QtTray(QMainWindow* window, QIcon icon, UiGate& gate);
  ~QtTray() override;

  void Start(app::TrayCallbacks callbacks) override;
  bool Ready() const override { return ready_.load(); }
  bool IsHidden() const override { return hidden_.load(); }
  void Hide() override;
  void Show() override;
  void Dispose() override;

  // A second start of the client asked for the window.
  void onExternalShowRequest();

  // Whether the balloon has been shown (it is shown once per run).
  bool tipped() const { return tipped_.load(); }

  // A message at the icon (the balloon on Windows, a toast from Windows 10 on); `clicked` runs when
  // the user clicks it, until the next message. False when the icon is not ready. UI thread only.
  bool showMessage(const QString& title, const QString& body, std::function<void()> clicked);

 private:
  template <class... Args>
  void log(fmt::format_string<Args...> format, Args&&... args);

  void startOnUi();
  void hideOnUi();
  void showOnUi();
  void disposeOnUi();
  void watchCheck();

  QPointer<QMainWindow> window_;
  QIcon iconImage_;
  UiGate& gate_;
  app::TrayCallbacks cb_;  // UI thread only, after Start

  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QObject> watcher_;  // event filter on the window
  bool saidSwitchOff_ = false;  // one log line per unbroken stretch of "do not hide"
  std::function<void()> messageClicked_;  // the latest message's click

  std::atomic<bool> ready_{false};
  std::atomic<bool> hidden_{false};
  std::atomic<bool> tipped_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace tamsel::shell
