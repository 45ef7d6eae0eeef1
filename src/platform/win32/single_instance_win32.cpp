#include "platform/single_instance.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/utf16.h"

namespace tamsel::platform {
namespace {

std::mutex gMu;
HANDLE gMutex = nullptr;

LRESULT CALLBACK activationWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case kActivationMessage: {
      auto* fn = reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (fn && *fn) (*fn)();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

std::string instanceFolder() { return {}; }

bool acquireSingleInstance(std::chrono::milliseconds waitForPrevious) {
  std::lock_guard lock(gMu);
  if (gMutex) return true;
  std::wstring name = win32::widen(kSingleInstanceName);
  if (name.empty()) return true;
  const auto deadline = std::chrono::steady_clock::now() + waitForPrevious;
  for (;;) {
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!h) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      gMutex = h;
      return true;
    }
    CloseHandle(h);
    if (std::chrono::steady_clock::now() >= deadline) break;
    Sleep(100);
  }
  activateExistingInstance();
  return false;
}

void releaseSingleInstance() {
  std::lock_guard lock(gMu);
  if (!gMutex) return;
  CloseHandle(gMutex);
  gMutex = nullptr;
}

void activateExistingInstance() {
  AllowSetForegroundWindow(ASFW_ANY);
  std::wstring cls = win32::widen(kActivationWindowClass);
  if (HWND tray = FindWindowW(cls.c_str(), nullptr)) {
    PostMessageW(tray, kActivationMessage, 0, 0);
    return;
  }
  std::wstring title = win32::widen(kMainWindowTitle);
  if (HWND main = FindWindowW(nullptr, title.c_str())) {
    ShowWindow(main, SW_RESTORE);
    ShowWindow(main, SW_SHOW);
    SetForegroundWindow(main);
  }
}

bool takeRestartMarker() {
  std::wstring name = win32::widen(kRestartMarkerEnv);
  wchar_t value[8] = {};
  DWORD n = GetEnvironmentVariableW(name.c_str(), value, 8);
  bool marked = n == 1 && value[0] == L'1';
  SetEnvironmentVariableW(name.c_str(), nullptr);
  return marked;
}

// The command line's channel is not built for Windows yet: a per-user named pipe is the plan.
std::unique_ptr<ByteStream> connectToRunningInstance(std::string* error) {
  if (error) *error = "此系统上暂不支持命令行连接";
  return nullptr;
}

struct ActivationListener::Impl {
  std::thread thread;
  HWND hwnd = nullptr;
  std::function<void()> onActivate;
};

ActivationListener::ActivationListener() : impl_(std::make_unique<Impl>()) {}
ActivationListener::~ActivationListener() { stop(); }

bool ActivationListener::start(std::function<void()> onActivate, std::string* error) {
  if (impl_->thread.joinable()) {
    if (error) *error = "already listening";
    return false;
  }
  impl_->onActivate = std::move(onActivate);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  DWORD failure = 0;
  // The window must be created, and its messages read, on one thread for its whole life.
  impl_->thread = std::thread([&, impl = impl_.get()] {
    std::wstring cls = win32::widen(kActivationWindowClass);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = activationWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    HWND hwnd = nullptr;
    if (RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
      hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, cls.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             wc.hInstance, nullptr);
    }
    {
      std::lock_guard lock(mu);
      if (hwnd) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&impl->onActivate));
        impl->hwnd = hwnd;
      } else {
        failure = GetLastError();
      }
      done = true;
    }
    cv.notify_one();
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  if (!impl_->hwnd) {
    lock.unlock();
    impl_->thread.join();
    if (error) *error = "CreateWindowExW failed: " + std::to_string(failure);
    return false;
  }
  return true;
}

void ActivationListener::onCommand(std::function<void(ByteStream&)>) {}

void ActivationListener::stop() {
  if (!impl_->thread.joinable()) return;
  if (impl_->hwnd) PostMessageW(impl_->hwnd, WM_CLOSE, 0, 0);
  impl_->thread.join();
  impl_->hwnd = nullptr;
}

}  // namespace tamsel::platform
