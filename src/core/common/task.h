// Background tasks that shut-down can stop and join. Each task runs on its own thread with a stop
// token; an exception escaping a task is logged as "<label>：异常 <what>" and swallowed, so one
// faulty task never takes the process down. spawn and stopAndJoin may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tamsel {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { stopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn in the background. After stopAndJoin, new tasks are refused (returns false).
  bool spawn(std::string label, std::function<void(std::stop_token)> fn);
  // Asks every running task to stop without waiting; later tasks are still accepted.
  void requestStop();
  // Asks every task to stop and waits for all of them.
  void stopAndJoin();
  // Number of tasks not yet finished.
  size_t running() const;
  // Blocks until no task is running, counting tasks that start while it waits. Not from a task of
  // this group (it would wait for itself).
  void waitIdle() const;

 private:
  struct Task;
  // What a task's thread touches when it ends; shared, so that a task detached by a stop from its
  // own thread never reaches into a group that is gone.
  struct Activity {
    std::mutex mu;
    std::condition_variable idle;
    size_t active = 0;
  };
  void reapFinished();  // with mu_ held

  std::shared_ptr<Activity> activity_ = std::make_shared<Activity>();
  mutable std::mutex mu_;
  std::list<std::shared_ptr<Task>> tasks_;
  bool closed_ = false;
};

// Sleeps for `d` or until stop is requested; true when the full time passed.
bool sleepFor(std::stop_token stop, std::chrono::milliseconds d);

}  // namespace tamsel
