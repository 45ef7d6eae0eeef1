// The process launcher: starts programs for the client and keeps track of the tools it started, so
// the client can tell whether a tool runs, stop it, and hear when it ends.
//
// A plain start (StartEx) creates the process directly, remembers it under the tool id and watches
// for its end; an elevated start asks the system to run the program as administrator and is not
// tracked; a detached start (RunDetached, for setup programs) creates the process and forgets it.
// Every process the launcher creates itself gets the client's environment plus VEXLO_LAUNCHED=1 and
// null standard streams.
//
// Threads: all methods may be called from any thread at once. The process table's lock is never
// held while a process is created, waited for or terminated, nor while the exit callback runs.
// The exit callback runs on the exit-watcher thread of the process that ended (one thread per
// tracked process), after the table no longer lists that process; it follows every end of a
// tracked process, also one caused by Kill. Elevated starts block the calling thread until the
// system has answered the elevation request.
//
// Ownership: the application object owns the one Manager. Started programs outlive it; after the
// Manager is destroyed the exit callback is no longer called.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace tamsel::launcher {

// The environment entry every program started by the client itself receives.
inline constexpr const char* kLaunchedEnv = "VEXLO_LAUNCHED=1";

class Manager {
 public:
  using ExitCallback = std::function<void(const std::string& toolId)>;

  explicit Manager(ExitCallback onExit = nullptr);
  // Stops further exit callbacks and waits for one that is running (unless called from inside it).
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts `program` for tool `toolId` unless a tracked process of that tool runs (or is being
  // started right now), which is success without a new process. An empty workDir means the
  // program's own folder. With `admin`, the start is elevated and untracked.
  Status StartEx(const std::string& toolId, const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir, bool admin);
  // Starts a setup program and forgets it: no table entry, no exit callback.
  Status RunDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                     bool admin);
  // True while a tracked process of the tool has been started and its end not yet collected.
  bool IsRunning(const std::string& toolId) const;
  // Ids of all tracked processes, each once, in no particular order.
  std::vector<std::string> Running() const;
  // Forcibly ends the tool's tracked process and drops it from the table at once; the exit callback
  // still follows. No tracked process: success. A failed termination returns the system's error
  // text and keeps the entry.
  Status Kill(const std::string& toolId);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `program` as administrator through the system's elevation request, untracked.
Status startElevated(const std::string& program, const std::vector<std::string>& args, const std::string& workDir);

// Windows command-line quoting of one argument, and of a list joined with single spaces.
std::string quoteOne(std::string_view arg);
std::string quoteArgs(const std::vector<std::string>& args);
// The command line of a directly created process (program path and arguments).
std::string commandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace tamsel::launcher
