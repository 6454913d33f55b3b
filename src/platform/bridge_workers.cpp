#include "platform/bridge_workers.h"

#include <chrono>

#include "core/log.h"
#include "platform/detached_thread.h"

namespace quillet {

void BridgeWorkers::submit(std::function<void()> task) {
  std::lock_guard lock(s_->mu);
  if (s_->stopping) return;
  s_->tasks.push_back(std::move(task));
  // A worker already woken for an earlier task still counts as idle until it
  // takes it: only more idle workers than waiting tasks means one is free.
  // Otherwise a quick call would queue behind a slow one.
  if (s_->tasks.size() > static_cast<std::size_t>(s_->idle) && s_->threads < 64) {
    ++s_->threads;
    try {
      // A system thread on Windows: mingw's detached std::threads crash when
      // several are started at once.
      platform::run_detached([s = s_] { work(s); });
    } catch (const std::exception& e) {
      // No thread to be had: the task waits for one that becomes free.
      log_line(std::string("[GUI] no thread for a bridge call, it waits for a free one: ") + e.what());
      --s_->threads;
    } catch (...) {
      log_line("[GUI] no thread for a bridge call, it waits for a free one");
      --s_->threads;
    }
  } else {
    s_->cv.notify_one();
  }
}

void BridgeWorkers::stop() {
  std::lock_guard lock(s_->mu);
  s_->stopping = true;
  s_->tasks.clear();
  s_->cv.notify_all();
}

void BridgeWorkers::work(const std::shared_ptr<State>& s) {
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
      log_caught("[GUI] a bridge call failed");
    }
    lock.lock();
  }
  --s->threads;
}

}  // namespace quillet
