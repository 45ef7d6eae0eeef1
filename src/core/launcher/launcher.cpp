/*
 * Keeps the table of tracked tool processes and the threads that watch each one end. All shared
 * data lives in one State held by shared_ptr, so every detached watcher keeps it alive after the
 * Manager is gone. The destructor only sets closed and waits for callbacks already running.
 * StartEx marks a tool as starting under the lock, creates the process with the lock released,
 * then records it and starts a watcher that erases the entry and calls the exit callback. Kill and
 * the watcher erase an entry only while it still holds their own process, so a newer start of the
 * tool stays listed.
 */
#include "core/launcher/launcher.h"

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/common/log.h"
#include "platform/command_line.h"
#include "platform/process.h"

namespace tamsel::launcher {
namespace {

namespace fs = std::filesystem;

// Any error from status, such as a denied permission, counts as "does not exist" and is not
// reported.
bool pathExists(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

// Example: program "tools/x/run.exe" with an empty workDir runs in "tools/x".
std::string folderOrProgramFolder(const std::string& program, const std::string& workDir) {
  if (!workDir.empty()) return workDir;
  return fs::path(program).parent_path().string();
}

// Set on an exit-watcher thread while it runs the callback, so the destructor can tell it is called
// from inside the callback and must not wait for itself.
thread_local const void* tCallbackOwner = nullptr;

}  // namespace

struct Manager::State {
  std::mutex mu;
  // An entry stays until a watcher, Kill or a failed watcher start removes it, so an exited
  // process can be listed for a moment; IsRunning and StartEx therefore also check collected().
  std::map<std::string, std::shared_ptr<platform::Process>> procs;
  // Tools whose process is being created; a second start meanwhile does nothing.
  std::set<std::string> starting;
  ExitCallback onExit;
  // Set by the destructor; a watcher that finishes afterwards skips the callback.
  bool closed = false;
  // Counts the callbacks in progress, so the destructor can wait for them; it changes only under
  // mu.
  int callbacksRunning = 0;
  std::condition_variable callbacksDone;
};

Manager::Manager(ExitCallback onExit) : state_(std::make_shared<State>()) { state_->onExit = std::move(onExit); }

Manager::~Manager() {
  std::unique_lock lock(state_->mu);
  state_->closed = true;
  // A destructor run from inside the callback would wait forever on its own count, so it returns
  // at once. The watcher still holds State through its own shared_ptr.
  if (tCallbackOwner == state_.get()) return;
  state_->callbacksDone.wait(lock, [&] { return state_->callbacksRunning == 0; });
}

Status Manager::StartEx(const std::string& toolId, const std::string& program, const std::vector<std::string>& args,
                        const std::string& workDir, bool admin) {
  // Must be called with mu held. A dead process that its watcher has not yet erased does not block
  // a new start.
  auto runningOrStarting = [&] {
    auto it = state_->procs.find(toolId);
    return (it != state_->procs.end() && !it->second->collected()) || state_->starting.contains(toolId);
  };
  {
    std::lock_guard lock(state_->mu);
    if (runningOrStarting()) return okStatus();
  }
  if (!pathExists(program)) return Error{fmt::format("启动文件不存在：{}", program)};
  const std::string folder = folderOrProgramFolder(program, workDir);
  // Elevated starts bypass both the table and the starting mark.
  if (admin) return startElevated(program, args, folder);

  {
    // Checked again: another start of the same tool may have begun since the first look.
    std::lock_guard lock(state_->mu);
    if (runningOrStarting()) return okStatus();
    // The mark covers the unlocked spawn below; every path from here on erases it.
    state_->starting.insert(toolId);
  }
  std::string error;
  // Runs without the lock; the starting mark keeps other starts of this tool out meanwhile.
  auto proc = platform::spawnProcess({program, args, folder, {kLaunchedEnv}}, error);
  {
    std::lock_guard lock(state_->mu);
    state_->starting.erase(toolId);
    if (!proc) return Error{"启动失败：" + error};
    state_->procs[toolId] = proc;
  }

  // The lambda holds copies of state, toolId and proc, so it can outlive both this call and the
  // Manager.
  auto watch = [state = state_, toolId, proc] {
    proc->wait();
    ExitCallback callback;
    {
      std::lock_guard lock(state->mu);
      auto it = state->procs.find(toolId);
      // Erases only if the entry is still this process: Kill may already have dropped it, and a
      // new start may have replaced it.
      if (it != state->procs.end() && it->second == proc) state->procs.erase(it);
      if (state->closed || !state->onExit) return;
      callback = state->onExit;
      // The count rises under the same lock that checks closed. So either the destructor sees the
      // count and waits, or the watcher sees closed and skips the callback.
      ++state->callbacksRunning;
    }
    // Marks this thread as running this State's callback, which the destructor checks.
    tCallbackOwner = state.get();
    try {
      callback(toolId);
    } catch (const std::exception& e) {
      // A faulty callback must not end the process from a watcher thread.
      logf("进程退出处理异常 {}：{}", toolId, e.what());
    } catch (...) {
      logf("进程退出处理异常 {}", toolId);
    }
    tCallbackOwner = nullptr;
    {
      std::lock_guard lock(state->mu);
      --state->callbacksRunning;
    }
    // Notifies after the lock is released; the destructor's predicate rereads the count under mu.
    state->callbacksDone.notify_all();
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::exception& e) {
    // Without a watcher the end would never be seen; the program runs on untracked.
    std::lock_guard lock(state_->mu);
    auto it = state_->procs.find(toolId);
    if (it != state_->procs.end() && it->second == proc) state_->procs.erase(it);
    logf("进程退出监视启动失败 {}：{}", toolId, e.what());
  }
  return okStatus();
}

Status Manager::RunDetached(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workDir, bool admin) {
  if (!pathExists(program)) return Error{fmt::format("安装程序不存在：{}", program)};
  const std::string folder = folderOrProgramFolder(program, workDir);
  if (admin) return startElevated(program, args, folder);
  std::string error;
  auto proc = platform::spawnProcess({program, args, folder, {kLaunchedEnv}}, error);
  if (!proc) return Error{"安装程序启动失败：" + error};
  try {
    // The watcher only waits for the process to end. If the thread cannot be made, the failure is
    // logged and the start still counts as a success.
    std::thread([proc] { proc->wait(); }).detach();
  } catch (const std::exception& e) {
    logf("安装程序退出监视启动失败：{}", e.what());
  }
  return okStatus();
}

bool Manager::IsRunning(const std::string& toolId) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->procs.find(toolId);
  return it != state_->procs.end() && !it->second->collected();
}

std::vector<std::string> Manager::Running() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> ids;
  ids.reserve(state_->procs.size());
  // Copies the keys, so the list can include processes that have exited but whose watcher has not
  // yet erased them.
  for (const auto& [id, proc] : state_->procs) ids.push_back(id);
  return ids;
}

Status Manager::Kill(const std::string& toolId) {
  std::shared_ptr<platform::Process> proc;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->procs.find(toolId);
    if (it == state_->procs.end()) return okStatus();
    proc = it->second;
  }
  // terminate runs without the lock held. On failure the entry stays, so the tool still counts as
  // running.
  if (std::string error = proc->terminate(); !error.empty()) return Error{error};
  std::lock_guard lock(state_->mu);
  // Only this process's entry: a new start of the tool may already have replaced it.
  auto it = state_->procs.find(toolId);
  if (it != state_->procs.end() && it->second == proc) state_->procs.erase(it);
  return okStatus();
}

Status startElevated(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
  auto outcome = platform::startElevatedProcess(program, args, workDir);
  if (outcome.started) return okStatus();
  return Error{fmt::format("提权启动失败（ShellExecute 错误码 {}），请确认已允许 UAC 提权", outcome.code)};
}

std::string quoteOne(std::string_view arg) { return platform::quoteCommandArg(arg); }
std::string quoteArgs(const std::vector<std::string>& args) { return platform::quoteCommandArgs(args); }
std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
  return platform::plainCommandLine(program, args);
}

}  // namespace tamsel::launcher
