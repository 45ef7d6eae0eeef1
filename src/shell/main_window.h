// The client's one window: the web view filling a dark frame with the fixed title and sizes. The
// close button asks the application's before-close hook; a close it does not prevent ends the event
// loop. UI thread only.
#pragma once

#include <QMainWindow>

#include <functional>

class QWebEngineView;

namespace tamsel::shell {

inline constexpr int kInitialWidth = 1360;
inline constexpr int kInitialHeight = 860;
inline constexpr int kMinimumWidth = 460;
inline constexpr int kMinimumHeight = 560;

// Restores a minimised window (else shows it), raises it and gives it the focus. UI thread only.
void bringToFront(QWidget& window);

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // beforeClose returns true to keep the window open.
  explicit MainWindow(std::function<bool()> beforeClose, QWidget* parent = nullptr);

  QWebEngineView* view() const { return view_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<bool()> beforeClose_;
  QWebEngineView* view_;
};

// The window's background, also used for the page before it paints.
QColor backgroundColor();

}  // namespace tamsel::shell
