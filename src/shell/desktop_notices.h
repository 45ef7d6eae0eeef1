// The client's desktop notifications on Qt: they go to the platform's notification service (the
// freedesktop interface on the session bus, notice_service.h) and, where there is none or it
// refuses, to the tray icon's message (the balloon on Windows). The window is watched for what the
// notifier needs to know: whether it is in front, that is shown, not minimised and the active
// window. The watch follows the window's show, hide, state and activation events, no polling.
//
// Threads: every public method may be called from any thread; the work is done on the UI thread.
// Created by the shell port, owned by whoever holds the shared pointer; destroyed on the UI thread.
#pragma once

#include <QPointer>
#include <atomic>
#include <memory>

#include "app/shell_port.h"
#include "shell/ui_thread.h"

class QMainWindow;
class QObject;

namespace tamsel::shell {

class NoticeService;
class QtTray;

class QtDesktopNotices : public app::DesktopNotices, public std::enable_shared_from_this<QtDesktopNotices> {
 public:
  // `tray` may be null (no icon: the service alone).
  QtDesktopNotices(QMainWindow* window, std::shared_ptr<QtTray> tray, UiGate& gate);
  ~QtDesktopNotices() override;

  void start(app::NoticeCallbacks callbacks) override;
  void show(app::DesktopNotice notice) override;
  void dispose() override;

 private:
  void startOnUi();
  void showOnUi(const app::DesktopNotice& notice);
  void balloon(const app::DesktopNotice& notice);
  void checkFront();
  void log(const std::string& line);

  QPointer<QMainWindow> window_;
  std::shared_ptr<QtTray> tray_;
  UiGate& gate_;
  app::NoticeCallbacks cb_;  // UI thread only, after start
  std::unique_ptr<NoticeService> service_;
  std::unique_ptr<QObject> watcher_;
  int lastFront_ = -1;  // -1 until first reported
  bool saidBalloon_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace tamsel::shell
