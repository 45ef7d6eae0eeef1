/*
 * Starts child processes whose stdin, stdout and stderr are the null device and which inherit only
 * those handles, with the client's environment plus extra entries. It also starts programs
 * elevated through the shell's runas verb. spawnProcess puts the process handle and id into a
 * Process::Impl owned by a shared Process. Process::wait() records the exit code under a mutex, so
 * collected() can be asked from another thread. Failures come back as system message text.
 */
#include "platform/process.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <mutex>

#include "platform/command_line.h"
#include "platform/win32/utf16.h"

namespace tamsel::platform {
namespace {

// Asks the system for the text of `err`, falls back to "Windows error N" when none comes back, and
// strips trailing CR, LF and spaces.
std::string errorText(DWORD err) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : L"Windows error " + std::to_wstring(err);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return win32::narrow(text);
}

// Name part of an environment entry; entries such as "=C:=C:\dir" keep their leading "=".
std::wstring_view envName(std::wstring_view entry) {
  // The search starts at index 1, so a leading '=' stays in the name: "=C:=C:\dir" gives "=C:". An
  // entry with no later '=' is all name.
  size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  // Names compare ordinally and ignore case, as Windows environment names do, so "Path" in `extra`
  // replaces "PATH".
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The client's environment block without entries that `extra` sets again, then `extra`, each entry
// ending in a NUL and the block in a second one.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> added;
  for (const auto& x : extra) added.push_back(win32::widen(x));
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings ended by an empty one, so the walk stops at the
    // first empty entry.
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring_view entry(p);
      bool replaced = false;
      // A client entry is kept unless some added entry has the same name; the added entries follow
      // in their given order.
      for (const auto& a : added) replaced = replaced || sameName(envName(entry), envName(a));
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& a : added) block.append(a).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Owns one kernel handle and closes it on destruction. Both null and INVALID_HANDLE_VALUE count as
// empty, since APIs return either on failure. Copies are deleted, so the handle is closed once.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

HANDLE openNul(DWORD access) {
  // bInheritHandle is TRUE so that the handle can be passed to the child through the handle list.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// wait() writes `collected` and `code` under `mu`, and collected() reads them under it. The
// Process destructor closes `process`.
struct Process::Impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
  mutable std::mutex mu;
  bool collected = false;
  int code = -1;
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  if (impl_ && impl_->process) CloseHandle(impl_->process);
}

int Process::wait() {
  WaitForSingleObject(impl_->process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process, &code)) code = static_cast<DWORD>(-1);
  std::lock_guard lock(impl_->mu);
  impl_->collected = true;
  impl_->code = static_cast<int>(code);
  return impl_->code;
}

std::string Process::terminate() {
  // The open handle keeps the process object alive, so its id cannot have been reused.
  if (!TerminateProcess(impl_->process, 1)) return errorText(GetLastError());
  return {};
}

bool Process::collected() const {
  std::lock_guard lock(impl_->mu);
  return impl_->collected;
}

long long Process::pid() const { return impl_->pid; }

std::shared_ptr<Process> spawnProcess(const SpawnOptions& opts, std::string& error) {
  Handle in(openNul(GENERIC_READ));
  Handle out(openNul(GENERIC_WRITE));
  if (!in.valid() || !out.valid()) {
    error = errorText(GetLastError());
    return nullptr;
  }

  // Only the two null-device handles are inherited, nothing else the client has open.
  HANDLE inherit[] = {in.get(), out.get()};
  SIZE_T size = 0;
  // This first call passes no list and only reports the buffer size a one-attribute list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit), nullptr,
                                 nullptr)) {
    error = errorText(GetLastError());
    return nullptr;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = out.get();
  si.lpAttributeList = attrs;

  std::wstring program = win32::widen(opts.program);
  std::wstring cmd = win32::widen(plainCommandLine(opts.program, opts.args));
  std::wstring env = environmentBlock(opts.extraEnv);
  std::wstring dir = win32::widen(opts.workDir);

  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (opts.detached) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  BOOL ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                           dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  // The error is saved before DeleteProcThreadAttributeList, which could overwrite the last-error
  // value.
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) {
    error = errorText(err);
    return nullptr;
  }
  // Only the process handle is kept, for waiting and termination.
  CloseHandle(pi.hThread);
  auto impl = std::make_unique<Process::Impl>();
  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  return std::make_shared<Process>(std::move(impl));
}

ElevatedOutcome startElevatedProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& workDir) {
  // The shell's verbs may need COM on the calling thread; a thread that already has it keeps it.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring file = win32::widen(program);
  std::wstring params = win32::widen(quoteCommandArgs(args));
  std::wstring dir = win32::widen(workDir);
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", file.c_str(), params.c_str(), dir.empty() ? nullptr : dir.c_str(),
                              SW_SHOWNORMAL);
  // COM is released only when this call initialised it; a failure leaves the thread's existing
  // state alone.
  if (SUCCEEDED(com)) CoUninitialize();
  auto code = static_cast<long long>(reinterpret_cast<INT_PTR>(r));
  // ShellExecuteW signals success with a value above 32, so 42 counts as started and 5 as failed.
  // The raw value is returned in both cases.
  return {code > 32, code};
}

}  // namespace tamsel::platform
