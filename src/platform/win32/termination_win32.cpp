// Windows hands a console program's Ctrl+C, Ctrl+Break and the closing of its
// console to the handlers registered with SetConsoleCtrlHandler, each time on
// a thread it starts for the purpose; that thread is the watch's own. Logging
// off and shutting down reach a program with windows as WM_QUERYENDSESSION
// and WM_ENDSESSION instead (session_end_win32.cpp), so they are left to the
// next handler here.
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "platform/termination.h"

namespace quillet::platform {

namespace {

struct Watch {
  std::function<void(int)> on_request;
  std::mutex mutex;
  std::condition_variable finished;
  bool closed = false;   // the owner is going: requests take the default way
  bool taken = false;    // on_request has been called
  bool running = false;  // ... and has not returned yet
  DWORD runner = 0;      // the thread it runs on
};

// The handler is a plain function, so it finds its watch here. Shared, so a
// handler thread the system has already started cannot outlive what it uses.
std::mutex g_current_mutex;
std::shared_ptr<Watch> g_current;

// The code the system's own handler ends the process with for all three
// requests: a parent sees the same exit whether or not we were watching.
constexpr int kControlCExit = static_cast<int>(STATUS_CONTROL_C_EXIT);

BOOL WINAPI on_console_request(DWORD request) noexcept {
  if (request != CTRL_C_EVENT && request != CTRL_BREAK_EVENT && request != CTRL_CLOSE_EVENT) return FALSE;
  try {
    std::shared_ptr<Watch> w;
    {
      std::lock_guard lock(g_current_mutex);
      w = g_current;
    }
    if (!w) return FALSE;
    std::unique_lock lock(w->mutex);
    if (w->closed) return FALSE;
    if (w->taken) {
      // A second request while the first one's shutdown runs, perhaps the
      // console being closed: the system ends the process as soon as a close
      // handler returns, so this one returns only once the shutdown is done.
      w->finished.wait(lock, [&] { return !w->running; });
      return TRUE;
    }
    w->taken = w->running = true;
    w->runner = GetCurrentThreadId();
    lock.unlock();
    try {
      w->on_request(kControlCExit);
    } catch (...) {
      log_caught("[GUI] shutdown on a console request failed");
    }
    lock.lock();
    w->running = false;
    w->finished.notify_all();
    return TRUE;
  } catch (const std::exception& e) {
    log_line(std::string("[GUI] a console request could not be handled: ") + e.what());
    return FALSE;
  } catch (...) {
    log_line("[GUI] a console request could not be handled");
    return FALSE;
  }
}

}  // namespace

struct TerminationWatch::State {
  std::shared_ptr<Watch> watch;
};

TerminationWatch::TerminationWatch(std::function<void(int exit_code)> on_request)
    : state_(std::make_unique<State>()) {
  state_->watch = std::make_shared<Watch>();
  state_->watch->on_request = std::move(on_request);
  {
    std::lock_guard lock(g_current_mutex);
    g_current = state_->watch;
  }
  SetConsoleCtrlHandler(on_console_request, TRUE);
}

TerminationWatch::~TerminationWatch() {
  try {
    SetConsoleCtrlHandler(on_console_request, FALSE);
    Watch& w = *state_->watch;
    {
      std::lock_guard lock(g_current_mutex);
      if (g_current == state_->watch) g_current.reset();
    }
    // A request already in progress finishes first, as its on_request may use
    // what our owner is about to destroy; unless on_request is ending the
    // watch itself.
    std::unique_lock lock(w.mutex);
    w.closed = true;
    if (w.running && w.runner != GetCurrentThreadId()) w.finished.wait(lock, [&] { return !w.running; });
  } catch (...) {
    log_caught("[GUI] cannot stop watching for console requests");
  }
}

}  // namespace quillet::platform
