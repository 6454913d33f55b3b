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

#include <functional>
#include <memory>
#include <thread>

#include "platform/ui_task_queue.h"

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
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam);
  void drain();

  std::thread::id ui_thread_;
  HWND hwnd_ = nullptr;
  // Shared with a drain in progress, which may outlive the dispatcher when a
  // task destroys it.
  std::shared_ptr<UiTaskQueue> queue_;
};

}  // namespace quillet::win32
