#include "platform/ui_task_queue.h"

#include <future>
#include <memory>

#include "core/log.h"

namespace quillet {

UiTaskQueue::UiTaskQueue(std::string log_area, Wake wake) : log_area_(std::move(log_area)), wake_(std::move(wake)) {}

bool UiTaskQueue::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  // One wake for every task queued until the next drain.
  if (!wake_pending_) {
    wake_pending_ = true;
    bool woken = false;
    try {
      woken = wake_();
    } catch (...) {
      log_caught(log_area_ + " cannot wake the UI thread");
    }
    if (!woken) {
      wake_pending_ = false;
      log_line(log_area_ + " cannot wake the UI thread");
    }
  }
  return true;
}

bool UiTaskQueue::run_and_wait(const std::function<void()>& task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Only the queued task holds the promise: a task dropped unrun breaks it,
  // which releases this caller instead of leaving it waiting forever.
  bool queued = post([&task, done = std::move(done)] {
    try {
      task();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (!queued) return false;
  try {
    finished.get();
  } catch (const std::future_error&) {
    return false;  // dropped unrun because the queue closed
  }
  return true;
}

void UiTaskQueue::drain(const std::function<void()>& emptied) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) {
        wake_pending_ = false;
        if (emptied) emptied();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      log_caught(log_area_ + " window work failed");
    }
  }
}

void UiTaskQueue::close(const std::function<void()>& cancel_wake) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(tasks_);
    if (cancel_wake) cancel_wake();
    wake_pending_ = false;
  }
  // Destroyed outside the lock: breaking their promises lets waiters go on.
  dropped.clear();
}

}  // namespace quillet
