// An uninstall-entry source whose groups the test writes, counting how often each is read.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/appfind/appfind.h"

namespace tamsel::test {

class FakeUninstallSource : public appfind::UninstallSource {
 public:
  struct Group {
    std::string label;
    std::vector<appfind::UninstallEntry> entries;
  };

  explicit FakeUninstallSource(std::vector<Group> groups = {}) : groups_(std::move(groups)), reads_(groups_.size()) {}

  std::vector<std::string> labels() const override {
    ++labelCalls;
    std::vector<std::string> out;
    for (const auto& g : groups_) out.push_back(g.label);
    return out;
  }

  std::vector<appfind::UninstallEntry> entries(size_t index) const override {
    std::lock_guard lock(mu_);
    if (index >= groups_.size()) return {};
    ++reads_[index];
    return groups_[index].entries;
  }

  int reads(size_t index) const {
    std::lock_guard lock(mu_);
    return reads_.at(index);
  }

  // One per search that got past the blank-name check.
  mutable std::atomic<int> labelCalls{0};

 private:
  std::vector<Group> groups_;
  mutable std::mutex mu_;
  mutable std::vector<int> reads_;
};

}  // namespace tamsel::test
