// Starting the probe program (probe_main.cpp) from the platform tests. It is built beside the test
// executable, so it is found next to this program on every system.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tamsel::platform::test {

// Paths cross the platform layer as UTF-8 on every system (std::filesystem's narrow form is the
// ANSI code page on Windows).
inline std::string utf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
inline std::filesystem::path pathOf(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

inline std::string probePath() {
  auto self = pathOf(executablePath());
#ifdef _WIN32
  return utf8(self.parent_path() / "platform_probe.exe");
#else
  return utf8(self.parent_path() / "platform_probe");
#endif
}

// Starts the probe; fails the test (and returns nullptr) when it cannot be started.
inline std::shared_ptr<Process> startProbe(std::vector<std::string> args, std::string workDir = {},
                                           std::vector<std::string> extraEnv = {}) {
  std::string error;
  auto p = spawnProcess({probePath(), std::move(args), std::move(workDir), std::move(extraEnv)}, error);
  EXPECT_TRUE(p) << error;
  return p;
}

// Runs the probe to its end and returns its exit code (-1 when it could not be started).
inline int runProbe(std::vector<std::string> args) {
  auto p = startProbe(std::move(args));
  return p ? p->wait() : -1;
}

// Waits for a report file that the probe writes whole; empty when none came in time.
inline std::string awaitReport(const std::filesystem::path& file,
                               std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return tamsel::test::readWholeFile(file);
}

// The values of every "key=" line of a report, in order.
inline std::vector<std::string> reportValues(const std::string& report, const std::string& key) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < report.size()) {
    size_t end = report.find('\n', pos);
    if (end == std::string::npos) end = report.size();
    std::string_view line(report.data() + pos, end - pos);
    if (line.starts_with(key + "=")) out.emplace_back(line.substr(key.size() + 1));
    pos = end + 1;
  }
  return out;
}

}  // namespace tamsel::platform::test
