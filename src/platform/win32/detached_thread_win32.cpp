// A plain system thread: the C++ runtime's threads for this toolchain crash
// now and then when several threads start and detach threads at once (seen
// under Wine with mingw-w64's thread library), while a detached system thread
// has no such bookkeeping.
#include <windows.h>

#include <memory>
#include <system_error>

#include "core/log.h"
#include "platform/detached_thread.h"

namespace quillet::platform {

namespace {

DWORD WINAPI run_task(LPVOID param) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
  try {
    (*body)();
  } catch (...) {
    log_caught("[GUI] background thread failed");
  }
  return 0;
}

}  // namespace

void run_detached(std::function<void()> body) {
  auto task = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, run_task, task.get(), 0, nullptr);
  if (!thread) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot start a thread");
  static_cast<void>(task.release());  // the thread owns it now
  CloseHandle(thread);
}

}  // namespace quillet::platform
