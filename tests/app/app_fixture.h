// An App started against a temporary data directory, a FakeShell and a loopback package server.
// The catalog is written before start-up, so the App loads it as a user's catalog.json.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/common/json.h"
#include "support/archive_builder.h"
#include "support/fake_shell.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tamsel::test {

// Content that does not shrink in a zip, so a package really is this long on the wire.
inline std::string noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A tool entry for the test catalog; JSON keys as a maker would write them.
Json toolJson(const std::string& id, const std::string& version, const std::string& url, const std::string& sha,
              const std::string& entry, Json launchExtra = Json::object());

// Tool views with every field the bridge leaves out at its default filled in, as the page does.
Json withViewDefaults(Json views);

class AppFixture : public ::testing::Test {
 protected:
  void TearDown() override;

  // Writes catalog.json with `tools` (five default categories) and starts the App.
  void start(const std::vector<Json>& tools, bool withTray = true, bool trayReady = true);
  // Builds a zip of `entries` under the data folder, serves it at /<name>, returns {url, sha256}.
  std::pair<std::string, std::string> servePackage(const std::string& name, const std::vector<ArchiveEntry>& entries);
  // Puts `tool` (a toolJson entry) into the running App's catalog in place of the entry with its id,
  // as an applied catalog change would, without a sync and the update pass that follows one.
  void offer(const Json& tool);
  // Phases of "tool:progress" events for `id`, in order, with their messages.
  std::vector<std::pair<std::string, std::string>> phases(const std::string& id) const;
  // Event names in order (progress events included).
  std::vector<std::string> eventNames() const;
  bool waitForPhase(const std::string& id, const std::string& phase);
  std::string logText() const;
  // GetTools as the page reads it: decoded, the fields the view leaves out at their defaults.
  Json tools() const { return withViewDefaults(*parseJson(app_->tools().GetTools())); }

  // Settings merged into config.json before start-up. By default the catalog address is this
  // fixture's server and neither the start-up sync, the periodic sync nor the client update's
  // automatic checks run.
  Json settings_ = Json::object();
  // Timings of the catalog sync and the automatic update (tests shorten them).
  app::SyncOptions syncOptions_;
  app::ToolUpdateOptions autoOptions_;
  // Runs between creating the App and its start-up (tests set the locator's clock and places here).
  std::function<void(app::App&)> beforeStartup_;

  TempDir dir_;
  ScopedEnv env_{"VEXLO_DATA_DIR", dir_.path().c_str()};
  // The start at login is registered under XDG_CONFIG_HOME; never the real user's.
  TempDir configHome_;
  ScopedEnv configHomeEnv_{"XDG_CONFIG_HOME", configHome_.path().c_str()};
  HttpServer server_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<app::App> app_;
  std::atomic<int> exits_{0};
};

}  // namespace tamsel::test
