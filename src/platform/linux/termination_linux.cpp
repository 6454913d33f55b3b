#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "core/log.h"
#include "platform/termination.h"

namespace quillet::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the current watch's pipe; the handler does nothing else.
volatile sig_atomic_t g_wake_fd = -1;

extern "C" void on_termination_signal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  if (g_wake_fd >= 0) (void)!::write(g_wake_fd, &byte, 1);
  errno = saved;
}

}  // namespace

// A handler may only set something down; a thread of our own picks it up and
// may run the whole shutdown. Handlers rather than blocked signals: libraries
// start threads of their own before main, and a signal the kernel hands to
// one of those would end the process at once.
struct TerminationWatch::State {
  std::function<void(int)> on_request;
  int pipe_fds[2] = {-1, -1};
  struct sigaction old_actions[3] {};
  std::thread waiter;
};

TerminationWatch::TerminationWatch(std::function<void(int)> on_request) : state_(std::make_unique<State>()) {
  state_->on_request = std::move(on_request);
  if (::pipe2(state_->pipe_fds, O_CLOEXEC) != 0) return;  // the system's default handling stays
  g_wake_fd = state_->pipe_fds[1];
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &state_->old_actions[i]);
  State* s = state_.get();
  s->waiter = std::thread([s] {
    unsigned char byte = 0;
    for (;;) {
      ssize_t n = ::read(s->pipe_fds[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || byte == 0) return;  // 0: the watch is going away
      try {
        s->on_request(128 + byte);
      } catch (const std::exception& e) {
        log_line("[GUI] shutdown on signal " + std::to_string(byte) + " failed: " + e.what());
      } catch (...) {
        log_line("[GUI] shutdown on signal " + std::to_string(byte) + " failed");
      }
      return;
    }
  });
}

TerminationWatch::~TerminationWatch() {
  if (state_->pipe_fds[1] < 0) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &state_->old_actions[i], nullptr);
  g_wake_fd = -1;
  unsigned char stop = 0;
  (void)!::write(state_->pipe_fds[1], &stop, 1);
  if (state_->waiter.get_id() == std::this_thread::get_id()) state_->waiter.detach();
  else if (state_->waiter.joinable()) state_->waiter.join();
  ::close(state_->pipe_fds[0]);
  ::close(state_->pipe_fds[1]);
}

}  // namespace quillet::platform
