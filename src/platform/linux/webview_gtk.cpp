#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include "core/log.h"
#include "platform/linux/gtk_ui_thread.h"
#include "platform/linux/webview_gtk_impl.h"

namespace quillet {

// ---- The queue into the UI thread ------------------------------------------

void GtkWebViewHost::Impl::post(std::function<void()> fn) { queue.post(std::move(fn)); }

gboolean GtkWebViewHost::Impl::drain(gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  impl->queue.drain([impl] { impl->idle_source = 0; });
  return G_SOURCE_REMOVE;
}

bool GtkWebViewHost::Impl::run_and_wait(const std::function<void()>& fn) {
  if (on_ui_thread()) {
    fn();
    return true;
  }
  try {
    return queue.run_and_wait(fn);
  } catch (...) {
    // The work ran and failed; the caller goes on as after any window work.
    log_caught("[GUI] window work failed");
    return true;
  }
}

void GtkWebViewHost::Impl::close_queue() {
  queue.close([this] {
    if (idle_source) g_source_remove(idle_source);
    idle_source = 0;
  });
}

std::shared_ptr<GtkWindowState> GtkWebViewHost::Impl::find(WindowId id) {
  std::lock_guard lock(windows_mu);
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second;
}

// ---- Windows ---------------------------------------------------------------

namespace {

constexpr const char* kNoTextSelection =
    "body{-webkit-user-select:none;user-select:none}"
    "input,textarea,[contenteditable],[contenteditable] *{-webkit-user-select:text;user-select:text}";

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  if (!w->closing) return FALSE;
  try {
    return w->closing() ? FALSE : TRUE;
  } catch (const std::exception& e) {
    log_line("[GUI] closing " + w->options.title + " failed: " + e.what());
    return TRUE;
  } catch (...) {
    log_line("[GUI] closing " + w->options.title + " failed");
    return TRUE;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // WebKit's own menu grabs the pointer and offers "Reload" and "Back".
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string u = uri ? uri : "";
  // Pages are loaded from text (about:blank); anything else would replace the
  // page, for example a file dropped where the page does not take it.
  if (u.rfind("about:", 0) == 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<GtkWindowState*>(data);
  log_line("[GUI] web process ended (" + std::to_string(static_cast<int>(reason)) + "); reloading " +
           w->options.title);
  webkit_web_view_load_html(view, w->options.html.c_str(), nullptr);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  static_cast<GtkWebViewHost::Impl*>(data)->handle_call(message, reply);
  return TRUE;
}

// The window manager or the fence layer mapped a toplevel that GTK still
// thinks hidden (fences are shown without activation by the native layer):
// without this GTK would unmap it again and never draw it. The notice may be
// old news: a window unmapped again since (a fence hidden right after it was
// shown) stays hidden, so the window's state now decides, not the notice.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* xev = static_cast<XEvent*>(xevent);
  if (xev->type != MapNotify) return GDK_FILTER_CONTINUE;
  auto* w = static_cast<GtkWindowState*>(data);
  if (!w->window || gtk_widget_get_visible(w->window)) return GDK_FILTER_CONTINUE;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  if (!gdk_window) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  XWindowAttributes now{};
  gdk_x11_display_error_trap_push(display);
  const bool known = XGetWindowAttributes(xev->xmap.display, xev->xmap.window, &now) != 0;
  if (gdk_x11_display_error_trap_pop(display) != 0 || !known || now.map_state == IsUnmapped)
    return GDK_FILTER_CONTINUE;
  gtk_widget_show(w->window);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void GtkWebViewHost::Impl::ensure_context() {
  if (context) return;
  if (profile_dir.empty()) {
    context = webkit_web_context_new_ephemeral();
  } else {
    std::string cache = profile_dir + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", profile_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitWebView* GtkWebViewHost::Impl::any_view() {
  std::lock_guard lock(windows_mu);
  for (auto& [id, w] : windows)
    if (w->view) return w->view;
  return nullptr;
}

void GtkWebViewHost::Impl::realize(const std::shared_ptr<GtkWindowState>& w) {
  ensure_context();
  const WindowOptions& o = w->options;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  GdkGeometry geometry{};
  geometry.min_width = o.min_width;
  geometry.min_height = o.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(win), o.resizable);
  if (o.x && o.y) gtk_window_move(GTK_WINDOW(win), *o.x, *o.y);
  else gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  if (o.frameless) {
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    // Shown without taking the focus, yet focusable so renaming can type.
    gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
  }
  if (o.on_top) gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!o.text_select) {
    WebKitUserStyleSheet* css =
        webkit_user_style_sheet_new(kNoTextSelection, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, css);
    webkit_user_style_sheet_unref(css);
  }
  if (o.js_api) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillet", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quillet", G_CALLBACK(on_script_message), this);
  }

