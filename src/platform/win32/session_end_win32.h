// Notices the end of the user's session (log-off, restart, shut-down). Windows
// asks every top-level window with WM_QUERYENDSESSION and then tells it with
// WM_ENDSESSION; a message-only window hears neither, so this is a hidden
// top-level window of its own on the UI thread. When the session really ends
// (WM_ENDSESSION with TRUE) the handler runs once, on the UI thread, before
// the system may end the process; a log-off that another program cancels
// (WM_ENDSESSION with FALSE) runs nothing. The handler's exceptions stay here.
//
// While the handler runs, the window carries a shutdown block reason, so a
// slow handler is named to the user ("Putting your desktop items back")
// instead of being ended unannounced; it is taken away when the handler ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace quillet::win32 {

// The text shown while the items go back. English: this layer is not told the
// interface language.
inline constexpr wchar_t kShutdownBlockReason[] = L"Putting your desktop items back";

// ShutdownBlockReasonCreate / ShutdownBlockReasonDestroy, looked up in user32
// (Vista and later; empty where missing). Tests hand in recorders.
struct ShutdownBlockApi {
  std::function<BOOL(HWND, const wchar_t*)> create;
  std::function<BOOL(HWND)> destroy;

  static ShutdownBlockApi probe();
};

class SessionEndWatcher {
 public:
  explicit SessionEndWatcher(ShutdownBlockApi block = ShutdownBlockApi::probe());
  ~SessionEndWatcher();
  SessionEndWatcher(const SessionEndWatcher&) = delete;
  SessionEndWatcher& operator=(const SessionEndWatcher&) = delete;

  void set_handler(std::function<void()> handler);
  HWND hwnd() const { return hwnd_; }
  bool ended() const { return ran_; }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam);
  void session_ending();

  const ShutdownBlockApi block_;
  std::mutex mu_;
  std::function<void()> handler_;
  std::atomic<bool> ran_{false};
  HWND hwnd_ = nullptr;
};

}  // namespace quillet::win32
