/*
 * Identifies a path by device and inode number, using lstat so a symbolic link names itself rather
 * than its target; nullopt when the path cannot be examined.
 */
#include <sys/stat.h>

#include "platform/file_identity.h"

namespace tamsel::platform {

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace tamsel::platform
