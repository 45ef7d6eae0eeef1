// Here the uninstall entries are the freedesktop application menu entries (.desktop files), and the
// install roots are the folders where programs outside the package manager usually land.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/common/text.h"
#include "platform/installed_programs.h"
#include "platform/paths.h"

namespace tamsel::platform {
namespace fs = std::filesystem;

namespace {

std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

std::vector<std::string> splitColons(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The program of an Exec or TryExec line: its first word, which may be double-quoted.
std::string programOf(std::string_view command) {
  command = trimSpace(command);
  if (command.empty()) return {};
  std::string word;
  if (command.front() == '"') {
    for (size_t i = 1; i < command.size(); ++i) {
      if (command[i] == '\\' && i + 1 < command.size()) {
        word += command[++i];
      } else if (command[i] == '"') {
        break;
      } else {
        word += command[i];
      }
    }
  } else {
    word = std::string(command.substr(0, command.find_first_of(" \t")));
  }
  return word;
}

// The four values of one .desktop file; nullopt for files that are not applications.
std::optional<UninstallEntry> readDesktopFile(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string name, exec, tryExec, path, type;
  bool inMain = false;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = trimSpace(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      inMain = l == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trimSpace(l.substr(0, eq));
    std::string value(trimSpace(l.substr(eq + 1)));
    // Localised keys (Name[zh_CN]) are left aside: the plain name is what catalogs match.
    if (key == "Name") name = value;
    else if (key == "Exec") exec = value;
    else if (key == "TryExec") tryExec = value;
    else if (key == "Path") path = value;
    else if (key == "Type") type = value;
  }
  if (!type.empty() && type != "Application") return std::nullopt;
  UninstallEntry e;
  e.DisplayName = name;
  // The program the entry starts plays the part of the uninstall entry's icon (which on Windows
  // usually names the program); its folder, or the entry's working folder, the install location.
  std::string program = programOf(tryExec);
  if (program.empty() || program.front() != '/') program = programOf(exec);
  if (!program.empty() && program.front() == '/') e.DisplayIcon = program;
  if (!path.empty() && path.front() == '/') {
    e.InstallLocation = path;
  } else if (!e.DisplayIcon.empty()) {
    e.InstallLocation = fs::path(e.DisplayIcon).parent_path().string();
  }
  return e;
}

class DesktopEntrySource : public UninstallSource {
 public:
  DesktopEntrySource() {
    std::vector<std::string> system;
    for (const std::string& dir : splitColons(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
      system.push_back(dir + "/applications");
    std::string home = homeDir();
    std::string user = envOr("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share");
    groups_.push_back({"应用菜单（本机）", std::move(system)});
    if (!user.empty()) groups_.push_back({"应用菜单（当前用户）", {user + "/applications"}});
  }

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& g : groups_) out.push_back(g.label);
    return out;
  }

  std::vector<UninstallEntry> entries(size_t index) const override {
    std::vector<UninstallEntry> out;
    if (index >= groups_.size()) return out;
    for (const std::string& dir : groups_[index].dirs) {
      std::vector<fs::path> files;
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".desktop") files.push_back(it->path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files)
        if (auto e = readDesktopFile(f)) out.push_back(std::move(*e));
    }
    return out;
  }

 private:
  struct Group {
    std::string label;
    std::vector<std::string> dirs;
  };
  std::vector<Group> groups_;
};

}  // namespace

std::shared_ptr<const UninstallSource> systemUninstallSource() { return std::make_shared<DesktopEntrySource>(); }

// Deleted files keep their names in the trash; ~/.local/share, a default root, holds it.
std::vector<std::string> offLimitFolders() {
  std::string home = homeDir();
  std::string data = envOr("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share");
  if (data.empty()) return {};
  return {data + "/Trash"};
}

std::vector<std::string> installRootCandidates() {
  std::vector<std::string> out = {"/opt"};
  const std::string home = homeDir();
  if (!home.empty()) {
    for (const char* sub : {"/.local/bin", "/Applications", "/.local/share", "/Desktop", "/Downloads", "/Documents"})
      out.push_back(home + sub);
  }
  return out;
}

// readdir's own type field spares a stat per entry; only file systems that leave it unknown cost
// one fstatat (without following links).
bool listFolder(const std::string& folder, std::vector<FolderEntry>& out) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    out.push_back({name, type == DT_DIR});
  }
  ::closedir(d);
  return true;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace tamsel::platform
