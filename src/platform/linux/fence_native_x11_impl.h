// State shared by the X11 fence layer's operations and its watcher thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/fence_native_x11.h"
#include "platform/linux/x11_support.h"

namespace quillet {

struct X11FenceNative::Impl {
  // Operations' connection; every use holds mu.
  std::mutex mu;
  std::unique_ptr<Display, x11::DisplayCloser> display;
  Window root = 0;
  x11::Atoms atoms{};

  // Tables read by the watcher thread and the drop path too.
  mutable std::mutex tables_mu;
  std::map<Window, std::string> hwnd_fence;  // enable_drop .. release
  std::map<Window, Window> parented;         // fence -> desktop window it sits above
  std::map<Window, int> radius;              // last corner radius, redone on resize
  DropCallback drop_cb;
  WheelCallback wheel_cb;
  ClickCallback click_cb;
  WindowChangeCallback change_cb;

  // Watcher thread: iconify refusal and, once installed, the button hook.
  std::thread watcher;
  std::atomic<bool> wheel_started{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> lost{false};
  int wake_pipe[2] = {-1, -1};
  std::mutex watch_mu;
  std::deque<Window> to_watch;  // windows the watcher has not selected yet
  bool want_buttons = false;

  void start_watcher();
  void wake();
  void watcher_main();

  std::optional<std::string> fence_at_pointer(Display* d, Window root_window);
  Window find_desktop_window();
  bool restack(Window w, Window sibling, int detail);
  bool wait_until_managed(Window w);
  static void apply_shape(Display* d, Window w, int width, int height, int radius_px);
};

}  // namespace quillet
