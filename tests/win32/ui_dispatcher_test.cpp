// The one way into the UI thread: tasks from any thread, in order, on the
// thread that owns the dispatcher's window.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win32/ui_dispatcher_win32.h"
#include "test_windows.h"

namespace quillet::win32 {
namespace {

using quillet::testing::pump_until;

TEST(UiDispatcher, RunsTasksFromManyThreadsInOrderOnTheUiThread) {
  UiDispatcher ui;
  const auto ui_thread = std::this_thread::get_id();
  constexpr int kThreads = 8, kTasks = 300;
  struct Ran {
    int thread, seq;
    bool on_ui;
  };
  std::vector<Ran> ran;  // touched only on the UI thread
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        // Blocking calls mixed in must keep their place in the order.
        auto task = [&ran, &ui_thread, t, i] { ran.push_back({t, i, std::this_thread::get_id() == ui_thread}); };
        if (i % 50 == 49) EXPECT_TRUE(ui.run_blocking(task));
        else EXPECT_TRUE(ui.post(task));
        ++posted;
      }
    });
  }
  ASSERT_TRUE(pump_until([&] { return ran.size() == kThreads * kTasks; }, 20000)) << ran.size();
  for (auto& p : posters) p.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& r : ran) {
    EXPECT_TRUE(r.on_ui);
    EXPECT_EQ(r.seq, next[r.thread]) << "thread " << r.thread;
    next[r.thread] = r.seq + 1;
  }
}

TEST(UiDispatcher, BlockingCallOnTheUiThreadRunsAtOnce) {
  UiDispatcher ui;
  bool ran = false;
  // Would wait forever if it queued the task behind itself.
  EXPECT_TRUE(ui.run_blocking([&] { ran = true; }));
  EXPECT_TRUE(ran);
  // Nested: a task that itself makes a blocking call.
  int depth = 0;
  EXPECT_TRUE(ui.run_blocking([&] { ui.run_blocking([&] { depth = 2; }); }));
  EXPECT_EQ(depth, 2);
}

TEST(UiDispatcher, BlockingCallFromAnotherThreadWaitsAndGetsTheFailure) {
  UiDispatcher ui;
  std::atomic<int> stage{0};
  std::string failure;
  std::thread caller([&] {
    int value = 0;
    EXPECT_TRUE(ui.run_blocking([&] { value = 42; }));
    EXPECT_EQ(value, 42);  // done before run_blocking returned
    try {
      ui.run_blocking([] { throw std::runtime_error("no window for you"); });
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    stage = 1;
  });
  ASSERT_TRUE(pump_until([&] { return stage == 1; }, 5000));
  caller.join();
  EXPECT_EQ(failure, "no window for you");
}

TEST(UiDispatcher, AFailingTaskStaysInsideAndLaterTasksRun) {
  UiDispatcher ui;
  int after = 0;
  ui.post([] { throw std::runtime_error("broken"); });
  ui.post([] { throw 7; });
  ui.post([&] { after = 1; });
  EXPECT_TRUE(pump_until([&] { return after == 1; }, 5000));
}

TEST(UiDispatcher, ClosingReleasesWaitersAndRefusesNewWork) {
  UiDispatcher ui;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = ui.run_blocking([] {}) ? 1 : 0; });
  // The UI thread does not pump, so the waiter's task stays queued until
  // close drops it.
  Sleep(200);
  ui.close();
  waiter.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ui.post([] {}));
  std::thread late([&] { EXPECT_FALSE(ui.run_blocking([] {})); });
  late.join();
}

}  // namespace
}  // namespace quillet::win32
