/*
 * Gives the headless services their bodies: a placeholder icon, and a host without windows. The
 * host's run blocks until quit() is called or SIGINT/SIGTERM arrives, while on_started runs on a
 * thread of its own.
 */
#include "platform/headless/headless_services.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace quillet {

namespace {

// A 96 x 96 transparent PNG: what a path shows until real icons are extracted.
constexpr const char* kBlankIcon =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAGAAAABgCAYAAADimHc4AAAAO0lEQVR42u3BMQEAAADCoPVPbQhfoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAgNcAkGAAAXyEu2cAAAAASUVORK5CYII=";

std::atomic<bool> g_interrupted{false};

// Only sets the flag, because a signal handler cannot lock mu_ or notify cv_; run sees the flag at
// its next 100 ms wake-up.
extern "C" void on_interrupt(int) { g_interrupted = true; }

}  // namespace

std::string PlaceholderIconExtractor::get_data_uri(const std::string&) { return kBlankIcon; }

void HeadlessWebViewHost::set_dispatcher(BridgeDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

// Ids start at 1 and go up by one per call; the atomic lets several threads create windows at
// once.
WindowId HeadlessWebViewHost::create_window(const WindowOptions&) { return next_++; }

void HeadlessWebViewHost::run(const RunOptions&, std::function<void()> on_started) {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  std::thread started([cb = std::move(on_started)] {
    if (cb) cb();
  });
  std::unique_lock lock(mu_);
  while (!quit_ && !g_interrupted) cv_.wait_for(lock, std::chrono::milliseconds(100));
  lock.unlock();
  // Joined only after the wait ends, so run returns only once on_started has finished.
  started.join();
}

void HeadlessWebViewHost::quit() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}


}  // namespace quillet
