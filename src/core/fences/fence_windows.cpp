// Making and setting up fence windows, and their registries. Windows are made
// hidden; a short-lived set-up task takes the native window the host made,
// puts it in the desktop layer, places it and only then shows it, so a fence
// never flashes up in the wrong place.
#include "core/fences/fence_windows.h"

#include <cmath>

#include "core/log.h"
#include "core/text.h"

namespace quillet {

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

int pixels(std::int64_t v) { return static_cast<int>(v); }

std::string window_title(const std::string& fence_id) { return "QuilletFence_" + fence_id; }

}  // namespace

FenceWindows::FenceWindows(FenceWindowsSetup setup)
    : page_(std::move(setup.page)),
      webview_(std::move(setup.webview)),
      native_(setup.native),
      fences_(*setup.fences),
      start_thread_(std::move(setup.start_thread)),
      sleep_unless_stopped_(std::move(setup.sleep_unless_stopped)),
      stopping_(std::move(setup.stopping)) {}

// ---- Windows -----------------------------------------------------------------

void FenceWindows::create(const Fence& f) {
  const std::string& id = f.id;
  if (!webview_) return;
  WindowOptions o;
  o.title = window_title(id);
  // Ids come from fences.json, which anyone can edit.
  o.html = replace_all(page_, "__FENCE_ID__", html_attribute(id));
  o.js_api = true;
  o.x = pixels(f.x);
  o.y = pixels(f.y);
  o.width = pixels(f.w);
  o.height = pixels(f.h);
  o.frameless = true;
  o.easy_drag = false;
  o.resizable = true;
  o.on_top = false;
  o.min_width = FENCE_MIN_W;
  o.min_height = TITLE_H;
  o.background_color = "#0d0f14";
  o.hidden = true;
  o.text_select = false;
  WindowId window = 0;
  try {
    window = webview_->create_window(o);
  } catch (const std::exception& e) {
    log_line(std::string("[fence] create window failed: ") + e.what());
    return;
  }
  if (!window) {
    log_line("[fence] create window failed: no window");
    return;
  }
  bool adopted = false;
  {
    // Deleted meanwhile, or given a window by a call that came at the same
    // time: this one is not needed.
    std::lock_guard lock(mu_);
    if (fences_.contains(id) && !windows_.count(id)) {
      windows_[id] = window;
      adopted = true;
    }
  }
  if (!adopted) {
    try {
      webview_->destroy(window);
    } catch (const std::exception& e) {
      log_line(std::string("[fence] spare window: ") + e.what());
    }
    return;
  }
  if (!f.hidden) start_thread_([this, id] { set_up(id); });
}

void FenceWindows::set_up(const std::string& fence_id) {
  auto win = window(fence_id);
  if (!win) return;
  // Both hosts name a window from the moment create_window returns; one that
  // cannot (no desktop, or the window already gone) leaves the fence as a
  // plain window, and nothing waits for a name that will not come.
  NativeHandle hwnd = handle(fence_id).value_or(0);
  if (!hwnd && webview_) hwnd = webview_->native_handle(*win);
  if (!hwnd) {
    log_line("[fence] no native window for " + fence_id + "; it is not placed on the desktop");
    return;
  }
  if (!claim(fence_id, *win, hwnd)) return;
  native_->set_desktop_exstyle(hwnd);
  native_->attach_to_desktop(hwnd);
  if (auto f = fences_.find(fence_id)) {
    int height = f->rolled ? rolled_height(hwnd) : pixels(f->h);
    Rect stored{pixels(f->x), pixels(f->y), pixels(f->w), height};
    move_within_reach(fence_id, hwnd, stored, std::nullopt, native_->work_areas());
  }
  native_->enable_drop(hwnd, fence_id);
  native_->show_no_activate(hwnd);
  // A hide or delete that came while the window was being shown wins: it may
  // have found the window not yet shown, so the last word is checked here.
  if (!shows_window(fence_id, *win)) {
    native_->hide(hwnd);
    return;
  }
  native_->raise_in_parent(hwnd);
  apply_region(fence_id);
}

bool FenceWindows::claim(const std::string& fence_id, WindowId window, NativeHandle hwnd) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(fence_id);
  if (it == windows_.end() || it->second != window) return false;
  auto f = fences_.find(fence_id);
  if (!f || f->hidden) return false;
  handles_[fence_id] = hwnd;
  return true;
}

bool FenceWindows::shows_window(const std::string& fence_id, WindowId window) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(fence_id);
  if (it == windows_.end() || it->second != window) return false;
  auto f = fences_.find(fence_id);
  return f && !f->hidden;
}

