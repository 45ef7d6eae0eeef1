// Which file a path names, so that several names of one file (hard links) can be told apart from
// distinct files. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::platform {

struct FileIdentity {
  uint64_t device = 0;  // POSIX: st_dev; Windows: the volume serial number
  uint64_t index = 0;   // POSIX: st_ino; Windows: the file index
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the object `path` names; a link is not followed. nullopt when it cannot be read.
std::optional<FileIdentity> fileIdentity(const std::string& path);

}  // namespace tamsel::platform
