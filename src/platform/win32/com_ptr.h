// COM for the shell and imaging code: an owner of one interface pointer and a
// scope that makes COM usable on the calling thread for as long as it lives.
//
// The icon and codec functions run on whatever thread calls them (bridge
// workers, test threads, the UI thread), so each call brings its own ComScope
// rather than relying on the thread having set COM up.
#pragma once

#include <objbase.h>

#include <cstddef>
#include <utility>

namespace quillet::win32 {

// Owns one reference to an interface. Copies add a reference of their own.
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

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For out-parameters: drops what is held and lends the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }

  // QueryInterface for another interface, null when not supported; the id
  // given, or the one the compiler knows for U.
  template <typename U>
  ComPtr<U> query(const GUID& iid) const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(iid, out.put_void());
    return out;
  }
  template <typename U>
  ComPtr<U> query() const {
    return query<U>(__uuidof(U));
  }

 private:
  T* p_ = nullptr;
};

// COM initialised for this thread while the scope lives. A thread that already
// runs COM in another apartment model (the UI thread, for one) keeps it: the
// call fails with RPC_E_CHANGED_MODE, COM is usable all the same, and nothing
// is undone at the end.
class ComScope {
 public:
  explicit ComScope(DWORD model = COINIT_APARTMENTTHREADED) {
    HRESULT hr = CoInitializeEx(nullptr, model | COINIT_DISABLE_OLE1DDE);
    initialised_ = SUCCEEDED(hr);
    usable_ = initialised_ || hr == RPC_E_CHANGED_MODE;
  }
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  bool usable() const { return usable_; }

 private:
  bool initialised_ = false;
  bool usable_ = false;
};

}  // namespace quillet::win32
