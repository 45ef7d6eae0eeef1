#include "platform/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/common/atomic_file.h"
#include "platform/paths.h"

namespace tamsel::platform {
namespace fs = std::filesystem;

namespace {

fs::path entryFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const std::string home = homeDir();
    if (home.empty()) return {};
    base = fs::path(home) / ".config";
  }
  return base / "autostart" / "tamsel.desktop";
}

// The Exec value: the program as one quoted argument (", `, $ and \ escaped inside the quotes), "%"
// doubled so it is no field code, then the string escape of the file format ("\" → "\\").
std::string execValue(std::string_view exe) {
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

std::string autoStartLocation() { return entryFile().string(); }

Status setAutoStart(bool enabled, const std::string& exePath) {
  const fs::path file = entryFile();
  if (file.empty()) return Error{"找不到用户主目录"};
  if (!enabled) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return systemError("remove", file.string(), ec);
    return {};
  }
  if (exePath.empty()) return Error{"找不到客户端程序的路径"};
  // A line break cannot be written into an Exec line; such a path cannot be registered.
  if (exePath.find_first_of("\r\n") != std::string::npos) return Error{"客户端程序的路径含有换行"};
  const std::string text = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Tamsel工具箱\n"
                           "Exec=" + execValue(exePath) + "\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n";
  if (auto current = readFile(file); current && *current == text) return {};
  if (auto st = makeDirs(file.parent_path()); !st) return st;
  return writeFileAtomic(file, text, 0644);
}

}  // namespace tamsel::platform
