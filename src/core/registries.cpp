// The fence window registries: fence id -> web-view window, and fence id ->
// native handle once the window has been found on screen.
#include "core/quillet_app.h"

namespace quillet {

// Returns a copy taken under state_mu_, so the caller can use it after the lock is released;
// nullopt when the fence has no registered window.
std::optional<WindowId> QuilletApp::_fence_window(const std::string& fence_id) const {
  std::lock_guard lock(state_mu_);
  auto it = fence_windows.find(fence_id);
  if (it == fence_windows.end()) return std::nullopt;
  return it->second;
}

std::optional<NativeHandle> QuilletApp::_fence_hwnd(const std::string& fence_id) const {
  std::lock_guard lock(state_mu_);
  auto it = fence_hwnds.find(fence_id);
  if (it == fence_hwnds.end()) return std::nullopt;
  return it->second;
}

void QuilletApp::_set_fence_window(const std::string& fence_id, WindowId window) {
  std::lock_guard lock(state_mu_);
  fence_windows[fence_id] = window;
}

void QuilletApp::_set_fence_hwnd(const std::string& fence_id, NativeHandle hwnd) {
  std::lock_guard lock(state_mu_);
  fence_hwnds[fence_id] = hwnd;
}

void QuilletApp::_forget_fence_window(const std::string& fence_id) {
  std::lock_guard lock(state_mu_);
  // Both maps are cleared together, so a fence whose window is gone cannot still yield a native
  // handle from _fence_hwnd.
  fence_windows.erase(fence_id);
  fence_hwnds.erase(fence_id);
}

std::vector<std::string> QuilletApp::_fence_window_ids() const {
  std::lock_guard lock(state_mu_);
  std::vector<std::string> ids;
  // The ids are copied out under the lock, so callers such as _broadcast_fence_refresh can work
  // through them without holding state_mu_.
  for (const auto& [id, window] : fence_windows) ids.push_back(id);
  return ids;
}

std::set<std::string> QuilletApp::_missing_paths_snapshot() const {
  std::lock_guard lock(state_mu_);
  // Returns a copy, which does not follow later changes to the set.
  return _missing_paths;
}

}  // namespace quillet
