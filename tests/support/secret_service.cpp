#include "support/secret_service.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>
#include <stdexcept>
#include <thread>

namespace tamsel::test {
namespace {

void stopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Starts `argv` with stdin from `input` and stdout into a pipe; returns the pid and the pipe's end.
pid_t spawnPiped(const std::vector<std::string>& argv, const std::string& input, int& out) {
  int in[2], o[2];
  if (::pipe(in) != 0 || ::pipe(o) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(o[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(o[0]);
    ::close(o[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(o[1]);
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  out = o[0];
  return pid;
}

// The first line the child writes, waiting at most five seconds.
std::string firstLine(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

}  // namespace

SecretService::SecretService() {
  const auto runtime = home_.path() / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  env_[0] = std::make_unique<ScopedEnv>("HOME", home_.path().c_str());
  env_[1] = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home_.path() / "data").c_str());
  env_[2] = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (home_.path() / "cache").c_str());
  env_[3] = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime.c_str());
  env_[4] = std::make_unique<ScopedEnv>("DISPLAY", nullptr);

  int out = -1;
  bus_ = spawnPiped({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, "", out);
  const std::string address = firstLine(out);
  ::close(out);
  if (address.empty()) {
    stopChild(bus_);
    throw std::runtime_error("dbus-daemon did not start (install the Debian package dbus-daemon)");
  }
  env_[5] = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address.c_str());

  // --unlock reads the login keyring's password from stdin and creates the keyring when missing;
  // in the foreground it stays this fixture's child. Its output pipe stays open while it runs.
  keyring_ = spawnPiped({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                        "test-keyring-password", keyringOut_);
  // Ready once the service's name has its owner on the bus.
  for (int i = 0; i < 100; ++i) {
    FILE* p = ::popen(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null",
        "r");
    std::string reply;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) reply += buf;
    if (p) ::pclose(p);
    if (reply.find("boolean true") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stopChild(keyring_);
  stopChild(bus_);
  throw std::runtime_error(
      "the Secret Service did not appear on the test bus within 5 s (install the Debian package gnome-keyring)");
}

SecretService::~SecretService() {
  stopChild(keyring_);
  stopChild(bus_);
  if (keyringOut_ >= 0) ::close(keyringOut_);
}

}  // namespace tamsel::test
