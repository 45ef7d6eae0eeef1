/*
 * Sets up the window's dark frame and puts the web view in it as a child of the window. closeEvent
 * is the path from the close button to ending the event loop.
 */
#include "shell/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWebEngineView>

#include "platform/single_instance.h"

namespace tamsel::shell {

QColor backgroundColor() { return QColor(20, 22, 26); }

void bringToFront(QWidget& window) {
  // showNormal restores a minimised window, where a plain show would leave it minimised.
  if (window.isMinimized()) {
    window.showNormal();
  } else {
    window.show();
  }
  window.raise();
  window.activateWindow();
}

MainWindow::MainWindow(std::function<bool()> beforeClose, QWidget* parent)
    : QMainWindow(parent), beforeClose_(std::move(beforeClose)), view_(new QWebEngineView(this)) {
  setWindowTitle(QString::fromUtf8(platform::kMainWindowTitle));
  resize(kInitialWidth, kInitialHeight);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, backgroundColor());
  setPalette(pal);
  // Together with the palette, this fills the frame with the dark colour instead of the style's
  // default before the view paints.
  setAutoFillBackground(true);
  setCentralWidget(view_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (beforeClose_ && beforeClose_()) {
    event->ignore();
    return;
  }
  event->accept();
  QCoreApplication::quit();
}

}  // namespace tamsel::shell
