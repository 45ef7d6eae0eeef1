#include "core/launcher/launcher.h"
#include "core/common/atomic_file.h"
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace tamsel::launcher {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

// Generous bound for things that happen within milliseconds; only reached when something is wrong.
constexpr auto kPatience = 10s;

// A process's command line, or "" when it went away while we looked (reading the /proc file of a
// process that just exited fails with ESRCH).
std::string commandLineOf(const fs::path& procDir) { return readFile(procDir / "cmdline").valueOr(""); }

// Ids of live (not yet collected) processes whose command line holds `marker`. Each test gives its
// probes a marker of its own, so counting them proves how many processes were really created.
// A new process shows its command line only once its program is loaded, which can be just after
// StartEx returns, so callers first wait for the probe's report.
std::vector<pid_t> processesWith(const std::string& marker) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (commandLineOf(entry.path()).find(marker) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Exit callbacks as they arrive.
class ExitLog {
 public:
  Manager::ExitCallback callback() {
    return [this](const std::string& id) {
      std::lock_guard lock(mu_);
      ids_.push_back(id);
      cv_.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return ids_.size() >= n; });
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mu_);
    return ids_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> ids_;
};

class LauncherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    manager_.reset();
    for (pid_t pid : processesWith(marker_)) ::kill(pid, SIGKILL);
  }

  // A copy of the probe in a folder of its own, as an installed tool would be.
  std::string installProbe(const std::string& folder) {
    fs::path dest = dir_ / folder / "probe";
    fs::create_directories(dest.parent_path());
    fs::copy_file(TAMSEL_PROBE, dest, fs::copy_options::overwrite_existing);
    fs::permissions(dest, fs::perms::owner_all);
    return dest.string();
  }
  // Probe arguments: report file, sleep, the test's marker, then `extra`.
  std::vector<std::string> probeArgs(const std::string& report, int sleepMs, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{(dir_ / report).string(), std::to_string(sleepMs), marker_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The probe's report, once written.
  std::string report(const std::string& name) {
    EXPECT_TRUE(eventually([&] { return fs::exists(dir_ / name); })) << "no report " << name;
    return dir_.read(name);
  }

  TempDir dir_;
  const std::string marker_ = "probe-mark-" + std::to_string(::getpid()) + "-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
  ExitLog exits_;
  std::unique_ptr<Manager> manager_ = std::make_unique<Manager>(exits_.callback());
};

TEST_F(LauncherTest, StartedProcessGetsEnvironmentFolderArgumentsAndNullStreams) {
  ScopedEnv inherited("PROBE_MARK", "inherited");
  ScopedEnv stale("VEXLO_LAUNCHED", "0");
  // A descriptor the client has open without close-on-exec must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  const std::string program = installProbe("tools/x-1.0");
  fs::create_directories(dir_ / "work");

  Status st =
      manager_->StartEx("x", program, probeArgs("r", 0, {"a b", "", R"(q"uote)"}), (dir_ / "work").string(), false);
  ::close(leaky);
  ASSERT_TRUE(st.ok()) << st.error().message;
  const std::string want = "cwd=" + (dir_ / "work").string() + "\n" +
                           "env=PROBE_MARK=inherited\n"
                           "env=VEXLO_LAUNCHED=1\n"
                           "fd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n"
                           "arg=" +
                           marker_ + "\narg=a b\narg=\narg=q\"uote\n";
  EXPECT_EQ(report("r"), want);
  EXPECT_TRUE(exits_.waitFor(1));
  EXPECT_EQ(exits_.ids(), std::vector<std::string>{"x"});
  EXPECT_TRUE(eventually([&] { return !manager_->IsRunning("x"); }));
}

TEST_F(LauncherTest, EmptyWorkingFolderMeansTheProgramsFolder) {
  const std::string program = installProbe("tools/y-2.0");
  ASSERT_TRUE(manager_->StartEx("y", program, probeArgs("r", 0), "", false).ok());
  EXPECT_EQ(report("r").substr(0, report("r").find('\n')), "cwd=" + (dir_ / "tools/y-2.0").string());
}

TEST_F(LauncherTest, SecondStartOfARunningToolStartsNothing) {
  const std::string program = installProbe("tools/x");
  ASSERT_TRUE(manager_->StartEx("x", program, probeArgs("r1", 60000), "", false).ok());
  ASSERT_TRUE(manager_->IsRunning("x"));
  Status again = manager_->StartEx("x", program, probeArgs("r2", 60000), "", false);
  EXPECT_TRUE(again.ok());
  report("r1");  // the first probe runs its program, so its command line is readable
  // StartEx returns only after the process exists, so a second one would be visible now.
  EXPECT_EQ(processesWith(marker_).size(), 1u);
  EXPECT_EQ(manager_->Running(), std::vector<std::string>{"x"});
}

// Starts of one tool racing from several threads create one process: the id is claimed before the
// process is created.
TEST_F(LauncherTest, ConcurrentStartsOfOneToolCreateOneProcess) {
  const std::string program = installProbe("tools/x");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_TRUE(manager_->StartEx("x", program, probeArgs("r" + std::to_string(i), 60000), "", false).ok());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(eventually([&] {
    for (int i = 0; i < 4; ++i)
      if (fs::exists(dir_ / ("r" + std::to_string(i)))) return true;
    return false;
  })) << "no probe reported";
  EXPECT_EQ(processesWith(marker_).size(), 1u);
  EXPECT_EQ(manager_->Running(), std::vector<std::string>{"x"});
}

TEST_F(LauncherTest, RunningListsEachTrackedIdOnce) {
  const std::string program = installProbe("tools/p");
  for (const char* id : {"a", "b", "a"}) {
    ASSERT_TRUE(manager_->StartEx(id, program, probeArgs(std::string("r") + id, 60000), "", false).ok());
  }
  auto ids = manager_->Running();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(manager_->IsRunning("a"));
  EXPECT_FALSE(manager_->IsRunning("c"));
}

TEST_F(LauncherTest, KillDropsTheEntryAtOnceAndTheExitCallbackFollows) {
  const std::string program = installProbe("tools/x");
  ASSERT_TRUE(manager_->StartEx("x", program, probeArgs("r", 60000), "", false).ok());
  report("r");
  ASSERT_EQ(processesWith(marker_).size(), 1u);

  ASSERT_TRUE(manager_->Kill("x").ok());
  EXPECT_FALSE(manager_->IsRunning("x"));
  EXPECT_TRUE(manager_->Running().empty());
  ASSERT_TRUE(exits_.waitFor(1));
  EXPECT_EQ(exits_.ids(), std::vector<std::string>{"x"});
  EXPECT_TRUE(processesWith(marker_).empty()) << "the process is gone and collected";

  EXPECT_TRUE(manager_->Kill("x").ok()) << "nothing tracked any more";
  EXPECT_TRUE(manager_->Kill("never-started").ok());

  // The tool can be started again afterwards.
  ASSERT_TRUE(manager_->StartEx("x", program, probeArgs("r2", 60000), "", false).ok());
  EXPECT_TRUE(manager_->IsRunning("x"));
}

TEST_F(LauncherTest, MissingOrUnstartableProgramMessages) {
  const std::string missing = (dir_ / "tools/none/none.exe").string();
  const std::string notExecutable = dir_.write("tools/t/readme.txt", "not a program").string();
  struct Case {
    const char* name;
    bool detached;
    bool admin;
    std::string program;
    std::string want;
  };
  const Case cases[] = {
      {"start, missing", false, false, missing, "启动文件不存在：" + missing},
      {"elevated start, missing", false, true, missing, "启动文件不存在：" + missing},
      {"setup, missing", true, false, missing, "安装程序不存在：" + missing},
      {"elevated setup, missing", true, true, missing, "安装程序不存在：" + missing},
      {"start, not executable", false, false, notExecutable, "启动失败：Permission denied"},
      {"setup, not executable", true, false, notExecutable, "安装程序启动失败：Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.detached ? manager_->RunDetached(c.program, {}, "", c.admin)
                           : manager_->StartEx("t", c.program, {}, "", c.admin);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.want);
    EXPECT_FALSE(manager_->IsRunning("t"));
  }
}

TEST_F(LauncherTest, DetachedStartIsNeitherTrackedNorReported) {
  const std::string program = installProbe("setup");
  ASSERT_TRUE(manager_->RunDetached(program, probeArgs("r", 0, {"/S"}), "", false).ok());
  std::string r = report("r");
  EXPECT_NE(r.find("cwd=" + (dir_ / "setup").string() + "\n"), std::string::npos);
  EXPECT_NE(r.find("env=VEXLO_LAUNCHED=1\n"), std::string::npos);
  EXPECT_NE(r.find("arg=/S\n"), std::string::npos);
  // Its end is collected (no zombie remains) and reported to nobody.
  EXPECT_TRUE(eventually([&] { return processesWith(marker_).empty(); }));
  EXPECT_TRUE(manager_->Running().empty());
  EXPECT_TRUE(exits_.ids().empty());
}

TEST_F(LauncherTest, NoCallbackAfterTheManagerIsGone) {
  const std::string program = installProbe("tools/x");
  ASSERT_TRUE(manager_->StartEx("x", program, probeArgs("r", 60000), "", false).ok());
  manager_.reset();
  report("r");
  auto pids = processesWith(marker_);
  ASSERT_EQ(pids.size(), 1u) << "the started program outlives the launcher";
  ::kill(pids[0], SIGKILL);
  // The watcher still collects the process; it must not call into the destroyed owner.
  EXPECT_TRUE(eventually([&] { return processesWith(marker_).empty(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(exits_.ids().empty());
}

// The process layer's own contract: exit codes as collected, and no termination once collected.
TEST_F(LauncherTest, ProcessLayerCollectsAndRefusesLateTermination) {
  const std::string program = installProbe("p");
  std::string error;
  auto quick = platform::spawnProcess({program, probeArgs("r1", 0), "", {}}, error);
  ASSERT_TRUE(quick) << error;
  EXPECT_EQ(quick->wait(), 0);
  EXPECT_TRUE(quick->collected());
  EXPECT_EQ(quick->terminate(), "No such process");

  auto slow = platform::spawnProcess({program, probeArgs("r2", 60000), "", {}}, error);
  ASSERT_TRUE(slow) << error;
  EXPECT_FALSE(slow->collected());
  EXPECT_EQ(slow->terminate(), "");
  EXPECT_EQ(slow->wait(), 128 + SIGKILL);

  EXPECT_FALSE(platform::spawnProcess({(dir_ / "absent").string(), {}, "", {}}, error));
  EXPECT_EQ(error, "No such file or directory");
}

// Elevation goes through pkexec, found on PATH. Stand-ins placed first on PATH play its parts: one
// that refuses as a dismissed prompt does (exit 126), and one that grants by executing the command.
class ElevatedStartTest : public LauncherTest {
 protected:
  void usePkexec(const std::string& script) {
    fs::path fake = dir_.write("bin/pkexec", "#!/bin/sh\n" + script + "\n");
    fs::permissions(fake, fs::perms::owner_all);
    path_ = std::make_unique<ScopedEnv>("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str());
  }
  std::string oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(ElevatedStartTest, RefusalGivesTheMessageWithTheCode) {
  usePkexec("exit 126");
  const std::string program = installProbe("tools/x");
  Status st = manager_->StartEx("x", program, probeArgs("r", 0), "", true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "提权启动失败（ShellExecute 错误码 126），请确认已允许 UAC 提权");
  EXPECT_FALSE(fs::exists(dir_ / "r"));

  st = startElevated(program, probeArgs("r", 0), "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "提权启动失败（ShellExecute 错误码 126），请确认已允许 UAC 提权");
}

TEST_F(ElevatedStartTest, WithoutPkexecTheCodeIs127) {
  fs::create_directories(dir_ / "empty");
  ScopedEnv path("PATH", (dir_ / "empty").string().c_str());
  Status st = startElevated(installProbe("tools/x"), {}, "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "提权启动失败（ShellExecute 错误码 127），请确认已允许 UAC 提权");
}

TEST_F(ElevatedStartTest, GrantedStartRunsInTheFolderUntracked) {
  usePkexec("exec \"$@\"");
  const std::string program = installProbe("tools/x");
  fs::create_directories(dir_ / "work dir");
  // A long-running program: the call returns once it has taken over, not when it ends.
  Status st = manager_->StartEx("x", program, probeArgs("r", 60000, {"a b"}), (dir_ / "work dir").string(), true);
  ASSERT_TRUE(st.ok()) << st.error().message;
  std::string r = report("r");
  EXPECT_NE(r.find("cwd=" + (dir_ / "work dir").string() + "\n"), std::string::npos) << r;
  EXPECT_NE(r.find("arg=a b\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("VEXLO_LAUNCHED"), std::string::npos) << "only the client's own starts are marked";
  EXPECT_FALSE(manager_->IsRunning("x"));
  EXPECT_TRUE(manager_->Running().empty());
  EXPECT_TRUE(manager_->Kill("x").ok()) << "an elevated start cannot be killed through the launcher";
  EXPECT_EQ(processesWith(marker_).size(), 1u);

  // Detached setups take the same road.
  ASSERT_TRUE(manager_->RunDetached(program, probeArgs("r2", 0), "", true).ok());
  EXPECT_NE(report("r2").find("cwd=" + (dir_ / "tools/x").string() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::launcher
