// The ordered queue into a UI thread, with a plain thread standing in for
// the UI thread: it drains whenever the queue wakes it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui_task_queue.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

class StandInUiThread {
 public:
  explicit StandInUiThread(bool wakes = true)
      : queue_("[test]", [this, wakes] {
          ++wakes_;
          woken_ = true;  // under the queue's lock; read under ours below
          cv_.notify_one();
          return wakes;
        }) {}
  ~StandInUiThread() { stop(); }

  void start() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      while (!stop_) {
        cv_.wait_for(lock, 5ms, [this] { return stop_ || woken_.load(); });
        if (stop_) return;
        if (!woken_.exchange(false)) continue;
        lock.unlock();
        queue_.drain();
        lock.lock();
      }
    });
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  UiTaskQueue& queue() { return queue_; }
  int wakes() const { return wakes_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> woken_{false};
  std::atomic<int> wakes_{0};
  bool stop_ = false;
  std::thread thread_;
  UiTaskQueue queue_;
};

TEST(UiTaskQueue, TasksRunInTheOrderPostedWithOneWakePerBatch) {
  StandInUiThread ui;
  std::vector<int> ran;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ui.queue().post([&ran, i] { ran.push_back(i); }));
  EXPECT_EQ(ui.wakes(), 1) << "tasks queued before a drain share one wake";
  ui.start();
  ASSERT_TRUE(ui.queue().run_and_wait([] {}));
  std::vector<int> want(100);
  for (int i = 0; i < 100; ++i) want[i] = i;
  EXPECT_EQ(ran, want);
}

TEST(UiTaskQueue, AFailingTaskIsLoggedAndTheNextOnesStillRun) {
  StandInUiThread ui;
  ui.start();
  bool after = false;
  ui.queue().post([] { throw std::runtime_error("broken"); });
  ui.queue().post([&] { after = true; });
  ASSERT_TRUE(ui.queue().run_and_wait([] {}));
  EXPECT_TRUE(after);
}

TEST(UiTaskQueue, RunAndWaitHandsTheTasksFailureToItsCaller) {
  StandInUiThread ui;
  ui.start();
  EXPECT_THROW(ui.queue().run_and_wait([] { throw std::runtime_error("no window"); }), std::runtime_error);
  bool ran = false;
  EXPECT_TRUE(ui.queue().run_and_wait([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

// A caller waiting for work the UI thread will never run (its loop ended)
// must go on rather than wait forever; later posts are refused.
TEST(UiTaskQueue, ClosingReleasesWaitersAndRefusesNewWork) {
  StandInUiThread ui;  // never started: nothing drains
  std::atomic<int> answer{-1};
  std::thread waiter([&] { answer = ui.queue().run_and_wait([] {}) ? 1 : 0; });
  while (ui.wakes() == 0) std::this_thread::sleep_for(1ms);
  ui.queue().close();
  waiter.join();
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(ui.queue().post([] {}));
  EXPECT_FALSE(ui.queue().run_and_wait([] {}));
}

TEST(UiTaskQueue, AWakeThatFailsIsTriedAgainByTheNextPost) {
  StandInUiThread ui(/*wakes=*/false);
  ui.queue().post([] {});
  ui.queue().post([] {});
  EXPECT_EQ(ui.wakes(), 2) << "no wake is pending after one failed";
}

}  // namespace
}  // namespace quillet
