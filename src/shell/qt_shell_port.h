// The application's view of the Qt shell: events to the page through the bridge, dialogs, the main
// window and the tray icon. Every method may be called from any thread; work on widgets is done on
// the UI thread, and callers that need an answer wait for it there (see UiGate: once the event loop
// has ended they get a neutral answer instead of hanging). Owned by the shell's run loop; outlives
// every call the application makes while the shell runs.
#pragma once

#include <QIcon>
#include <QPointer>

#include <memory>
#include <mutex>

#include "app/shell_port.h"
#include "shell/ui_thread.h"

class QMainWindow;

namespace tamsel::shell {

class Bridge;
class QtDesktopNotices;
class QtTray;

class QtShellPort : public app::ShellPort {
 public:
  QtShellPort(QMainWindow* window, Bridge* bridge, QIcon icon, UiGate& gate);

  void emit(std::string_view event, const Json& payload) override;
  Result<std::string> openFileDialog(const app::OpenFileOptions& options) override;
  Result<std::string> saveFileDialog(const app::SaveFileOptions& options) override;
  Result<std::string> chooseFolderDialog(const app::FolderOptions& options) override;
  void showWindow() override;
  void hideWindow() override;
  void minimiseWindow() override;
  bool windowVisible() override;
  bool windowMinimised() override;
  app::Size windowSize() override;
  void setWindowSize(app::Size size) override;
  app::Point windowPosition() override;
  void setWindowPosition(app::Point topLeft) override;
  std::optional<app::Rect> workArea() override;
  std::optional<app::Point> cursorPosition() override;
  std::shared_ptr<app::Tray> createTray() override;
  std::shared_ptr<app::DesktopNotices> createNotices() override;
  void quit() override;
  void releaseSingleInstance() override;

  // Stops events from reaching the bridge; called on the UI thread before the bridge goes away.
  void detachBridge();

  // A second start asked for the window: the tray shows it when ready, else the window is restored.
  void activate();

 private:
  QPointer<QMainWindow> window_;
  std::mutex bridgeMu_;  // held while an event is handed to the bridge
  Bridge* bridge_;
  QIcon icon_;
  UiGate& gate_;
  std::mutex trayMu_;
  std::shared_ptr<QtTray> tray_;
  std::shared_ptr<QtDesktopNotices> notices_;  // guarded by trayMu_ too
};

// "可执行文件 (*.exe)" + "*.exe;*.bat" -> "可执行文件 (*.exe *.bat)": the label's own pattern list, if
// it has one, is replaced by the filter's, which is what the dialog actually applies.
QString qtFilterFor(const app::FileFilter& filter);

}  // namespace tamsel::shell
