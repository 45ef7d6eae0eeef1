/*
 * Puts the main window's notification-area icon on QSystemTrayIcon and hides or restores the
 * window through it. Each public call (Start, Hide, Show, Dispose, onExternalShowRequest) captures
 * only a weak pointer and hands its work to the UiGate. The matching *OnUi method then runs on the
 * UI thread, at once when already there, and is skipped if the tray was destroyed in between.
 * startOnUi builds the icon, its menu and a window event filter; the filter's queued callback runs
 * watchCheck, which decides whether a minimised window goes to hideOnUi. The atomic flags ready_,
 * hidden_, tipped_ and closed_ carry state between these steps, and Dispose sets closed_ before
 * anything else.
 */
#include "shell/tray.h"

#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <fmt/format.h>

#include <functional>

#include "shell/main_window.h"

namespace tamsel::shell {

namespace {

// Reports the window's minimise/restore and show events. The check runs once the event has been
// handled (a queued call), where the window's state is settled, as a poll would have seen it.
class WindowStateWatch : public QObject {
 public:
  // Installing itself on the window makes every event the window receives pass through eventFilter
  // first.
  WindowStateWatch(QWidget* window, std::function<void()> onChange) : onChange_(std::move(onChange)) {
    window->installEventFilter(this);
  }

  // Returns false so the window still handles each event itself; the filter only observes. The
  // single-shot timer queues onChange_ after the current event is done, and Qt drops it if the
  // watcher is deleted first.
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowStateChange || type == QEvent::Show) {
      QTimer::singleShot(0, this, [this] { onChange_(); });
    }
    return false;
  }

 private:
  std::function<void()> onChange_;
};

}  // namespace

// window_ is a QPointer, so it reads null once Qt destroys the window; every UI step tests it
// before use.
QtTray::QtTray(QMainWindow* window, QIcon icon, UiGate& gate)
    : window_(window), iconImage_(std::move(icon)), gate_(gate) {}

// Takes the icon out of the notification area before the unique_ptr deletes it. The header
// requires destruction on the UI thread.
QtTray::~QtTray() {
  if (icon_) icon_->hide();
}

// Formats only when a Logf callback is set, so there is no formatting cost without a logger.
template <class... Args>
void QtTray::log(fmt::format_string<Args...> format, Args&&... args) {
  if (cb_.Logf) cb_.Logf(fmt::format(format, std::forward<Args>(args)...));
}

// The callbacks travel inside the posted task and are stored on the UI thread, which keeps cb_
// UI-thread only. If the gate is closed and the caller is not on the UI thread, post drops the
// task and the tray never starts.
void QtTray::Start(app::TrayCallbacks callbacks) {
  std::weak_ptr<QtTray> weak = weak_from_this();
  gate_.post([weak, cb = std::move(callbacks)]() mutable {
    if (auto self = weak.lock()) {
      self->cb_ = std::move(cb);
      self->startOnUi();
    }
  });
}

// Each early return leaves ready_ false; Ready() reports that, and callers keep their fall-backs.
// The closed_ test covers a Dispose that came before this posted start ran.
void QtTray::startOnUi() {
  if (closed_) return;
  if (!window_) {
    log("托盘：未找到主窗口，托盘不启用（最小化/关闭保持系统默认行为）");
    return;
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    log("托盘：通知区添加图标失败，托盘不启用");
    return;
  }
  icon_ = std::make_unique<QSystemTrayIcon>(iconImage_);
  // An empty Tooltip falls back to the title: Tooltip "" and Title "T" give the tip "T".
  const std::string tip = cb_.Tooltip.empty() ? cb_.Title : cb_.Tooltip;
  icon_->setToolTip(QString::fromStdString(tip));

  menu_ = std::make_unique<QMenu>();
  std::weak_ptr<QtTray> weak = weak_from_this();
  // The icon is the context object of each connection, so these slots go when disposeOnUi deletes
  // the icon; the weak pointer covers a tray destroyed first.
  QObject::connect(menu_->addAction(QStringLiteral("打开主界面")), &QAction::triggered, icon_.get(), [weak] {
    if (auto self = weak.lock()) self->Show();
  });
  QObject::connect(menu_->addAction(QStringLiteral("退出")), &QAction::triggered, icon_.get(), [weak] {
    if (auto self = weak.lock(); self && self->cb_.OnQuit) self->cb_.OnQuit();
  });
  icon_->setContextMenu(menu_.get());
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                   [weak](QSystemTrayIcon::ActivationReason reason) {
                     auto self = weak.lock();
                     if (!self) return;
                     // Any other reason, such as a middle click, falls through with no action.
                     if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                       self->log("托盘：图标被左键点击（{:#x}），恢复窗口", static_cast<int>(reason));
                       self->Show();
                     } else if (reason == QSystemTrayIcon::Context) {
                       // Qt opens the menu itself, kept on screen towards its middle.
                       self->log("托盘：图标右键（{:#x}），弹出菜单", static_cast<int>(reason));
                     }
                   });
  // messageClicked_ is set by showMessage and cleared by hideOnUi before its balloon, so clicking
  // the balloon never runs an older message's handler.
  QObject::connect(icon_.get(), &QSystemTrayIcon::messageClicked, icon_.get(), [weak] {
    auto self = weak.lock();
    if (self && self->messageClicked_) self->messageClicked_();
  });
  icon_->show();

  // ready_ is set only after the icon is shown, so Ready() never reports an icon that is not yet
  // visible.
  ready_ = true;
  hidden_ = false;
  log("托盘：已就绪（主窗口 {:#x}，消息窗口 {:#x}）", static_cast<unsigned long long>(window_->winId()), 0ULL);

  // The watcher is owned here through watcher_ and only observes the window; it does not own it.
  watcher_ = std::make_unique<WindowStateWatch>(window_.data(), [weak] {
    if (auto self = weak.lock()) self->watchCheck();
  });
  log("托盘：开始监视窗口最小化");
  // A window minimised before the icon was ready goes now; the switch's state is logged as well.
  QTimer::singleShot(0, watcher_.get(), [weak] {
    if (auto self = weak.lock()) self->watchCheck();
  });
}

