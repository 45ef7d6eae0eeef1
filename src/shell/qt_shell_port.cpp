/*
 * Implements the shell port by sending every widget access through the UiGate: queries use
 * gate_.call with a neutral fallback value, and commands use gate_.run or gate_.post without
 * waiting. Events reach the page only while bridgeMu_ is held and the gate is open. Dialogs
 * convert filters with qtFilterFor and, in test builds, may be answered from a file. The tray and
 * the notices are each created lazily, once, under trayMu_, and activate prefers the tray's own
 * show path.
 */
#include "shell/qt_shell_port.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include "core/common/log.h"
#include "platform/single_instance.h"
#include "shell/bridge.h"
#include "shell/desktop_notices.h"
#include "shell/main_window.h"
#include "shell/tray.h"

namespace tamsel::shell {

QString qtFilterFor(const app::FileFilter& filter) {
  QString label = QString::fromStdString(filter.displayName).trimmed();
  // Only a trailing parenthesised part is dropped; a label such as "A (x) B" keeps all its text
  // because it does not end with ')'.
  if (label.endsWith(QLatin1Char(')'))) {
    const qsizetype open = label.lastIndexOf(QLatin1Char('('));
    if (open >= 0) label = label.left(open).trimmed();
  }
  QString patterns = QString::fromStdString(filter.pattern);
  patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
  patterns = patterns.simplified();
  // An empty pattern becomes "*", so the entry matches every file.
  if (patterns.isEmpty()) patterns = QStringLiteral("*");
  if (label.isEmpty()) return patterns;
  return label + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

QtShellPort::QtShellPort(QMainWindow* window, Bridge* bridge, QIcon icon, UiGate& gate)
    : window_(window), bridge_(bridge), icon_(std::move(icon)), gate_(gate) {}

// Holding the same lock as detachBridge means that once detachBridge returns, no emitEvent is in
// progress and none can start.
void QtShellPort::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(bridgeMu_);
  if (gate_.open() && bridge_) bridge_->emitEvent(event, payload);
}

void QtShellPort::detachBridge() {
  std::lock_guard lock(bridgeMu_);
  bridge_ = nullptr;
}

#ifdef TAMSEL_TEST_SEAMS
namespace {

// TAMSEL_TEST_FOLDER_DIALOG names a file that answers the folder and file dialogs instead of a
// user: each dialog appends its title as one line to "<file>.asked" and returns the file's first
// line as the chosen folder or file; a missing file is a cancelled dialog.
std::optional<std::string> testDialogAnswer(const std::string& title) {
  const QString file = qEnvironmentVariable("TAMSEL_TEST_FOLDER_DIALOG");
  if (file.isEmpty()) return std::nullopt;
  QFile asked(file + QStringLiteral(".asked"));
  if (asked.open(QIODevice::Append)) asked.write(QByteArray::fromStdString(title + "\n"));
  QFile answer(file);
  if (!answer.open(QIODevice::ReadOnly)) return std::string();
  return answer.readLine().trimmed().toStdString();
}

}  // namespace
#endif

Result<std::string> QtShellPort::openFileDialog(const app::OpenFileOptions& options) {
#ifdef TAMSEL_TEST_SEAMS
  // An unset TAMSEL_TEST_FOLDER_DIALOG yields nullopt and falls through to the real dialog; a
  // missing answer file returns an empty string, like a cancel.
  if (auto answer = testDialogAnswer(options.title)) return *answer;
#endif
  // The lambda runs on the UI thread. A cancelled dialog gives an empty string, which is still a
  // value; std::nullopt comes only from the gate's fallback when the call cannot run.
  auto answer = gate_.call<std::optional<std::string>>(
      [this, options]() -> std::optional<std::string> {
        QStringList filters;
        for (const auto& f : options.filters) filters << qtFilterFor(f);
        QString chosen = QFileDialog::getOpenFileName(window_, QString::fromStdString(options.title),
                                                      QString::fromStdString(options.defaultDirectory),
                                                      filters.join(QStringLiteral(";;")));
        return chosen.toStdString();
      },
      std::nullopt);
  // Because the fallback is the only nullopt, this error means the gate refused the call, not that
  // the user cancelled.
  if (!answer) return Error{"对话框无法打开：客户端正在退出"};
  return *answer;
}


Result<std::string> QtShellPort::saveFileDialog(const app::SaveFileOptions& options) {
#ifdef TAMSEL_TEST_SEAMS
  if (auto answer = testDialogAnswer(options.title)) return *answer;
#endif
  auto answer = gate_.call<std::optional<std::string>>(
      [this, options]() -> std::optional<std::string> {
        QStringList filters;
        for (const auto& f : options.filters) filters << qtFilterFor(f);
        // Unlike the open dialog, this one passes defaultPath, which may also name the proposed
        // file.
        QString chosen = QFileDialog::getSaveFileName(window_, QString::fromStdString(options.title),
                                                      QString::fromStdString(options.defaultPath),
                                                      filters.join(QStringLiteral(";;")));
        return chosen.toStdString();
      },
      std::nullopt);
  if (!answer) return Error{"对话框无法打开：客户端正在退出"};
  return *answer;
}

Result<std::string> QtShellPort::chooseFolderDialog(const app::FolderOptions& options) {
#ifdef TAMSEL_TEST_SEAMS
  if (auto answer = testDialogAnswer(options.title)) return *answer;
#endif
  auto answer = gate_.call<std::optional<std::string>>(
      [this, options]() -> std::optional<std::string> {
        QString chosen = QFileDialog::getExistingDirectory(window_, QString::fromStdString(options.title),
                                                           QString::fromStdString(options.defaultDirectory));
        return chosen.toStdString();
      },
      std::nullopt);
  if (!answer) return Error{"对话框无法打开：客户端正在退出"};
  return *answer;
}

void QtShellPort::showWindow() {
  // The caller does not wait. window_ is a QPointer, so a window that has been destroyed reads as
  // null instead of dangling.
  gate_.run([this] {
    if (window_) bringToFront(*window_);
  });
}

void QtShellPort::hideWindow() {
  gate_.run([this] {
    if (window_) window_->hide();
  });
}

void QtShellPort::minimiseWindow() {
  gate_.run([this] {
    if (window_) window_->showMinimized();
  });
}

bool QtShellPort::windowVisible() {
  return gate_.call<bool>([this] { return window_ && window_->isVisible(); }, false);
}

bool QtShellPort::windowMinimised() {
  return gate_.call<bool>([this] { return window_ && window_->isMinimized(); }, false);
}

app::Size QtShellPort::windowSize() {
  // A missing window and a closed gate both give a default-constructed Size.
  return gate_.call<app::Size>(
      [this] { return window_ ? app::Size{window_->width(), window_->height()} : app::Size{}; }, app::Size{});
}

void QtShellPort::setWindowSize(app::Size size) {
  gate_.run([this, size] {
    if (window_) window_->resize(size.width, size.height);
  });
}

app::Point QtShellPort::windowPosition() {
  return gate_.call<app::Point>(
      [this] { return window_ ? app::Point{window_->x(), window_->y()} : app::Point{}; }, app::Point{});
}

void QtShellPort::setWindowPosition(app::Point topLeft) {
  gate_.run([this, topLeft] {
    if (window_) window_->move(topLeft.x, topLeft.y);
  });
}

std::optional<app::Rect> QtShellPort::workArea() {
  return gate_.call<std::optional<app::Rect>>(
      []() -> std::optional<app::Rect> {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        // Only the primary screen is considered. For example, available geometry at (0,0) with
        // size 1920x1040 gives right 1920 and bottom 1040, whereas QRect::right() would give 1919.
        const QRect r = screen->availableGeometry();
        // Right and bottom are exclusive, as the window positions that are compared with them.
        return app::Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
      },
      std::nullopt);
}

std::optional<app::Point> QtShellPort::cursorPosition() {
  return gate_.call<std::optional<app::Point>>(
      []() -> std::optional<app::Point> {
        const QPoint p = QCursor::pos();
        return app::Point{p.x(), p.y()};
      },
      std::nullopt);
}

std::shared_ptr<app::Tray> QtShellPort::createTray() {
  std::lock_guard lock(trayMu_);
  // The tray is built on the first call only; the lock stops two threads from each building one.
  if (!tray_) tray_ = std::make_shared<QtTray>(window_.data(), icon_, gate_);
  return tray_;
}

std::shared_ptr<app::DesktopNotices> QtShellPort::createNotices() {
  std::lock_guard lock(trayMu_);
  // The tray icon, if the client made one, carries the notifications where no service does.
  if (!notices_) notices_ = std::make_shared<QtDesktopNotices>(window_.data(), tray_, gate_);
  return notices_;
}

void QtShellPort::quit() {
  gate_.post([] { QCoreApplication::quit(); });
}

void QtShellPort::releaseSingleInstance() { platform::releaseSingleInstance(); }

void QtShellPort::activate() {
  // The pointer is copied under trayMu_ and used after the lock is released, so
  // onExternalShowRequest never runs while the lock is held.
  std::shared_ptr<QtTray> tray;
  {
    std::lock_guard lock(trayMu_);
    tray = tray_;
  }
  // If there is no tray, or it is not Ready yet, the window is restored directly on the UI thread
  // instead.
  if (tray && tray->Ready()) {
    tray->onExternalShowRequest();
  } else {
    gate_.post([this] {
      logf("收到外部显示请求，恢复主窗口");
      if (window_) bringToFront(*window_);
    });
  }
}

}  // namespace tamsel::shell
