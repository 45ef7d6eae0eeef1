/*
 * Works out the fallback session bus address from its arguments alone; reading and writing the
 * environment is left to the platform-specific caller.
 */
#include "shell/session_bus.h"

namespace tamsel::shell {

std::optional<std::string> sessionBusFallback(const char* address, const char* runtimeDir, bool busExists,
                                              unsigned uid) {
  if (address && *address) return std::nullopt;
  const bool haveRuntimeDir = runtimeDir && *runtimeDir;
  if (haveRuntimeDir && busExists) return std::nullopt;  // libdbus finds it there by itself
  // For example, with XDG_RUNTIME_DIR unset and uid 1000 the result is
  // unix:path=/run/user/1000/bus.
  const std::string dir = haveRuntimeDir ? std::string(runtimeDir) : "/run/user/" + std::to_string(uid);
  return "unix:path=" + dir + "/bus";
}

}  // namespace tamsel::shell
