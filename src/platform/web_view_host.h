// Web-view windows: the main window and one frameless window per fence, each
// showing an HTML page that reaches the application through the script bridge.
//
// Threads: every method may be called from any thread. The host marshals to its
// UI thread; create_window blocks the caller until the window exists,
// evaluate_js is fire-and-forget and keeps the order of calls, file_dialog
// blocks the caller (never the UI thread) until the user closes the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace quillet {

using WindowId = std::int64_t;  // 0 means no window

struct WindowOptions {
  std::string title;
  std::string html;
  bool js_api = true;  // the page may call the bridge
  std::optional<int> x, y;
  int width = 800;
  int height = 600;
  int min_width = 200;
  int min_height = 100;
  bool frameless = false;
  bool easy_drag = true;
  bool resizable = true;
  bool on_top = false;
  bool hidden = false;
  bool text_select = true;
  std::string background_color = "#ffffff";
};

enum class DialogKind { open_file, folder };

// Thrown by a host whose web view cannot run on this system (on Windows: no
// WebView2 runtime). Nothing has been shown yet when it is thrown by the first
// window creation; the program tells the user what to install.
class WebViewUnavailable : public std::runtime_error {
 public:
  enum class Reason { not_installed, cannot_start };
  WebViewUnavailable(Reason why, const std::string& detail) : std::runtime_error(detail), reason(why) {}
  Reason reason;
};

struct RunOptions {
  std::string profile_dir;
  std::string icon_path;  // empty: no window icon
  bool private_mode = false;
};

// What a bridge call answers: a JSON result, or an error that rejects the
// page's Promise with its message.
struct BridgeReply {
  bool ok = true;
  Json result;
  std::string error;
};

using BridgeDispatcher = std::function<BridgeReply(const std::string& name, const Json& args)>;

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;

  // Calls from pages go to this dispatcher, on worker threads.
  virtual void set_dispatcher(BridgeDispatcher dispatcher) = 0;
  virtual WindowId create_window(const WindowOptions& options) = 0;
  // The native window behind a window made by create_window (the X11 window
  // id of its toplevel, the HWND), for the fence layer; 0 when the host has
  // none or the window is gone.
  virtual std::int64_t native_handle(WindowId /*window*/) { return 0; }
  // Queues the script for the window's page and returns at once: scripts run
  // on the UI thread in the order they were given, so a native hook may call
  // this without waiting on the web view.
  virtual void evaluate_js(WindowId window, const std::string& script) = 0;
  virtual void show(WindowId window) = 0;
  virtual void hide(WindowId window) = 0;
  virtual void destroy(WindowId window) = 0;
  // The handler returns false to cancel the close.
  virtual void on_closing(WindowId window, std::function<bool()> handler) = 0;
  // Chosen paths, or nothing when the user cancels.
  virtual std::optional<std::vector<std::string>> file_dialog(
      DialogKind kind, bool allow_multiple, const std::vector<std::string>& file_types) = 0;
  // Runs the main loop on the calling thread until quit(); `on_started` runs
  // once on a thread of its own after the loop is up.
  virtual void run(const RunOptions& options, std::function<void()> on_started) = 0;
  virtual void quit() = 0;
  // Runs when the user's session ends under the program (its display goes
  // away), where the main loop cannot return; the process ends right after.
  virtual void on_session_end(std::function<void()> handler) {}
};

}  // namespace quillet
