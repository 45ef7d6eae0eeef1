#include "platform/single_instance.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/command_connections.h"
#include <vector>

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

// The signed-in user as the system names it: the SID, and its text form for the pipe's name and
// security descriptor.
struct UserSid {
  std::vector<unsigned char> sid;
  std::wstring text;
  PSID get() const { return const_cast<unsigned char*>(sid.data()); }
};

// The user a token belongs to; nothing when the token cannot be read.
std::optional<UserSid> tokenUser(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  if (!IsValidSid(sid)) return std::nullopt;
  UserSid out;
  const DWORD length = GetLengthSid(sid);
  out.sid.resize(length);
  if (!CopySid(length, out.sid.data(), sid)) return std::nullopt;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  out.text = text;
  LocalFree(text);
  return out;
}

std::optional<UserSid> currentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  auto user = tokenUser(token);
  CloseHandle(token);
  return user;
}

// Whether process `pid` runs as `user`. Anything that cannot be read counts as another user.
bool processRunsAs(ULONG pid, const UserSid& user) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  HANDLE token = nullptr;
  const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token);
  CloseHandle(process);
  if (!opened) return false;
  auto other = tokenUser(token);
  CloseHandle(token);
  return other && EqualSid(other->get(), user.get());
}

// Per user: another user's client has a pipe of its own, and cannot take this one's name first
// (the first instance is created with FILE_FLAG_FIRST_PIPE_INSTANCE and the client checks who
// answers).
std::wstring commandPipeName(const std::wstring& sidText) {
  return L"\\\\.\\pipe\\" + win32::widen(kCommandPipePrefix) + sidText;
}

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    out = win32::narrow(std::wstring_view(text, n));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  }
  if (text) LocalFree(text);
  return out.empty() ? "错误 " + std::to_string(code) : out + "（" + std::to_string(code) + "）";
}

// One end of a connected pipe as a byte stream, in overlapped mode so that a time-out or shut()
// can end a read or write that waits. shut() only wakes and cancels; the handle is closed with the
// object, so a reader on another thread never sees it reused, and data already written stays
// readable by the other side.
class PipeStream final : public ByteStream {
 public:
  static std::unique_ptr<PipeStream> wrap(HANDLE pipe) {
    std::unique_ptr<PipeStream> s(new PipeStream(pipe));
    if (!s->shutEvent_ || !s->readEvent_ || !s->writeEvent_) return nullptr;
    return s;
  }
  ~PipeStream() override {
    CloseHandle(pipe_);
    for (HANDLE h : {shutEvent_, readEvent_, writeEvent_})
      if (h) CloseHandle(h);
  }
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  bool readExact(char* data, size_t size, int timeoutMs) override {
    size_t have = 0;
    while (have < size) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - have, 1u << 20));
      DWORD got = 0;
      if (!transfer(true, data + have, want, timeoutMs, got) || got == 0) return false;
      have += got;
    }
    return true;
  }

  bool writeAll(std::string_view data) override {
    size_t done = 0;
    while (done < data.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
      DWORD put = 0;
      if (!transfer(false, const_cast<char*>(data.data()) + done, want, -1, put) || put == 0) return false;
      done += put;
    }
    return true;
  }

  bool open() override {
    if (shut_.load()) return false;
    DWORD available = 0;
    // Fails with ERROR_BROKEN_PIPE once the other side has closed; does not consume data.
    return PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) != 0;
  }

  void shut() override {
    shut_.store(true);
    SetEvent(shutEvent_);
    CancelIoEx(pipe_, nullptr);
  }

 private:
  explicit PipeStream(HANDLE pipe)
      : pipe_(pipe),
        shutEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool transfer(bool reading, char* buf, DWORD size, int timeoutMs, DWORD& moved) {
    if (shut_.load()) return false;
    OVERLAPPED ov{};
    ov.hEvent = reading ? readEvent_ : writeEvent_;
    ResetEvent(ov.hEvent);
    const BOOL started = reading ? ReadFile(pipe_, buf, size, nullptr, &ov) : WriteFile(pipe_, buf, size, nullptr, &ov);
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {ov.hEvent, shutEvent_};
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (w != WAIT_OBJECT_0) {
      // Timed out or shut: the request is cancelled and waited for, so `ov` and `buf` are free.
      CancelIoEx(pipe_, &ov);
      GetOverlappedResult(pipe_, &ov, &moved, TRUE);
      return false;
    }
    return GetOverlappedResult(pipe_, &ov, &moved, FALSE) != 0;
  }

  HANDLE pipe_;
  HANDLE shutEvent_;
  HANDLE readEvent_;
  HANDLE writeEvent_;
  std::atomic<bool> shut_{false};
};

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

std::unique_ptr<ByteStream> connectToRunningInstance(std::string* error) {
  auto fail = [&](std::string what) -> std::unique_ptr<ByteStream> {
    if (error) *error = std::move(what);
    return nullptr;
  };
  auto user = currentUser();
  if (!user) return fail("无法读取当前用户：" + std::to_string(GetLastError()));
  const std::wstring name = commandPipeName(user->text);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Identification only: the client lets the server learn who it is, not act as it.
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) return fail(systemMessage(err));
    // Every instance is taken for the moment: the listener makes the next one at once.
    if (!WaitNamedPipeW(name.c_str(), 1000) && GetLastError() != ERROR_SEM_TIMEOUT) break;
  }
  if (pipe == INVALID_HANDLE_VALUE) return fail(systemMessage(GetLastError()));
  // The name is only a name: the process that answers must run as this user too.
  ULONG serverPid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverPid) || !processRunsAs(serverPid, *user)) {
    CloseHandle(pipe);
    return fail("命令通道的另一端不是当前用户的客户端");
  }
  auto stream = PipeStream::wrap(pipe);
  if (!stream) return fail(systemMessage(GetLastError()));
  return stream;
}

