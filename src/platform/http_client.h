// The one web request the program makes itself: a GET with extra headers and
// a time limit for the whole exchange. Safe to call from several threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quillet {

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any status comes back as a response; a failure to connect, a broken
  // exchange or the time running out throws std::runtime_error with the cause.
  virtual HttpResponse get(const std::string& url, const std::vector<std::string>& headers, double timeout_seconds) = 0;
};

std::unique_ptr<HttpClient> make_http_client();

}  // namespace quillet
