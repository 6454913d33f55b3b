// Keeping fence windows where their records say: after the shell restarted or
// the monitors changed, and in a loop that takes up where the user moved
// them. A fence whose place is off every monitor is shown where it can be
// reached, and its record keeps the place the user chose.
#include <chrono>

#include "core/fences/fence_windows.h"
#include "core/log.h"

namespace quillet {

namespace {

int pixels(std::int64_t v) { return static_cast<int>(v); }

}  // namespace

void FenceWindows::on_desktop_change(DesktopChange change) {
  if (stopping_()) return;
  start_thread_([this, change] {
    // Explorer takes a moment to put up its new desktop window.
    if (sleep_unless_stopped_(change == DesktopChange::shell_restarted ? 0.5 : 0.2)) return;
    recover();
    place_on_screen();
  });
}

void FenceWindows::recover() {
  if (!native_) return;
  for (const auto& id : ids()) {
    if (stopping_()) return;
    auto hwnd = handle(id);
    if (!hwnd || !*hwnd) continue;
    if (native_->is_window(*hwnd)) {
      if (shows_window(id, window(id).value_or(0))) native_->attach_to_desktop(*hwnd);
      continue;
    }
    log_line("[fence] window of " + id + " is gone; making it again");
    destroy(id);
    if (auto f = fences_.find(id)) create(*f);
  }
}

void FenceWindows::move_within_reach(const std::string& fence_id, NativeHandle hwnd, const Rect& stored,
                                     const std::optional<Rect>& now, const std::vector<Rect>& areas) {
  Rect place = reachable_place(stored, areas, rolled_height(hwnd));
  const bool displaced = place.x != stored.x || place.y != stored.y;
  // Noted before the move and forgotten only after it, so the layout loop
  // never takes a place it sees meanwhile for one the user chose.
  if (displaced) displaced_.set(fence_id, place);
  if (!now || now->x != place.x || now->y != place.y || now->w != place.w || now->h != place.h)
    native_->move_resize(hwnd, place.x, place.y, place.w, place.h);
  if (!displaced) displaced_.clear(fence_id);
}

void FenceWindows::place_on_screen() {
  if (!native_) return;
  const std::vector<Rect> areas = native_->work_areas();
  for (const auto& f : fences_.all()) {
    if (f.hidden) continue;
    auto hwnd = handle(f.id);
    if (!hwnd || !*hwnd) continue;
    auto now = native_->get_rect(*hwnd);
    if (!now) continue;
    // The record's place, not the window's: a fence moved aside earlier goes
    // back when its monitor has returned.
    Rect stored{pixels(f.x), pixels(f.y), now->w, now->h};
    move_within_reach(f.id, *hwnd, stored, *now, areas);
  }
}

void FenceWindows::windows_changed() {
  {
    std::lock_guard lock(news_mu_);
    news_ = true;
  }
  news_cv_.notify_all();
}

void FenceWindows::wake_layout() {
  // Taken so the loop cannot miss the wake between its check and its wait.
  { std::lock_guard lock(news_mu_); }
  news_cv_.notify_all();
}

bool FenceWindows::wait_for_window_news() {
  using namespace std::chrono_literals;
  std::unique_lock lock(news_mu_);
  // A safety pass now and then, for news a window manager never sent.
  news_cv_.wait_for(lock, 30s, [&] { return news_ || stopping_(); });
  // A drag or a resize sends news on every step: the records follow once
  // the window has been still for a moment, at most a few seconds late.
  for (int settle = 0; settle < 10 && !stopping_(); ++settle) {
    news_ = false;
    if (!news_cv_.wait_for(lock, 300ms, [&] { return news_ || stopping_(); })) break;
  }
  news_ = false;
  return stopping_();
}

void FenceWindows::layout_sync_loop() {
  // Where the native layer tells of window changes, the loop sleeps until
  // one comes: a desktop that sits still costs nothing.
  const bool told = native_ && native_->set_window_change_callback([this] { windows_changed(); });
  long tick = 0;
  while (!stopping_()) {
    if (told ? wait_for_window_news() : sleep_unless_stopped_(1.2)) return;
    ++tick;
    // Polling keeps the fences above the desktop window itself; a layer
    // that tells of changes keeps them there on its own.
    sync_layout(!told && tick % 2 == 0);
  }
}

void FenceWindows::sync_layout(bool raise) {
  if (!native_) return;
  bool changed = false;
  bool window_lost = false;
  for (const auto& f : fences_.all()) {
    // One fence's failure must not stop the others from being kept in place.
    try {
      const std::string& id = f.id;
      if (f.hidden) continue;
      auto hwnd = handle(id);
      if (!hwnd || !*hwnd) continue;
      if (!native_->is_window(*hwnd)) {
        window_lost = true;
        continue;
      }
      if (native_->is_minimized(*hwnd)) {
        // The records were read before this fence was perhaps hidden, and
        // a window hidden since can read as minimised: mapping it again
        // would show a fence its record says is hidden.
        auto now = fences_.find(id);
        if (!now || now->hidden) continue;
        native_->restore_no_activate(*hwnd);
        native_->raise_in_parent(*hwnd);
        continue;
      }
      if (raise) native_->raise_in_parent(*hwnd);
      auto rect = native_->get_rect(*hwnd);
      if (!rect || rect->w <= 0 || rect->h <= 0) continue;
      if (auto shown = displaced_.shown_at(id)) {
        // Still where it was put to stay reachable: the stored place waits
        // for its monitor. Moved by the user: that is the new place.
        if (shown->x == rect->x && shown->y == rect->y) continue;
        displaced_.clear(id);
      }
      fences_.update(id, [&](Fence& rec) {
        bool differs = rec.x != rect->x || rec.y != rect->y || rec.w != rect->w || (!rec.rolled && rec.h != rect->h);
        if (!differs) return;
        rec.x = rect->x;
        rec.y = rect->y;
        rec.w = rect->w;
        if (!rec.rolled) rec.h = rect->h;
        changed = true;
      });
    } catch (const std::exception& e) {
      log_line(std::string("[fence] layout sync: ") + e.what());
    }
  }
  if (changed) fences_.save();
  // A window that died with the desktop window it lived in (the shell
  // restarted without a word) is made again.
  if (window_lost) recover();
}

}  // namespace quillet
