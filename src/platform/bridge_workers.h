// The worker threads that run the pages' bridge calls, on every platform.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quillet {

// Bridge calls run here: a thread is added whenever the waiting calls
// outnumber the idle threads (a page may wait on a slow call while others go
// on), and threads leave after a quiet spell.
// Threads are detached and hold the shared state, so a call still running
// when the host goes away cannot touch freed memory.
class BridgeWorkers {
 public:
  void submit(std::function<void()> task);
  // Drops the tasks not yet started; running ones finish on their own.
  void stop();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    int threads = 0;
    int idle = 0;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<State>& s);
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace quillet
