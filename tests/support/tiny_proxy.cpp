/*
 * Starts tinyproxy as a child process for tests and reads back its log. The constructor takes a
 * port that was free a moment ago and writes a configuration and an empty log into the fixture's
 * temporary folder. It then forks and execs tinyproxy in the foreground and polls until the port
 * accepts connections or the child exits. The destructor sends SIGTERM and reaps the child. The
 * counting methods reread the whole log on every call, so they see only what tinyproxy has written
 * by then.
 */
#include "support/tiny_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tamsel::test {
namespace {

// Reads back the port the kernel picked for a socket bound to port 0, converted from network byte
// order.
int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// One plain connect attempt serves as the readiness probe; the socket is closed whatever the
// outcome, so each poll uses a fresh one.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Counts occurrences rather than lines: each search resumes one byte past the last match, so every
// starting position of the needle is counted once.
size_t countLines(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int port = boundPort(fd);
  ::close(fd);
  return port;
}

TinyProxy::TinyProxy(std::string user, std::string password) {
  // A port free a moment ago; tinyproxy binds it itself right after.
  port_ = closedPort();
  std::string conf = "Port " + std::to_string(port_) +
                     "\n"
                     "Listen 127.0.0.1\n"
                     "Timeout 30\n"
                     "MaxClients 50\n"
                     "LogLevel Info\n"
                     "LogFile \"" + (dir_ / "tinyproxy.log").string() + "\"\n"
                     "PidFile \"" + (dir_ / "tinyproxy.pid").string() + "\"\n";
  if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
  const auto confPath = dir_.write("tinyproxy.conf", conf);
  dir_.write("tinyproxy.log", "");

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // -d: stays in the foreground, so the fixture's pid is the proxy's.
    ::execlp("tinyproxy", "tinyproxy", "-d", "-c", confPath.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ready once it accepts connections; it fails within a moment when it cannot start.
  for (int i = 0; i < 100; ++i) {
    if (accepts(port_)) return;
    int status = 0;
    // WNOHANG returns at once; a child that has already exited is reaped here, so pid_ is cleared
    // and the destructor does not signal or wait on it again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("tinyproxy did not start (install the Debian package tinyproxy): " + logText());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error("tinyproxy did not listen on its port within 5 s");
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string TinyProxy::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::logText() const { return readWholeFile(dir_ / "tinyproxy.log"); }

size_t TinyProxy::requestCount() const { return countLines(logText(), "]: Request (file descriptor"); }

size_t TinyProxy::forwardedCount() const { return countLines(logText(), "]: opensock: opening connection to"); }

}  // namespace tamsel::test
