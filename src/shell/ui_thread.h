// Runs work on the Qt UI thread and, when asked, waits for its result. Called from any thread.
//
// A worker that waits must not hang when the UI thread has stopped taking work (the event loop has
// returned during shut-down): once the gate is closed, waiting callers get the fallback value and the
// queued work, if it ever runs, finds nobody listening. The shared state makes that safe.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

namespace tamsel::shell {

class UiGate {
 public:
  bool open() const { return open_.load(); }
  void close() { open_.store(false); }

  // False also when there is no application object (before start or after the end).
  bool onUiThread() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
  }

  // Queues fn on the UI thread without waiting (runs it at once when already there).
  template <class Fn>
  void post(Fn fn) {
    if (onUiThread()) {
      fn();
      return;
    }
    if (!open() || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
  }

  // Runs fn on the UI thread and returns its result; the fallback when the gate closes first.
  template <class T, class Fn>
  T call(Fn fn, T fallback) {
    if (onUiThread()) return fn();
    if (!open() || !QCoreApplication::instance()) return fallback;
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); },
        Qt::QueuedConnection);
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (!open()) return fallback;
    }
    return result.get();
  }

  template <class Fn>
  void run(Fn fn) {
    call<bool>([fn = std::move(fn)]() mutable {
      fn();
      return true;
    }, false);
  }

 private:
  std::atomic<bool> open_{true};
};

}  // namespace tamsel::shell
