/*
 * Runs a callable on a detached thread and logs any exception it throws instead of letting it
 * escape.
 */
#include <thread>

#include "core/log.h"
#include "platform/detached_thread.h"

namespace quillet::platform {

void run_detached(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    try {
      body();
    } catch (...) {
      log_caught("[GUI] background thread failed");
    }
  }).detach();
}

}  // namespace quillet::platform
