// Children in a process group of their own, so a kill reaches everything they
// started (the CLI runs tools and language servers of its own).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/process_runner.h"

extern char** environ;

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writing to a child that has gone away must fail with EPIPE instead of
// ending this process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnParts() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnParts(const SpawnParts&) = delete;
  SpawnParts& operator=(const SpawnParts&) = delete;
};

// Children start with default signal handling and nothing blocked, whatever
// this process ignores or blocks on the starting thread.
void reset_signals(posix_spawnattr_t& attr, short extra_flags) {
  sigset_t defaults;
  ::sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaddset(&defaults, sig);
  sigset_t none;
  ::sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, SpawnParts& parts) {
  if (argv.empty() || argv[0].empty()) throw std::runtime_error("no program to start");
  auto args = c_argv(argv);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &parts.actions, &parts.attr, args.data(), environ);
  if (rc != 0) throw std::runtime_error(argv[0] + ": " + std::strerror(rc));
  return pid;
}

class PosixChild : public ChildProcess {
 public:
  PosixChild(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}

  ~PosixChild() override {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    std::lock_guard lock(mu_);
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
  }

  std::int64_t id() const override { return pid_; }

  ProcessResult communicate(const std::string& input, double seconds) override {
    if (!input_taken_) {
      input_taken_ = true;
      input_ = input;
      if (input_.empty()) close_fd(in_);
    }
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return snapshot(false);
      pollfd fds[3];
      int n = 0;
      int in_slot = -1, out_slot = -1, err_slot = -1;
      if (in_ >= 0) fds[in_slot = n++] = {in_, POLLOUT, 0};
      if (out_ >= 0) fds[out_slot = n++] = {out_, POLLIN, 0};
      if (err_ >= 0) fds[err_slot = n++] = {err_, POLLIN, 0};
      int rc = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 1000)));
      if (rc < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      if (rc <= 0) continue;
      if (in_slot >= 0 && fds[in_slot].revents) write_some();
      if (out_slot >= 0 && fds[out_slot].revents) read_some(out_, result_.out);
      if (err_slot >= 0 && fds[err_slot].revents) read_some(err_, result_.err);
      if (result_.out.size() > kMaxProcessOutput || result_.err.size() > kMaxProcessOutput) {
        // A flood: keep the first part, end the whole tree, read no more.
        result_.overflowed = true;
        result_.out.resize(std::min(result_.out.size(), kMaxProcessOutput));
        result_.err.resize(std::min(result_.err.size(), kMaxProcessOutput));
        kill();
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
      }
    }
    while (!reap(false)) {
      if (Clock::now() >= deadline) return snapshot(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return snapshot(true);
  }

  bool running() override { return !reap(false); }

  void kill() override {
    std::lock_guard lock(mu_);
    // Until it is reaped the id cannot be reused, so the group is still ours.
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

 private:
  ProcessResult snapshot(bool finished) {
    ProcessResult r = result_;
    r.finished = finished;
    if (!finished) r.exit_code = -1;
    return r;
  }

  bool reap(bool block) {
    std::lock_guard lock(mu_);
    if (reaped_) return true;
    int status = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return false;
    reaped_ = true;
    if (rc < 0)
      result_.exit_code = -1;
    else if (WIFEXITED(status))
      result_.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      result_.exit_code = -WTERMSIG(status);
    return true;
  }

  void write_some() {
    while (written_ < input_.size()) {
      ssize_t n = ::write(in_, input_.data() + written_, input_.size() - written_);
      if (n > 0) {
        written_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;  // the child closed its input: the rest of the message is dropped
    }
    close_fd(in_);
  }

  static void read_some(int& fd, std::string& into) {
    char buf[65536];
    while (into.size() <= kMaxProcessOutput) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close_fd(fd);
      return;
    }
  }

  const pid_t pid_;
  int in_, out_, err_;
  std::mutex mu_;  // guards reaped_ against a kill from another thread
  bool reaped_ = false;
  bool input_taken_ = false;
  std::string input_;
  std::size_t written_ = 0;
  ProcessResult result_;
};

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    close_fd(fd[0]);
    close_fd(fd[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int take(int i) {
    int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

// Where a program is, as posix_spawnp would look for it: a name with a slash
// as it is, a bare name along PATH. Done before fork, where looking is safe.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw std::runtime_error(name + ": " + std::strerror(ENOENT));
}

class PosixProcessRunner : public ProcessRunner {
 public:
  PosixProcessRunner() { ignore_sigpipe_once(); }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) override {
    if (argv.empty() || argv[0].empty()) throw std::runtime_error("no program to start");
    const std::string program = find_program(argv[0]);
    auto args = c_argv(argv);
    Pipe in, out, err, report;
    const pid_t parent = ::getpid();
    // fork rather than posix_spawn: only a child of our own can ask for the
    // parent-death signal, so the CLI (with every permission it was given)
    // never outlives Quillet, not even a kill of Quillet. Between fork and
    // exec only async-signal-safe calls.
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(argv[0] + ": " + std::strerror(errno));
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the parent went before the request was made
      for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // dup2 clears close-on-exec on the copies only; our ends stay private,
      // so two children started at once never hold each other's pipes open.
      if (::dup2(in.fd[0], 0) < 0 || ::dup2(out.fd[1], 1) < 0 || ::dup2(err.fd[1], 2) < 0) {
        int e = errno;
        (void)!::write(report.fd[1], &e, sizeof e);
        ::_exit(127);
      }
      ::execve(program.c_str(), args.data(), environ);
      int e = errno;
      (void)!::write(report.fd[1], &e, sizeof e);
      ::_exit(127);
    }
    // The report pipe closes on exec: nothing read means the program runs.
    close_fd(report.fd[1]);
    int child_errno = 0;
    ssize_t got;
    do {
      got = ::read(report.fd[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      throw std::runtime_error(argv[0] + ": " + std::strerror(child_errno));
    }
    int ours[3] = {in.take(1), out.take(0), err.take(0)};
    for (int fd : ours) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::make_unique<PosixChild>(pid, ours[0], ours[1], ours[2]);
  }

  void start_detached(const std::vector<std::string>& argv) override {
    SpawnParts parts;
    posix_spawn_file_actions_addopen(&parts.actions, 0, "/dev/null", O_RDONLY, 0);
    reset_signals(parts.attr, POSIX_SPAWN_SETSID);
    pid_t pid = spawn(argv, parts);
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() { return std::make_unique<PosixProcessRunner>(); }

}  // namespace quillet
