#include <thread>

#include "platform/detached_thread.h"

namespace quillet::platform {

void run_detached(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    try {
      body();
    } catch (...) {
    }
  }).detach();
}

}  // namespace quillet::platform
