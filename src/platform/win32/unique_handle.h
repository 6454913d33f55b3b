// Move-only owners of the Windows handles this layer obtains, so every path
// (early returns and exceptions alike) gives them back.
#pragma once

#include <windows.h>

#include <utility>

namespace quillet::win32 {

// Traits: `type`, `empty()` (the value the API reports failure with) and
// `close(h)`.
template <typename Traits>
class UniqueHandle {
 public:
  using T = typename Traits::type;
  UniqueHandle() = default;
  explicit UniqueHandle(T h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  // The source is left holding Traits::empty(), so its destructor closes nothing.
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Traits::empty())) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    // Without this check a self-move would close the handle in reset() and then store the emptied
    // value.
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, Traits::empty());
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  T get() const { return h_; }
  // Compares against the traits' own failure value: a FileHandle holding INVALID_HANDLE_VALUE is
  // false, but one holding nullptr is true.
  explicit operator bool() const { return h_ != Traits::empty(); }
  // Gives up ownership without closing; the caller becomes responsible for the returned handle.
  T release() { return std::exchange(h_, Traits::empty()); }
  // With no argument this closes the current handle and leaves the owner empty; with one, the old
  // handle is closed before the new one is stored.
  void reset(T h = Traits::empty()) {
    if (h_ != Traits::empty()) Traits::close(h_);
    h_ = h;
  }

 private:
  T h_ = Traits::empty();
};

// CreateFileW reports failure as INVALID_HANDLE_VALUE, most others as null.
struct FileTraits {
  using type = HANDLE;
  // Matches CreateFileW's failure value, so a failed open is never passed to CloseHandle.
  static HANDLE empty() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct KernelTraits {
  using type = HANDLE;
  static HANDLE empty() { return nullptr; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct ModuleTraits {
  using type = HMODULE;
  static HMODULE empty() { return nullptr; }
  static void close(HMODULE m) { FreeLibrary(m); }
};
struct RegionTraits {
  using type = HRGN;
  static HRGN empty() { return nullptr; }
  static void close(HRGN r) { DeleteObject(r); }
};
struct HookTraits {
  using type = HHOOK;
  static HHOOK empty() { return nullptr; }
  static void close(HHOOK h) { UnhookWindowsHookEx(h); }
};
struct WindowTraits {
  using type = HWND;
  static HWND empty() { return nullptr; }
  // DestroyWindow only succeeds on the thread that created the window, so a Window should be
  // destroyed there.
  static void close(HWND h) { DestroyWindow(h); }
};

struct RegistryTraits {
  using type = HKEY;
  static HKEY empty() { return nullptr; }
  static void close(HKEY k) { RegCloseKey(k); }
};

using FileHandle = UniqueHandle<FileTraits>;
using KernelHandle = UniqueHandle<KernelTraits>;
using Module = UniqueHandle<ModuleTraits>;
using Region = UniqueHandle<RegionTraits>;
using Hook = UniqueHandle<HookTraits>;
using Window = UniqueHandle<WindowTraits>;
using RegistryKey = UniqueHandle<RegistryTraits>;

}  // namespace quillet::win32
