#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quillet {

namespace {
std::atomic<bool> g_to_stderr{false};
}

void log_to_stderr(bool on) { g_to_stderr = on; }

void log_line(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string out = line;
  out.push_back('\n');
  FILE* sink = g_to_stderr ? stderr : stdout;
  std::fwrite(out.data(), 1, out.size(), sink);
  std::fflush(sink);
}

}  // namespace quillet
