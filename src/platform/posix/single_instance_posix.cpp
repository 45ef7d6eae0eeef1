#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/command_connections.h"

namespace tamsel::platform {
namespace {

// The one request the listener understands; anything else is dropped unanswered.
constexpr std::string_view kActivateRequest = "activate\n";
constexpr int kRequestTimeoutMs = 1000;

std::mutex gLockMu;
int gLockFd = -1;

// A folder that only this user can enter: an existing one must be a real directory (no link) owned
// by us, and loses any group or other permission bits.
bool ensurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string lockPath(const std::string& folder) {
  return folder + "/Tamselware.SingleInstance.v1.lock";
}

std::string socketPath(const std::string& folder) { return folder + "/" + kActivationWindowClass; }

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// 1 acquired, 0 held by another process, -1 failed for another reason.
int tryLock(const std::string& file, int& fdOut) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fdOut = fd;
    return 1;
  }
  int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? 0 : -1;
}

// A connected local socket as a byte stream. shut() only shuts the socket down; the descriptor is
// closed with the object, so a reader on another thread never sees it reused.
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { ::close(fd_); }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  bool readExact(char* data, size_t size, int timeoutMs) override {
    size_t have = 0;
    while (have < size) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, timeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      ssize_t n = ::recv(fd_, data + have, size - have, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return true;
  }

  bool writeAll(std::string_view data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool open() override {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) == 0;
  }

  void shut() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ByteStream> connectToRunningInstance(std::string* error) {
  auto fail = [&](std::string what) -> std::unique_ptr<ByteStream> {
    if (error) *error = std::move(what);
    return nullptr;
  };
  std::string folder = instanceFolder();
  if (folder.empty()) return fail("没有可用的私有目录");
  sockaddr_un addr{};
  if (!fillAddress(socketPath(folder), addr)) return fail("套接字路径过长");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return fail(why);
  }
  return std::make_unique<SocketStream>(fd);
}

std::string instanceFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
      std::string folder = std::string(runtime) + "/tamsel";
      if (ensurePrivateFolder(folder)) return folder;
    }
  }
  std::string folder = "/tmp/tamsel-" + std::to_string(::getuid());
  if (ensurePrivateFolder(folder)) return folder;
  return {};
}

bool acquireSingleInstance(std::chrono::milliseconds waitForPrevious) {
  std::lock_guard lock(gLockMu);
  if (gLockFd >= 0) return true;
  std::string folder = instanceFolder();
  if (folder.empty()) return true;
  const std::string file = lockPath(folder);
  const auto deadline = std::chrono::steady_clock::now() + waitForPrevious;
  for (;;) {
    int fd = -1;
    int r = tryLock(file, fd);
    if (r == 1) {
      gLockFd = fd;
      return true;
    }
    if (r < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  activateExistingInstance();
  return false;
}

void releaseSingleInstance() {
  std::lock_guard lock(gLockMu);
  if (gLockFd < 0) return;
  ::close(gLockFd);  // closing the only descriptor drops the flock
  gLockFd = -1;
}

void activateExistingInstance() {
  std::string folder = instanceFolder();
  if (folder.empty()) return;
  sockaddr_un addr{};
  if (!fillAddress(socketPath(folder), addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)::send(fd, kActivateRequest.data(), kActivateRequest.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

bool takeRestartMarker() {
  const char* value = std::getenv(kRestartMarkerEnv);
  bool marked = value && std::string_view(value) == "1";
  ::unsetenv(kRestartMarkerEnv);
  return marked;
}

struct ActivationListener::Impl {
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::thread thread;
  std::function<void()> onActivate;
  std::function<void(ByteStream&)> onCommand;

  CommandConnections<SocketStream> commands;  // joined by the loop as they end, all at stop()

  void startCommand(int conn) { commands.start(std::make_shared<SocketStream>(conn), onCommand); }

  // The first byte, left in the socket: 'a' begins the activation request, 0 a command frame.
  static int peekFirstByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kRequestTimeoutMs) <= 0) return -1;
    unsigned char b = 0;
    if (::recv(fd, &b, 1, MSG_PEEK) != 1) return -1;
    return b;
  }

  // Reads at most the request's length within the time-out; true only for the exact request.
  static bool readRequest(int fd) {
    char buf[32];
    size_t have = 0;
    while (have < kActivateRequest.size()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kRequestTimeoutMs) <= 0) return false;
      ssize_t n = ::recv(fd, buf + have, kActivateRequest.size() - have, 0);
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    if (std::string_view(buf, have) != kActivateRequest) return false;
    // Trailing bytes make it a different message.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char extra;
      if (::recv(fd, &extra, 1, MSG_DONTWAIT) > 0) return false;
    }
    return true;
  }

  static bool samePeerUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
  }

  void loop() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      commands.reap(false);
      int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (!samePeerUser(conn)) {
        ::close(conn);
        continue;
      }
      if (onCommand && peekFirstByte(conn) == 0) {
        startCommand(conn);
        continue;
      }
      // Hanging up only after the callback tells the sender its request has been handed over.
      if (readRequest(conn) && onActivate) onActivate();
      ::close(conn);
    }
  }

  void closeAll() {
    for (int* fd : {&listenFd, &wakeRead, &wakeWrite}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
};

ActivationListener::ActivationListener() : impl_(std::make_unique<Impl>()) {}
ActivationListener::~ActivationListener() { stop(); }

bool ActivationListener::start(std::function<void()> onActivate, std::string* error) {
  auto fail = [&](std::string what) {
    if (error) *error = what;
    impl_->closeAll();
    return false;
  };
  // Not through fail(): closing the running listener's descriptors would leave its thread polling
  // them for ever, and stop() waiting for it.
  if (impl_->thread.joinable()) {
    if (error) *error = "已在监听";
    return false;
  }
  std::string folder = instanceFolder();
  if (folder.empty()) return fail("没有可用的私有目录");
  impl_->path = socketPath(folder);
  sockaddr_un addr{};
  if (!fillAddress(impl_->path, addr)) return fail("套接字路径过长：" + impl_->path);
  impl_->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listenFd < 0) return fail(std::strerror(errno));
  // A socket file left by a client that ended without cleaning up blocks bind; the folder is ours.
  ::unlink(impl_->path.c_str());
  if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail("bind " + impl_->path + ": " + std::strerror(errno));
  }
  ::chmod(impl_->path.c_str(), 0600);
  struct stat st {};
  if (::stat(impl_->path.c_str(), &st) == 0) {
    impl_->dev = st.st_dev;
    impl_->ino = st.st_ino;
  }
  if (::listen(impl_->listenFd, 4) != 0) return fail(std::strerror(errno));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  impl_->wakeRead = pipeFds[0];
  impl_->wakeWrite = pipeFds[1];
  impl_->onActivate = std::move(onActivate);
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
  return true;
}

void ActivationListener::onCommand(std::function<void(ByteStream&)> handler) {
  impl_->onCommand = std::move(handler);
}

void ActivationListener::stop() {
  if (!impl_->thread.joinable()) return;
  char b = 1;
  (void)::write(impl_->wakeWrite, &b, 1);
  impl_->thread.join();
  impl_->commands.reap(true);
  // A restarted client may already have bound its own socket at the same path; remove only ours.
  struct stat st {};
  if (::stat(impl_->path.c_str(), &st) == 0 && st.st_dev == impl_->dev && st.st_ino == impl_->ino) {
    ::unlink(impl_->path.c_str());
  }
  impl_->closeAll();
}

}  // namespace tamsel::platform
