/*
 * Creates a message-only window on the constructing thread and gives a UiTaskQueue a wake-up that
 * posts kRunTasks to it; the window procedure drains the queue when that message arrives. post and
 * close go straight to the queue, while run_blocking runs the task inline on the UI thread and
 * otherwise waits through the queue. The window's user data points at the dispatcher from
 * WM_NCCREATE until the destructor clears it.
 */
#include "platform/win32/ui_dispatcher_win32.h"

#include <stdexcept>

namespace quillet::win32 {

namespace {

constexpr UINT kRunTasks = WM_APP + 0x51;
constexpr const wchar_t* kClassName = L"QuilletUiDispatcher";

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

}  // namespace

UiDispatcher::UiDispatcher() : ui_thread_(std::this_thread::get_id()) {
  register_class(proc);
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) throw std::runtime_error("cannot create the UI thread's message window");
  HWND hwnd = hwnd_;
  // The wake-up captures the window handle rather than this, and reports whether PostMessageW
  // succeeded.
  queue_ = std::make_shared<UiTaskQueue>("[GUI]", [hwnd] { return PostMessageW(hwnd, kRunTasks, 0, 0) != 0; });
}

UiDispatcher::~UiDispatcher() {
  close();
  if (hwnd_) {
    // Cleared first so that proc finds no dispatcher and skips draining for any kRunTasks still
    // reaching the window.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK UiDispatcher::proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  } else if (msg == kRunTasks) {
    if (auto* self = reinterpret_cast<UiDispatcher*>(GetWindowLongPtrW(h, GWLP_USERDATA))) self->drain();
    return 0;
  }
  return DefWindowProcW(h, msg, wparam, lparam);
}

void UiDispatcher::drain() {
  // The local copy keeps the queue alive even if a task run by this drain destroys the dispatcher.
  auto queue = queue_;
  queue->drain();
}

bool UiDispatcher::post(std::function<void()> task) { return queue_->post(std::move(task)); }

bool UiDispatcher::run_blocking(const std::function<void()>& task) {
  // Waiting here would never end, because the drain that runs the task needs this same thread's
  // message loop.
  if (on_ui_thread()) {
    task();
    return true;
  }
  return queue_->run_and_wait(task);
}

void UiDispatcher::close() { queue_->close(); }

}  // namespace quillet::win32