void FenceWindows::destroy(const std::string& fence_id) {
  auto win = window(fence_id);
  auto hwnd = handle(fence_id);
  forget(fence_id);
  if (hwnd && *hwnd && native_) native_->release(*hwnd);
  if (win && webview_) {
    try {
      webview_->destroy(*win);
    } catch (const std::exception& e) {
      log_line("[fence] cannot close the window of fence " + fence_id + ": " + e.what());
    } catch (...) {
      log_line("[fence] cannot close the window of fence " + fence_id);
    }
  }
}

void FenceWindows::destroy_all() {
  for (const auto& id : ids()) destroy(id);
}

void FenceWindows::spawn_all() {
  for (const auto& f : fences_.all()) {
    if (stopping_()) return;
    create(f);
    if (sleep_unless_stopped_(0.05)) return;
  }
}

void FenceWindows::show(const Fence& f) {
  if (window(f.id)) {
    start_thread_([this, id = f.id] { set_up(id); });
  } else {
    create(f);
  }
}

void FenceWindows::hide(const std::string& fence_id) {
  if (auto hwnd = handle(fence_id)) native_->hide(*hwnd);
  // The host is told as well, after the fence layer: a late notice of an
  // earlier show must not make the host bring back what was hidden since.
  if (auto win = window(fence_id); win && webview_) {
    try {
      webview_->hide(*win);
    } catch (const std::exception& e) {
      log_line("[fence] cannot hide the window of fence " + fence_id + ": " + e.what());
    } catch (...) {
      log_line("[fence] cannot hide the window of fence " + fence_id);
    }
  }
}

void FenceWindows::raise(const std::string& fence_id) {
  if (auto hwnd = handle(fence_id)) native_->raise_in_parent(*hwnd);
}

void FenceWindows::set_rolled(const std::string& fence_id, bool rolled, std::int64_t unrolled_h) {
  if (auto hwnd = handle(fence_id)) {
    if (auto rect = native_->get_rect(*hwnd)) {
      int h = rolled ? rolled_height(*hwnd) : pixels(unrolled_h);
      native_->move_resize(*hwnd, rect->x, rect->y, rect->w, h);
    }
  }
  apply_region(fence_id);
}

int FenceWindows::rolled_height(NativeHandle hwnd) {
  // nearbyint rounds halves to the even neighbour (42.5 -> 42).
  return static_cast<int>(std::nearbyint(TITLE_H * native_->get_dpi(hwnd) / 96.0));
}

void FenceWindows::apply_region(const std::string& fence_id) {
  auto f = fences_.find(fence_id);
  auto hwnd = handle(fence_id);
  if (!f || !hwnd || !*hwnd) return;
  auto rect = native_->get_rect(*hwnd);
  if (!rect) return;
  if (rect->w > 0 && rect->h > 0) native_->set_corner_radius(*hwnd, rect->w, rect->h, pixels(f->radius));
}

std::map<std::string, Rect> FenceWindows::shown_rects() const {
  std::map<std::string, NativeHandle> handles;
  {
    std::lock_guard lock(mu_);
    handles = handles_;
  }
  std::map<std::string, Rect> out;
  for (const auto& [id, hwnd] : handles) {
    if (!hwnd) continue;
    auto rect = native_ ? native_->get_rect(hwnd) : std::nullopt;
    if (rect && rect->w > 0 && rect->h > 0) out[id] = *rect;
  }
  return out;
}

// ---- Registries --------------------------------------------------------------

std::optional<WindowId> FenceWindows::window(const std::string& fence_id) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(fence_id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<NativeHandle> FenceWindows::handle(const std::string& fence_id) const {
  std::lock_guard lock(mu_);
  auto it = handles_.find(fence_id);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

void FenceWindows::set_window(const std::string& fence_id, WindowId window) {
  std::lock_guard lock(mu_);
  windows_[fence_id] = window;
}

void FenceWindows::set_handle(const std::string& fence_id, NativeHandle hwnd) {
  std::lock_guard lock(mu_);
  handles_[fence_id] = hwnd;
}

void FenceWindows::forget(const std::string& fence_id) {
  std::lock_guard lock(mu_);
  windows_.erase(fence_id);
  handles_.erase(fence_id);
  anchors_.erase(fence_id);
}

std::vector<std::string> FenceWindows::ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, window] : windows_) out.push_back(id);
  return out;
}

}  // namespace quillet
