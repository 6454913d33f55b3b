// The link to a host process that starts Quillet through GUI(): a table of named
// queues and a table of named events. Both are safe to use from any thread.
//
// The host may post "missing_results" records on the "get_receipt" queue; at
// shutdown Quillet sets the "end" event and posts an empty message (null) on the
// "end" and "get_receipt" queues.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace quillet {

class HostQueue {
 public:
  // Never blocks: the queue has no bound.
  void put_nowait(Json message);
  // Waits up to `timeout` for a message; nothing on timeout.
  std::optional<Json> get(std::chrono::milliseconds timeout);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Json> items_;
};

class HostEvent {
 public:
  void set();
  bool is_set() const;
  // True when the event was set within `timeout`.
  bool wait(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

using QueueTable = std::map<std::string, std::shared_ptr<HostQueue>>;
using EventTable = std::map<std::string, std::shared_ptr<HostEvent>>;

}  // namespace quillet
