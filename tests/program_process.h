// The real program as a child process in a temporary home, for tests that
// drive it from outside: killed if the test ends before it does.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"

namespace quillet::testing {

template <typename F>
bool eventually(F ok, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok();
}

// Points the child's home, data, config and cache folders into `dir`.
inline void enter_home(const TempDir& dir) {
  setenv("HOME", dir.file("home").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.file("home/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.file("home/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", dir.file("home/.cache").c_str(), 1);
}

// In a forked child: becomes `quillet --data-dir DATA ARGS...` on the
// folder's data; never returns.
[[noreturn]] inline void exec_quillet(const TempDir& dir, const std::vector<std::string>& args) {
  std::string data = dir.file("data");
  std::vector<const char*> argv{QUILLET_EXE, "--data-dir", data.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  execv(QUILLET_EXE, const_cast<char* const*>(argv.data()));
  _exit(127);
}

class Program {
 public:
  // `quillet --data-dir <dir>/data [args...]`, output in <dir>/<log>.
  explicit Program(const TempDir& dir, const std::string& display = "", std::vector<std::string> args = {},
                   const std::string& log_name = "program.log") {
    std::filesystem::create_directories(dir.file("home"));
    pid_ = fork();
    if (pid_ == 0) {
      enter_home(dir);
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      std::string log = dir.file(log_name);
      freopen(log.c_str(), "w", stdout);
      freopen(log.c_str(), "a", stderr);
      exec_quillet(dir, args);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit code after `sig` (0: none), or -1 when it did not end within the limit.
  int stop_with(int sig, std::chrono::milliseconds limit) {
    if (sig) kill(pid_, sig);
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Waits for the program to end by itself.
  int wait(std::chrono::milliseconds limit) { return stop_with(0, limit); }

 private:
  pid_t pid_ = -1;
};

}  // namespace quillet::testing
