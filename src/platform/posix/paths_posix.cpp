/*
 * Finds the running program through the /proc/self/exe link, and the home folder from HOME or else
 * the password database; each gives an empty string when nothing is found.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tamsel::platform {

std::string executablePath() {
  std::error_code ec;
  auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return resolved.string();
  return {};
}

std::string homeDir() {
  // An empty HOME counts as unset and falls through to the password entry.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace tamsel::platform
