#include "shell/quit_signals.h"

#include <QSocketNotifier>

#if !defined(Q_OS_WIN)
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#endif

namespace tamsel::shell {

#if !defined(Q_OS_WIN)
namespace {

// Written by the handler, read on the UI thread; -1 while no relay exists.
int gSignalFds[2] = {-1, -1};
std::atomic<int> gSignalsSeen{0};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onQuitSignal(int) {
  // Only async-signal-safe calls here.
  if (gSignalsSeen.fetch_add(1) > 0) _exit(0);
  const int saved = errno;
  const char byte = 1;
  if (gSignalFds[0] >= 0) (void)!write(gSignalFds[0], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) {
    gSignalFds[0] = gSignalFds[1] = -1;
    return;
  }
  for (int fd : gSignalFds) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  notifier_ = std::make_unique<QSocketNotifier>(gSignalFds[1], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char byte = 0;
    while (::read(gSignalFds[1], &byte, 1) > 0) {
    }
    if (onQuit_) onQuit_();
  });
  struct sigaction action = {};
  action.sa_handler = &onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  // From here a signal takes its default action again: the shut-down is already under way and the
  // quit timer bounds it.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  notifier_.reset();
  for (int& fd : gSignalFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

#else

QuitSignals::QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {}
QuitSignals::~QuitSignals() = default;

#endif

}  // namespace tamsel::shell
