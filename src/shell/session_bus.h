// What the client does when no session bus is known. With DBUS_SESSION_BUS_ADDRESS unset, libdbus
// looks for the bus at $XDG_RUNTIME_DIR/bus and, when nothing is there, "autolaunches" one by
// forking dbus-launch from the thread that first asks for the bus (Qt's D-Bus thread, and the web
// engine's processes each on their own). Outside a desktop session (a service, a remote shell, a
// test display) that fork is all cost: there is no bus to find, and a child forked from a busy
// multi-threaded process can hang before it execs, holding the start-up. The client needs no bus of
// its own (the tray falls back to the X notification area, autostart is a file), so in that case it
// names the standard per-user socket instead: the connection fails at once, or succeeds if a bus
// appears there later. A set variable, or a bus that exists, is left alone. Not done on Windows
// (posix/ and win32/ hold the two ways of applying it).
//
// Threads: call first thing in main, before any thread exists (it changes the environment).
#pragma once

#include <optional>
#include <string>

namespace tamsel::shell {

// The address to set, or nothing to leave the environment as it is. `address` and `runtimeDir`
// are the variables' values (null when unset); `busExists` tells whether $XDG_RUNTIME_DIR/bus is
// there; `uid` names the standard runtime folder when XDG_RUNTIME_DIR is unset.
std::optional<std::string> sessionBusFallback(const char* address, const char* runtimeDir, bool busExists,
                                              unsigned uid);

// Applies sessionBusFallback to this process's environment.
void avoidSessionBusAutolaunch();
// The address avoidSessionBusAutolaunch set, if it set one (the shell logs it once the log is open).
std::optional<std::string> appliedSessionBusFallback();

}  // namespace tamsel::shell
