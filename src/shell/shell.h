// The desktop shell: the Qt application, the window and its web view, the embedded page, the bridge
// to the application object, the answer to a second start, and the three lifecycle hooks.
//
// The process entry creates the Shell before the application object and destroys it after, so that
// everything the application may still reach while it winds down (the port, the tray) outlives it;
// once run() has returned those answer with neutral values. run() is called once, on the main thread,
// which becomes the UI thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_client.h"
#include "core/common/error.h"
#include "platform/single_instance.h"
#include "shell/ui_thread.h"

class QApplication;
class QWebEngineProfile;

namespace tamsel::shell {

class Bridge;
class HiddenPage;
class MainWindow;
class QtShellPort;

class Shell {
 public:
  Shell(int& argc, char** argv);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Opens the window, calls the start-up hook, loads the page and runs until the window closes or a
  // quit is asked for; then calls the shut-down hook. An error when the shell cannot start at all.
  Status run(app::ShellClient& client);
  // Before run: the window is not shown at start (a client the command line started).
  void setStartHidden(bool hidden) { startHidden_ = hidden; }

 private:
  int& argc_;
  char** argv_;
  bool startHidden_ = false;
  std::atomic<bool> started_{false};  // the start-up hook has returned
  UiGate gate_;
  // The arguments the application object is made with (the engine's switches added); they must
  // outlive it.
  std::vector<std::string> appArgs_;
  std::vector<char*> appArgv_;
  int appArgc_ = 0;
  // Declaration order is destruction order in reverse: the application object goes last.
  std::unique_ptr<QApplication> app_;
  QWebEngineProfile* profile_ = nullptr;  // child of app_
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<QtShellPort> port_;
  std::unique_ptr<HiddenPage> hiddenPage_;
  platform::ActivationListener listener_;
};

}  // namespace tamsel::shell