// When hidden_ is set and the window is still invisible, there is nothing to do. A visible window
// means it was restored outside showOnUi, so the flag is reset and the check goes on.
// saidSwitchOff_ limits logging: three minimises with the switch off give one line; the switch
// going on and then off again gives a second line.
void QtTray::watchCheck() {
  if (closed_ || !ready_ || !window_) return;
  if (hidden_) {
    if (!window_->isVisible()) return;
    hidden_ = false;
    log("托盘：窗口已被外部还原，复位缩起标记");
  }
  // An unset ShouldHideToTray counts as "hide".
  const bool hide = !cb_.ShouldHideToTray || cb_.ShouldHideToTray();
  if (!hide) {
    if (!saidSwitchOff_) log("托盘：缩到托盘开关为关，最小化按系统默认处理");
    saidSwitchOff_ = true;
    return;
  }
  saidSwitchOff_ = false;
  // Only a minimised window is hidden; a Show event of a normal window ends here with no action.
  if (window_->isMinimized()) hideOnUi();
}

// On the UI thread, post calls the task directly, so the window is hidden before Hide returns.
void QtTray::Hide() {
  std::weak_ptr<QtTray> weak = weak_from_this();
  gate_.post([weak] {
    if (auto self = weak.lock()) self->hideOnUi();
  });
}

void QtTray::hideOnUi() {
  if (!ready_ || closed_ || !window_) {
    log("托盘：跳过隐藏（ready={} closed={} hwnd={:#x}）", ready_.load(), closed_.load(),
        window_ ? static_cast<unsigned long long>(window_->winId()) : 0ULL);
    return;
  }
  window_->hide();
  hidden_ = true;
  log("托盘：窗口已缩到通知区（隐藏后 visible={}）", window_->isVisible());
  // compare_exchange_strong flips tipped_ from false to true for the first caller only, so the
  // balloon shows once per object. Because of the icon_ test, tipped_ stays false while there is
  // no icon.
  bool expected = false;
  if (icon_ && tipped_.compare_exchange_strong(expected, true)) {
    messageClicked_ = nullptr;
    icon_->showMessage(QString::fromStdString(cb_.Title.empty() ? std::string("Tamsel工具箱") : cb_.Title),
                       QString::fromUtf8(kBalloonText), QSystemTrayIcon::Information);
  }
}

// Returns false when the icon is not ready or the tray is closed; otherwise the handler replaces
// the previous message's handler.
bool QtTray::showMessage(const QString& title, const QString& body, std::function<void()> clicked) {
  if (!ready_ || closed_ || !icon_) return false;
  messageClicked_ = std::move(clicked);
  icon_->showMessage(title, body, iconImage_);
  return true;
}

void QtTray::Show() {
  std::weak_ptr<QtTray> weak = weak_from_this();
  gate_.post([weak] {
    if (auto self = weak.lock()) self->showOnUi();
  });
}

// Brings the window forward only when it still exists and the tray is not closed. Even so, it
// always clears hidden_ and calls OnShow when set.
void QtTray::showOnUi() {
  const bool haveWindow = !window_.isNull();
  log("托盘：恢复窗口（前 visible={} iconic={}）", haveWindow && window_->isVisible(),
      haveWindow && window_->isMinimized());
  if (haveWindow && !closed_) bringToFront(*window_);
  hidden_ = false;
  log("托盘：恢复完成（后 visible={} iconic={}）", haveWindow && window_->isVisible(),
      haveWindow && window_->isMinimized());
  if (cb_.OnShow) cb_.OnShow();
}

// Does the same as Show, plus a log line made on the UI thread.
void QtTray::onExternalShowRequest() {
  std::weak_ptr<QtTray> weak = weak_from_this();
  gate_.post([weak] {
    if (auto self = weak.lock()) {
      self->log("托盘：收到外部显示请求，恢复主窗口");
      self->showOnUi();
    }
  });
}

// Only the first caller wins the exchange and posts the disposal. ready_ drops at once on the
// calling thread, so Ready() turns false and hideOnUi and showMessage refuse before the UI work
// runs.
void QtTray::Dispose() {
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true)) return;
  ready_ = false;
  std::weak_ptr<QtTray> weak = weak_from_this();
  gate_.post([weak] {
    if (auto self = weak.lock()) self->disposeOnUi();
  });
}

void QtTray::disposeOnUi() {
  // Releasing before deleteLater hands the object to Qt, so the unique_ptr does not delete it a
  // second time.
  if (watcher_) watcher_.release()->deleteLater();
  if (icon_) {
    icon_->hide();
    // Dispose may run inside the icon's own menu action ("退出"); the objects go once it returns.
    icon_.release()->deleteLater();
    // menu_ exists only when icon_ does, because startOnUi creates them together.
    menu_.release()->deleteLater();
  }
}

}  // namespace tamsel::shell
