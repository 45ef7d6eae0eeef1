#include "shell/session_bus.h"

#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tamsel::shell {
namespace {
// Written once before any thread exists, read afterwards.
std::optional<std::string> applied;
}  // namespace

std::optional<std::string> sessionBusFallback(const char* address, const char* runtimeDir, bool busExists,
                                              unsigned uid) {
  if (address && *address) return std::nullopt;
  const bool haveRuntimeDir = runtimeDir && *runtimeDir;
  if (haveRuntimeDir && busExists) return std::nullopt;  // libdbus finds it there by itself
  const std::string dir = haveRuntimeDir ? std::string(runtimeDir) : "/run/user/" + std::to_string(uid);
  return "unix:path=" + dir + "/bus";
}

void avoidSessionBusAutolaunch() {
#ifndef _WIN32
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  bool busExists = false;
  if (runtimeDir && *runtimeDir) {
    std::error_code ec;
    busExists = std::filesystem::is_socket(std::filesystem::path(runtimeDir) / "bus", ec);
  }
  if (auto address = sessionBusFallback(std::getenv("DBUS_SESSION_BUS_ADDRESS"), runtimeDir, busExists, ::getuid())) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    applied = address;
  }
#endif
}

std::optional<std::string> appliedSessionBusFallback() { return applied; }

}  // namespace tamsel::shell
