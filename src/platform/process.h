// Starting and ending child processes. The launcher builds on this; the system-specific work (the
// environment, null standard streams, the working folder, waiting, forced termination, the
// elevated start) lives in posix/process_posix.cpp and win32/process_win32.cpp.
//
// Threads: spawnProcess and startElevatedProcess may be called from any thread. A Process is shared
// (shared_ptr) between the one thread that waits for it and any threads that terminate it or ask
// whether it has ended; those three calls are safe together. Terminating never hits another
// process: a process is only collected under the same guard that terminate takes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tamsel::platform {

struct SpawnOptions {
  std::string program;                // path of the program file
  std::vector<std::string> args;      // arguments after the program
  std::string workDir;                // working folder; empty keeps the client's
  std::vector<std::string> extraEnv;  // "NAME=value" entries added after the client's environment
                                      // (an inherited entry of the same name is left out)
  // Independent of the client: POSIX a new session (setsid), so the client's end or its terminal
  // does not reach it; Windows DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP.
  bool detached = false;
};

class Process {
 public:
  struct Impl;
  explicit Process(std::unique_ptr<Impl> impl);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Blocks until the process has ended, collects it and returns its exit code (on POSIX 128 plus the
  // signal number when a signal ended it). Called by one waiting thread.
  int wait();
  // Forced termination (Windows: exit code 1; POSIX: SIGKILL). Empty on success, otherwise the
  // system's error text, also when the process has already been collected.
  std::string terminate();
  // True once wait() has collected the process.
  bool collected() const;
  // The system's process id.
  long long pid() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Creates a process with its standard input, output and error on the null device, the client's
// environment plus opts.extraEnv, and the given working folder. On failure returns nullptr and
// sets `error` to the system's error text.
std::shared_ptr<Process> spawnProcess(const SpawnOptions& opts, std::string& error);

struct ElevatedOutcome {
  bool started = false;
  long long code = 0;  // the system's answer; reported to the user when not started
};

// Asks the system to run a program with administrator rights, untracked. Windows: ShellExecuteW
// with the verb "runas" (started when the answer is above 32). POSIX: pkexec, found on PATH; the
// call returns once pkexec has handed over to the program (started) or ended without doing so
// (not started, code = pkexec's exit code; 127 when pkexec cannot be run).
ElevatedOutcome startElevatedProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& workDir);

}  // namespace tamsel::platform
