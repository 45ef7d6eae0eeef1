/*
 * Wraps POSIX file calls so that each failure comes back as an Error naming the operation and the
 * path. writeFileAtomic writes a temporary sibling through writeAll, then renames it over the
 * target, so a reader sees either the old file or the new one.
 */
#include "core/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tamsel {
namespace fs = std::filesystem;

namespace {
// Together with the process id, this counter gives each temporary name its own suffix, even when
// several threads write the same target at once.
std::atomic<unsigned> gTempCounter{0};

Status writeAll(int fd, std::string_view data, const fs::path& file) {
  const char* p = data.data();
  size_t left = data.size();
  // The loop is needed because write may take fewer bytes than asked for or be interrupted by a
  // signal.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", file.string(), errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}
}  // namespace

Status writeFileAtomic(const fs::path& target, std::string_view data, mode_t mode) {
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(gTempCounter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return systemError("open", temp.string(), errno);
  Status st = writeAll(fd, data, temp);
  // Each step runs only while st is still ok, so the first error is the one kept. The data is
  // synced before the rename, so the renamed file already holds it on disk.
  if (st && ::fsync(fd) != 0) st = systemError("sync", temp.string(), errno);
  if (::close(fd) != 0 && st) st = systemError("close", temp.string(), errno);
  if (st && ::rename(temp.c_str(), target.c_str()) != 0) st = systemError("rename", target.string(), errno);
  if (!st) ::unlink(temp.c_str());
  return st;
}

Result<std::string> readFile(const fs::path& file) {
  // Plain reads, so a read error (a folder, an I/O fault) comes back as an error instead of an
  // exception or a silently short result.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", file.string(), errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // errno is saved before close, because close may overwrite it.
      int err = errno;
      ::close(fd);
      return systemError("read", file.string(), err);
    }
  }
  ::close(fd);
  return out;
}

Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty()) return systemError("mkdir", "", std::make_error_code(std::errc::no_such_file_or_directory));
  if (fs::is_directory(dir, ec)) return {};
  // Created one level at a time so every new folder gets 0755 whatever the umask says.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (fs::is_directory(built, ec)) continue;
    // EEXIST is accepted because another process may create the folder in the meantime. The check
    // below then rejects a plain file with that name.
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return systemError("mkdir", built.string(), errno);
    if (!fs::is_directory(built, ec))
      return systemError("mkdir", built.string(), std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

}  // namespace tamsel
