#include "platform/linux/icon_source_linux.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gobject_image.h"

namespace quillet {

namespace {

constexpr int kIconPx = 256;

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

// A picture file at up to 256 x 256: larger pictures are shrunk while they
// load, smaller ones kept at their own size (the icon's final resampling does
// better than scaling twice), drawings rendered at 256. Turned upright when a
// camera recorded a rotation.
icons::RgbaImage load_scaled(const std::string& file) {
  int w = 0;
  int h = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), &w, &h);
  if (!format) return {};
  const bool fits = w > 0 && h > 0 && w <= kIconPx && h <= kIconPx && !gdk_pixbuf_format_is_scalable(format);
  GError* error = nullptr;
  gobject::Ptr<GdkPixbuf> pb(fits ? gdk_pixbuf_new_from_file(file.c_str(), &error)
                                  : gdk_pixbuf_new_from_file_at_size(file.c_str(), kIconPx, kIconPx, &error));
  if (error) g_error_free(error);
  if (!pb) return {};
  gobject::Ptr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(pb.get()));
  return gobject::to_rgba(upright ? upright.get() : pb.get());
}

// The theme name the user chose for GTK programs, read from the files GTK
// itself reads, so the icon theme can be resolved without a GTK main loop.
std::optional<std::string> configured_icon_theme() {
  std::vector<std::string> files;
  files.push_back(std::string(g_get_user_config_dir()) + "/gtk-3.0/settings.ini");
  for (const gchar* const* dir = g_get_system_config_dirs(); *dir; ++dir) {
    files.push_back(std::string(*dir) + "/gtk-3.0/settings.ini");
  }
  files.push_back("/etc/gtk-3.0/settings.ini");
  for (const auto& file : files) {
    std::unique_ptr<GKeyFile, KeyFileFree> kf(g_key_file_new());
    if (!g_key_file_load_from_file(kf.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
    gobject::CharPtr name(g_key_file_get_string(kf.get(), "Settings", "gtk-icon-theme-name", nullptr));
    if (name && *name) return std::string(name.get());
  }
  return std::nullopt;
}

class LinuxIconSource : public icons::IconSource {
 public:
  LinuxIconSource() : theme_(gtk_icon_theme_new()) {
    if (auto name = configured_icon_theme()) gtk_icon_theme_set_custom_theme(theme_.get(), name->c_str());
  }

  // The best picture the desktop has for the path, like the shell's 256 px
  // icons elsewhere: a picture file shows itself, a launcher its own icon.
  icons::RgbaImage jumbo_icon(const std::string& path) override {
    auto info = query(path);
    if (!info) return {};
    const char* type = g_file_info_get_content_type(info.get());
    if (type && g_content_type_is_a(type, "application/x-desktop")) {
      icons::RgbaImage img = launcher_icon(path);
      if (!img.empty()) return img;
    }
    if (type && g_str_has_prefix(type, "image/")) {
      icons::RgbaImage img = load_scaled(path);
      if (!img.empty()) return img;
    }
    return icon_picture(g_file_info_get_icon(info.get()));
  }

  // Asked when the picture above came out blank (a fully transparent image,
  // a launcher naming an icon the theme lacks): the plain icon of the file's
  // content type.
  icons::RgbaImage large_icon(const std::string& path) override {
    auto info = query(path);
    const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
    if (!type) return {};
    gobject::Ptr<GIcon> icon(g_content_type_get_icon(type));
    return icon_picture(icon.get());
  }

  icons::RgbaImage library_icon(const std::string& file, int) override {
    // Icon libraries (.dll, .exe) are a Windows form; a picture file named by
    // a shortcut is shown as it is.
    return load_scaled(file);
  }

 private:
  static gobject::Ptr<GFileInfo> query(const std::string& path) {
    gobject::Ptr<GFile> file(g_file_new_for_path(path.c_str()));
    return gobject::Ptr<GFileInfo>(
        g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_ICON,
                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  }

  icons::RgbaImage launcher_icon(const std::string& path) {
    std::unique_ptr<GKeyFile, KeyFileFree> kf(g_key_file_new());
    if (!g_key_file_load_from_file(kf.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
    gobject::CharPtr value(g_key_file_get_locale_string(kf.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON,
                                                        nullptr, nullptr));
    if (!value || !*value) return {};
    std::string name = value.get();
    if (g_path_is_absolute(name.c_str())) return load_scaled(name);
    // Launchers sometimes name a theme icon with a file extension.
    for (const char* ext : {".png", ".svg", ".xpm"}) {
      if (g_str_has_suffix(name.c_str(), ext)) name.resize(name.size() - 4);
    }
    return themed_picture({name});
  }

  icons::RgbaImage icon_picture(GIcon* icon) {
    if (!icon) return {};
    if (G_IS_FILE_ICON(icon)) {
      gobject::CharPtr file(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
      return file ? load_scaled(file.get()) : icons::RgbaImage{};
    }
    if (G_IS_THEMED_ICON(icon)) {
      std::vector<std::string> names;
      for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n) names.push_back(*n);
      return themed_picture(names);
    }
    return {};
  }

  icons::RgbaImage themed_picture(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string file;
    {
      // GTK objects are not thread-safe; only the lookup runs under the lock,
      // the (slower) loading of the picture does not.
      std::lock_guard lock(theme_mu_);
      std::vector<const gchar*> list;
      for (const auto& n : names) list.push_back(n.c_str());
      list.push_back(nullptr);
      gobject::Ptr<GtkIconInfo> info(
          gtk_icon_theme_choose_icon(theme_.get(), list.data(), kIconPx, GtkIconLookupFlags{}));
      const gchar* name = info ? gtk_icon_info_get_filename(info.get()) : nullptr;
      if (name) file = name;
    }
    return file.empty() ? icons::RgbaImage{} : load_scaled(file);
  }

  std::mutex theme_mu_;
  gobject::Ptr<GtkIconTheme> theme_;
};

}  // namespace

std::unique_ptr<icons::IconSource> make_linux_icon_source() { return std::make_unique<LinuxIconSource>(); }

}  // namespace quillet
