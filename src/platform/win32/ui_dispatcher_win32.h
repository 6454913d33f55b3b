// The one way into the UI thread: a message-only window owned by that thread.
// post() queues a task from any thread; the window procedure runs the queued
// tasks in the order they were posted. run_blocking() waits for its task
// (window creation needs the window before the caller goes on) and runs it
// directly when called on the UI thread, so the UI thread never waits on
// itself. No exception leaves the window procedure: a failing posted task is
// logged, a failing blocking task is handed back to its caller.
//
// Construct and destroy it on the UI thread; the thread must pump messages
// (any GetMessage loop, modal loops included) for tasks to run.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quillet::win32 {

class UiDispatcher {
 public:
  UiDispatcher();
  ~UiDispatcher();
  UiDispatcher(const UiDispatcher&) = delete;
  UiDispatcher& operator=(const UiDispatcher&) = delete;

  // False when the dispatcher is closed and the task was dropped.
  bool post(std::function<void()> task);
  // Runs the task on the UI thread and waits for it. False when the
  // dispatcher closed before the task ran; a task's exception is rethrown here.
  bool run_blocking(const std::function<void()>& task);
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // Drops queued tasks (their waiters return false) and refuses new ones.
  void close();
  HWND hwnd() const { return hwnd_; }

 private:
  struct Shared {
    std::mutex mu;
    std::deque<std::function<void()>> tasks;
    bool wake_pending = false;
    bool closed = false;
  };
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam);
  void drain();

  std::thread::id ui_thread_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  HWND hwnd_ = nullptr;
};

}  // namespace quillet::win32
