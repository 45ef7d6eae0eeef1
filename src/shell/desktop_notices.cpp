/*
 * Shows the application's desktop notices on the UI thread and reports two things back through the
 * callbacks given to start(): a notice's activation, and whether the main window is in front.
 * start(), show() and dispose() post their work through the UiGate, and the posted work holds only
 * a weak pointer, so it does nothing once the object is gone. A notice goes to the platform notice
 * service when there is one, and falls back to a tray balloon when there is none or when the
 * service reports that it did not show the notice. dispose() closes the object once; after that,
 * activation and front-state reports are dropped.
 */
#include "shell/desktop_notices.h"

#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <functional>

#include "shell/notice_service.h"
#include "shell/tray.h"

namespace tamsel::shell {
namespace {

// Calls back once the window's show, hide, state or activation event has been handled (a queued
// call), when what the window reports is settled.
class FrontWatch : public QObject {
 public:
  FrontWatch(QWidget* window, std::function<void()> onChange) : onChange_(std::move(onChange)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
      case QEvent::ActivationChange:
        // Deferred with a zero-time timer so that the window's visible, minimized and active state
        // is up to date when onChange runs. The timer is tied to this watch and is dropped if the
        // watch is deleted first.
        QTimer::singleShot(0, this, [this] { onChange_(); });
        break;
      default:
        break;
    }
    // Returning false lets the window handle every event as usual.
    return false;
  }

 private:
  std::function<void()> onChange_;
};

}  // namespace

QtDesktopNotices::QtDesktopNotices(QMainWindow* window, std::shared_ptr<QtTray> tray, UiGate& gate)
    : window_(window), tray_(std::move(tray)), gate_(gate) {}

QtDesktopNotices::~QtDesktopNotices() = default;

void QtDesktopNotices::log(const std::string& line) {
  // Lines logged before start() has delivered the callbacks are dropped.
  if (cb_.Logf) cb_.Logf(line);
}

void QtDesktopNotices::start(app::NoticeCallbacks callbacks) {
  // The callbacks are stored and the service started on the UI thread. weak_from_this requires the
  // object to be owned by a shared_ptr.
  std::weak_ptr<QtDesktopNotices> weak = weak_from_this();
  gate_.post([weak, cb = std::move(callbacks)]() mutable {
    if (auto self = weak.lock()) {
      self->cb_ = std::move(cb);
      self->startOnUi();
    }
  });
}

void QtDesktopNotices::startOnUi() {
  // A dispose() that ran before this posted start prevents the service from being created.
  if (closed_) return;
  std::weak_ptr<QtDesktopNotices> weak = weak_from_this();
  // Both service callbacks hold weak pointers, and an activation is forwarded only while the
  // object is not closed.
  service_ = platformNoticeService(
      [weak](uint64_t id) {
        auto self = weak.lock();
        if (self && !self->closed_ && self->cb_.OnActivated) self->cb_.OnActivated(id);
      },
      [weak](const std::string& line) {
        if (auto self = weak.lock()) self->log(line);
      });
  if (window_) {
    watcher_ = std::make_unique<FrontWatch>(window_.data(), [weak] {
      if (auto self = weak.lock()) self->checkFront();
    });
  }
  // Reports the current front state once at start, without waiting for a window event.
  checkFront();
}

void QtDesktopNotices::checkFront() {
  if (closed_) return;
  // "In front" means visible, not minimized and the active window; a window that no longer exists
  // counts as not in front.
  const bool front = window_ && window_->isVisible() && !window_->isMinimized() && window_->isActiveWindow();
  // OnFront fires only on a change, so repeated window events with the same state are silent.
  if (static_cast<int>(front) == lastFront_) return;
  lastFront_ = front;
  if (cb_.OnFront) cb_.OnFront(front);
}

void QtDesktopNotices::show(app::DesktopNotice notice) {
  std::weak_ptr<QtDesktopNotices> weak = weak_from_this();
  gate_.post([weak, notice = std::move(notice)] {
    if (auto self = weak.lock()) self->showOnUi(notice);
  });
}

void QtDesktopNotices::showOnUi(const app::DesktopNotice& notice) {
  if (closed_) return;
  // With no platform service (none exists, or start has not run yet), the tray balloon is used
  // directly.
  if (!service_) {
    balloon(notice);
    return;
  }
  std::weak_ptr<QtDesktopNotices> weak = weak_from_this();
  service_->show(ServiceNotice{notice.id, notice.appName, notice.title, notice.body, notice.actionLabel},
                 [weak, notice](bool shown) {
                   auto self = weak.lock();
                   if (self && !shown && !self->closed_) self->balloon(notice);
                 });
}

void QtDesktopNotices::balloon(const app::DesktopNotice& notice) {
  std::weak_ptr<QtDesktopNotices> weak = weak_from_this();
  const uint64_t id = notice.id;
  // Without a tray, or when the tray does not show the message, the notice is only logged.
  // Clicking a shown balloon reports the notice's id as activated.
  const bool shown = tray_ && tray_->showMessage(QString::fromStdString(notice.title),
                                                 QString::fromStdString(notice.body), [weak, id] {
                                                   auto self = weak.lock();
                                                   if (self && !self->closed_ && self->cb_.OnActivated)
                                                     self->cb_.OnActivated(id);
                                                 });
  if (!shown) {
    log("通知：没有通知服务，也没有托盘图标，未能显示：" + notice.title);
  } else if (!saidBalloon_) {
    saidBalloon_ = true;
    log("通知：使用托盘图标的气泡显示");
  }
}

void QtDesktopNotices::dispose() {
  bool expected = false;
  // Only the first dispose() goes on; closed_ is atomic, so a call from any thread sees it, and
  // later calls return at once.
  if (!closed_.compare_exchange_strong(expected, true)) return;
  std::weak_ptr<QtDesktopNotices> weak = weak_from_this();
  gate_.post([weak] {
    auto self = weak.lock();
    if (!self) return;
    // The watch is released from the unique_ptr and handed to Qt's deferred deletion.
    if (self->watcher_) self->watcher_.release()->deleteLater();
    // Dropping the service ends notice delivery; any activations that still arrive are ignored
    // because closed_ is set.
    self->service_.reset();
  });
}

}  // namespace tamsel::shell
