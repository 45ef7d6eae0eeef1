// Process entry: the command line when the first argument names a command; else one client per
// user, then the shell with the one application object. The client's exit status is 0 in every
// path; a shell that cannot start says why on standard error.
#include <chrono>
#include <cstdio>

#include "app/app.h"
#include "platform/single_instance.h"
#include "shell/cli.h"
#include "shell/drawing.h"
#include "shell/session_bus.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  using namespace tamsel;
  if (shell::isCommandLine(argc, argv)) return shell::runCommandLine(argc, argv);
  // Before any thread exists: no session bus is autolaunched for this process or its children.
  shell::avoidSessionBusAutolaunch();
  shell::chooseSoftwareDrawing();
  // A client started by our own restart may find the old process still holding the lock for a moment.
  const bool restarted = platform::takeRestartMarker();
  if (!platform::acquireSingleInstance(restarted ? platform::kRestartLockWait : std::chrono::milliseconds{0})) {
    return 0;
  }
  {
    shell::Shell shell(argc, argv);
    shell.setStartHidden(shell::isBackgroundStart(argc, argv));
    app::App client;
    if (Status st = shell.run(client); !st) {
      std::fprintf(stderr, "Error: %s\n", st.error().message.c_str());
    }
  }
  platform::releaseSingleInstance();
  return 0;
}
