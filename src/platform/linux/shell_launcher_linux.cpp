// Opening items through the desktop: the default application registered for a
// file's type (GIO), and the file manager's "show item" request over the
// session bus, which every freedesktop file manager answers.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/shell_launcher.h"

namespace quillet {

namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

std::string file_uri(const std::string& path) {
  std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
  GText uri(g_file_get_uri(file.get()));
  return uri ? std::string(uri.get()) : std::string();
}

std::optional<std::string> launch_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return std::nullopt;
  GErrorPtr err(raw);
  return err ? std::string(err->message) : "cannot open " + uri;
}

std::string parent_of(const std::string& path) {
  GText dir(g_path_get_dirname(path.c_str()));
  return dir.get();
}

class LinuxShellLauncher : public ShellLauncher {
 public:
  std::optional<std::string> open_path(const std::string& path) override { return launch_uri(file_uri(path)); }

  std::optional<std::string> show_in_folder(const std::string& path) override {
    std::string uri = file_uri(path);
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr bus_err(raw);
    if (bus) {
      std::unique_ptr<GDBusConnection, ObjectUnref> owned(bus);
      GVariantBuilder uris;
      g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&uris, "s", uri.c_str());
      raw = nullptr;
      // The file manager may have to start first; a few seconds is plenty.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
      GErrorPtr call_err(raw);
      if (reply) {
        g_variant_unref(reply);
        return std::nullopt;
      }
    }
    // No file manager that can select: at least show the folder it lies in.
    return launch_uri(file_uri(parent_of(path)));
  }

  std::optional<std::string> open_url(const std::string& url) override { return launch_uri(url); }
};

}  // namespace

std::unique_ptr<ShellLauncher> make_shell_launcher() { return std::make_unique<LinuxShellLauncher>(); }

}  // namespace quillet