  // One web process for every window: views related to an existing one share
  // it, each keeping its own content manager.
  WebKitWebView* related = any_view();
  GtkWidget* view =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                        nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The pages are small and mostly still: painting them in the web process
  // without a compositing layer per view saves about 30 MB a window and
  // answers the bridge faster, since no frame waits on the compositor.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA bg;
  if (gdk_rgba_parse(&bg, o.background_color.c_str())) {
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
    // Whatever the view has not painted yet (just uncovered, just resized)
    // shows the page colour instead of the theme's white.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + o.background_color + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  gtk_container_add(GTK_CONTAINER(win), view);

  w->window = win;
  w->view = WEBKIT_WEB_VIEW(view);
  w->host = this;
  connect_drops(w.get());
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), o.html.c_str(), nullptr);

  gtk_widget_show(view);
  gtk_widget_realize(win);
  gdk_window_add_filter(gtk_widget_get_window(win), on_x_event, w.get());
  if (!o.hidden) gtk_widget_show(win);
}

namespace {

std::mutex g_lost_mu;
GtkWebViewHost::Impl* g_host = nullptr;

// The X server went away: the session is ending (logout) or the display
// died. Xlib ends the process when this returns, so the shutdown runs here;
// any other thread that trips over the lost connection waits for it.
int on_display_lost(Display*) {
  static std::atomic<bool> handling{false};
  if (handling.exchange(true)) {
    for (;;) pause();
  }
  log_line("[GUI] the display went away: shutting down");
  std::function<void()> lost, end;
  {
    std::lock_guard lock(g_lost_mu);
    if (g_host) {
      std::lock_guard d(g_host->dispatch_mu);
      lost = g_host->display_lost;
      end = g_host->session_end;
    }
  }
  try {
    if (lost) lost();
    if (end) end();
  } catch (...) {
    log_caught("[GUI] shutdown after the display went away failed");
  }
  _exit(0);
}

}  // namespace

GtkWebViewHost::GtkWebViewHost(std::string bridge_script) : impl_(std::make_shared<Impl>()) {
  impl_->bridge_script = std::move(bridge_script);
  impl_->ui_thread = std::this_thread::get_id();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display for windows");
  // The clipboard and the tray live on this same thread.
  gtk_ui::adopt_current_thread();
  // After GTK's own handler is in place, which would end the process at once.
  XSetIOErrorHandler(on_display_lost);
  std::lock_guard lock(g_lost_mu);
  g_host = impl_.get();
}

void GtkWebViewHost::on_session_end(std::function<void()> handler) {
  {
    std::lock_guard lock(impl_->dispatch_mu);
    impl_->session_end = std::move(handler);
    if (impl_->session_client) return;
  }
  // Logging out through the session manager ends the program the way
  // quitting does, before the display goes away.
  std::weak_ptr<Impl> weak = impl_;
  auto client = std::make_unique<SessionClient>(
      "Quillet",
      [weak] {
        std::function<void()> end;
        if (auto impl = weak.lock()) {
          std::lock_guard lock(impl->dispatch_mu);
          end = impl->session_end;
        }
        if (end) end();
      },
      [weak] {
        if (auto impl = weak.lock()) {
          impl->quit_requested = true;
          impl->post([] {
            if (gtk_main_level() > 0) gtk_main_quit();
          });
        }
      });
  std::lock_guard lock(impl_->dispatch_mu);
  impl_->session_client = std::move(client);
}

void GtkWebViewHost::set_display_lost_hook(std::function<void()> hook) {
  std::lock_guard lock(impl_->dispatch_mu);
  impl_->display_lost = std::move(hook);
}

GtkWebViewHost::~GtkWebViewHost() {
  {
    std::lock_guard lock(g_lost_mu);
    if (g_host == impl_.get()) g_host = nullptr;
  }
  impl_->pool.stop();
  impl_->close_queue();
}

void GtkWebViewHost::set_dispatcher(BridgeDispatcher dispatcher) {
  std::lock_guard lock(impl_->dispatch_mu);
  impl_->dispatcher = std::move(dispatcher);
}

void GtkWebViewHost::set_file_drop_sink(FileDropSink sink) {
  std::lock_guard lock(impl_->dispatch_mu);
  impl_->drop_sink = std::move(sink);
}

