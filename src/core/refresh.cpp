// Telling fence pages to reload. Pages draw themselves from fence_get and learn
// of a change only through this hook.
#include "core/log.h"
#include "core/quillet_app.h"

namespace quillet {

namespace {
constexpr const char* kRefreshHook = "window.fenceRefresh && window.fenceRefresh()";
}

void QuilletApp::_push_fence_refresh(const std::string& fence_id) {
  auto window = _fence_window(fence_id);
  if (!window || !webview) return;
  try {
    webview->evaluate_js(*window, kRefreshHook);
  } catch (const std::exception& e) {
    log_line("[fence] cannot refresh the page of fence " + fence_id + ": " + e.what());
  } catch (...) {
    log_line("[fence] cannot refresh the page of fence " + fence_id);
  }
}

void QuilletApp::_broadcast_fence_refresh() {
  for (const auto& id : _fence_window_ids()) _push_fence_refresh(id);
}

}  // namespace quillet
