// Termination signals on POSIX systems (SIGTERM from a service manager or a session logging out,
// SIGINT from Ctrl+C, SIGHUP from a closed terminal) end the client the way its own quit does: the
// first one is handed to the UI thread through a socket pair and a notifier, which runs `onQuit`;
// a second one ends the process at once, from the handler. Elsewhere this does nothing.
//
// Threads: created and destroyed on the UI thread, after the QApplication exists and before it goes.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tamsel::shell {

class QuitSignals {
 public:
  explicit QuitSignals(std::function<void()> onQuit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  std::function<void()> onQuit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tamsel::shell
