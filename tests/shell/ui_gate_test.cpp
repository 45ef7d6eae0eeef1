#include "shell/ui_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>

namespace tamsel::shell {
namespace {
using namespace std::chrono_literals;

class UiGateTest : public ::testing::Test {
 protected:
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  UiGate gate_;
};

TEST_F(UiGateTest, WorkerGetsTheUiThreadsAnswer) {
  std::atomic<bool> done{false};
  int answer = 0;
  std::thread worker([&] {
    answer = gate_.call<int>([&] { return QThread::currentThread() == app_.thread() ? 42 : -1; }, 0);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(answer, 42);
}

TEST_F(UiGateTest, OnTheUiThreadWorkRunsAtOnce) {
  int ran = 0;
  gate_.post([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(gate_.call<int>([] { return 7; }, 0), 7);
}

// A worker waiting on a UI thread that no longer takes work (the event loop has ended) must get
// the fallback once the gate closes instead of hanging for ever.
TEST_F(UiGateTest, ClosingTheGateReleasesWaitingWorkers) {
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = gate_.call<int>([] { return 1; }, 0); });
  std::this_thread::sleep_for(100ms);  // the worker is now waiting; no events are processed
  EXPECT_EQ(answer.load(), -1);
  gate_.close();
  worker.join();
  EXPECT_EQ(answer.load(), 0);

  // After closing, calls from workers answer the fallback without queuing anything.
  std::thread late([&] { answer = gate_.call<int>([] { return 1; }, 5); });
  late.join();
  EXPECT_EQ(answer.load(), 5);
}

}  // namespace
}  // namespace tamsel::shell
