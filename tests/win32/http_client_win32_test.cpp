// The web request through WinHTTP against a small server on this machine:
// statuses and bodies come back as they are, headers go out, and a refused
// connection or a server that never (fully) answers ends in an error within
// the time limit.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

enum class Reply { kAnswer, kSilent, kDrip };

// One listening socket on 127.0.0.1; each connection is served on its own
// thread. Everything is closed when the server goes away.
class LocalServer {
 public:
  LocalServer(Reply reply, std::string response) : reply_(reply), response_(std::move(response)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 8);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LocalServer() {
    stop_ = true;
    closesocket(listener_);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      // Shut down first: that wakes a thread blocked in recv, a close alone may not.
      for (SOCKET s : open_) {
        shutdown(s, SD_BOTH);
        closesocket(s);
      }
    }
    for (auto& t : workers_) t.join();
    WSACleanup();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string request() {
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  void accept_loop() {
    for (;;) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      std::lock_guard lock(mu_);
      open_.push_back(s);
      workers_.emplace_back([this, s] { serve(s); });
    }
  }
  void serve(SOCKET s) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, n);
    }
    {
      std::lock_guard lock(mu_);
      request_ = got;
    }
    if (reply_ == Reply::kSilent) {
      while (!stop_ && recv(s, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    if (reply_ == Reply::kDrip) {
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      send(s, head.data(), static_cast<int>(head.size()), 0);
      while (!stop_ && send(s, "x", 1, 0) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return;
    }
    send(s, response_.data(), static_cast<int>(response_.size()), 0);
    shutdown(s, SD_SEND);
  }

  Reply reply_;
  std::string response_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<SOCKET> open_;
  std::vector<std::thread> workers_;
  std::string request_;
};

std::string answer(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HttpClient, AnyStatusComesBackWithItsBodyAndTheHeadersGoOut) {
  struct Case {
    int status;
    std::string reason, body;
  };
  const std::string big(200000, 'b');
  const Case cases[] = {
      {200, "OK", R"({"data":[{"id":"deepseek-chat"}]})"},
      {404, "Not Found", "missing"},
      {401, "Unauthorized", R"({"error":"bad key"})"},
      {500, "Internal Server Error", ""},
      {200, "OK", big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LocalServer server(Reply::kAnswer, answer(c.status, c.reason, c.body));
    HttpResponse r = make_http_client()->get(server.url("/v1/models?limit=5"),
                                             {"Authorization: Bearer sk-test", "Accept: application/json"}, 10);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    std::string req = server.request();
    EXPECT_EQ(req.rfind("GET /v1/models?limit=5 HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("Authorization: Bearer sk-test\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("Accept: application/json\r\n"), std::string::npos) << req;
  }
}

TEST(HttpClient, RefusedConnectionsAndBadAddressesThrowWithTheCause) {
  // A port that was just free: nobody listens there.
  std::string refused_url;
  {
    LocalServer gone(Reply::kAnswer, "");
    refused_url = gone.url("/models");
  }
  for (const std::string& url : {refused_url, std::string("not a web address")}) {
    SCOPED_TRACE(url);
    auto started = Clock::now();
    try {
      make_http_client()->get(url, {}, 10);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(url), std::string::npos) << what;
      EXPECT_GT(what.size(), url.size() + 20) << what;  // says why, not only where
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
  }
}

// The limit is for the whole exchange: a server that never answers, or one
// that sends its body a byte at a time, is cut off when the time is up.
TEST(HttpClient, TimeLimitHoldsForTheWholeExchange) {
  for (Reply reply : {Reply::kSilent, Reply::kDrip}) {
    SCOPED_TRACE(reply == Reply::kSilent ? "silent" : "drip");
    LocalServer server(reply, "");
    auto started = Clock::now();
    try {
      make_http_client()->get(server.url("/models"), {}, 1.5);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("time"), std::string::npos) << e.what();
    }
    auto took = Clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace quillet
