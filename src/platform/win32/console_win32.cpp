/*
 * Answers whether standard error is a terminal and whether a process id names a running process.
 */
#include "platform/console.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>

namespace tamsel::platform {

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool processExists(int64_t pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // A wait with a zero timeout only polls; WAIT_TIMEOUT means the process is still running.
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

}  // namespace tamsel::platform
