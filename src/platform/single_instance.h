// One client per signed-in user, and the way a second start asks the running client to show itself.
//
// The process entry calls acquireSingleInstance once at start and releaseSingleInstance when it ends;
// the quit path and the shut-down hook may release earlier (releasing twice is harmless). The
// running client starts one ActivationListener; its callback runs on the listener's own thread and
// must hand the work to the UI thread itself.
//
// Windows: the named mutex "Local\Tamselware.SingleInstance.v1"; activation posts message 0x403 to
// the window of class "TamselwareTrayWindow" (the listener owns that window), else restores the
// window titled "Tamsel工具箱".
// POSIX: an flock()ed lock file and a local stream socket named after that window class, both in a
// per-user folder with owner-only permissions ($XDG_RUNTIME_DIR/tamsel, else /tmp/tamsel-<uid>).
// The same socket carries the command line's connections: a connection whose first byte is 0 is a
// framed command (app/command_protocol.h) and gets a thread of its own; only the same user's
// connections are taken (SO_PEERCRED).
// Windows: the command line's connections use a named pipe of their own, kCommandPipePrefix followed
// by the user's SID; its security descriptor admits only that user, remote clients are refused,
// and each side checks that the process at the other end runs as the same user (the listener with
// GetNamedPipeClientProcessId, the command line with GetNamedPipeServerProcessId). The frames are
// the same as on POSIX.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/common/byte_stream.h"

namespace tamsel::platform {

inline constexpr const char* kSingleInstanceName = "Local\\Tamselware.SingleInstance.v1";
inline constexpr const char* kActivationWindowClass = "TamselwareTrayWindow";
inline constexpr const char* kMainWindowTitle = "Tamsel工具箱";
inline constexpr unsigned kActivationMessage = 0x403;  // WM_USER + 3
inline constexpr const char* kCommandPipePrefix = "Tamselware.Command.v1.";

// Set in the environment of the process that the client's own restart starts. Such a process waits
// for the old one to let go of the lock instead of activating it.
inline constexpr const char* kRestartMarkerEnv = "TAMSEL_RESTARTED";
inline constexpr std::chrono::milliseconds kRestartLockWait{5000};

// True when this process may run. False when another client holds the lock; that client has then
// been asked to show itself. With waitForPrevious > 0 the lock is retried for that long first, and
// the other client is only activated when it still holds the lock afterwards. Any failure other
// than "held by another client" returns true: the client then runs without protection.
bool acquireSingleInstance(std::chrono::milliseconds waitForPrevious = std::chrono::milliseconds{0});

// Lets go of the lock if held. Safe to call more than once and from any thread.
void releaseSingleInstance();

// Asks the running client to bring its window forward. Does nothing when none answers.
void activateExistingInstance();

// Connects to the running client's command channel; null (with the reason in *error) when none
// answers.
std::unique_ptr<ByteStream> connectToRunningInstance(std::string* error = nullptr);

// Reads and removes the restart marker from this process's environment, so that the programs the
// client starts later do not inherit it. True when it was set to "1".
bool takeRestartMarker();

// The receiving side of activateExistingInstance, owned by the running client.
class ActivationListener {
 public:
  ActivationListener();
  ~ActivationListener();  // stops
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  // Starts listening; onActivate runs on the listener's thread once per accepted request. False
  // (with the reason in *error) when the endpoint cannot be created.
  bool start(std::function<void()> onActivate, std::string* error = nullptr);
  // Set before start: runs on a thread of its own for each command connection, with the stream.
  // Stop shuts every stream still open and waits for those threads.
  void onCommand(std::function<void(ByteStream&)> handler);
  // Stops listening and joins the thread. Safe to call more than once.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// POSIX: the per-user folder holding the lock file and the socket (created 0700 when missing);
// empty when no safe folder can be had. Windows: empty.
std::string instanceFolder();

}  // namespace tamsel::platform
