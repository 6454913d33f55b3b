// What the fence pages hear and what the mouse does to fence windows: page
// hooks through the host's ordered queue, moving and resizing after the
// mouse, context menus closed by a click elsewhere, and wheel turns.
#include <algorithm>

#include "core/fences/fence_windows.h"
#include "core/log.h"

namespace quillet {

namespace {

constexpr const char* kRefreshHook = "window.fenceRefresh && window.fenceRefresh()";
constexpr const char* kCloseMenuHook = "window.fenceCloseMenu && window.fenceCloseMenu()";

std::string scroll_hook(std::int64_t dy) {
  return "window.fenceScroll && window.fenceScroll(" + std::to_string(dy) + ")";
}

std::string set_pos_hook(std::int64_t x, std::int64_t y) {
  return "window.fenceSetPos && window.fenceSetPos(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

}  // namespace

void FenceWindows::refresh(const std::string& fence_id) {
  if (auto win = window(fence_id)) post_hook(*win, kRefreshHook);
}

void FenceWindows::refresh_all() {
  for (const auto& id : ids()) refresh(id);
}

void FenceWindows::post_hook(WindowId window, const std::string& script) {
  if (!webview_) return;
  try {
    webview_->evaluate_js(window, script);
  } catch (...) {
    log_caught("[fence] cannot run a hook in a fence page");
  }
}

// ---- The mouse ---------------------------------------------------------------

bool FenceWindows::drag_begin(const std::string& fence_id) {
  auto hwnd = handle(fence_id);
  if (!hwnd) return false;
  auto rect = native_->get_rect(*hwnd);
  auto cursor = native_->get_cursor_pos();
  if (!rect || !cursor) return false;
  std::lock_guard lock(mu_);
  anchors_[fence_id] = Anchor{*rect, *cursor};
  return true;
}

std::optional<FenceWindows::DragStep> FenceWindows::drag_step(const std::string& fence_id) {
  std::optional<Anchor> anchor;
  {
    std::lock_guard lock(mu_);
    if (auto it = anchors_.find(fence_id); it != anchors_.end()) anchor = it->second;
  }
  auto hwnd = handle(fence_id);
  if (!anchor || !hwnd) return std::nullopt;
  auto cursor = native_->get_cursor_pos();
  if (!cursor) return std::nullopt;
  return DragStep{*hwnd, anchor->rect, cursor->x - anchor->cursor.x, cursor->y - anchor->cursor.y};
}

bool FenceWindows::move_update(const std::string& fence_id) {
  auto step = drag_step(fence_id);
  if (!step) return false;
  const Rect& r = step->start;
  native_->move_resize(step->handle, r.x + step->dx, r.y + step->dy, r.w, r.h);
  return true;
}

bool FenceWindows::resize_update(const std::string& fence_id) {
  auto step = drag_step(fence_id);
  if (!step) return false;
  const Rect& r = step->start;
  // The minimum is in logical pixels; the window is measured in physical ones.
  double scale = native_->get_dpi(step->handle) / 96.0;
  int min_w = static_cast<int>(FENCE_MIN_W * scale);
  int min_h = static_cast<int>(FENCE_MIN_H * scale);
  native_->move_resize(step->handle, r.x, r.y, std::max(r.w + step->dx, min_w), std::max(r.h + step->dy, min_h));
  apply_region(fence_id);
  return true;
}

void FenceWindows::drag_end(const std::string& fence_id) {
  {
    std::lock_guard lock(mu_);
    anchors_.erase(fence_id);
  }
  auto hwnd = handle(fence_id);
  if (hwnd && fences_.contains(fence_id)) {
    auto rect = native_->get_rect(*hwnd);
    if (rect && rect->w > 0 && rect->h > 0) {
      bool stored = fences_.update(fence_id, [&](Fence& f) {
        f.x = rect->x;
        f.y = rect->y;
        f.w = rect->w;
        // A rolled fence is only its title bar tall; keep the height it unrolls to.
        if (!f.rolled) f.h = rect->h;
      });
      if (stored) fences_.save();
    }
  }
  apply_region(fence_id);
  auto f = fences_.find(fence_id);
  auto win = window(fence_id);
  if (f && win) post_hook(*win, set_pos_hook(f->x, f->y));
}

void FenceWindows::menu_opened(const std::string& fence_id) {
  std::lock_guard lock(mu_);
  open_menu_ = fence_id;
}

void FenceWindows::menu_closed(const std::string& fence_id) {
  std::lock_guard lock(mu_);
  // A late close from another fence must not forget a menu opened since.
  if (open_menu_ == fence_id) open_menu_.reset();
}

void FenceWindows::on_mouse_down(const std::optional<std::string>& fence_id) {
  std::string open;
  {
    std::lock_guard lock(mu_);
    if (!open_menu_ || open_menu_->empty() || open_menu_ == fence_id) return;
    open = *open_menu_;
    open_menu_.reset();
  }
  if (auto win = window(open)) post_hook(*win, kCloseMenuHook);
}

void FenceWindows::on_wheel(const std::string& fence_id, int delta) {
  if (auto win = window(fence_id)) post_hook(*win, scroll_hook(-static_cast<std::int64_t>(delta)));
}

}  // namespace quillet
