/*
 * Turns the session's end into one run of a handler, through a hidden top-level window. The
 * constructor passes the watcher's pointer to CreateWindowExW; proc stores it at WM_NCCREATE and
 * reads it back for later messages, and the destructor clears it before destroying the window. The
 * handler runs once, inside a ShutdownBlock, using the create and destroy pointers that probe
 * found in user32.
 */
#include "platform/win32/session_end_win32.h"

#include <stdexcept>

#include "core/log.h"
#include "platform/win32/user32_entry.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

constexpr const wchar_t* kClassName = L"QuilletSessionEnd";

// Only the first call registers, with the proc it was given; RegisterClassW's result is unchecked,
// so a failure surfaces as CreateWindowExW failing in the constructor.
void register_class(WNDPROC proc) {
  static std::once_flag once;
  std::call_once(once, [proc] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);
  });
}

// Holds the session's end up with a reason for as long as it lives.
class ShutdownBlock {
 public:
  ShutdownBlock(const ShutdownBlockApi& api, HWND hwnd) : api_(api), hwnd_(hwnd) {
    // With no create entry nothing is held, so held_ stays false and the destructor calls nothing.
    if (!api_.create) return;
    held_ = api_.create(hwnd_, kShutdownBlockReason) != FALSE;
    if (!held_) log_line("[GUI] cannot name the wait at the session's end: " + error_text(GetLastError()));
  }
  ~ShutdownBlock() {
    try {
      if (held_ && api_.destroy) api_.destroy(hwnd_);
    } catch (...) {
      log_caught("[GUI] cannot let the session's end go on");
    }
  }
  ShutdownBlock(const ShutdownBlock&) = delete;
  ShutdownBlock& operator=(const ShutdownBlock&) = delete;

 private:
  // Held by reference: the api must outlive the block, as the watcher's block_ member does.
  const ShutdownBlockApi& api_;
  HWND hwnd_;
  bool held_ = false;
};

}  // namespace

ShutdownBlockApi ShutdownBlockApi::probe() {
  using CreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
  using DestroyFn = BOOL(WINAPI*)(HWND);
  ShutdownBlockApi api;
  auto create = user32_entry<CreateFn>("ShutdownBlockReasonCreate");
  auto destroy = user32_entry<DestroyFn>("ShutdownBlockReasonDestroy");
  // Both or neither, so a reason is never set without a way to take it back.
  if (create && destroy) {
    api.create = create;
    api.destroy = destroy;
  }
  return api;
}

SessionEndWatcher::SessionEndWatcher(ShutdownBlockApi block) : block_(std::move(block)) {
  register_class(proc);
  // Never shown; a tool window stays off the taskbar should anything show it.
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Quillet session", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  if (!hwnd_) throw std::runtime_error("cannot create the session window");
}

SessionEndWatcher::~SessionEndWatcher() {
  if (hwnd_) {
    // Cleared first, so messages sent during DestroyWindow find a null self.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

void SessionEndWatcher::set_handler(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void SessionEndWatcher::session_ending() {
  // exchange returns the old value, so a second WM_ENDSESSION stops here.
  if (ran_.exchange(true)) return;
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called outside it, so a handler that calls set_handler does not
    // deadlock on mu_.
    handler = handler_;
  }
  log_line("[GUI] the session is ending: shutting down");
  try {
    // Inside the try, so the reason is removed whether the handler returns or throws.
    ShutdownBlock block(block_, hwnd_);
    if (handler) handler();
  } catch (...) {
    log_caught("[GUI] shutdown at session end failed");
  }
}

LRESULT CALLBACK SessionEndWatcher::proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(h, msg, wparam, lparam);
  }
  auto* self = reinterpret_cast<SessionEndWatcher*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_QUERYENDSESSION:
      // Never hold the session up: the items go back when it really ends.
      return TRUE;
    case WM_ENDSESSION:
      // A zero wparam means the ending was cancelled; self is null before WM_NCCREATE and after
      // the destructor cleared it.
      if (wparam && self) self->session_ending();
      return 0;
    default:
      return DefWindowProcW(h, msg, wparam, lparam);
  }
}

}  // namespace quillet::win32
