// Lets the operations that move the user's files run until shutdown begins,
// and lets shutdown wait for those already running before it puts every item
// back on the desktop: a drop that lands while the restore pass runs would
// otherwise stay in the store after the program has gone.
//
// A thread that already holds a pass may enter again (an operation that calls
// another), and shutdown started from such a thread waits only for the others.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quillet {

class OperationGate {
 public:
  class Pass {
   public:
    Pass() = default;
    explicit Pass(OperationGate* gate) : gate_(gate) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    ~Pass() {
      if (gate_) gate_->leave();
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    OperationGate* gate_ = nullptr;
  };

  // A pass while the gate is open (or this thread already holds one); an
  // empty pass once shutdown has begun.
  Pass enter() {
    std::lock_guard lock(mu_);
    if (closed_ && own_passes() == 0) return Pass();
    ++active_;
    held().push_back(this);
    return Pass(this);
  }

  // True once shutdown has begun: a long operation stops at its next item.
  bool closing() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Admits no one new and waits until every other thread's pass is gone.
  void close_and_drain() {
    std::unique_lock lock(mu_);
    closed_ = true;
    const int mine = own_passes();
    cv_.wait(lock, [&] { return active_ == mine; });
  }

 private:
  void leave() {
    {
      std::lock_guard lock(mu_);
      --active_;
      auto& h = held();
      h.erase(std::find(h.begin(), h.end(), this));
    }
    cv_.notify_all();
  }
  static std::vector<const OperationGate*>& held() {
    thread_local std::vector<const OperationGate*> gates;
    return gates;
  }
  int own_passes() const { return static_cast<int>(std::count(held().begin(), held().end(), this)); }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  int active_ = 0;
};

}  // namespace quillet
