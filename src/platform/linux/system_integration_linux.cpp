// Desktop services on freedesktop desktops: the XDG autostart entry, the
// wallpaper from the desktop's own settings (GSettings for GNOME, Cinnamon and
// MATE, xfconf for Xfce), the X screen, GIO's default handlers and the
// _GTK_THEME_VARIANT hint for a dark decoration.
//
// Nothing here touches GTK, so every call is safe on any thread. X requests go
// through a short-lived XCB connection: XCB reports errors per request, where
// Xlib would send a vanished window to the process-wide error handler.
#include "platform/linux/system_integration_linux.h"

#include <gio/gio.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/paths.h"
#include "icons/data_uri.h"
#include "platform/fs.h"

namespace quillet {

namespace {

namespace fs = std::filesystem;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

[[noreturn]] void throw_gerror(const std::string& what, GError* err) {
  std::string msg = what + (err ? std::string(": ") + err->message : std::string());
  if (err) g_error_free(err);
  throw std::runtime_error(msg);
}

std::string config_home() {
  // Read each time: the autostart folder follows the environment it is given.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME is set");
  return std::string(home) + "/.config";
}

std::string autostart_file(const std::string& name) { return config_home() + "/autostart/" + name + ".desktop"; }

// Characters that make an Exec argument need quotes.
bool needs_quotes(const std::string& arg) {
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

}  // namespace

std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
  // Arguments first get the Exec quoting (inside double quotes, ", `, $ and \ are
  // escaped, and % is doubled everywhere so it is no field code); the whole
  // value is then escaped as a desktop-entry string, which doubles backslashes.
  auto quote = [](const std::string& arg, bool always) {
    std::string out;
    bool q = always || needs_quotes(arg);
    if (q) out += '"';
    for (char c : arg) {
      if (c == '%') out += "%%";
      else if (q && (c == '"' || c == '`' || c == '$' || c == '\\')) out += std::string("\\") + c;
      else out += c;
    }
    if (q) out += '"';
    return out;
  };
  std::string exec = quote(program, true);
  for (const auto& a : args) exec += " " + quote(a, false);
  std::string value;
  for (char c : exec) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

void LinuxSystemIntegration::set_autostart_entry(const std::string& name, const std::string& program,
                                                 const std::vector<std::string>& args) {
  std::string path = autostart_file(name);
  std::error_code ec;
  fs::create_directories(fs_path(path).parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + utf8_path(fs_path(path).parent_path()) + ": " + ec.message());
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + desktop_exec_line(program, args) +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // A unique temporary beside the entry, renamed over it: a session starting
  // meanwhile sees the old entry or the new one, never half of one.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_random_int());
  try {
    platform::write_new_file_synced(tmp, text);
    platform::replace_file_durably(tmp, path);
  } catch (...) {
    platform::remove_file_quietly(tmp);
    throw;
  }
}

void LinuxSystemIntegration::remove_autostart_entry(const std::string& name) {
  std::string path = autostart_file(name);
  std::error_code ec;
  fs::remove(fs_path(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw std::runtime_error("cannot remove " + path + ": " + ec.message());
}

namespace {

// A GSettings string, or nothing when the schema or key is not installed (a
// missing schema would abort the process inside g_settings_new).
std::optional<std::string> settings_string(const char* schema_id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (!schema) return std::nullopt;
  bool has = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  if (!has) return std::nullopt;
  std::unique_ptr<GSettings, Unref> settings(g_settings_new(schema_id));
  GCharPtr v(g_settings_get_string(settings.get(), key));
  return std::string(v ? v.get() : "");
}

std::string path_from_setting(const std::string& value) {
  if (value.empty()) return {};
  if (value[0] == '/') return value;
  GCharPtr path(g_filename_from_uri(value.c_str(), nullptr, nullptr));
  return path ? std::string(path.get()) : std::string();
}

// GNOME, Cinnamon and MATE: the picture unless its placement is "none".
std::optional<std::string> gsettings_wallpaper(const char* schema, const char* key) {
  auto options = settings_string(schema, "picture-options");
  if (options && *options == "none") return std::string();
  auto value = settings_string(schema, key);
  if (!value) return std::nullopt;
  return path_from_setting(*value);
}

std::optional<std::string> gnome_wallpaper() {
  auto scheme = settings_string("org.gnome.desktop.interface", "color-scheme");
  if (scheme && *scheme == "prefer-dark") {
    auto dark = gsettings_wallpaper("org.gnome.desktop.background", "picture-uri-dark");
    if (dark && !dark->empty()) return dark;
  }
  return gsettings_wallpaper("org.gnome.desktop.background", "picture-uri");
}

std::optional<std::string> run_xfconf(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>("xfconf-query"));
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, nullptr))
    return std::nullopt;  // no xfconf-query: not an Xfce desktop
  GCharPtr owned(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return std::string(out ? out : "");
}

std::optional<std::string> xfce_wallpaper() {
  auto list = run_xfconf({"-c", "xfce4-desktop", "-l"});
  if (!list) return std::nullopt;
  // One property per monitor and workspace; the first workspace of the first
  // monitor listed is the one the primary screen shows at start.
  std::string chosen;
  std::size_t start = 0;
  while (start < list->size()) {
    std::size_t end = list->find('\n', start);
    if (end == std::string::npos) end = list->size();
    std::string prop = list->substr(start, end - start);
    start = end + 1;
    if (prop.size() < 11 || prop.compare(prop.size() - 11, 11, "/last-image") != 0) continue;
    if (chosen.empty() || (chosen.find("/workspace0/") == std::string::npos &&
                           prop.find("/workspace0/") != std::string::npos))
      chosen = prop;
  }
  if (chosen.empty()) return std::string();
  auto value = run_xfconf({"-c", "xfce4-desktop", "-p", chosen});
  if (!value) return std::string();
  std::string v = *value;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return path_from_setting(v);
}

std::optional<std::string> cinnamon_wallpaper() {
  return gsettings_wallpaper("org.cinnamon.desktop.background", "picture-uri");
}
std::optional<std::string> mate_wallpaper() {
  return gsettings_wallpaper("org.mate.background", "picture-filename");
}

bool desktop_is(const char* name) {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  if (!current) return false;
  GCharPtr up(g_ascii_strup(current, -1));
  return std::strstr(up.get(), name) != nullptr;
}

struct XcbConnection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  XcbConnection() {
    int n = 0;
    c = xcb_connect(nullptr, &n);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen = it.data;
  }
  ~XcbConnection() { xcb_disconnect(c); }
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;
  bool ok() const { return screen != nullptr; }
  xcb_atom_t atom(const char* name) {
    auto reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }
};

}  // namespace

std::string LinuxSystemIntegration::wallpaper_path() {
  using Source = std::optional<std::string> (*)();
  std::vector<Source> order;
  // The running desktop's own settings first; another desktop's leftover
  // settings are only a fallback.
  if (desktop_is("XFCE")) order.push_back(xfce_wallpaper);
  if (desktop_is("MATE")) order.push_back(mate_wallpaper);
  if (desktop_is("CINNAMON")) order.push_back(cinnamon_wallpaper);
  for (Source s : {gnome_wallpaper, cinnamon_wallpaper, mate_wallpaper, xfce_wallpaper})
    if (std::find(order.begin(), order.end(), s) == order.end()) order.push_back(s);
  for (Source s : order)
    if (auto path = s()) return *path;
  return {};
}

ScreenSize LinuxSystemIntegration::screen_size() {
  XcbConnection x;
  if (!x.ok()) return {};
  return {x.screen->width_in_pixels, x.screen->height_in_pixels};
}

std::string LinuxSystemIntegration::shrink_to_jpeg(const std::string& path, int max_w, int max_h, int quality) {
  // The picture work Windows does too: decoded no larger than needed, shrunk
  // with the icons' filter, the alpha channel dropped rather than blended.
  return icons::fitted_jpeg(path, max_w, max_h, quality);
}

void LinuxSystemIntegration::open_with_default(const std::string& target) {
  std::string uri = target;
  GCharPtr scheme(g_uri_parse_scheme(target.c_str()));
  if (!scheme) {
    // A path: relative ones are taken from the current folder.
    std::error_code ec;
    std::string abs = utf8_path(fs::absolute(fs_path(target), ec).lexically_normal());
    GCharPtr file_uri(g_filename_to_uri(abs.c_str(), nullptr, nullptr));
    if (!file_uri) throw std::runtime_error("not a path or address: " + target);
    uri = file_uri.get();
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) throw_gerror("cannot open " + target, err);
}

void LinuxSystemIntegration::request_dark_title_bar(NativeHandle window) {
  if (!window) return;
  XcbConnection x;
  if (!x.ok()) return;
  xcb_atom_t variant = x.atom("_GTK_THEME_VARIANT"), utf8 = x.atom("UTF8_STRING");
  if (!variant || !utf8) return;
  static const char kDark[] = "dark";
  auto cookie = xcb_change_property_checked(x.c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), variant,
                                            utf8, 8, sizeof kDark - 1, kDark);
  // A window that is already gone is no failure worth more than this.
  std::free(xcb_request_check(x.c, cookie));
}

std::unique_ptr<SystemIntegration> make_system_integration() { return std::make_unique<LinuxSystemIntegration>(); }

}  // namespace quillet
