// State of the GTK web-view host, shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/bridge_workers.h"
#include "platform/linux/session_client_linux.h"
#include "platform/linux/webview_gtk.h"
#include "platform/ui_task_queue.h"

namespace quillet {

struct GtkWindowState {
  WindowId id = 0;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<bool()> closing;
  // URIs of the drag now over the view, taken when WebKit asked for them.
  GdkDragContext* drag = nullptr;
  std::vector<std::string> drag_uris;
  bool drop_waiting = false;
  GtkWebViewHost::Impl* host = nullptr;
};

struct GtkWebViewHost::Impl : std::enable_shared_from_this<GtkWebViewHost::Impl> {
  std::string bridge_script;
  std::thread::id ui_thread;

  std::mutex dispatch_mu;
  BridgeDispatcher dispatcher;
  FileDropSink drop_sink;
  BridgeWorkers pool;

  // The ordered queue into the UI thread, woken by an idle source.
  UiTaskQueue queue{"[GUI]", [this] {
                      // Not g_main_context_invoke: before the loop runs it
                      // would run the work right here, on the calling thread.
                      idle_source = g_idle_add(drain, this);
                      return idle_source != 0;
                    }};
  guint idle_source = 0;  // the pending drain; read and written under the queue's lock
  // Ends the queue (the loop is over or the host is going): queued work is
  // dropped and a pending drain is taken back, since it would run in
  // whatever loop the process runs next, for a host that may be gone.
  void close_queue();

  std::mutex windows_mu;
  std::map<WindowId, std::shared_ptr<GtkWindowState>> windows;
  WindowId next_id = 1;

  WebKitWebContext* context = nullptr;
  std::string profile_dir;
  std::atomic<bool> quit_requested{false};
  std::function<void()> session_end;
  std::function<void()> display_lost;
  bool loop_running = false;
  // Last, so it stops before anything its callbacks could reach goes.
  std::unique_ptr<SessionClient> session_client;

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
  void post(std::function<void()> fn);
  // Runs fn on the UI thread and waits for it; false when the loop has ended.
  bool run_and_wait(const std::function<void()>& fn);
  static gboolean drain(gpointer self);

  std::shared_ptr<GtkWindowState> find(WindowId id);
  void realize(const std::shared_ptr<GtkWindowState>& w);
  void ensure_context();
  WebKitWebView* any_view();
  // Takes the window and its view down and cuts every link back to the host
  // (UI thread).
  void destroy_now(const std::shared_ptr<GtkWindowState>& w);
  void handle_call(JSCValue* message, WebKitScriptMessageReply* reply);

  // Drag and drop of files (webview_gtk_dnd.cpp).
  void connect_drops(GtkWindowState* w);
};

}  // namespace quillet
