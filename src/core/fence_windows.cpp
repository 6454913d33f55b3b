// One frameless web-view window per visible fence, embedded in the desktop, and
// the loop that keeps the records in step with where the windows really are.
// The windows arrive with the desktop host; until then no fence has a window.
#include "core/quillet_app.h"

namespace quillet {

std::string QuilletApp::_fence_win_title(const std::string& fence_id) { return "QuilletFence_" + fence_id; }

void QuilletApp::_create_fence_window(const Json&) {}

void QuilletApp::_post_fence_setup(const std::string&) {}

int QuilletApp::_rolled_phys_h(NativeHandle) { return FENCE_TITLE_H; }

void QuilletApp::_apply_fence_region(const std::string&) {}

void QuilletApp::_spawn_all_fences() {}

void QuilletApp::_layout_sync_loop() {}

void QuilletApp::_destroy_fence_window(const std::string& fence_id) {
  auto window = _fence_window(fence_id);
  auto hwnd = _fence_hwnd(fence_id);
  _forget_fence_window(fence_id);
  if (hwnd && native) native->release(*hwnd);
  if (window && webview) webview->destroy(*window);
}

}  // namespace quillet
