// The application log: one line per call, "YYYY/MM/DD HH:MM:SS message\n" in local time, appended
// to one file. Any thread may log; lines never interleave. Before a logger is installed, logf does
// nothing. The installed logger lives until replaced or the process ends.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tamsel {

class Logger {
 public:
  // Opens `file` for appending (created 0644). When it cannot be opened, lines go to standard error.
  static std::shared_ptr<Logger> open(const std::filesystem::path& file);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void write(std::string_view message);
  bool toStandardError() const { return fd_ == 2; }

 private:
  explicit Logger(int fd) : fd_(fd) {}
  std::mutex mu_;
  int fd_;
};

void setLogger(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> currentLogger();

void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  if (!currentLogger()) return;
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tamsel
