// Single instance and activation as another process sees them, on every system; the POSIX-only
// details (the instance folder, the socket's rules) are in single_instance_posix_test.cpp.
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "activation_counter.h"
#include "probe_client.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include <future>
#include <thread>

#include "platform/win32/utf16.h"
#else
#include <sys/stat.h>
#endif

namespace tamsel::platform {
namespace {
using namespace std::chrono_literals;
using namespace test;
using tamsel::test::ScopedEnv;
using tamsel::test::TempDir;

using Counter = tamsel::test::ActivationCounter;

// The environment as the system holds it (on Windows the C runtime keeps a copy of its own, which
// is not what started programs inherit).
std::optional<std::string> systemEnv(const char* name) {
#ifdef _WIN32
  char buf[64];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::string(buf, n < sizeof buf ? n : 0);
#else
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

class SingleInstanceTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  // A private instance folder, inherited by the probes through the environment.
  void SetUp() override { ::chmod(runtime_.path().c_str(), 0700); }
  TempDir runtime_;
  ScopedEnv env_{"XDG_RUNTIME_DIR", utf8(runtime_.path()).c_str()};
#endif
  void TearDown() override { releaseSingleInstance(); }
};

TEST_F(SingleInstanceTest, SecondProcessIsRefusedAndBringsTheFirstForward) {
  Counter activations;
  ActivationListener listener;
  std::string error;
  ASSERT_TRUE(listener.start(activations.callback(), &error)) << error;
  ASSERT_TRUE(acquireSingleInstance());

  EXPECT_EQ(runProbe({"acquire"}), 1) << "a second process must see the instance as taken";
  EXPECT_TRUE(activations.waitFor(1)) << "a refused start must ask the running client to show itself";

  releaseSingleInstance();
  EXPECT_EQ(runProbe({"acquire"}), 0) << "after release the next start may run";
  releaseSingleInstance();  // twice is harmless
  EXPECT_EQ(activations.count(), 1);
}

// The old client is a probe that holds the instance for a while, as a client being replaced does.
TEST_F(SingleInstanceTest, RestartedClientWaitsForTheOldOne) {
  struct Case {
    const char* name;
    int holdMs;
    std::chrono::milliseconds wait;
    bool acquired;
    int activations;
  };
  const Case cases[] = {
      {"old one lets go in time", 1000, 8000ms, true, 0},
      {"old one stays", 60000, 500ms, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counter activations;
    ActivationListener listener;
    ASSERT_TRUE(listener.start(activations.callback()));
    TempDir dir;
    auto old = startProbe({"hold", utf8(dir / "held.txt"), std::to_string(c.holdMs)});
    ASSERT_TRUE(old);
    ASSERT_FALSE(awaitReport(dir / "held.txt").empty());
    EXPECT_EQ(acquireSingleInstance(c.wait), c.acquired);
    if (c.activations > 0) {
      EXPECT_TRUE(activations.waitFor(c.activations));
    }
    old->terminate();
    old->wait();
    releaseSingleInstance();
    EXPECT_EQ(activations.count(), c.activations);
  }
}

TEST_F(SingleInstanceTest, ListenerRunsOnceAndStartsAgainAfterStop) {
  Counter activations;
  ActivationListener listener;
  ASSERT_TRUE(listener.start(activations.callback()));
  std::string error;
  EXPECT_FALSE(listener.start(activations.callback(), &error)) << "one listener runs once";
  EXPECT_FALSE(error.empty());
  listener.stop();
  listener.stop();  // twice is harmless
  activateExistingInstance();  // nobody listens: nothing happens

  Counter later;
  ActivationListener again;
  ASSERT_TRUE(again.start(later.callback(), &error)) << error;
  activateExistingInstance();
  EXPECT_TRUE(later.waitFor(1));
  EXPECT_EQ(activations.count(), 0);
}

#ifdef _WIN32
LRESULT CALLBACK closingWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A client whose tray window is missing (the tray failed to start) is still found by its main
// window's title, which is restored from the tray or the task bar and shown.
TEST_F(SingleInstanceTest, WithoutTheTrayWindowTheMainWindowComesBack) {
  std::promise<HWND> made;
  std::thread ui([&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = closingWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TamselTestMainWindow";
    RegisterClassExW(&wc);
    // Minimised and hidden, as the client is when it sits in the notification area.
    HWND w = CreateWindowExW(0, wc.lpszClassName, win32::widen(kMainWindowTitle).c_str(),
                             WS_OVERLAPPEDWINDOW | WS_MINIMIZE, 10, 10, 400, 300, nullptr, nullptr, wc.hInstance,
                             nullptr);
    made.set_value(w);
    MSG msg;
    while (w && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  HWND window = made.get_future().get();
  ASSERT_TRUE(window);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(IsIconic(window));

  activateExistingInstance();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));

  PostMessageW(window, WM_CLOSE, 0, 0);
  ui.join();
}
#endif

TEST(RestartMarkerTest, ReadOnceAndRemovedFromEnvironment) {
  struct Case {
    const char* value;
    bool marked;
  };
  const Case cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}, {"11", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env(kRestartMarkerEnv, c.value);
    EXPECT_EQ(takeRestartMarker(), c.marked);
    EXPECT_EQ(systemEnv(kRestartMarkerEnv), std::nullopt) << "started tools must not inherit the marker";
    EXPECT_FALSE(takeRestartMarker());
  }
}

}  // namespace
}  // namespace tamsel::platform
