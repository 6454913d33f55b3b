/*
 * Implements the host link's unbounded queue and set-once event, each with a mutex and condition
 * variable. get and wait use a predicate, so spurious wakeups are ignored and a message or set
 * made before the wait is still seen.
 */
#include "core/host_link.h"

namespace quillet {

void HostQueue::put_nowait(Json message) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(message));
  }
  // Notified after the lock is released, so the woken getter need not wait for it.
  cv_.notify_one();
}

std::optional<Json> HostQueue::get(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
  Json message = std::move(items_.front());
  items_.pop_front();
  return message;
}

std::size_t HostQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void HostEvent::set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool HostEvent::is_set() const {
  std::lock_guard lock(mu_);
  return set_;
}

bool HostEvent::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return set_; });
}

}  // namespace quillet
