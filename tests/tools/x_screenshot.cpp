// Saves the whole X screen as a PNG: x_screenshot OUT.png
#include <gdk/gdk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x_screenshot OUT.png\n");
    return 2;
  }
  // Restricting GDK to X11 makes it read the X server's root window even if a Wayland display is
  // also set.
  gdk_set_allowed_backends("x11");
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "x_screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  // Copies the root window's current pixels. A null result exits with status 1 and no message.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return 1;
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
  if (!ok) std::fprintf(stderr, "x_screenshot: %s\n", error ? error->message : "failed");
  g_clear_error(&error);
  g_object_unref(shot);
  return ok ? 0 : 1;
}
