#include "platform/linux/session_client_linux.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

#include "core/log.h"

namespace quillet {

namespace {
constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientIface = "org.gnome.SessionManager.ClientPrivate";
}  // namespace

struct SessionClient::State {
  std::string app_id;
  std::string startup_id;
  std::function<void()> on_end;
  std::function<void()> after_end;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::string client_path;
  std::once_flag ended;

  void respond(bool ok) {
    GVariant* r = g_dbus_connection_call_sync(bus, kManager, client_path.c_str(), kClientIface, "EndSessionResponse",
                                              g_variant_new("(bs)", ok, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  void end(bool answer) {
    std::call_once(ended, [&] {
      try {
        if (on_end) on_end();
      } catch (...) {
        log_caught("[session] shutdown at session end failed");
      }
      if (answer) respond(true);
      try {
        if (after_end) after_end();
      } catch (...) {
        log_caught("[session] the last step at session end failed");
      }
    });
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                        gpointer self) {
    auto* s = static_cast<State*>(self);
    std::string name = signal ? signal : "";
    if (name == "QueryEndSession") {
      // Nothing to save that needs asking the user: the program can always go.
      s->respond(true);
    } else if (name == "EndSession") {
      s->end(true);
    } else if (name == "Stop") {
      s->end(false);
    }
  }

  void serve() {
    g_main_context_push_thread_default(ctx);
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      GError* err = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, kManager, kManagerPath, kManager, "RegisterClient", g_variant_new("(ss)", app_id.c_str(), startup_id.c_str()),
          G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &err);
      if (reply) {
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        client_path = path;
        g_variant_unref(reply);
      }
      // Without a session manager (most plain X sessions) there is nothing to join.
      if (err) g_error_free(err);
    }
    guint sub = 0;
    if (!client_path.empty()) {
      sub = g_dbus_connection_signal_subscribe(bus, nullptr, kClientIface, nullptr, client_path.c_str(), nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, this, nullptr);
      log_line("[session] joined the session manager as " + client_path);
    }
    g_main_loop_run(loop);
    if (sub) g_dbus_connection_signal_unsubscribe(bus, sub);
    if (!client_path.empty()) {
      GVariant* r = g_dbus_connection_call_sync(bus, kManager, kManagerPath, kManager, "UnregisterClient",
                                                g_variant_new("(o)", client_path.c_str()), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    // Let any signal still queued for this context go before the context does.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
};

SessionClient::SessionClient(std::string app_id, std::function<void()> on_end, std::function<void()> after_end)
    : state_(std::make_shared<State>()) {
  state_->app_id = std::move(app_id);
  // The id the manager gave the program it started; programs started from
  // this one must not reuse it.
  if (const char* id = std::getenv("DESKTOP_AUTOSTART_ID")) state_->startup_id = id;
  unsetenv("DESKTOP_AUTOSTART_ID");
  state_->on_end = std::move(on_end);
  state_->after_end = std::move(after_end);
  state_->ctx = g_main_context_new();
  state_->loop = g_main_loop_new(state_->ctx, FALSE);
  thread_ = std::thread([s = state_] { s->serve(); });
}

SessionClient::~SessionClient() {
  // A source on the thread's own context: it quits the loop even if the loop
  // has not started yet.
  GSource* stop = g_idle_source_new();
  g_source_set_callback(stop, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, state_->loop, nullptr);
  g_source_attach(stop, state_->ctx);
  g_source_unref(stop);
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Dropped from its own callback: the thread finishes by itself.
    thread_.detach();
    return;
  }
  thread_.join();
}

}  // namespace quillet
