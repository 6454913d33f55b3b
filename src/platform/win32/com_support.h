// COM callbacks for the web-view host: objects whose Invoke runs a C++
// function. The callbacks are the only place where the browser calls into
// Quillet, so no exception ever leaves them: a throwing function answers E_FAIL.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "core/log.h"
#include "platform/win32/com_ptr.h"

namespace quillet::win32 {

// A COM object implementing one callback interface `I` whose single method is
// `HRESULT Invoke(Args...)`.
template <typename I, typename... Args>
class Callback final : public I {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // The new object holds one reference, owned by the returned pointer.
  static ComPtr<I> make(const GUID& iid, Fn fn) { return ComPtr<I>::adopt(new Callback(iid, std::move(fn))); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, iid_) || IsEqualGUID(riid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_ ? fn_(args...) : S_OK;
    } catch (const std::exception& e) {
      log_line(std::string("[GUI] a web view callback failed: ") + e.what());
      return E_FAIL;
    } catch (...) {
      log_line("[GUI] a web view callback failed");
      return E_FAIL;
    }
  }

 private:
  Callback(const GUID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  GUID iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

// Frees text the browser hands out with CoTaskMemAlloc.
struct CoTaskText {
  LPWSTR p = nullptr;
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(p); }
  LPWSTR* put() { return &p; }
};

}  // namespace quillet::win32
