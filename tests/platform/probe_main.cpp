// A child program for the platform tests, built for every target:
//   probe report <file> <sleep-ms> [args...]  writes how it was started (process id, working folder,
//       VEXLO_LAUNCHED and PROBE_MARK entries, what its standard streams are, its arguments as the
//       system hands them over) to <file>, then sleeps and exits 0;
//   probe spawn <file> <sleep-ms>             starts "probe report <file> 600000" through the
//       platform layer, as a tool that starts a helper of its own would, then sleeps and exits 0;
//   probe exit <code>                         exits with <code>;
//   probe acquire                             exits 0 when it may run as the single instance (and
//       lets go again), 1 when another client holds it;
//   probe hold <file> <ms>                    takes the single instance, writes <file>, holds it for
//       <ms> milliseconds, lets go and exits 0 (1 when it could not take it).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/single_instance.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
extern char** environ;
#endif

namespace {
namespace fs = std::filesystem;

fs::path fromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string toUtf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

#ifdef _WIN32
std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The arguments as a Windows program reads its own command line (the C runtime's narrow argv would
// lose everything outside the ANSI code page).
std::vector<std::string> arguments(int, char**) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

// Environment entries whose name is one of ours, compared as Windows compares names.
std::vector<std::string> markedEntries() {
  std::vector<std::string> out;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    for (std::wstring_view name : {L"VEXLO_LAUNCHED=", L"PROBE_MARK="}) {
      if (entry.size() >= name.size() &&
          CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                               TRUE) == CSTR_EQUAL)
        out.push_back(narrow(entry));
    }
  }
  FreeEnvironmentStringsW(env);
  return out;
}

std::string streamKind(int n) {
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE h = GetStdHandle(ids[n]);
  if (!h || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR: return "null";  // the NUL device (a console would be one too; tests have none)
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "file";
    default: return "other";
  }
}

long long ownPid() { return GetCurrentProcessId(); }
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::vector<std::string> markedEntries() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("VEXLO_LAUNCHED=") || entry.starts_with("PROBE_MARK=")) out.emplace_back(entry);
  }
  return out;
}

std::string streamKind(int n) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(n), ec);
  if (ec) return "none";
  return target == "/dev/null" ? "null" : target.string();
}

long long ownPid() { return ::getpid(); }
#endif

void sleepMs(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(ms.c_str()))); }

// Through a temporary sibling, so that a reader never sees half of it.
bool writeWhole(const std::string& name, const std::string& text) {
  fs::path file = fromUtf8(name);
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

int report(const std::vector<std::string>& args) {
  std::string text = "pid=" + std::to_string(ownPid()) + "\n";
  text += "cwd=" + toUtf8(fs::current_path()) + "\n";
  for (const auto& e : markedEntries()) text += "env=" + e + "\n";
  for (int n = 0; n < 3; ++n) text += "std" + std::to_string(n) + "=" + streamKind(n) + "\n";
  for (size_t i = 4; i < args.size(); ++i) text += "arg=" + args[i] + "\n";
  if (!writeWhole(args[2], text)) return 3;
  sleepMs(args[3]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel::platform;
  const std::vector<std::string> args = arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "report" && args.size() >= 4) return report(args);
  if (mode == "exit" && args.size() == 3) return std::atoi(args[2].c_str());
  if (mode == "acquire") {
    if (!acquireSingleInstance()) return 1;
    releaseSingleInstance();
    return 0;
  }
  if (mode == "hold" && args.size() == 4) {
    if (!acquireSingleInstance()) return 1;
    if (!writeWhole(args[2], "held\n")) return 3;
    sleepMs(args[3]);
    releaseSingleInstance();
    return 0;
  }
  if (mode == "spawn" && args.size() == 4) {
    std::string error;
    auto child = spawnProcess({executablePath(), {"report", args[2], "600000"}, "", {}}, error);
    if (!child) return 4;
    sleepMs(args[3]);
    return 0;
  }
  return 2;
}
