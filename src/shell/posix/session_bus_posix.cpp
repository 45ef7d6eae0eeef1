/*
 * Gathers the environment and socket state that sessionBusFallback needs, applies its answer with
 * setenv, and keeps the applied address so appliedSessionBusFallback can report it later.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "shell/session_bus.h"

namespace tamsel::shell {
namespace {
// Written once before any thread exists, read afterwards.
std::optional<std::string> applied;
}  // namespace

void avoidSessionBusAutolaunch() {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  bool busExists = false;
  if (runtimeDir && *runtimeDir) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    busExists = std::filesystem::is_socket(std::filesystem::path(runtimeDir) / "bus", ec);
  }
  if (auto address = sessionBusFallback(std::getenv("DBUS_SESSION_BUS_ADDRESS"), runtimeDir, busExists, ::getuid())) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    applied = address;
  }
}

std::optional<std::string> appliedSessionBusFallback() { return applied; }

}  // namespace tamsel::shell
