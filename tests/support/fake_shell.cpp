/*
 * Records the application's window traffic under one mutex. Each event is checked against the
 * page's bridge contract, stored, and then signalled to waiters. Each dialog logs a call and pops
 * a queued answer, and each window operation becomes a call name. Readers get copies, and waitFor
 * sleeps on the condition variable that emit wakes.
 */
#include "support/fake_shell.h"

#include <gtest/gtest.h>

#include "app/bridge_contract.h"

namespace tamsel::test {

void FakeTray::Start(app::TrayCallbacks cb) { callbacks = std::move(cb); }

void FakeShell::emit(std::string_view event, const Json& payload) {
  // The page only listens to the events of the contract; any other name is lost on the way.
  EXPECT_TRUE(app::bridge::isEvent(event)) << "event outside the page's contract: " << event;
  {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
  }
  // The notify and the onEmit hook both run after the lock is released, so the hook may read
  // events or emit again without deadlocking on mu_.
  cv_.notify_all();
  if (onEmit) onEmit(event, payload);
}

Result<std::string> FakeShell::openFileDialog(const app::OpenFileOptions& options) {
  {
    std::lock_guard lock(mu_);
    openFileOptions.push_back(options);
  }
  return nextDialogAnswer("openFileDialog");
}

Result<std::string> FakeShell::chooseFolderDialog(const app::FolderOptions&) {
  return nextDialogAnswer("chooseFolderDialog");
}

Result<std::string> FakeShell::saveFileDialog(const app::SaveFileOptions&) {
  return nextDialogAnswer("saveFileDialog");
}

Result<std::string> FakeShell::nextDialogAnswer(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  if (dialogAnswers.empty()) return std::string();  // the user cancelled
  auto answer = dialogAnswers.front();
  dialogAnswers.pop_front();
  return answer;
}

std::shared_ptr<app::Tray> FakeShell::createTray() {
  if (!withTray_) return nullptr;
  tray = std::make_shared<FakeTray>(trayReady_);
  return tray;
}

void FakeShell::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<RecordedEvent> FakeShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordedEvent> FakeShell::eventsNamed(std::string_view name) const {
  std::vector<RecordedEvent> out;
  // events() locks and returns a copy, so the filter runs on a snapshot without holding mu_.
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeShell::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
  calls_.clear();
}

bool FakeShell::waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                        std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate runs under mu_ on the live list, once at the start and after each wake from
  // emit, so a predicate that already holds returns at once.
  return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
}

}  // namespace tamsel::test
