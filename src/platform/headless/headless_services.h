// Services for a program without a desktop: every native operation answers its
// failure value, the clipboard is empty, icons are one drawn placeholder. Used
// for command-line calls and wherever the real desktop layer is not built yet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace quillet {

// Every operation returns the failure value FenceNative documents, including 96 for DPI. is_window
// and work_areas keep their base forms: true for any non-zero handle, and an empty list, which
// means no clamping.
class NullFenceNative : public FenceNative {
 public:
  NativeHandle find_hwnd(const std::string&) override { return 0; }
  std::optional<Rect> get_rect(NativeHandle) override { return std::nullopt; }
  bool set_desktop_exstyle(NativeHandle) override { return false; }
  bool show_no_activate(NativeHandle) override { return false; }
  bool hide(NativeHandle) override { return false; }
  bool attach_to_desktop(NativeHandle) override { return false; }
  bool raise_in_parent(NativeHandle) override { return false; }
  bool send_to_bottom(NativeHandle) override { return false; }
  bool is_minimized(NativeHandle) override { return false; }
  bool restore_no_activate(NativeHandle) override { return false; }
  bool move_resize(NativeHandle, int, int, int, int) override { return false; }
  bool set_corner_radius(NativeHandle, int, int, int) override { return false; }
  std::optional<Point> get_cursor_pos() override { return std::nullopt; }
  // 96 is the failure value for DPI, not a measured one.
  int get_dpi(NativeHandle) override { return 96; }
  bool set_opacity(NativeHandle, int) override { return false; }
  // Callbacks are dropped, so drop, wheel and click news never arrives.
  void set_drop_callback(DropCallback) override {}
  void set_wheel_callback(WheelCallback) override {}
  void set_click_callback(ClickCallback) override {}
  void install_wheel_scroll() override {}
  bool enable_drop(NativeHandle, const std::string&) override { return false; }
  void release(NativeHandle) override {}
};

// Each clipboard and shell request reports failure without touching anything.
class NullShellOps : public ShellOps {
 public:
  bool copy_files(const std::vector<std::string>&, bool) override { return false; }
  // No paths and false: the clipboard reads as empty.
  std::pair<std::vector<std::string>, bool> paste_files() override { return {{}, false}; }
  bool delete_to_recycle(const std::vector<std::string>&) override { return false; }
  bool show_properties(const std::string&) override { return false; }
};

// An empty folder list, an empty array of entries, and an empty summary object.
class NullDesktopScanner : public DesktopScanner {
 public:
  std::vector<std::string> desktop_dirs() override { return {}; }
  Json scan_desktop(int) override { return Json::array(); }
  Json summarize(const Json&) override { return Json::object(); }
};

// The body is in the .cpp file: every path gets the same blank PNG data URI.
class PlaceholderIconExtractor : public IconExtractor {
 public:
  std::string get_data_uri(const std::string& path) override;
};

// A main loop without windows: runs until quit() or until the user interrupts
// the process (Ctrl+C, SIGTERM), so the shutdown sequence still runs.
class HeadlessWebViewHost : public WebViewHost {
 public:
  void set_dispatcher(BridgeDispatcher dispatcher) override;
  // Hands out a new id, but no window exists behind it; show, hide, destroy and evaluate_js below
  // ignore it.
  WindowId create_window(const WindowOptions& options) override;
  void evaluate_js(WindowId, const std::string&) override {}
  void show(WindowId) override {}
  void hide(WindowId) override {}
  void destroy(WindowId) override {}
  void on_closing(WindowId, std::function<bool()>) override {}
  // No dialog can open, so every dialog answers nothing.
  std::optional<std::vector<std::string>> file_dialog(DialogKind, bool, const std::vector<std::string>&) override {
    return std::nullopt;
  }
  // Blocks the calling thread until quit() or an interrupt.
  void run(const RunOptions& options, std::function<void()> on_started) override;
  void quit() override;

 private:
  // Guards quit_ so that quit() and the waiting run do not race.
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  // Atomic, so that create_window needs no lock.
  std::atomic<WindowId> next_{1};
  // Stored but never called here.
  BridgeDispatcher dispatcher_;
};

}  // namespace quillet
