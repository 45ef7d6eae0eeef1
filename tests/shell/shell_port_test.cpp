// The shell port and tray on a real (off-screen) Qt window, called from worker threads the way the
// application calls them, while the test's main thread plays the UI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScreen>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/qt_shell_port.h"
#include "shell/tray.h"

namespace tamsel::shell {
namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override { delete app_; }

 private:
  int argc_ = 1;
  char name_[16] = "shell_port_test";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs fn on a worker and keeps the UI thread's events flowing until it returns.
void onWorker(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fn();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  QCoreApplication::processEvents();
}

class ShellPortTest : public ::testing::Test {
 protected:
  ShellPortTest() {
    window_.resize(800, 600);
    window_.setMinimumSize(460, 560);
    window_.show();
  }
  QMainWindow window_;
  UiGate gate_;
  QtShellPort port_{&window_, nullptr, QIcon(), gate_};
};

TEST_F(ShellPortTest, WindowOperationsFromAWorker) {
  onWorker([&] {
    EXPECT_TRUE(port_.windowVisible());
    port_.setWindowSize({700, 620});
    EXPECT_EQ(port_.windowSize().width, 700);
    EXPECT_EQ(port_.windowSize().height, 620);
    port_.setWindowSize({100, 100});  // the minimum size holds
    EXPECT_EQ(port_.windowSize().width, 460);
    EXPECT_EQ(port_.windowSize().height, 560);
    port_.setWindowPosition({40, 30});
    EXPECT_EQ(port_.windowPosition().x, 40);
    EXPECT_EQ(port_.windowPosition().y, 30);

    port_.hideWindow();
    EXPECT_FALSE(port_.windowVisible());
    port_.minimiseWindow();
    EXPECT_TRUE(port_.windowMinimised());
    port_.showWindow();
    EXPECT_TRUE(port_.windowVisible());
    EXPECT_FALSE(port_.windowMinimised());
  });
}

TEST_F(ShellPortTest, WorkAreaIsThePrimaryScreensAvailableArea) {
  const QRect expected = QGuiApplication::primaryScreen()->availableGeometry();
  onWorker([&] {
    auto area = port_.workArea();
    ASSERT_TRUE(area.has_value());
    EXPECT_EQ(area->left, expected.left());
    EXPECT_EQ(area->top, expected.top());
    EXPECT_EQ(area->right - area->left, expected.width());
    EXPECT_EQ(area->bottom - area->top, expected.height());
    EXPECT_TRUE(port_.cursorPosition().has_value());
  });
}

TEST_F(ShellPortTest, AfterTheLoopEndsWorkersGetNeutralAnswers) {
  gate_.close();
  onWorker([&] {
    EXPECT_FALSE(port_.windowVisible());
    EXPECT_EQ(port_.windowSize().width, 0);
    auto file = port_.openFileDialog({});
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message, "对话框无法打开：客户端正在退出");
    auto saved = port_.saveFileDialog({});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, "对话框无法打开：客户端正在退出");
    port_.emit("tool:changed", nullptr);  // no bridge, closed gate: dropped, not a crash
  });
}

// Without a notification-area host (the off-screen platform has none) the tray never becomes ready,
// says so once, and its operations are harmless.
TEST_F(ShellPortTest, TrayWithoutHostStaysNotReady) {
  auto tray = port_.createTray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(port_.createTray(), tray) << "one tray per client";
  std::mutex mu;
  std::vector<std::string> lines;
  int shown = 0;
  app::TrayCallbacks cb;
  cb.Title = "Tamsel工具箱";
  cb.OnShow = [&] { ++shown; };
  cb.Logf = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  };
  tray->Start(cb);
  QCoreApplication::processEvents();
  EXPECT_FALSE(tray->Ready());
  onWorker([&] { tray->Hide(); });
  EXPECT_TRUE(window_.isVisible()) << "a tray that is not ready must not hide the window";
  tray->Dispose();
  tray->Dispose();
  QCoreApplication::processEvents();
  std::lock_guard lock(mu);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "托盘：通知区添加图标失败，托盘不启用");
  EXPECT_EQ(lines[1].rfind("托盘：跳过隐藏（ready=false closed=false hwnd=0x", 0), 0u) << lines[1];
  EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace tamsel::shell