// Command connections come in on the per-user pipe, one instance per connection: the listener's
// pipe thread waits for a client on the newest instance, checks that the client runs as this user,
// hands the instance to a thread of its own and makes the next one.
struct ActivationListener::Impl {
  std::thread thread;
  HWND hwnd = nullptr;
  std::function<void()> onActivate;
  std::function<void(ByteStream&)> onCommand;

  std::thread pipeThread;
  HANDLE stopEvent = nullptr;
  std::optional<UserSid> user;
  std::wstring pipeName;
  PSECURITY_DESCRIPTOR security = nullptr;
  HANDLE nextPipe = INVALID_HANDLE_VALUE;  // the instance a client connects to next
  bool ownName = false;                    // the pipe's first instance was made here

  CommandConnections<PipeStream> commands;  // joined by the loop as they end, all at stop()

  // Only this user may open the pipe (a protected DACL with one entry), and no remote client.
  HANDLE makeInstance(bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, security, FALSE};
    return CreateNamedPipeW(pipeName.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, &sa);
  }

  bool openPipe(std::string* error) {
    user = currentUser();
    if (!user) {
      if (error) *error = "无法读取当前用户：" + systemMessage(GetLastError());
      return false;
    }
    pipeName = commandPipeName(user->text);
    const std::wstring sddl = L"D:P(A;;GA;;;" + user->text + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &security, nullptr)) {
      if (error) *error = "命令通道的权限无法设置：" + systemMessage(GetLastError());
      return false;
    }
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent) {
      if (error) *error = "命令通道无法创建：" + systemMessage(GetLastError());
      return false;
    }
    // A name still held (the client being replaced has not let go yet) is taken by the loop later.
    takeName();
    return true;
  }

  // The first instance is created with FILE_FLAG_FIRST_PIPE_INSTANCE, so that a pipe of that name
  // made by someone else is never joined; later ones belong to the pipe this listener made.
  void takeName() {
    nextPipe = makeInstance(!ownName);
    if (nextPipe != INVALID_HANDLE_VALUE) ownName = true;
  }

  void startCommand(HANDLE pipe) {
    std::shared_ptr<PipeStream> stream = PipeStream::wrap(pipe);
    if (!stream) return;  // the wrapper closed the handle
    commands.start(std::move(stream), onCommand);
  }

  // True when a client connected to `pipe`; false when stopped or the wait failed.
  bool awaitClient(HANDLE pipe) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return false;
    bool connected = ConnectNamedPipe(pipe, &ov) != 0;
    if (!connected) {
      const DWORD err = GetLastError();
      if (err == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (err == ERROR_IO_PENDING) {
        HANDLE waits[2] = {ov.hEvent, stopEvent};
        const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD unused = 0;
        if (w == WAIT_OBJECT_0) {
          connected = GetOverlappedResult(pipe, &ov, &unused, FALSE) != 0;
        } else {
          CancelIoEx(pipe, &ov);
          GetOverlappedResult(pipe, &ov, &unused, TRUE);
        }
      }
    }
    CloseHandle(ov.hEvent);
    return connected;
  }

  void pipeLoop() {
    for (;;) {
      HANDLE pipe = nextPipe;
      nextPipe = INVALID_HANDLE_VALUE;
      if (pipe == INVALID_HANDLE_VALUE) {
        if (WaitForSingleObject(stopEvent, 500) == WAIT_OBJECT_0) return;
        takeName();
        continue;
      }
      const bool connected = awaitClient(pipe);
      if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
        CloseHandle(pipe);
        return;
      }
      commands.reap(false);
      takeName();
      if (!connected) {
        CloseHandle(pipe);
        continue;
      }
      ULONG clientPid = 0;
      if (!GetNamedPipeClientProcessId(pipe, &clientPid) || !processRunsAs(clientPid, *user)) {
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        continue;
      }
      startCommand(pipe);
    }
  }

  void closePipe() {
    if (nextPipe != INVALID_HANDLE_VALUE) CloseHandle(nextPipe);
    nextPipe = INVALID_HANDLE_VALUE;
    ownName = false;
    if (stopEvent) CloseHandle(stopEvent);
    stopEvent = nullptr;
    if (security) LocalFree(security);
    security = nullptr;
  }
};

ActivationListener::ActivationListener() : impl_(std::make_unique<Impl>()) {}
ActivationListener::~ActivationListener() { stop(); }

bool ActivationListener::start(std::function<void()> onActivate, std::string* error) {
  if (impl_->thread.joinable()) {
    if (error) *error = "已在监听";
    return false;
  }
  // The pipe first: when its name is taken nothing has been started yet.
  if (impl_->onCommand && !impl_->openPipe(error)) {
    impl_->closePipe();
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
    impl_->closePipe();
    if (error) *error = "CreateWindowExW failed: " + std::to_string(failure);
    return false;
  }
  if (impl_->onCommand) impl_->pipeThread = std::thread([impl = impl_.get()] { impl->pipeLoop(); });
  return true;
}

void ActivationListener::onCommand(std::function<void(ByteStream&)> handler) { impl_->onCommand = std::move(handler); }

void ActivationListener::stop() {
  if (!impl_->thread.joinable()) return;
  if (impl_->pipeThread.joinable()) {
    SetEvent(impl_->stopEvent);
    impl_->pipeThread.join();
  }
  impl_->commands.reap(true);
  impl_->closePipe();
  if (impl_->hwnd) PostMessageW(impl_->hwnd, WM_CLOSE, 0, 0);
  impl_->thread.join();
  impl_->hwnd = nullptr;
}

}  // namespace tamsel::platform
