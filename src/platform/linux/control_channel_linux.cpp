/*
 * Runs the control channel over a Unix socket. serve_control_channel picks the endpoint, removes a
 * stale socket file, binds, narrows the mode and listens, then hands the listener to
 * UnixControlServer. The server's acceptor thread polls the listener together with a wake pipe,
 * and each accepted same-user connection gets a thread that reads one line, calls the handler and
 * writes one answer line. stop() wakes and joins the acceptor and unlinks the socket only if it is
 * still the one made here; the destructor also joins the connection threads. send_control_request
 * is the client side.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "platform/control_channel.h"

namespace quillet::platform {

namespace {

// How long a connection may take to send its request line: a client that
// connects and says nothing must not hold a thread for ever.
constexpr int kRequestWaitMs = 10000;

// Move-only owner of a descriptor: it closes fd_ when destroyed or when another is assigned to it;
// -1 means none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the path's terminating NUL too, so the path must fit in sun_path with one byte to
  // spare.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a peer that has gone into a failed send (EPIPE) instead of a SIGPIPE.
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is also taken as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The request line, without its newline; none when it is longer than the
// limit, or the client went away or fell silent before ending it.
std::optional<std::string> read_request(int fd) {
  std::string line;
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kRequestWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    // Silence for kRequestWaitMs on any single wait ends the request as nothing.
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return std::nullopt;  // gone before the line ended
    line.append(buf, static_cast<std::size_t>(n));
    // Anything sent after the first newline is discarded.
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
    if (line.size() > kMaxControlRequest) return std::nullopt;
  }
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the uid of the connecting process, compared here with this process's
  // effective uid.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

class UnixControlServer : public ControlServer {
 public:
  UnixControlServer(std::string path, Fd listener, ControlHandler handle)
      : path_(std::move(path)), listener_(std::move(listener)), handle_(std::move(handle)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    wake_read_ = Fd(fds[0]);
    wake_write_ = Fd(fds[1]);
    // Started last, once the wake pipe exists, since accept_loop polls both descriptors.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // stop() runs first so no connection joins the list while it is swapped out under the lock; the
  // joins happen outside the lock.
  ~UnixControlServer() override {
    stop();
    std::list<Connection> running;
    {
      std::lock_guard lock(mu_);
      running.swap(connections_);
    }
    for (auto& c : running) c.thread.join();
  }

  void stop() override {
    std::lock_guard lock(stop_mu_);
    // After the first stop the acceptor is no longer joinable, so later calls, including the
    // destructor's, return at once; stop_mu_ serialises concurrent callers.
    if (!acceptor_.joinable()) return;
    stopping_ = true;
    (void)!::write(wake_write_.get(), "x", 1);
    acceptor_.join();
    // Only our own socket file: a later owner may already have made its own.
    struct stat st {};
    // inode_ was recorded when the socket was made; a newer socket at the same path has a
    // different inode and is left alone.
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    listener_ = Fd();
  }

  void set_inode(ino_t inode) { inode_ = inode; }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      int ready = ::poll(p, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // A readable wake pipe, a set stopping_ flag or a poll error ends the loop.
      if (ready < 0 || stopping_ || (p[1].revents & POLLIN)) return;
      if (!(p[0].revents & POLLIN)) continue;
      Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      // The client Fd closes the connection when it goes out of scope.
      if (!same_user(client.get())) continue;  // closed without a word
      std::lock_guard lock(mu_);
      // Threads of answered requests are joined here, so a long session of
      // scripted calls does not pile them up.
      for (auto it = connections_.begin(); it != connections_.end();) {
        // done is set only after serve returns and fd is closed, so this join does not wait for a
        // request still being read or answered.
        if (*it->done) {
          it->thread.join();
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      connections_.push_back({std::thread([this, done, fd = std::move(client)]() mutable {
                                serve(fd.get());
                                // Closed here, before done is set, so the client's read-until-end
                                // loop finishes as soon as the answer is written.
                                fd = Fd();
                                *done = true;
                              }),
                              done});
    }
  }

  void serve(int fd) noexcept {
    try {
      std::optional<std::string> request = read_request(fd);
      std::string answer = handle_(request);
      // Every answer is sent as one line; an empty answer becomes "\n", which the client turns
      // into nothing.
      if (answer.empty() || answer.back() != '\n') answer += '\n';
      write_all(fd, answer);
    } catch (...) {
      log_caught("[control] a request failed");
    }
  }

  std::string path_;
  Fd listener_;
  ControlHandler handle_;
  Fd wake_read_, wake_write_;
  std::atomic<bool> stopping_{false};
  std::mutex stop_mu_;
  std::thread acceptor_;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Connection> connections_;
  ino_t inode_ = 0;
};

}  // namespace

std::string control_endpoint(const std::string& data_dir) {
  const std::string name = "quillet-" + control_channel_id(data_dir) + ".sock";
  // Room in sun_path minus its NUL; sun_path is 108 bytes on Linux, so the limit is 107.
  const std::size_t room = sizeof(sockaddr_un{}.sun_path) - 1;
  // The runtime folder is used only if it is absolute and exists as a folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && is_dir(runtime)) {
    std::string path = std::string(runtime) + "/" + name;
    if (path.size() <= room) return path;
  }
  std::string beside = data_dir + "/control.sock";
  // The data folder is used only when its path is absolute.
  if (beside.size() <= room && data_dir.size() > 0 && data_dir[0] == '/') return beside;
  // The effective uid in the name keeps different users' fallback sockets apart in the shared
  // /tmp.
  return "/tmp/quillet-" + std::to_string(::geteuid()) + "-" + control_channel_id(data_dir) + ".sock";
}

std::unique_ptr<ControlServer> serve_control_channel(const std::string& data_dir, ControlHandler handle) {
  const std::string path = control_endpoint(data_dir);
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
  // The caller owns the data folder, so a socket file here is what a killed
  // owner left behind.
  ::unlink(path.c_str());
  sockaddr_un addr = address_of(path);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
  // Before listen, so no one can connect while the mode is still wider.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(err));
  }
  struct stat st {};
  ::stat(path.c_str(), &st);
  auto server = std::make_unique<UnixControlServer>(path, std::move(listener), std::move(handle));
  // Set after construction; only stop() reads inode_, and it cannot run before this returns.
  server->set_inode(st.st_ino);
  return server;
}

std::optional<std::string> send_control_request(const std::string& data_dir, const std::string& request) {
  const std::string path = control_endpoint(data_dir);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_un addr = address_of(path);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // Nothing listening, or no socket file at the path, ends here as nothing.
  if (rc != 0) return std::nullopt;
  std::string line = request;
  if (line.empty() || line.back() != '\n') line += '\n';
  if (!write_all(fd.get(), line)) return std::nullopt;
  std::string answer;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Reads until the server closes the connection, with no time limit.
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer.empty()) return std::nullopt;
  return answer;
}

}  // namespace quillet::platform
