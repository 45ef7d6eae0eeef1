// What the finder takes from the operating system; one implementation per platform.
#pragma once

#include <string>
#include <vector>

namespace tamsel::appfind::detail {

// The default roots before the existence and duplicate checks, in order.
std::vector<std::string> rootCandidates();

// Folders no search looks into, whatever the caller asks (the desktop's trash here).
std::vector<std::string> offLimitFolders();

// One entry of a folder listing: its name and whether it is a folder itself (a link is not, whatever
// it points to).
struct DirEntry {
  std::string name;
  bool dir = false;
};

// Appends the entries of `folder` (without "." and ".."), in the order the system lists them;
// entries whose type cannot be read are left out. False when the folder cannot be listed.
bool listDir(const std::string& folder, std::vector<DirEntry>& out);

// True when the platform runs `path` as a program although it lacks the ".exe" ending (a regular
// file with an execute bit here; never on Windows).
bool isExecutableFile(const std::string& path);

}  // namespace tamsel::appfind::detail
