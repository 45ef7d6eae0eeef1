#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/confined_dir.h"

namespace tamsel::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// The callers clean their paths; this is the last line of defence should one slip through.
bool isPlainComponent(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

// Opens the folder `name` inside `parent` without following a link; creates it first when asked.
int openSubdir(int parent, const std::string& name, bool create, std::error_code& ec) {
  if (create && ::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
    ec = lastError();
    return -1;
  }
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link in place of a folder reports ELOOP; what the caller needs to hear is that the
    // name is not a folder.
    ec = (errno == ELOOP) ? std::error_code(ENOTDIR, std::generic_category()) : lastError();
  }
  return fd;
}

}  // namespace

ConfinedFile::~ConfinedFile() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

ConfinedFile::ConfinedFile(ConfinedFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

ConfinedFile& ConfinedFile::operator=(ConfinedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

std::error_code ConfinedFile::writeAt(uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(static_cast<int>(handle_), p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::error_code ConfinedFile::resize(uint64_t size) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) return lastError();
  return {};
}

std::error_code ConfinedFile::close(unsigned mode) {
  int fd = static_cast<int>(std::exchange(handle_, kNone));
  std::error_code ec;
  // Set explicitly so the bits do not depend on the process umask.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) ec = lastError();
  if (::close(fd) != 0 && !ec) ec = lastError();
  return ec;
}

ConfinedDir::~ConfinedDir() {
  if (cachedHandle_ >= 0) ::close(static_cast<int>(cachedHandle_));
  if (rootHandle_ >= 0) ::close(static_cast<int>(rootHandle_));
}

std::error_code ConfinedDir::open(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return lastError();
  if (rootHandle_ >= 0) ::close(static_cast<int>(rootHandle_));
  rootHandle_ = fd;
  root_ = root;
  return {};
}

std::error_code ConfinedDir::makeDirs(std::string_view rel) {
  if (rel.empty() || rel == cachedRel_) return {};
  std::error_code ec;
  int cur = static_cast<int>(rootHandle_);
  size_t start = 0;
  // Start from the cached folder when `rel` lies below it.
  if (cachedHandle_ >= 0 && rel.size() > cachedRel_.size() && rel.substr(0, cachedRel_.size()) == cachedRel_ &&
      rel[cachedRel_.size()] == '/') {
    cur = ::dup(static_cast<int>(cachedHandle_));
    if (cur < 0) return lastError();
    start = cachedRel_.size() + 1;
  }
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (!isPlainComponent(part)) {
      if (cur != rootHandle_) ::close(cur);
      return std::make_error_code(std::errc::invalid_argument);
    }
    int next = openSubdir(cur, std::string(part), true, ec);
    if (cur != rootHandle_) ::close(cur);
    if (next < 0) return ec;
    cur = next;
    start = end + 1;
  }
  if (cachedHandle_ >= 0) ::close(static_cast<int>(cachedHandle_));
  cachedHandle_ = cur;
  cachedRel_.assign(rel);
  return {};
}

std::error_code ConfinedDir::createFile(std::string_view rel, ConfinedFile& file) {
  if (rel.empty()) return std::make_error_code(std::errc::is_a_directory);
  size_t slash = rel.rfind('/');
  std::string_view parentRel = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  std::string leaf(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (!isPlainComponent(leaf)) return std::make_error_code(std::errc::invalid_argument);
  int parent = static_cast<int>(rootHandle_);
  if (!parentRel.empty()) {
    if (auto ec = makeDirs(parentRel)) return ec;
    parent = static_cast<int>(cachedHandle_);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      file = ConfinedFile();
      file.handle_ = fd;
      return {};
    }
    if (errno != EEXIST) return lastError();
    struct stat st {};
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::file_exists);
    // A later entry of the same name wins, as when a file is rewritten; the old one is
    // unlinked rather than truncated so that the new file is always one we created.
    if (::unlinkat(parent, leaf.c_str(), 0) != 0) return lastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace tamsel::platform
