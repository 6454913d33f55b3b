// The program's one web request through WinHTTP, which brings the system's
// proxy settings and certificate store along.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/detached_thread.h"
#include "platform/http_client.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;

struct InternetTraits {
  using type = HINTERNET;
  static HINTERNET empty() { return nullptr; }
  static void close(HINTERNET h) { WinHttpCloseHandle(h); }
};
using Internet = win32::UniqueHandle<InternetTraits>;

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string winhttp_error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the time limit ran out";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "the address is not a valid web address";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the secure connection failed (certificate or protocol)";
    default:
      break;
  }
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (!text.empty()) return win32::narrow(text);
  return win32::error_text(code);
}

[[noreturn]] void fail(const std::string& what, const std::string& url, DWORD code) {
  throw std::runtime_error(what + " " + url + ": " + winhttp_error_text(code));
}

// The whole exchange, each blocking step limited to what is left of the time.
HttpResponse exchange(const std::string& url, const std::vector<std::string>& headers, Clock::time_point deadline) {
  // What is left of the whole exchange's time, for the next blocking step
  // (never 0, which would mean no limit to WinHTTP: an expired limit throws).
  auto left_ms = [&]() -> int {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (ms <= 0) return 0;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
  };
  auto check_time = [&]() -> int {
    int ms = left_ms();
    if (ms <= 0) fail("no answer in time from", url, ERROR_WINHTTP_TIMEOUT);
    return ms;
  };

  std::wstring wurl = win32::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) fail("cannot request", url, GetLastError());
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Internet session(WinHttpOpen(L"Quillet", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) fail("cannot request", url, GetLastError());
  int ms = check_time();
  WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) fail("cannot connect to", url, GetLastError());
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) fail("cannot request", url, GetLastError());
  for (const auto& h : headers) {
    std::wstring wh = win32::widen(h);
    if (!WinHttpAddRequestHeaders(request.get(), wh.c_str(), static_cast<DWORD>(wh.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      fail("cannot request", url, GetLastError());
  }

  ms = check_time();
  WinHttpSetTimeouts(request.get(), ms, ms, ms, ms);
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    fail("cannot send the request to", url, GetLastError());
  ms = check_time();
  WinHttpSetTimeouts(request.get(), ms, ms, ms, ms);
  if (!WinHttpReceiveResponse(request.get(), nullptr)) fail("no answer from", url, GetLastError());

  HttpResponse response;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    fail("cannot read the answer from", url, GetLastError());
  response.status = static_cast<long>(status);

  std::vector<char> buf(65536);
  for (;;) {
    // Each read may wait only for what is left, and a server that sends a
    // byte at a time is still cut off when the time is up.
    ms = check_time();
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    DWORD n = 0;
    if (!WinHttpReadData(request.get(), buf.data(), static_cast<DWORD>(buf.size()), &n))
      fail("cannot read the answer from", url, GetLastError());
    if (n == 0) break;
    response.body.append(buf.data(), n);
  }
  return response;
}


// What the caller and the thread doing the exchange share; the thread holds
// it too, so a caller that stopped waiting leaves it nothing freed.
struct Outcome {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  HttpResponse response;
  std::string error;
};

class WinHttpClient : public HttpClient {
 public:
  // WinHTTP's own time limits apply to one step each, and not every
  // implementation honours them while waiting for the first byte (Wine's
  // does not), so the exchange runs on a thread of its own and the caller
  // stops waiting when the time is up. The abandoned thread ends with its
  // connection.
  HttpResponse get(const std::string& url, const std::vector<std::string>& headers, double timeout_seconds) override {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_seconds > 0 ? timeout_seconds : 0));
    auto outcome = std::make_shared<Outcome>();
    platform::run_detached([outcome, url, headers, deadline] {
      HttpResponse response;
      std::string error;
      try {
        response = exchange(url, headers, deadline);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "the request to " + url + " failed";
      }
      std::lock_guard lock(outcome->mu);
      outcome->response = std::move(response);
      outcome->error = std::move(error);
      outcome->done = true;
      outcome->finished.notify_all();
    });
    std::unique_lock lock(outcome->mu);
    if (!outcome->finished.wait_until(lock, deadline + std::chrono::milliseconds(50), [&] { return outcome->done; }))
      fail("no answer in time from", url, ERROR_WINHTTP_TIMEOUT);
    if (!outcome->error.empty()) throw std::runtime_error(outcome->error);
    return std::move(outcome->response);
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<WinHttpClient>(); }

}  // namespace quillet
