/*
 * Runs labelled callables on their own jthreads and keeps them so that shutdown can stop and join
 * every one. spawn records a Task under mu_, raises the shared Activity count, then starts the
 * thread. The thread body sets its done flag and lowers the count whether fn returns or throws,
 * then wakes waitIdle. Finished threads are joined lazily at the next spawn, and stopAndJoin
 * closes the group and drains the list.
 */
#include "core/common/task.h"

#include <atomic>
#include <condition_variable>

#include "core/common/log.h"

namespace tamsel {

struct TaskGroup::Task {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

bool TaskGroup::spawn(std::string label, std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  reapFinished();
  auto task = std::make_shared<Task>();
  tasks_.push_back(task);
  {
    std::lock_guard count(activity_->mu);
    ++activity_->active;
  }
  // Captures copies of the done flag and the Activity pointer, never this, so a thread detached by
  // stopAndJoin can still finish after the group is gone.
  task->thread = std::jthread([done = task->done, activity = activity_, label = std::move(label),
                               fn = std::move(fn)](std::stop_token stop) {
    try {
      fn(stop);
    } catch (const std::exception& e) {
      logf("{}：异常 {}", label, e.what());
    } catch (...) {
      logf("{}：异常 unknown", label);
    }
    *done = true;
    {
      std::lock_guard count(activity->mu);
      --activity->active;
    }
    activity->idle.notify_all();
  });
  return true;
}

void TaskGroup::reapFinished() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (*(*it)->done) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::requestStop() {
  std::lock_guard lock(mu_);
  for (auto& t : tasks_) t->thread.request_stop();
}

void TaskGroup::stopAndJoin() {
  std::list<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Swapping the list out lets the joins run without mu_ held, so a task that calls spawn or
    // running() during shutdown cannot block on it.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->thread.request_stop();
  for (auto& t : tasks) {
    // A task that stops the group from its own thread must not join itself.
    if (t->thread.joinable() && t->thread.get_id() != std::this_thread::get_id()) t->thread.join();
    else if (t->thread.joinable()) t->thread.detach();
  }
}

size_t TaskGroup::running() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& t : tasks_) n += *t->done ? 0 : 1;
  return n;
}

void TaskGroup::waitIdle() const {
  std::unique_lock lock(activity_->mu);
  activity_->idle.wait(lock, [&] { return activity_->active == 0; });
}

bool sleepFor(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace tamsel
