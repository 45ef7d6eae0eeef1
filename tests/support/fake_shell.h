// A ShellPort that records what the application asks of the window: every event with its payload,
// window operations, dialogs answered from a queue, and a tray whose readiness the test decides.
// Thread-safe: the application emits from install tasks and relays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell_port.h"

namespace tamsel::test {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class FakeTray : public app::Tray {
 public:
  explicit FakeTray(bool ready) : ready_(ready) {}
  void Start(app::TrayCallbacks callbacks) override;
  bool Ready() const override { return ready_; }
  bool IsHidden() const override { return hidden_; }
  void Hide() override { ++hides; hidden_ = true; }
  void Show() override { ++shows; hidden_ = false; }
  void Dispose() override { ++disposes; ready_ = false; }

  app::TrayCallbacks callbacks;
  std::atomic<int> hides{0}, shows{0}, disposes{0};

 private:
  std::atomic<bool> ready_;
  std::atomic<bool> hidden_{false};
};

class FakeShell : public app::ShellPort {
 public:
  // trayReady: whether the tray the shell creates reports ready; no tray at all when `withTray` is false.
  explicit FakeShell(bool withTray = true, bool trayReady = true) : withTray_(withTray), trayReady_(trayReady) {}

  void emit(std::string_view event, const Json& payload) override;
  Result<std::string> openFileDialog(const app::OpenFileOptions& options) override;
  Result<std::string> chooseFolderDialog(const app::FolderOptions& options) override;
  Result<std::string> saveFileDialog(const app::SaveFileOptions& options) override;
  void showWindow() override { record("showWindow"); }
  void hideWindow() override { record("hideWindow"); }
  void minimiseWindow() override { record("minimiseWindow"); }
  bool windowVisible() override { return true; }
  bool windowMinimised() override { return false; }
  app::Size windowSize() override { return size_; }
  void setWindowSize(app::Size size) override { size_ = size; }
  app::Point windowPosition() override { return pos_; }
  void setWindowPosition(app::Point p) override { pos_ = p; }
  std::optional<app::Rect> workArea() override { return app::Rect{0, 0, 1920, 1040}; }
  std::optional<app::Point> cursorPosition() override { return app::Point{100, 100}; }
  std::shared_ptr<app::Tray> createTray() override;
  void quit() override { record("quit"); }
  void releaseSingleInstance() override { record("releaseSingleInstance"); }

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> eventsNamed(std::string_view name) const;
  std::vector<std::string> calls() const;
  void clear();
  // Waits until pred(events) holds or the time-out passes; returns whether it held.
  bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Runs on the emitting thread after each event is recorded (set before the App starts): lets a
  // test act at an exact point of a background task.
  std::function<void(std::string_view event, const Json& payload)> onEmit;
  std::deque<Result<std::string>> dialogAnswers;
  std::vector<app::OpenFileOptions> openFileOptions;  // one per open-file dialog shown
  std::shared_ptr<FakeTray> tray;

 private:
  void record(std::string call);
  Result<std::string> nextDialogAnswer(std::string call);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> calls_;
  bool withTray_, trayReady_;
  app::Size size_{1360, 860};
  app::Point pos_{10, 10};
};

}  // namespace tamsel::test
