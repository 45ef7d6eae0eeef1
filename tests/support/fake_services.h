// The shared services for one component under test, without an App: settings the test edits, the
// catalog and store the test gives, events recorded by a FakeShell, background tasks on a group of
// its own. A test overrides a member to put a fault where it wants one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/services.h"
#include "core/common/task.h"
#include "support/fake_shell.h"

namespace tamsel::test {

class FakeServices : public app::Services {
 public:
  FakeServices() = default;
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;
  virtual ~FakeServices() { tasks_.stopAndJoin(); }

  config::Config settings() const override {
    std::lock_guard lock(mu_);
    return cfg_;
  }
  config::Layout layout() const override {
    std::lock_guard lock(mu_);
    return layout_;
  }
  std::shared_ptr<catalog::Catalog> catalog() const override {
    std::lock_guard lock(mu_);
    return catalog_;
  }
  std::shared_ptr<store::Store> store() const override {
    std::lock_guard lock(mu_);
    return store_;
  }
  std::shared_ptr<downloader::Manager> downloads() const override {
    std::lock_guard lock(mu_);
    return downloads_;
  }
  launcher::Manager* launcher() const override { return nullptr; }
  app::ShellPort* shell() const override { return &shell_; }
  void emit(std::string_view event, const Json& payload = nullptr) override { shell_.emit(event, payload); }
  void progress(app::ProgressEvent event) override { emit("tool:progress", event.toJson()); }
  bool spawn(std::string label, std::function<void(std::stop_token)> fn) override {
    return tasks_.spawn(std::move(label), std::move(fn));
  }

  void editSettings(const std::function<void(config::Config&)>& edit) {
    std::lock_guard lock(mu_);
    edit(cfg_);
  }
  void setLayout(config::Layout layout) {
    std::lock_guard lock(mu_);
    layout_ = std::move(layout);
  }
  void setCatalog(std::shared_ptr<catalog::Catalog> catalog) {
    std::lock_guard lock(mu_);
    catalog_ = std::move(catalog);
  }
  void setStore(std::shared_ptr<store::Store> store) {
    std::lock_guard lock(mu_);
    store_ = std::move(store);
  }
  void setDownloads(std::shared_ptr<downloader::Manager> downloads) {
    std::lock_guard lock(mu_);
    downloads_ = std::move(downloads);
  }

  // Every event emitted, with its payload.
  FakeShell& events() const { return shell_; }

 private:
  mutable std::mutex mu_;  // guards the members below
  config::Config cfg_;
  config::Layout layout_;
  std::shared_ptr<catalog::Catalog> catalog_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<downloader::Manager> downloads_;
  mutable FakeShell shell_{false};
  TaskGroup tasks_;
};

}  // namespace tamsel::test