WindowId GtkWebViewHost::create_window(const WindowOptions& options) {
  auto w = std::make_shared<GtkWindowState>();
  w->options = options;
  {
    std::lock_guard lock(impl_->windows_mu);
    w->id = impl_->next_id++;
    impl_->windows[w->id] = w;
  }
  auto impl = impl_;
  auto make = [impl, w] { impl->realize(w); };
  if (impl_->on_ui_thread()) {
    // Before the loop runs the profile is not known yet: the window is made
    // as soon as the loop starts, before any script reaches it.
    if (impl_->loop_running) make();
    else impl_->post(make);
    return w->id;
  }
  if (!impl_->run_and_wait(make) || !w->window) {
    std::lock_guard lock(impl_->windows_mu);
    impl_->windows.erase(w->id);
    throw std::runtime_error("the window could not be created: " + options.title);
  }
  return w->id;
}

void GtkWebViewHost::evaluate_js(WindowId window, const std::string& script) {
  auto impl = impl_;
  impl_->post([impl, window, script] {
    auto w = impl->find(window);
    if (!w || !w->view) return;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkWebViewHost::show(WindowId window) {
  auto impl = impl_;
  impl_->post([impl, window] {
    auto w = impl->find(window);
    if (!w || !w->window) return;
    gtk_widget_show(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkWebViewHost::hide(WindowId window) {
  auto impl = impl_;
  auto work = [impl, window] {
    auto w = impl->find(window);
    if (w && w->window) gtk_widget_hide(w->window);
  };
  if (impl_->on_ui_thread()) work();
  else impl_->post(work);
}

void GtkWebViewHost::Impl::destroy_now(const std::shared_ptr<GtkWindowState>& w) {
  if (w->window) {
    gdk_window_remove_filter(gtk_widget_get_window(w->window), on_x_event, w.get());
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    if (w->view) {
      g_signal_handlers_disconnect_by_data(w->view, w.get());
      // The page's messages name this host: none may arrive once it is gone.
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(w->view)), this);
    }
    gtk_widget_destroy(w->window);
  }
  w->window = nullptr;
  w->view = nullptr;
}

void GtkWebViewHost::destroy(WindowId window) {
  auto impl = impl_;
  auto work = [impl, window] {
    std::shared_ptr<GtkWindowState> w;
    {
      std::lock_guard lock(impl->windows_mu);
      auto it = impl->windows.find(window);
      if (it == impl->windows.end()) return;
      w = it->second;
      impl->windows.erase(it);
    }
    impl->destroy_now(w);
  };
  if (impl_->on_ui_thread()) work();
  else impl_->post(work);
}

void GtkWebViewHost::on_closing(WindowId window, std::function<bool()> handler) {
  if (auto w = impl_->find(window)) w->closing = std::move(handler);
}

std::int64_t GtkWebViewHost::native_handle(WindowId window) {
  std::int64_t xid = 0;
  auto impl = impl_;
  impl_->run_and_wait([&] {
    auto w = impl->find(window);
    if (w && w->window && gtk_widget_get_window(w->window))
      xid = static_cast<std::int64_t>(gdk_x11_window_get_xid(gtk_widget_get_window(w->window)));
  });
  return xid;
}

FileFilterSpec parse_file_filter(const std::string& text) {
  FileFilterSpec parsed;
  std::string patterns = text;
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    parsed.name = text.substr(0, open);
    while (!parsed.name.empty() && parsed.name.back() == ' ') parsed.name.pop_back();
    patterns = text.substr(open + 1, close - open - 1);
  }
  std::string current;
  for (char c : patterns + ";") {
    if (c == ';' || c == ' ' || c == ',') {
      if (!current.empty()) parsed.patterns.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (parsed.name.empty()) parsed.name = text;
  return parsed;
}

std::optional<std::vector<std::string>> GtkWebViewHost::file_dialog(DialogKind kind, bool allow_multiple,
                                                                    const std::vector<std::string>& file_types) {
  struct Pending {
    std::promise<std::optional<std::vector<std::string>>> result;
  };
  auto pending = std::make_shared<Pending>();
  auto answer = pending->result.get_future();
  auto impl = impl_;
  bool posted = impl_->run_and_wait([impl, pending, kind, allow_multiple, file_types] {
    GtkWidget* parent = nullptr;
    {
      std::lock_guard lock(impl->windows_mu);
      for (auto& [id, w] : impl->windows)
        if (w->window && !w->options.frameless && gtk_widget_get_visible(w->window)) parent = w->window;
    }
    bool folder = kind == DialogKind::folder;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        folder ? "Select Folder" : "Open", parent ? GTK_WINDOW(parent) : nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), allow_multiple);
    if (!folder) {
      for (const auto& t : file_types) {
        auto parsed = parse_file_filter(t);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, parsed.name.c_str());
        for (const auto& p : parsed.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
      }
    }
    // Answered from the response signal, so the UI thread keeps running
    // while the calling worker waits.
    auto* keep = new std::shared_ptr<Pending>(pending);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
          std::optional<std::vector<std::string>> out;
          if (response == GTK_RESPONSE_ACCEPT) {
            out.emplace();
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* f = files; f; f = f->next) {
              out->push_back(static_cast<char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          }
          try {
            p->result.set_value(std::move(out));
          } catch (...) {
            log_caught("[GUI] the file dialog's answer could not be handed on");
          }
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        keep, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
  });
  if (!posted) return std::nullopt;
  try {
    return answer.get();
  } catch (...) {
    return std::nullopt;
  }
}

// ---- Bridge ------------------------------------------------------------------

void GtkWebViewHost::Impl::handle_call(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(message)) {
    char* s = jsc_value_to_string(message);
    text = s ? s : "";
    g_free(s);
  }
  g_object_ref(message);
  webkit_script_message_reply_ref(reply);
  auto self = shared_from_this();
  pool.submit([self, text = std::move(text), message, reply] {
    BridgeReply r;
    try {
      Json req = Json::parse(text);
      std::string name = req.value("name", std::string());
      Json args = req.contains("args") ? req["args"] : Json::array();
      BridgeDispatcher dispatch;
      {
        std::lock_guard lock(self->dispatch_mu);
        dispatch = self->dispatcher;
      }
      if (!dispatch) {
        r.ok = false;
        r.error = "Quillet is not ready";
      } else {
        r = dispatch(name, args);
      }
    } catch (const std::exception& e) {
      r.ok = false;
      r.error = std::string("bad bridge call: ") + e.what();
    }
    Json envelope = r.ok ? Json{{"ok", true}, {"result", r.result}} : Json{{"ok", false}, {"error", r.error}};
    auto reply_text = std::make_shared<std::string>(dump_line(envelope));
    self->post([message, reply, reply_text] {
      // A string from a fresh context crashes WebKit: it must come from the
      // message's own context.
      JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), reply_text->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_object_unref(message);
      webkit_script_message_reply_unref(reply);
    });
  });
}

// ---- Main loop ---------------------------------------------------------------

namespace {

gboolean on_quit_signal(gpointer data) {
  auto* impl = static_cast<GtkWebViewHost::Impl*>(data);
  log_line("[GUI] asked to end: shutting down");
  impl->quit_requested = true;
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkWebViewHost::run(const RunOptions& options, std::function<void()> on_started) {
  auto impl = impl_;
  impl->ui_thread = std::this_thread::get_id();
  impl->profile_dir = options.private_mode ? std::string() : options.profile_dir;
  if (!options.icon_path.empty()) {
    // GDK cannot read icon files that hold PNG images; the same picture
    // ships beside them as a PNG.
    std::string png = options.icon_path.substr(0, options.icon_path.rfind('.')) + ".png";
    for (const std::string& path : {options.icon_path, png}) {
      if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        break;
      }
    }
  }

  // Termination, hang-up (the terminal or session went away) and interrupt
  // end the loop like quitting does, so the shutdown puts items back.
  guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_quit_signal, impl.get()),
                            g_unix_signal_add(SIGHUP, on_quit_signal, impl.get()),
                            g_unix_signal_add(SIGINT, on_quit_signal, impl.get())};

  std::thread started;
  auto start = std::make_shared<std::function<void()>>([&started, on_started] {
    if (!on_started) return;
    started = std::thread([on_started] {
      try {
        on_started();
      } catch (...) {
        log_caught("[GUI] start-up failed");
      }
    });
  });
  impl->post([start] { (*start)(); });
  impl->loop_running = true;
  if (!impl->quit_requested) gtk_main();
  impl->loop_running = false;

  for (guint id : signal_sources) g_source_remove(id);
  impl->close_queue();  // waiters see their work dropped and go on
  if (started.joinable()) started.join();
  // Windows left open end with the loop: their pages must not go on talking
  // to a host that is going away (the process may run another loop).
  std::map<WindowId, std::shared_ptr<GtkWindowState>> left;
  {
    std::lock_guard lock(impl->windows_mu);
    left.swap(impl->windows);
  }
  for (auto& [id, w] : left) impl->destroy_now(w);
}

void GtkWebViewHost::quit() {
  impl_->quit_requested = true;
  impl_->post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace quillet
