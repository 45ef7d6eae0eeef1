#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "probe_client.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;
using tamsel::test::ScopedEnv;
using tamsel::test::TempDir;

#ifdef _WIN32
constexpr int kForcedExitCode = 1;  // TerminateProcess(h, 1)

bool processAlive(long long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

void killPid(long long pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

// A pipe whose write end every started process would inherit if inheritance were left open.
class InheritablePipe {
 public:
  InheritablePipe() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    EXPECT_TRUE(CreatePipe(&read_, &write_, &sa, 0));
  }
  ~InheritablePipe() {
    closeWriteEnd();
    CloseHandle(read_);
  }
  void closeWriteEnd() {
    if (write_) CloseHandle(std::exchange(write_, nullptr));
  }
  // True once no process holds the write end any more.
  bool writersGoneWithin(std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      DWORD avail = 0;
      if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &avail, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};
#else
constexpr int kForcedExitCode = 128 + SIGKILL;

bool processAlive(long long pid) {
  // A zombie still answers kill(0); only a process that runs counts here.
  std::string stat = tamsel::test::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

void killPid(long long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

class InheritablePipe {
 public:
  InheritablePipe() { EXPECT_EQ(::pipe(fds_), 0); }  // no O_CLOEXEC: inheritable
  ~InheritablePipe() {
    closeWriteEnd();
    ::close(fds_[0]);
  }
  void closeWriteEnd() {
    if (fds_[1] >= 0) ::close(std::exchange(fds_[1], -1));
  }
  bool writersGoneWithin(std::chrono::milliseconds patience) {
    pollfd p{fds_[0], POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(patience.count())) == 1 && (p.revents & POLLHUP);
  }

 private:
  int fds_[2] = {-1, -1};
};
#endif

TEST(ProcessTest, ExitCodesReachTheWaiter) {
  for (int code : {0, 3, 42, 255}) {
    SCOPED_TRACE(code);
    auto p = startProbe({"exit", std::to_string(code)});
    ASSERT_TRUE(p);
    EXPECT_GT(p->pid(), 0);
    EXPECT_EQ(p->wait(), code);
    EXPECT_TRUE(p->collected());
  }
}

TEST(ProcessTest, MissingProgramIsReportedNotStarted) {
  TempDir dir;
  std::string error;
  auto p = spawnProcess({utf8(dir / "missing.exe"), {}, "", {}}, error);
  EXPECT_FALSE(p);
  EXPECT_FALSE(error.empty());
}

// The child gets exactly the arguments given, whatever quoting they need on the way, runs in the
// given folder, sees the client's environment with VEXLO_LAUNCHED=1 in place of an inherited entry
// of that name, and has its standard streams on the null device.
TEST(ProcessTest, ChildSeesArgumentsFolderEnvironmentAndNullStreams) {
  TempDir dir;
  fs::path work = dir.path() / u8"工作 目录";
  fs::create_directories(work);
  ScopedEnv inherited("VEXLO_LAUNCHED", "0");
  ScopedEnv mark("PROBE_MARK", "kept");
  const std::vector<std::string> args = {
      "",       "plain",     R"(a\b)",      R"(C:\My Tools\)", R"(say "hi")", R"(a\"b)",  R"(a\\"b)",
      R"(\\)",  R"(")",      R"(" ")",      "two  spaces",     "tab\there",   R"(end\\)", R"(x y\\\)",
      "工具 名", "-flag=值", R"(\\server\share\)"};
  std::vector<std::string> probeArgs = {"report", utf8(dir / "report.txt"), "0"};
  probeArgs.insert(probeArgs.end(), args.begin(), args.end());
  auto p = startProbe(probeArgs, utf8(work), {"VEXLO_LAUNCHED=1"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(), 0);
  std::string report = awaitReport(dir / "report.txt");
  ASSERT_FALSE(report.empty());

  EXPECT_EQ(reportValues(report, "arg"), args);
  auto cwd = reportValues(report, "cwd");
  ASSERT_EQ(cwd.size(), 1u);
  EXPECT_TRUE(fs::equivalent(pathOf(cwd[0]), work)) << cwd[0];
  EXPECT_EQ(reportValues(report, "env"), (std::vector<std::string>{"PROBE_MARK=kept", "VEXLO_LAUNCHED=1"}));
  for (const char* s : {"std0", "std1", "std2"}) EXPECT_EQ(reportValues(report, s), std::vector<std::string>{"null"}) << s;
}

#ifdef _WIN32
// Windows compares environment names without regard to letter case: an inherited "vexlo_launched"
// is the same variable, and a tool must not see it beside the client's entry.
TEST(ProcessTest, LaunchMarkerReplacesAnInheritedOneWhateverItsCase) {
  TempDir dir;
  ScopedEnv upper("VEXLO_LAUNCHED", nullptr);
  ScopedEnv lower("vexlo_launched", "0");
  auto p = startProbe({"report", utf8(dir / "report.txt"), "0"}, "", {"VEXLO_LAUNCHED=1"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(reportValues(awaitReport(dir / "report.txt"), "env"), std::vector<std::string>{"VEXLO_LAUNCHED=1"});
}
#endif

TEST(ProcessTest, EmptyWorkingFolderKeepsTheClients) {
  TempDir dir;
  auto p = startProbe({"report", utf8(dir / "report.txt"), "0"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(), 0);
  auto cwd = reportValues(awaitReport(dir / "report.txt"), "cwd");
  ASSERT_EQ(cwd.size(), 1u);
  EXPECT_TRUE(fs::equivalent(pathOf(cwd[0]), fs::current_path())) << cwd[0];
}

// Handles the client holds (files, pipes, its own lock) must not live on in a tool: a pipe's writer
// count shows whether the running child got a copy of the inheritable write end.
TEST(ProcessTest, ChildInheritsNothingButItsNullStreams) {
  TempDir dir;
  InheritablePipe pipe;
  auto p = startProbe({"report", utf8(dir / "report.txt"), "60000"});
  ASSERT_TRUE(p);
  ASSERT_FALSE(awaitReport(dir / "report.txt").empty());
  pipe.closeWriteEnd();
  EXPECT_TRUE(pipe.writersGoneWithin(10s)) << "the started process holds the client's pipe";
  EXPECT_EQ(p->terminate(), "");
  EXPECT_EQ(p->wait(), kForcedExitCode);
}

// Forced termination ends the tool's own process: a helper the tool started lives on (ending a
// whole tree is not what the stop button promises), and the waiter sees the forced exit code.
TEST(ProcessTest, TerminateEndsTheToolNotWhatItStarted) {
  TempDir dir;
  auto tool = startProbe({"spawn", utf8(dir / "helper.txt"), "600000"});
  ASSERT_TRUE(tool);
  auto pids = reportValues(awaitReport(dir / "helper.txt"), "pid");
  ASSERT_EQ(pids.size(), 1u) << "the tool did not start its helper";
  const long long helper = std::stoll(pids[0]);
  EXPECT_FALSE(tool->collected());

  EXPECT_EQ(tool->terminate(), "");
  EXPECT_EQ(tool->wait(), kForcedExitCode);
  EXPECT_TRUE(tool->collected());
  EXPECT_TRUE(processAlive(helper));
  killPid(helper);

#ifndef _WIN32
  // Here the id may already belong to another process. On Windows the open handle keeps the ended
  // process itself, so nothing else can be hit; whether terminating it again fails differs between
  // systems (Windows: access denied; Wine: success) and is not pinned.
  EXPECT_NE(tool->terminate(), "") << "terminating a collected process must fail, never hit another one";
#endif
}

}  // namespace
}  // namespace tamsel::platform
