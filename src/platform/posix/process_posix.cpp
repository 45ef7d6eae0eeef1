#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace tamsel::platform {
namespace {

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string envName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The client's environment without entries that `extra` sets again, then `extra`.
std::vector<std::string> buildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || envName(x) == envName(entry);
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Spawn settings shared by every start: null standard streams, no inherited descriptors beyond
// them, an empty signal mask and SIGPIPE back at its default.
class SpawnSetup {
 public:
  explicit SpawnSetup(const std::string& workDir, bool newSession = false) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions_, workDir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The elevation helper, looked up in PATH; also the command name it runs under.
constexpr char kPkexec[] = "pkexec";

// The command name the kernel shows for a process (changes when it executes another program), or
// nothing when /proc cannot tell.
std::optional<std::string> commandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  return stat.substr(open + 1, close - open - 1);
}

}  // namespace

struct Process::Impl {
  pid_t pid = 0;
  mutable std::mutex mu;
  bool collected = false;
  int code = -1;
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::~Process() = default;

int Process::wait() {
  // Wait without collecting, so the id stays reserved until terminate() can no longer use it.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(impl_->mu);
  if (!impl_->collected) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(impl_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    impl_->code = r == impl_->pid ? decodeStatus(status) : -1;
    impl_->collected = true;
  }
  return impl_->code;
}

std::string Process::terminate() {
  std::lock_guard lock(impl_->mu);
  if (impl_->collected) return errnoText(ESRCH);
  if (::kill(impl_->pid, SIGKILL) != 0) return errnoText(errno);
  return {};
}

bool Process::collected() const {
  std::lock_guard lock(impl_->mu);
  return impl_->collected;
}

long long Process::pid() const { return impl_->pid; }

std::shared_ptr<Process> spawnProcess(const SpawnOptions& opts, std::string& error) {
  // The child changes folder before it executes the program, so a relative program path is made
  // absolute against the client's folder first.
  std::error_code ec;
  std::string path = std::filesystem::absolute(opts.program, ec).string();
  if (ec) path = opts.program;

  std::vector<std::string> argv{opts.program};
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  std::vector<std::string> env = buildEnvironment(opts.extraEnv);
  auto argvp = pointers(argv);
  auto envp = pointers(env);

  SpawnSetup setup(opts.workDir, opts.detached);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argvp.data(), envp.data());
  if (rc != 0) {
    error = errnoText(rc);
    return nullptr;
  }
  auto impl = std::make_unique<Process::Impl>();
  impl->pid = pid;
  return std::make_shared<Process>(std::move(impl));
}

ElevatedOutcome startElevatedProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& workDir) {
  std::error_code ec;
  std::string path = std::filesystem::absolute(program, ec).string();
  if (ec) path = program;

  // pkexec starts programs in the target user's home folder; a small shell step changes to the
  // working folder first. The folder, program and arguments are passed as the shell's positional
  // parameters, never as part of its script.
  std::vector<std::string> argv{kPkexec};
  if (!workDir.empty()) {
    argv.insert(argv.end(), {"/bin/sh", "-c", "cd -- \"$1\" || exit 127; shift; exec \"$@\"", "sh", workDir});
  }
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = buildEnvironment({});
  auto argvp = pointers(argv);
  auto envp = pointers(env);

  SpawnSetup setup({});
  pid_t pid = 0;
  if (posix_spawnp(&pid, kPkexec, setup.actions(), setup.attr(), argvp.data(), envp.data()) != 0) {
    return {false, 127};
  }

  // pkexec asks for authorisation and then executes the program in its own place. The call returns
  // when that hand-over is seen (the command name is no longer pkexec's) or when pkexec ends. Just
  // after the spawn the child may still carry our own name, and on a busy machine the first look
  // may come after the hand-over, so neither the first name seen nor a later change alone decides.
  const std::optional<std::string> ownName = commandName(::getpid());
  bool seenPkexec = false;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      int code = decodeStatus(status);
      // Ended without a seen hand-over: a program that ran and ended between two looks exits 0
      // through pkexec as well; anything else is pkexec's refusal or failure.
      return {code == 0, code};
    }
    if (r < 0 && errno != EINTR) return {false, 127};
    if (auto now = commandName(pid)) {
      if (*now == kPkexec) {
        seenPkexec = true;
      } else if (seenPkexec || !ownName || *now != *ownName) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Started: collect its end in the background so no zombie stays behind.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the ended program stays a zombie until the client exits.
  }
  return {true, 0};
}

}  // namespace tamsel::platform
