// What the command line asks of its surroundings: whether its standard error is a terminal (a
// progress bar, or plain lines for a log), and whether a process it started still exists.
#pragma once

#include <cstdint>

namespace tamsel::platform {

bool standardErrorIsTerminal();
// False once the process has ended (or the pid is not one).
bool processExists(int64_t pid);

}  // namespace tamsel::platform
