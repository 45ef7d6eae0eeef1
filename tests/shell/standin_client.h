// A development stand-in for the application object, used by the shell's build only while the real
// one is not part of the build. It is honest about what it is: it loads the real settings and log,
// sets up the real tray, and answers the few operations the shell itself needs (the five default
// categories, the window operations, quit) plus two development operations that exercise the bridge
// (EchoArgs, RaiseEvent). Threads as ShellClient says.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "app/shell_client.h"
#include "core/config/config.h"

namespace tamsel::devshell {

class StandInClient : public app::ShellClient {
 public:
  StandInClient() = default;
  void startup(app::ShellPort& port) override;
  bool OnBeforeClose() override;
  void Shutdown() override;
  Result<Json> call(std::string_view operation, const Json& args) override;
  std::vector<std::string> operations() const override;

 private:
  void QuitApp();

  std::atomic<app::ShellPort*> port_{nullptr};
  mutable std::mutex mu_;
  config::Config cfg_;
  std::shared_ptr<app::Tray> tray_;
  std::atomic<bool> quitting_{false};
};

}  // namespace tamsel::devshell
