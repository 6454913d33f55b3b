// Small COM helpers for the web-view host: an owning interface pointer and
// callback objects whose Invoke runs a C++ function. The callbacks are the
// only place where the browser calls into Quillet, so no exception ever leaves
// them: a throwing function answers E_FAIL.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace quillet::win32 {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference the caller already holds (as every out parameter does).
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& o) {
    if (this != &o) {
      if (o.p_) o.p_->AddRef();
      reset();
      p_ = o.p_;
    }
    return *this;
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  // QueryInterface for another interface, null when not supported.
  template <typename U>
  ComPtr<U> query(const GUID& iid) const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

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
    } catch (...) {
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
