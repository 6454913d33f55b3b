// Turning the user's or the system's request to end the process (Ctrl+C,
// SIGTERM, SIGHUP; on Windows the console's Ctrl+C, Ctrl+Break and close)
// into one call, on a thread of its own, so the program can put every item
// back on the desktop before it goes.
#pragma once

#include <functional>
#include <memory>

namespace quillet::platform {

class TerminationWatch {
 public:
  // `on_request(exit_code)` runs at most once, on the watch's own thread; the
  // exit code is the one a shell expects for that request (128 + the signal
  // on Linux). One watch at a time.
  explicit TerminationWatch(std::function<void(int exit_code)> on_request);
  // Stops watching; a request that arrives afterwards ends the process the
  // system's default way.
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillet::platform
