// The worker threads that run the pages' bridge calls on Windows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quillet::win32 {

// Bridge calls run here: threads are added while every one is busy (a page
// may wait on a slow call while others go on) and leave after a quiet spell.
// Threads are detached and share the state, so a call still running when the
// host goes away touches nothing freed.
class BridgeWorkers {
 public:
  void submit(std::function<void()> task) {
    std::lock_guard lock(s_->mu);
    if (s_->stopping) return;
    s_->tasks.push_back(std::move(task));
    if (s_->idle == 0 && s_->threads < 64) {
      ++s_->threads;
      std::thread(work, s_).detach();
    } else {
      s_->cv.notify_one();
    }
  }
  void stop() {
    std::lock_guard lock(s_->mu);
    s_->stopping = true;
    s_->tasks.clear();
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    int threads = 0;
    int idle = 0;
    bool stopping = false;
  };
  static void work(std::shared_ptr<State> s) {
    std::unique_lock lock(s->mu);
    for (;;) {
      ++s->idle;
      bool woke = s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return s->stopping || !s->tasks.empty(); });
      --s->idle;
      if (!woke || s->stopping) break;
      auto task = std::move(s->tasks.front());
      s->tasks.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
      }
      lock.lock();
    }
    --s->threads;
  }
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace quillet::win32
