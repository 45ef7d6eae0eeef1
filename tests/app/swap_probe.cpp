// A client whose program file is renamed while it runs, as the self-update's swap leaves it
// ("<name>.old" until the restart). Started by settings_test with VEXLO_DATA_DIR and XDG_CONFIG_HOME
// of its own (config.json there turns the start at login on): starts the App, renames its own file,
// saves a setting and ends; the test then reads which program the start at login names.
// Exit status 0 when every step worked, 1 otherwise.
#include <cstdio>
#include <filesystem>

#include "app/app.h"
#include "platform/paths.h"
#include "support/fake_shell.h"

int main() {
  namespace fs = std::filesystem;
  tamsel::test::FakeShell shell;
  int status = 0;
  {
    tamsel::app::App app;
    app.startup(shell);
    const fs::path exe = tamsel::platform::executablePath();
    std::error_code ec;
    fs::rename(exe, fs::path(exe.string() + ".old"), ec);
    if (ec) {
      std::fprintf(stderr, "rename: %s\n", ec.message().c_str());
      status = 1;
    }
    if (auto saved = app.call("SaveConfig", tamsel::Json::array({tamsel::Json{{"theme", "light"}}})); !saved) {
      std::fprintf(stderr, "SaveConfig: %s\n", saved.error().message.c_str());
      status = 1;
    }
    app.Shutdown();
  }
  return status;
}
