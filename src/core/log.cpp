/*
 * Writes diagnostic lines to standard output, or to standard error once log_to_stderr(true) is
 * called; log_caught gets the active exception's message by rethrowing it.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <exception>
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

void log_caught(const std::string& what) noexcept {
  try {
    try {
      // Needs an exception in flight: with none, this rethrow calls std::terminate.
      throw;
    } catch (const std::exception& e) {
      log_line(what + ": " + e.what());
    } catch (...) {
      log_line(what);
    }
  } catch (...) {
    // nothing to log: building the line itself failed (out of memory)
  }
}

}  // namespace quillet
