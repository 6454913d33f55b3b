// A stand-in for WebView2Loader.dll (no WebView2 runtime exists under Wine):
// it exports the loader's entry point and behaves as QUILLET_FAKE_WEBVIEW2
// says: "refuse" fails the call, "fail" reports a failed environment later on
// the caller's message loop, as the real loader reports its result, and
// "browser" starts a pretend browser (fake_webview2_browser.cpp), and anything
// else accepts the call and never answers. It notes the profile
// folder it was given and the number of calls in the environment.
#include <windows.h>
#include <unknwn.h>

#include <string>

#include "platform/win32/webview2_com.h"

// Invoke(HRESULT, environment) is the first method after IUnknown's three.
// Outside the unnamed namespace: with no class deriving from it in this file,
// GCC would otherwise prove the call unreachable and drop it.
struct FakeEnvironmentCompleted : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, IUnknown* environment) = 0;
};

namespace fake_browser {
void start(quillet::win32::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h);
}

namespace {

IUnknown* g_pending = nullptr;

void CALLBACK report_failure(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (auto* handler = static_cast<FakeEnvironmentCompleted*>(g_pending)) {
    g_pending = nullptr;
    handler->Invoke(E_FAIL, nullptr);
    handler->Release();
  }
}

std::string mode() {
  char buf[32] = {};
  DWORD n = GetEnvironmentVariableA("QUILLET_FAKE_WEBVIEW2", buf, sizeof(buf));
  return n > 0 && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, IUnknown*, IUnknown* handler) {
  if (!handler || !user_data_folder) return E_POINTER;
  // What the test checks: the profile folder, and how often it was asked.
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_PROFILE", user_data_folder);
  wchar_t calls[16] = {};
  GetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_CALLS", calls, 16);
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_CALLS", std::to_wstring(_wtoi(calls) + 1).c_str());
  std::string m = mode();
  if (m == "refuse") return E_ACCESSDENIED;
  if (m == "browser") {
    fake_browser::start(
        static_cast<quillet::win32::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(handler));
    return S_OK;
  }
  handler->AddRef();
  if (g_pending) g_pending->Release();
  g_pending = handler;
  if (m == "fail") SetTimer(nullptr, 0, 10, report_failure);
  return S_OK;
}

// The same behaviour under the installed runtime's own entry point, for the
// copy of this library that plays the runtime's browser library.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, PCWSTR user_data_folder, IUnknown* options, IUnknown* handler) {
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_ENTRY", L"runtime");
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_folder, options, handler);
}
