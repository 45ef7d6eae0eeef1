/*
 * Keeps one process-wide Logger behind a mutex. logLine takes a shared copy of it, so a logger
 * that is replaced mid-call stays alive until its write ends.
 */
#include "core/common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/common/timefmt.h"

namespace tamsel {
namespace {
std::mutex gLoggerMu;
std::shared_ptr<Logger> gLogger;
}  // namespace

std::shared_ptr<Logger> Logger::open(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // If the file cannot be opened, output falls back to standard error. The destructor closes only
  // descriptors above 2, so standard error is never closed.
  return std::shared_ptr<Logger>(new Logger(fd >= 0 ? fd : 2));
}

Logger::~Logger() {
  if (fd_ > 2) ::close(fd_);
}

void Logger::write(std::string_view message) {
  std::string line = formatLogTime(std::chrono::system_clock::now());
  line.reserve(line.size() + 1 + message.size() + 1);
  line.append(" ").append(message);
  if (line.back() != '\n') line.push_back('\n');
  // The line is built before locking. Holding mu_ for the whole write loop keeps lines from
  // interleaving, and a failed write drops the rest of the line.
  std::lock_guard lock(mu_);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void setLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(gLoggerMu);
  gLogger = std::move(logger);
}

std::shared_ptr<Logger> currentLogger() {
  std::lock_guard lock(gLoggerMu);
  return gLogger;
}

void logLine(std::string_view message) {
  if (auto logger = currentLogger()) logger->write(message);
}

}  // namespace tamsel
