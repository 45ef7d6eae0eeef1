// The catalog sync's test bench: a real catalog.json in a temporary folder, a loopback catalog
// server, and a CatalogSync whose host records what it emits, the automatic update reasons and the
// release records handed on.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/catalog_sync.h"
#include "core/catalog/catalog.h"
#include "core/catalog/codec.h"
#include "core/common/log.h"
#include "support/fake_services.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace tamsel::test {

inline Json tool(const std::string& id, const std::string& version = "1.0.0") {
  return Json{{"ID", id},
              {"Name", "工具 " + id},
              {"Version", version},
              {"Category", "file"},
              {"Pkg", Json{{"URL", "https://dl.example/" + id + ".zip"}, {"SHA256", "ab"}}},
              {"Launch", Json{{"Entry", id + ".exe"}}}};
}

// A document with these tools; `extra` keys are merged at the top level.
inline std::string document(const std::vector<Json>& tools, Json extra = Json::object()) {
  Json doc = Json::object();
  doc["Categories"] = Json::array({Json{{"ID", "file"}, {"Name", "文件工具"}, {"Icon", "file"}, {"Order", 2}}});
  doc["Tools"] = tools;
  for (auto it = extra.begin(); it != extra.end(); ++it) doc[it.key()] = it.value();
  return dumpJson(doc);
}

// The fixture stands in for the rest of the client: it is the services the sync reads (its own
// settings, catalog and event list) and the followers that hear about each check.
class SyncFixture : public ::testing::Test, public FakeServices, public app::SyncFollowers {
 protected:
  void SetUp() override {
    setLogger(Logger::open(dir_ / "app.log"));
    cfg_.DataDir = dir_.path().string();
    cfg_.CatalogPath = (dir_ / "catalog.json").string();
    cfg_.CatalogURL = server_.url("/catalog.json");
    // The local catalog: Version 1, one tool.
    dir_.write("catalog.json", document({tool("a")}, Json{{"Version", 1}}));
    auto loaded = catalog::Catalog::Load(dir_ / "catalog.json", false);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    cat_ = *loaded;
  }
  void TearDown() override {
    sync_.reset();
    setLogger(nullptr);
  }

  config::Config settings() const override {
    std::lock_guard lock(mu_);
    return cfg_;
  }
  std::shared_ptr<catalog::Catalog> catalog() const override { return cat_; }
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
    cv_.notify_all();
  }
  void autoUpdatePass(std::string_view reason) override {
    std::lock_guard lock(mu_);
    reasons_.emplace_back(reason);
  }
  void releaseFetched(const catalog::ReleasePtr& r) override {
    {
      std::lock_guard lock(mu_);
      releases_.push_back(r);
    }
    if (onRelease_) onRelease_();
  }
  void startupReleaseFetched(const Result<catalog::ReleasePtr>& fetched) override {
    std::lock_guard lock(mu_);
    startupReleases_.push_back(fetched);
  }

  app::CatalogSync& sync(app::SyncOptions options = {}) {
    sync_ = std::make_unique<app::CatalogSync>(*this, *this, options);
    return *sync_;
  }

  void setConfig(const std::function<void(config::Config&)>& edit) {
    std::lock_guard lock(mu_);
    edit(cfg_);
  }
  std::vector<std::string> eventNames() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> reasons() {
    std::lock_guard lock(mu_);
    return reasons_;
  }
  size_t releaseCount() {
    std::lock_guard lock(mu_);
    return releases_.size();
  }
  bool waitForReason() {
    for (int i = 0; i < 4000; ++i) {
      if (!reasons().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool waitForEvent(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_)
        if (e.first == name) return true;
      return false;
    });
  }
  std::string log() const { return readWholeFile(dir_ / "app.log"); }
  std::string localFile() const { return readWholeFile(dir_ / "catalog.json"); }
  std::vector<std::string> toolIds() const {
    std::vector<std::string> ids;
    for (const auto& t : cat_->List()) ids.push_back(t.ID);
    return ids;
  }
  void serveCatalog(const std::string& body) { server_.serveBytes("/catalog.json", body); }

  TempDir dir_;
  HttpServer server_;
  std::shared_ptr<catalog::Catalog> cat_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  config::Config cfg_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::string> reasons_;
  std::vector<catalog::ReleasePtr> releases_;
  std::vector<Result<catalog::ReleasePtr>> startupReleases_;  // the start-up sync's hand-overs
  std::function<void()> onRelease_;  // runs at each release hand-over, outside the fixture's lock
  std::unique_ptr<app::CatalogSync> sync_;
};

}  // namespace tamsel::test
