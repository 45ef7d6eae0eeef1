// What the program finder takes from the system: the uninstall entries it keeps (the registry's
// three uninstall keys on Windows, freedesktop application menu entries elsewhere), the folders
// programs are usually installed under, folder listings for the walk, and what runs as a program
// without the ".exe" ending. Pure queries; safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tamsel::platform {

// One uninstall entry, with the four values the finder reads (missing values are empty).
struct UninstallEntry {
  std::string DisplayName;
  std::string InstallLocation;
  std::string DisplayIcon;
  std::string UninstallString;
};

// Where uninstall entries come from. The groups are scanned in order, each under its label; a group
// is only read when the scan gets to it. Implementations must allow calls from several threads.
class UninstallSource {
 public:
  virtual ~UninstallSource() = default;
  virtual std::vector<std::string> labels() const = 0;
  // The entries of group `index`, in listing order; empty when the group cannot be read.
  virtual std::vector<UninstallEntry> entries(size_t index) const = 0;
};

// The system's own source: the three uninstall keys on Windows, freedesktop .desktop entries here
// ($XDG_DATA_DIRS and $XDG_DATA_HOME, read when the source is made).
std::shared_ptr<const UninstallSource> systemUninstallSource();

// The usual install folders, in order, before any existence or duplicate check.
std::vector<std::string> installRootCandidates();

// Folders no program search looks into, whatever the caller asks (the desktop's trash here).
std::vector<std::string> offLimitFolders();

// One entry of a folder listing: its name and whether it is a folder itself (a link is not, whatever
// it points to).
struct FolderEntry {
  std::string name;
  bool dir = false;
};

// Appends the entries of `folder` (without "." and ".."), in the order the system lists them;
// entries whose type cannot be read are left out. False when the folder cannot be listed.
bool listFolder(const std::string& folder, std::vector<FolderEntry>& out);

// True when the system runs `path` as a program although it lacks the ".exe" ending (a regular
// file with an execute bit here; never on Windows).
bool isExecutableFile(const std::string& path);

}  // namespace tamsel::platform
