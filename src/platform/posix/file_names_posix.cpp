/*
 * Holds the POSIX file name rules: names compare byte for byte, a full path starts with a slash,
 * and files open through open() so new files get the requested permission bits.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_names.h"

namespace tamsel::platform {

bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() == b.native(); }

bool isFullPath(std::string_view text) { return !text.empty() && text.front() == '/'; }

// open() rather than fopen(): fopen has no say over the created file's permission bits.
std::FILE* openFile(const std::filesystem::path& path, const char* mode, unsigned perms) {
  // The first letter picks the action: "w" creates and truncates, "a" creates and appends, "r"
  // only opens. A '+' anywhere asks for reading and writing, so "ab+" gives O_CREAT | O_APPEND |
  // O_RDWR.
  const std::string_view m(mode);
  const char kind = m.empty() ? '\0' : m.front();
  int flags = O_CLOEXEC;
  if (kind == 'w')
    flags |= O_CREAT | O_TRUNC;
  else if (kind == 'a')
    flags |= O_CREAT | O_APPEND;
  else if (kind != 'r') {
    errno = EINVAL;
    return nullptr;
  }
  if (m.find('+') != std::string_view::npos)
    flags |= O_RDWR;
  else
    flags |= kind == 'r' ? O_RDONLY : O_WRONLY;
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(perms));
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    // close may overwrite errno, so the fdopen failure is restored for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
}

}  // namespace tamsel::platform
