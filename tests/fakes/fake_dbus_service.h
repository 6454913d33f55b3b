// A small D-Bus service on the test session bus (a file manager, a tray
// watcher): its own connection and its own thread and main context, so it
// answers while the code under test waits on calls to it.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillet::testing {

// Runs a D-Bus object under a well-known name on a private connection served by its own thread;
// the constructor blocks until the name is owned or setup fails, and the destructor stops that
// thread's loop.
class FakeDBusService {
 public:
  // Returns the reply (floating references are fine) or nullptr for an empty one.
  using Handler = std::function<GVariant*(const std::string& sender, const std::string& method, GVariant* params)>;
  using PropertyGetter = std::function<GVariant*(const std::string& property)>;

  // The handler and getter are called on the service thread, not on the thread that made the
  // service.
  FakeDBusService(std::string bus_name, std::string object_path, std::string introspection_xml, Handler handler,
                  PropertyGetter getter = {})
      : name_(std::move(bus_name)), path_(std::move(object_path)), xml_(std::move(introspection_xml)),
        handler_(std::move(handler)), getter_(std::move(getter)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    // Waiting here also guarantees serve has set ctx_ and loop_ before the destructor can use
    // them.
    cv_.wait(lock, [&] { return ready_ || !error_.empty(); });
    // After a failure serve frees its own resources and returns, so the join ends; the throw means
    // the destructor never runs.
    if (!error_.empty()) {
      lock.unlock();
      thread_.join();
      throw std::runtime_error(error_);
    }
  }
  ~FakeDBusService() {
    // g_main_context_invoke hands the quit to the service's context, so g_main_loop_quit runs on
    // the service thread with loop_ as its data.
    g_main_context_invoke(ctx_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    // The context is released only after serve has torn down the object, connection and loop on
    // its thread.
    thread_.join();
    g_main_context_unref(ctx_);
  }
  FakeDBusService(const FakeDBusService&) = delete;
  FakeDBusService& operator=(const FakeDBusService&) = delete;

  // The unique name of the service's connection.
  std::string unique_name() const { return unique_; }

 private:
  // Leaves ready_ false and wakes the constructor, which then sees error_ set.
  void fail(const std::string& why) {
    std::lock_guard lock(mu_);
    error_ = why;
    cv_.notify_all();
  }

  // Each step runs only if the one before it succeeded, and err keeps the first error.
  void serve() {
    ctx_ = g_main_context_new();
    // Making the new context thread-default before the connection is created lets the connection
    // dispatch its calls on this thread's loop.
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    // The message-bus flag makes the new connection register with the bus, which gives it the
    // unique name read later.
    GDBusConnection* conn = address ? g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err) : nullptr;
    g_free(address);
    GDBusNodeInfo* node = conn ? g_dbus_node_info_new_for_xml(xml_.c_str(), &err) : nullptr;
    guint reg = 0;
    if (node) {
      // Only the first interface in the XML is registered; methods go to on_call and property
      // reads go to on_get, with no setter.
      static const GDBusInterfaceVTable vtable = {&FakeDBusService::on_call, &FakeDBusService::on_get, nullptr, {}};
      reg = g_dbus_connection_register_object(conn, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, &err);
    }
    // Flag 4 is the D-Bus "do not queue" request, so a name someone else already owns fails at
    // once instead of waiting.
    GVariant* reply = reg ? g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName",
                                                        g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err)
                          : nullptr;
    guint32 code = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &code);
      g_variant_unref(reply);
    }
    // Reply 1 means primary owner; code stays 0 when any earlier step failed, so this single test
    // covers every failure.
    if (code != 1) {
      fail(std::string("cannot own ") + name_ + ": " + (err ? err->message : "name taken"));
    } else {
      // unique_ is written before ready_ is set under the lock, so the woken constructor sees it.
      unique_ = g_dbus_connection_get_unique_name(conn);
      {
        std::lock_guard lock(mu_);
        ready_ = true;
      }
      cv_.notify_all();
      // Blocks until the destructor's quit arrives.
      g_main_loop_run(loop_);
    }
    if (err) g_error_free(err);
    if (reg) g_dbus_connection_unregister_object(conn, reg);
    if (node) g_dbus_node_info_unref(node);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
  }

  // A null sender becomes an empty string; a null reply from the handler is sent as an empty
  // reply.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* me = static_cast<FakeDBusService*>(self);
    GVariant* reply = me->handler_ ? me->handler_(sender ? sender : "", method, params) : nullptr;
    g_dbus_method_invocation_return_value(inv, reply);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer self) {
    auto* me = static_cast<FakeDBusService*>(self);
    // With no getter, or when the getter returns null, the read fails with an unknown-property
    // error.
    GVariant* v = me->getter_ ? me->getter_(property) : nullptr;
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return v;
  }

  std::string name_, path_, xml_;
  Handler handler_;
  PropertyGetter getter_;
  std::string unique_;
  // serve writes ctx_ and loop_ before signalling, and the constructor waits for that signal.
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // mu_ and cv_ guard ready_ and error_, the handshake between the constructor and serve.
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::string error_;
};

}  // namespace quillet::testing
