// The ordered queue of work for a UI thread, the same on every system; only
// waking the UI thread differs (a window message on Windows, an idle source
// in GLib). post() queues from any thread and wakes the UI thread once per
// batch; the UI thread calls drain(), which runs the queued tasks in the
// order they were posted until none is left. No exception leaves drain(): a
// failing posted task is logged. run_and_wait() hands a failure back to its
// caller instead.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace quillet {

class UiTaskQueue {
 public:
  // Asks the UI thread to call drain() soon; false when it cannot be woken.
  // Called with the queue's lock held, so it must only post (never run work
  // or wait), and cancel_wake() cannot miss what it set up.
  using Wake = std::function<bool()>;

  UiTaskQueue(std::string log_area, Wake wake);
  UiTaskQueue(const UiTaskQueue&) = delete;
  UiTaskQueue& operator=(const UiTaskQueue&) = delete;

  // False when the queue is closed and the task was dropped.
  bool post(std::function<void()> task);
  // Queues the task and waits until the UI thread has run it. False when the
  // queue closed before it ran; the task's exception is rethrown here. Never
  // call it on the UI thread (run the task directly there).
  bool run_and_wait(const std::function<void()>& task);
  // On the UI thread, when woken. `emptied`, when given, runs under the
  // queue's lock once nothing is left, to forget the wake that was used up.
  void drain(const std::function<void()>& emptied = {});
  // Drops the queued tasks (their waiters return false) and refuses new ones.
  // `cancel_wake`, when given, runs under the queue's lock to take back a
  // wake that has not arrived yet.
  void close(const std::function<void()>& cancel_wake = {});

 private:
  const std::string log_area_;
  const Wake wake_;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace quillet
