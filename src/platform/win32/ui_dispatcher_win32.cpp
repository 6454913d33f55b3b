#include "platform/win32/ui_dispatcher_win32.h"

#include <future>
#include <stdexcept>

#include "core/log.h"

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
}

UiDispatcher::~UiDispatcher() {
  close();
  if (hwnd_) {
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
  auto shared = shared_;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(shared->mu);
      if (shared->tasks.empty()) {
        shared->wake_pending = false;
        return;
      }
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log_line(std::string("[GUI] window work failed: ") + e.what());
    } catch (...) {
      log_line("[GUI] window work failed");
    }
  }
}

bool UiDispatcher::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) return false;
    shared_->tasks.push_back(std::move(task));
    if (!shared_->wake_pending) shared_->wake_pending = wake = true;
  }
  // One message wakes the window for every task queued until it drains.
  if (wake && !PostMessageW(hwnd_, kRunTasks, 0, 0)) {
    std::lock_guard lock(shared_->mu);
    shared_->wake_pending = false;
    log_line("[GUI] cannot wake the UI thread");
  }
  return true;
}

bool UiDispatcher::run_blocking(const std::function<void()>& task) {
  if (on_ui_thread()) {
    task();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Only the queued task holds the promise: dropping it unrun breaks the
  // promise, which releases this caller.
  bool queued = post([&task, done = std::move(done)] {
    try {
      task();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (!queued) return false;
  try {
    finished.get();
  } catch (const std::future_error&) {
    return false;  // dropped unrun because the dispatcher closed
  }
  return true;
}

void UiDispatcher::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    dropped.swap(shared_->tasks);
  }
  // Destroying the tasks breaks their promises: blocked callers go on.
  dropped.clear();
}

}  // namespace quillet::win32
