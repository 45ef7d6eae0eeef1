#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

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

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// linkat errors that mean "this file system does not do hard links here", not "something is wrong".
bool hardLinksRefused(int err) {
  return err == EXDEV || err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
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

int ConfinedDir::openParent(std::string_view rel, std::string& leaf, std::error_code& ec) {
  if (rel.empty()) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return -1;
  }
  size_t slash = rel.rfind('/');
  std::string_view parentRel = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  leaf.assign(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (!isPlainComponent(leaf)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return -1;
  }
  int from = static_cast<int>(rootHandle_);
  if (!parentRel.empty()) {
    if ((ec = makeDirs(parentRel))) return -1;
    from = static_cast<int>(cachedHandle_);
  }
  int fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) ec = lastError();
  return fd;
}

std::error_code ConfinedDir::linkFile(std::string_view existingRel, std::string_view rel) {
  std::error_code ec;
  std::string fromLeaf, toLeaf;
  Fd from(openParent(existingRel, fromLeaf, ec));
  if (ec) return ec;
  struct stat src {};
  if (::fstatat(from.fd, fromLeaf.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  if (!S_ISREG(src.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  Fd to(openParent(rel, toLeaf, ec));
  if (ec) return ec;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without AT_SYMLINK_FOLLOW the name itself is linked, never what a link would lead to.
    if (::linkat(from.fd, fromLeaf.c_str(), to.fd, toLeaf.c_str(), 0) == 0) return {};
    const int err = errno;
    if (hardLinksRefused(err)) return copyFile(existingRel, rel);
    if (err != EEXIST) return {err, std::generic_category()};
    struct stat dst {};
    if (::fstatat(to.fd, toLeaf.c_str(), &dst, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (S_ISDIR(dst.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(dst.st_mode)) return std::make_error_code(std::errc::file_exists);
    // Already a name of this very file (the same name, or a link made before): nothing to do.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return {};
    if (::unlinkat(to.fd, toLeaf.c_str(), 0) != 0) return lastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code ConfinedDir::copyFile(std::string_view existingRel, std::string_view rel) {
  std::error_code ec;
  std::string leaf;
  Fd parent(openParent(existingRel, leaf, ec));
  if (ec) return ec;
  // O_NONBLOCK: should the name be a pipe after all, opening it must not wait for a writer.
  Fd src(::openat(parent.fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) return errno == ELOOP ? std::make_error_code(std::errc::invalid_argument) : lastError();
  struct stat st {};
  if (::fstat(src.fd, &st) != 0) return lastError();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  ConfinedFile out;
  if ((ec = createFile(rel, out))) return ec;
  std::vector<char> buf(1 << 16);
  uint64_t offset = 0;
  for (;;) {
    ssize_t n = ::read(src.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (n == 0) break;
    if ((ec = out.writeAt(offset, buf.data(), static_cast<size_t>(n)))) return ec;
    offset += static_cast<uint64_t>(n);
  }
  return out.close((st.st_mode & 0111) ? 0755 : 0644);
}

std::error_code ConfinedDir::makeSymlink(std::string_view rel, std::string_view target) {
  std::error_code ec;
  std::string leaf;
  Fd parent(openParent(rel, leaf, ec));
  if (ec) return ec;
  const std::string text(target);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::symlinkat(text.c_str(), parent.fd, leaf.c_str()) == 0) return {};
    if (errno != EEXIST) return lastError();
    struct stat st {};
    if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::file_exists);
    if (::unlinkat(parent.fd, leaf.c_str(), 0) != 0) return lastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

bool ConfinedDir::symbolicLinks() { return true; }

}  // namespace tamsel::platform
