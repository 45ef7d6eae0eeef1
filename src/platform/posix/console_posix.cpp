/*
 * Answers the console queries on POSIX via isatty on standard error and a signal-0 probe with
 * kill.
 */
#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tamsel::platform {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool processExists(int64_t pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing; EPERM means the process exists but belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tamsel::platform
