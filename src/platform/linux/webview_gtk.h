// The web-view host on Linux: GTK 3 windows holding WebKitGTK 4.1 views.
//
// The UI thread is the thread that constructs the host (it initialises GTK)
// and later calls run(). Every GTK and WebKit call happens there; other
// threads queue work with g_idle_add through one ordered queue, so scripts
// reach a page in the order they were evaluated. Window creation from another
// thread waits until the window exists; before the loop runs it is queued and
// happens as soon as the loop is up.
//
// Pages talk to the application through a script message handler with reply
// named "quillet" (html/bridge.js is injected before each page's own scripts).
// Calls run on a pool of worker threads, several at a time, and the reply is
// the JSON envelope text, built in the message's own JavaScript context.
//
// All views share one web process (each with its own content manager), the
// profile folder persists between runs, WebKit's context menu is off, and a
// page can never navigate away from itself (a dropped file would replace it).
// Files dropped from a file manager are taken here, where the paths are known,
// and handed to the file-drop sink with the window's X id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/web_view_host.h"

namespace quillet {

class GtkWebViewHost : public WebViewHost {
 public:
  // Throws when GTK cannot open the display.
  explicit GtkWebViewHost(std::string bridge_script);
  ~GtkWebViewHost() override;
  GtkWebViewHost(const GtkWebViewHost&) = delete;
  GtkWebViewHost& operator=(const GtkWebViewHost&) = delete;

  void set_dispatcher(BridgeDispatcher dispatcher) override;
  WindowId create_window(const WindowOptions& options) override;
  // The X window id of the window's toplevel: windows are realized as they
  // are made, so it is there as soon as create_window returns.
  std::int64_t native_handle(WindowId window) override;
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
  // Runs first when the display is lost, so other X users stop touching it.
  void set_display_lost_hook(std::function<void()> hook);

  using FileDropSink = std::function<void(std::int64_t x_window, const std::vector<std::string>& paths)>;
  // Called on the UI thread with the local paths of files dropped on a window.
  void set_file_drop_sink(FileDropSink sink);


  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Local paths named by a text/uri-list drop, in order; entries that are not
// local files (http:, trash:...) are left out.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

// Splits a file-type filter such as "Images (*.png;*.jpg)" into its name and
// glob patterns; a text without parentheses is taken as one pattern list.
struct FileFilterSpec {
  std::string name;
  std::vector<std::string> patterns;
};
FileFilterSpec parse_file_filter(const std::string& text);

}  // namespace quillet
