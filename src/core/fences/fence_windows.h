// One frameless web-view window per fence, embedded in the desktop: making
// and setting up the windows, keeping them where their records say (and
// reachable when monitors change), the page hooks, and moving or resizing a
// fence after the mouse. Owns the window registries under a lock of its own.
//
// Locks: mu_ is held only for in-memory work on the registries, and may be
// held while the fence store's lock is taken (the store's is innermost).
// Nothing here waits on a page: scripts go through the host's ordered queue.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/fences/fence_placement.h"
#include "core/fences/fence_store.h"
#include "core/json.h"
#include "platform/fence_native.h"
#include "platform/web_view_host.h"

namespace quillet {

// What the fence windows use of the program around them.
struct FenceWindowsSetup {
  std::string page;                      // the fence page, "__FENCE_ID__" where the id goes
  std::shared_ptr<WebViewHost> webview;  // null: no windows are made
  FenceNative* native = nullptr;         // never null
  FenceStore* fences = nullptr;          // never null
  // Starts a task that ends with the program (see QuilletApp::start_thread).
  std::function<void(std::function<void()>)> start_thread;
  // Waits up to the seconds given unless the program stops first; true when stopping.
  std::function<bool(double)> sleep_unless_stopped;
  std::function<bool()> stopping;
};

class FenceWindows {
 public:
  static constexpr int TITLE_H = 40;

  explicit FenceWindows(FenceWindowsSetup setup);
  FenceWindows(const FenceWindows&) = delete;
  FenceWindows& operator=(const FenceWindows&) = delete;

  // ---- Windows ---------------------------------------------------------------
  // Makes the fence's window, hidden; a shown fence is then set up on a task
  // of its own. Does nothing when the fence went away or has a window.
  void create(const Fence& f);
  // Embeds the window in the desktop, places it and only then shows it.
  void set_up(const std::string& fence_id);
  // Registers the native window as the fence's only while the fence still
  // has that web-view window and is shown; false: the set-up has nothing to do.
  bool claim(const std::string& fence_id, WindowId window, NativeHandle handle);
  bool shows_window(const std::string& fence_id, WindowId window) const;
  void destroy(const std::string& fence_id);
  void destroy_all();
  // Every fence's window, one after the other (the program's start).
  void spawn_all();
  // A shown fence gets its window set up, or made when it has none.
  void show(const Fence& f);
  void hide(const std::string& fence_id);
  void raise(const std::string& fence_id);
  // Rolled up or down: the window becomes the title bar or `unrolled_h` tall.
  void set_rolled(const std::string& fence_id, bool rolled, std::int64_t unrolled_h);
  // Physical pixels of a rolled fence: the title bar at the window's DPI.
  int rolled_height(NativeHandle handle);
  void apply_region(const std::string& fence_id);
  // Where the shown fences' windows really are, for the records.
  std::map<std::string, Rect> shown_rects() const;

  // ---- Registries ------------------------------------------------------------
  std::optional<WindowId> window(const std::string& fence_id) const;
  std::optional<NativeHandle> handle(const std::string& fence_id) const;
  void set_window(const std::string& fence_id, WindowId window);
  void set_handle(const std::string& fence_id, NativeHandle handle);
  void forget(const std::string& fence_id);
  std::vector<std::string> ids() const;

  // ---- Keeping them in place -------------------------------------------------
  // The shell restarted or the monitors changed: hands the work to a task.
  void on_desktop_change(DesktopChange change);
  // Windows that died with the desktop window they lived in are made again
  // from their records; the live ones are embedded again.
  void recover();
  // Every shown fence where its record says, or where its title bar can be
  // reached when that is off every monitor (not saved).
  void place_on_screen();
  // Until the program stops: records follow where the user put the windows,
  // a pass after each burst of window news, or every 1.2 s when the native
  // layer cannot tell.
  void layout_sync_loop();
  // Window news from the native layer: only notes it for the loop.
  void windows_changed();
  // Lets the loop see that the program is stopping.
  void wake_layout();

  // ---- Pages -----------------------------------------------------------------
  // Tells the fence's page to draw itself again.
  void refresh(const std::string& fence_id);
  void refresh_all();
  // Hands a script to the host's ordered queue; the caller never waits.
  void post_hook(WindowId window, const std::string& script);

  // ---- The mouse -------------------------------------------------------------
  bool drag_begin(const std::string& fence_id);
  bool move_update(const std::string& fence_id);
  bool resize_update(const std::string& fence_id);
  // The record takes the window's place and size; the page hears where it is.
  void drag_end(const std::string& fence_id);
  void menu_opened(const std::string& fence_id);
  void menu_closed(const std::string& fence_id);
  // A click anywhere: an open menu of another fence closes.
  void on_mouse_down(const std::optional<std::string>& fence_id);
  void on_wheel(const std::string& fence_id, int delta);

 private:
  void move_within_reach(const std::string& fence_id, NativeHandle handle, const Rect& stored,
                         const std::optional<Rect>& now, const std::vector<Rect>& areas);

  struct Anchor {
    Rect rect;
    Point cursor;
  };
  // Where a drag began and how far the cursor has gone since.
  struct DragStep {
    NativeHandle handle;
    Rect start;
    int dx, dy;
  };
  std::optional<DragStep> drag_step(const std::string& fence_id);
  // One pass of the loop: records take the windows' places, minimised
  // fences come back, lost windows are made again.
  void sync_layout(bool raise);
  // Waits for window news, then until it has stopped coming for a moment
  // (a drag sends many); true when the program is stopping.
  bool wait_for_window_news();

  const std::string page_;
  const std::shared_ptr<WebViewHost> webview_;
  FenceNative* const native_;
  FenceStore& fences_;
  const std::function<void(std::function<void()>)> start_thread_;
  const std::function<bool(double)> sleep_unless_stopped_;
  const std::function<bool()> stopping_;

  mutable std::mutex mu_;
  std::map<std::string, WindowId> windows_;      // under mu_
  std::map<std::string, NativeHandle> handles_;  // under mu_
  std::map<std::string, Anchor> anchors_;        // under mu_: where a drag began
  std::optional<std::string> open_menu_;         // under mu_
  DisplacedFences displaced_;

  std::mutex news_mu_;
  std::condition_variable news_cv_;
  bool news_ = false;  // under news_mu_
};

}  // namespace quillet
