// The web-view host on Windows: plain Win32 windows each holding a WebView2
// controller, all created in one browser environment whose profile folder is
// the run's profile folder, so every page shares the browser's processes.
//
// The UI thread is the thread that constructs the host and later calls run().
// Other threads reach it only through the message-only dispatcher: window
// creation blocks the caller until the native window exists; scripts, shows
// and hides are posted and keep their order. A window made before the browser
// environment is ready gets its web view as soon as the environment is;
// scripts evaluated before its page has first loaded wait for it and then run
// in order (dropped if the window goes first, or if the browser cannot make
// its view).
//
// A window the system destroys under the host (its parent, the desktop
// window, went with Explorer) is forgotten as if closed: its web view is let
// go, and later calls naming it do nothing.
//
// Pages reach the application through web messages (html/bridge.js is added
// before every document): calls are parsed here and run on a pool of worker
// threads, several at a time; the reply is posted back as a web message.
// Files dropped on a fence page come as one more web message carrying the
// page's File objects, whose local paths go to the file-drop sink instead.
//
// Windows follow their monitor's scale (the program declares per-monitor
// awareness in its manifest): WM_DPICHANGED resizes a window to the rectangle
// the system suggests, and the page is drawn at the new scale.
//
// Without the WebView2 runtime, or without WebView2Loader.dll beside the
// program, the first window creation throws WebViewUnavailable before any
// window or thread exists. The end of the user's session runs the session-end
// handler (see session_end_win32.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/web_view_host.h"

namespace quillet::win32 {

class Win32WebViewHost : public WebViewHost {
 public:
  explicit Win32WebViewHost(std::string bridge_script);
  ~Win32WebViewHost() override;
  Win32WebViewHost(const Win32WebViewHost&) = delete;
  Win32WebViewHost& operator=(const Win32WebViewHost&) = delete;

  void set_dispatcher(BridgeDispatcher dispatcher) override;
  WindowId create_window(const WindowOptions& options) override;
  void evaluate_js(WindowId window, const std::string& script) override;
  void show(WindowId window) override;
  void hide(WindowId window) override;
  void destroy(WindowId window) override;
  void on_closing(WindowId window, std::function<bool()> handler) override;
  std::optional<std::vector<std::string>> file_dialog(DialogKind kind, bool allow_multiple,
                                                      const std::vector<std::string>& file_types) override;
  void run(const RunOptions& options, std::function<void()> on_started) override;
  void quit() override;
  void on_session_end(std::function<void()> handler) override;
  // The HWND; never waits for the UI thread.
  std::int64_t native_handle(WindowId window) override;

  using FileDropSink = std::function<void(std::int64_t native_window, const std::vector<std::string>& paths)>;
  // Gets the local paths (UTF-8) of files dropped on a page, with the HWND of
  // the window the page lives in. Runs on a worker thread, never the UI
  // thread, one call per drop.
  void set_file_drop_sink(FileDropSink sink);

  // The native handle of a window, null while it does not exist.
  HWND native_window(WindowId window);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// What CreateWindowExW gets for a window, worked out from its options.
struct NativeWindowParams {
  DWORD style = 0;
  DWORD ex_style = 0;
  std::wstring title;
  bool centred = false;  // no position given: centre on the work area
  int x = 0, y = 0, width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool show = false;  // shown right after creation
  COLORREF background = 0;
};
// `dpi` is the screen's: framed windows are sized in logical pixels and
// scaled by it; frameless windows (fences) are placed in screen pixels.
NativeWindowParams native_window_params(const WindowOptions& options, UINT dpi);

// "#rrggbb" (or "#rgb") to a colour; black for anything else.
COLORREF parse_hex_color(const std::string& text);

// Windows file-dialog filters from texts such as "All files (*.*)" or
// "Images (*.png;*.jpg)": a display name and a ";"-separated pattern list.
struct DialogFilter {
  std::wstring name;
  std::wstring patterns;
};
std::vector<DialogFilter> dialog_filters(const std::vector<std::string>& file_types);

// Whether the page may navigate to `uri`: pages are loaded from text, and
// anything else would replace them (a file dropped where a page does not take
// it, a link).
bool navigation_allowed(const std::wstring& uri);

}  // namespace quillet::win32
