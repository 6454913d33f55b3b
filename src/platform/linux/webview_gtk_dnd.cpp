// Files dragged from a file manager onto a window. WebKit asks for the drag's
// data while the pointer moves over the view; the URIs are kept then, and the
// drop itself hands their local paths to the file-drop sink. The page never
// sees those paths, and WebKit is kept out of file drops so it cannot
// navigate to the file either.
#include <gdk/gdkx.h>

#include "core/log.h"
#include "platform/linux/webview_gtk_impl.h"

namespace quillet {

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    if (uri.empty() || uri[0] == '#') continue;
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

namespace {

std::vector<std::string> uris_of(GtkSelectionData* data) {
  std::vector<std::string> out;
  if (!data) return out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return out;
  for (gchar** u = uris; *u; ++u) out.emplace_back(*u);
  g_strfreev(uris);
  return out;
}

bool offers_uri_list(GdkDragContext* context) {
  static GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

void deliver(GtkWindowState* w, const std::vector<std::string>& uris) {
  auto paths = local_paths_from_uris(uris);
  if (paths.empty() || !w->window) return;
  GtkWebViewHost::FileDropSink sink;
  {
    std::lock_guard lock(w->host->dispatch_mu);
    sink = w->host->drop_sink;
  }
  if (!sink) return;
  auto xid = static_cast<std::int64_t>(gdk_x11_window_get_xid(gtk_widget_get_window(w->window)));
  try {
    sink(xid, paths);
  } catch (...) {
    log_line("[fence] handling dropped files failed");
  }
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                      gpointer user) {
  auto* w = static_cast<GtkWindowState*>(user);
  auto uris = uris_of(data);
  if (uris.empty()) return;
  w->drag = context;
  w->drag_uris = uris;
  if (w->drop_waiting) {
    w->drop_waiting = false;
    deliver(w, uris);
    gtk_drag_finish(context, TRUE, FALSE, time);
    w->drag = nullptr;
    w->drag_uris.clear();
  }
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer user) {
  auto* w = static_cast<GtkWindowState*>(user);
  if (!offers_uri_list(context)) return FALSE;  // a drag within the page: WebKit's
  if (w->drag == context && !w->drag_uris.empty()) {
    auto uris = std::move(w->drag_uris);
    w->drag = nullptr;
    w->drag_uris.clear();
    deliver(w, uris);
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
  }
  // The data never arrived during the motion: ask for it now and finish the
  // drop when it comes.
  w->drop_waiting = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

}  // namespace

void GtkWebViewHost::Impl::connect_drops(GtkWindowState* w) {
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_data_received), w);
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drop), w);
}

}  // namespace quillet
