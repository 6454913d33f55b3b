// A small HTTP/1.1 server on 127.0.0.1 for tests that exercise real web
// clients. Each request goes to the handler, which returns the whole raw
// response (status line, headers, body) or, with `hold`, keeps the
// connection open without answering until the server stops. Requests are
// logged so tests can check what the client sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

// One parsed request; headers keeps the raw header lines with their leading "\r\n".
struct HttpRequest {
  std::string method, target, headers, body;
  // Matches case-insensitively on a lowercased copy, then cuts the value from the original text up
  // to the next '\r' and trims leading spaces; for example "\r\nContent-Length: 12\r\n" gives "12"
  // for "content-length". A missing header gives "".
  std::string header(const std::string& name) const {
    std::string lower_headers = headers, key = name + ":";
    for (auto& c : lower_headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading "\n" keeps a key from matching the tail of a longer header name.
    auto pos = lower_headers.find("\n" + key);
    if (pos == std::string::npos) return "";
    pos += key.size() + 1;
    auto end = headers.find('\r', pos);
    std::string v = headers.substr(pos, end - pos);
    return v.substr(v.find_first_not_of(' '));
  }
};

struct HttpAnswer {
  std::string raw;    // the whole response
  bool hold = false;  // never answer
};

// The reason phrase is always "X"; Content-Length is the body's byte count, so http_response(200,
// "{}") sends "Content-Length: 2" and the client can find the end on the kept-alive connection.
inline std::string http_response(int status, const std::string& body,
                                 const std::string& content_type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

class LocalHttpServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zero-initialising leaves sin_port 0, so bind takes any free port and getsockname then reads
    // which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~LocalHttpServer() {
    // stop_ is set first so the accept loop and every worker, each polling in short waits, notice
    // it and return.
    stop_ = true;
    // The accept thread is joined before workers_ is taken, so no worker can be added after the
    // swap.
    accept_thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms poll means stop_ is checked at least that often; a timeout simply loops again.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      // Each connection gets its own thread, and these threads are kept until the destructor joins
      // them.
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  // Waits for readable data while the server runs; false once it stops or the peer closes.
  bool read_more(int c, std::string& buf) {
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      // A timeout loops again, so a quiet peer only ends this wait when the server stops.
      int rc = ::poll(&p, 1, 50);
      if (rc <= 0) continue;
      char tmp[65536];
      ssize_t n = ::read(c, tmp, sizeof tmp);
      // A read of 0 means the peer closed the connection.
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  // Serves requests one after another on the same kept-alive connection; bytes past one request
  // stay in buf for the next.
  void serve(int c) {
    std::string buf;
    while (!stop_) {
      std::size_t head_end;
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!read_more(c, buf)) return finish(c);
      HttpRequest req;
      std::string head = buf.substr(0, head_end);
      auto line_end = head.find("\r\n");
      std::string line = head.substr(0, line_end);
      req.method = line.substr(0, line.find(' '));
      // The target lies between the first and last space, so "POST /v1/x HTTP/1.1" gives "/v1/x".
      req.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
      // The headers keep the "\r\n" after the request line, so header() can find the first header
      // by its leading "\n".
      req.headers = line_end == std::string::npos ? "" : head.substr(line_end);
      std::size_t length = 0;
      // Only Content-Length sizes the body; without it the body is empty.
      if (std::string cl = req.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
      // The 4 skips the "\r\n\r\n" that ends the head.
      while (buf.size() < head_end + 4 + length)
        if (!read_more(c, buf)) return finish(c);
      req.body = buf.substr(head_end + 4, length);
      buf.erase(0, head_end + 4 + length);
      {
        // The request is logged before the handler runs, so a held request still shows in
        // requests().
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      HttpAnswer answer = handler_(req);
      // A held request is never answered; the connection stays open until the server stops.
      if (answer.hold) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return finish(c);
      }
      std::size_t sent = 0;
      while (sent < answer.raw.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE.
        ssize_t n = ::send(c, answer.raw.data() + sent, answer.raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return finish(c);
        sent += static_cast<std::size_t>(n);
      }
    }
    finish(c);
  }

  static void finish(int c) { ::close(c); }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  // stop_ is read by the accept thread and every worker without the lock, so it is atomic.
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  // mu_ guards workers_ and requests_; it is mutable so the const requests() can lock it.
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequest> requests_;
};

}  // namespace quillet::testing
