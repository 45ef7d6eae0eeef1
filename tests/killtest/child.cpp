// The process the kill test ends with SIGKILL: an App on the data folder named by VEXLO_DATA_DIR that
// runs one operation and reports its progress on standard output, one line per step, as
//   <microseconds since the operation began> <what>
// so that the driver can calibrate where its kill points land. Lines go out with write(2) and are
// never buffered: a line the driver read was really reached.
//
//   killtest_child install <id>    InstallTool, then waits for the install task; exit 0 on "installed"
//   killtest_child uninstall <id>  UninstallTool; exit 0 on success
//   killtest_child rollback <id>   RollbackTool; exit 0 on success
//   killtest_child start           start-up and its background work (leftover clean-up) only
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "core/common/log.h"
#include "support/fake_shell.h"
#include "support/fake_uninstall.h"

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point opStart = Clock::now();

void say(const std::string& what) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - opStart).count();
  const std::string line = std::to_string(us) + " " + what + "\n";
  for (size_t at = 0; at < line.size();) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + at, line.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}
}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel;
  const std::string command = argc > 1 ? argv[1] : "";
  const std::string id = argc > 2 ? argv[2] : "";
  if (command != "start" && (id.empty() || (command != "install" && command != "uninstall" && command != "rollback"))) {
    std::fprintf(stderr, "usage: killtest_child install|uninstall|rollback <id> | start\n");
    return 2;
  }

  test::FakeShell shell(false, false);
  std::atomic<bool> installed{false};
  // Every step of the install reaches the page as a progress phase; the first report of each
  // phase marks the start of that step (extracting reports once per entry: the last one marks the
  // end of the unpacking as well).
  std::string lastPhase;
  shell.onEmit = [&](std::string_view event, const Json& payload) {
    if (event != "tool:progress" || !payload.is_object()) return;
    const std::string phase = payload.value("phase", "");
    if (phase == "installed") installed = true;
    if (phase != lastPhase || phase == "extracting") say("phase " + phase);
    lastPhase = phase;
  };

  int status = 0;
  {
    app::App app;
    app.setExitProcess([](int code) { ::_exit(code); });
    // Installer searches never walk this machine's folders.
    app.locator().setSearchPlaces({{}, std::make_shared<test::FakeUninstallSource>()});
    app.startup(shell);
    opStart = Clock::now();
    say("op-start");
    if (command == "install") {
      if (auto st = app.installs().InstallTool(id); !st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        status = 1;
      }
      app.waitForTasks();
      if (!installed) status = 1;
    } else if (command == "uninstall") {
      if (auto st = app.tools().UninstallTool(id); !st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        status = 1;
      }
      say("uninstalled");
      app.waitForTasks();
    } else if (command == "rollback") {
      if (auto st = app.installs().RollbackTool(id); !st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        status = 1;
      }
      say("rolledback");
      app.waitForTasks();
    } else {
      app.waitForTasks();
    }
    say("op-end");
    app.Shutdown();
  }
  setLogger(nullptr);
  return status;
}
