/*
 * Performs HTTP GET requests with libcurl behind the HttpClient interface, and make_http_client
 * returns that implementation. Each get builds its own easy handle and header list, and unique_ptr
 * frees both on return or throw; collect appends the body to the response.
 */
#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

#include "platform/http_client.h"

namespace quillet {

namespace {

// libcurl's write callback: returning the full byte count tells curl the data was taken, while any
// other count aborts the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient() {
    static std::once_flag once;
    // call_once runs the process-wide init only for the first client constructed, even when
    // several threads construct clients at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  HttpResponse get(const std::string& url, const std::vector<std::string>& headers, double timeout_seconds) override {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw std::runtime_error("cannot start a web request");
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, &curl_slist_free_all);

    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Called from bridge threads: no signals for the time limit.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    auto ms = static_cast<long>(timeout_seconds * 1000);
    // A limit under one millisecond, such as 0.0004 s, becomes 0 ms, which curl reads as no limit,
    // so it is raised to 1 ms.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms > 0 ? ms : 1L);
    CURLcode rc = curl_easy_perform(c);
    // Prefers curl's detailed message when it filled the error buffer, and otherwise uses the
    // generic text for the code.
    if (rc != CURLE_OK) throw std::runtime_error(error[0] ? error : curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<CurlHttpClient>(); }

}  // namespace quillet
