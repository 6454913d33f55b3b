// The shell-operations library on freedesktop desktops: the clipboard in the
// formats file managers exchange (GNOME's and KDE's), GIO's trash, and the file
// manager's properties dialog over D-Bus.
//
// The clipboard belongs to the GTK UI thread (see gtk_ui_thread.h). Reading it
// is asynchronous there, never a nested main loop; the calling thread waits
// for the answer with a time limit, so a clipboard owner that never answers
// costs a bridge thread a few seconds, never a frozen window.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/linux/gtk_ui_thread.h"
#include "platform/shell_ops.h"

namespace quillet {

namespace {

// Clipboard targets that paste_files reads in this order: the GNOME list (a "copy" or "cut" line,
// then one URI a line), then KDE's cut flag, then the plain URI list.
constexpr const char* kGnomeTarget = "x-special/gnome-copied-files";
constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kKdeCutTarget = "application/x-kde-cutselection";
// How long paste_files waits for the UI thread to answer; a later answer still lands in the shared
// PasteRead, which nobody reads any more.
constexpr auto kPasteWait = std::chrono::seconds(3);
constexpr int kFileManagerTimeoutMs = 8000;

// Info numbers given to GTK with each target and handed back to offer_get to pick the string;
// kGnome is 1, so the rest are 2, 3 and 4.
enum TargetInfo : guint { kGnome = 1, kUriList, kKdeCut, kText };

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

template <class T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};

// A path that cannot be made absolute is kept as given. Example: "/a/./b/" normalises to "/a/b/",
// and the loop below gives "/a/b"; "/" stays as it is.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) abs = std::filesystem::path(path);
  std::string out = abs.lexically_normal().string();
  // "/a/b/" normalises with a trailing separator; the file is "/a/b".
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Empty when GLib cannot make a URI of the path; callers skip such entries.
std::string file_uri(const std::string& abs_path) {
  GCharPtr uri(g_filename_to_uri(abs_path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

// A local path for a file URI on this machine; empty for anything else.
std::string local_path_of(const std::string& uri) {
  gchar* host = nullptr;
  GCharPtr path(g_filename_from_uri(uri.c_str(), &host, nullptr));
  GCharPtr host_owner(host);
  if (!path) return {};
  if (host && *host && g_strcmp0(host, "localhost") != 0 && g_strcmp0(host, g_get_host_name()) != 0) return {};
  return path.get();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else if (c != '\0') {
      cur.push_back(c);
    }
  }
  if (!cur.empty() && cur.back() == '\r') cur.pop_back();
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// text/uri-list: one URI a line, "#" lines are comments.
std::vector<std::string> paths_from_uri_lines(const std::vector<std::string>& lines, std::size_t first) {
  std::vector<std::string> paths;
  // Starting at `first` lets the GNOME format skip its "copy"/"cut" header; URIs that are not
  // local files are dropped without notice.
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line[0] == '#') continue;
    std::string p = local_path_of(line);
    if (!p.empty()) paths.push_back(std::move(p));
  }
  return paths;
}

// What copy_files leaves on the clipboard; owned by the clipboard until it is
// replaced (clear callback).
struct Offer {
  // One prepared string per target, built once in copy_files_impl so offer_get only copies it out
  // on each request.
  std::string gnome, uri_list, kde_cut, text;
};

// Runs on the UI thread whenever another program asks for a target. Text goes through
// gtk_selection_data_set_text so GTK can convert it; the rest is sent as 8-bit bytes under the
// requested target.
void offer_get(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
  const Offer* offer = static_cast<const Offer*>(data);
  auto put = [&](const std::string& bytes) {
    gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  };
  switch (info) {
    case kGnome: put(offer->gnome); break;
    case kUriList: put(offer->uri_list); break;
    case kKdeCut: put(offer->kde_cut); break;
    case kText: gtk_selection_data_set_text(sel, offer->text.c_str(), static_cast<gint>(offer->text.size())); break;
    default: break;
  }
}

// Runs when the clipboard is replaced or cleared; copy_files_impl gave the Offer to GTK, and it is
// freed only here.
void offer_clear(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// One paste read in flight: filled on the UI thread, awaited by the caller.
struct PasteRead {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::string> paths;
  bool cut = false;
  // Set by got_kde_cut before the URI list is read; got_uri_list combines it with the paths to
  // decide cut.
  bool kde_cut = false;

  // Only the first call counts. The result is stored under the lock so the waiting thread sees it,
  // and the waiter is woken after unlocking.
  void finish(std::vector<std::string> p, bool c) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      paths = std::move(p);
      cut = c;
      done = true;
    }
    cv.notify_all();
  }
};

// Empty when there is no selection, or when the owner lacks the target and the length is not
// positive.
std::string selection_bytes(GtkSelectionData* sel) {
  if (!sel) return {};
  gint len = gtk_selection_data_get_length(sel);
  const guchar* data = gtk_selection_data_get_data(sel);
  if (len <= 0 || !data) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
}

// Each step owns one reference to the read until it hands it to the next.
void got_uri_list(GtkClipboard*, GtkSelectionData* sel, gpointer data) {
  // Takes back the heap shared_ptr made in paste_files, so this last step frees it whatever the
  // outcome.
  std::unique_ptr<std::shared_ptr<PasteRead>> read(static_cast<std::shared_ptr<PasteRead>*>(data));
  auto paths = paths_from_uri_lines(split_lines(selection_bytes(sel)), 0);
  // With no usable path the answer is a plain copy, even if KDE's flag said cut.
  bool cut = (*read)->kde_cut && !paths.empty();
  (*read)->finish(std::move(paths), cut);
}

// Reached when the GNOME target had no "copy"/"cut" header. A flag starting with "1" means cut;
// the same heap pointer then goes on to the URI-list request.
void got_kde_cut(GtkClipboard* clip, GtkSelectionData* sel, gpointer data) {
  auto* read = static_cast<std::shared_ptr<PasteRead>*>(data);
  std::string flag = selection_bytes(sel);
  (*read)->kde_cut = !flag.empty() && flag[0] == '1';
  gtk_clipboard_request_contents(clip, gdk_atom_intern_static_string(kUriListTarget), got_uri_list, read);
}

void got_gnome(GtkClipboard* clip, GtkSelectionData* sel, gpointer data) {
  auto* read = static_cast<std::shared_ptr<PasteRead>*>(data);
  auto lines = split_lines(selection_bytes(sel));
  if (!lines.empty() && (lines[0] == "copy" || lines[0] == "cut")) {
    auto paths = paths_from_uri_lines(lines, 1);
    bool cut = lines[0] == "cut" && !paths.empty();
    (*read)->finish(std::move(paths), cut);
    delete read;
    return;
  }
  gtk_clipboard_request_contents(clip, gdk_atom_intern_static_string(kKdeCutTarget), got_kde_cut, read);
}

class GtkShellOps : public ShellOps {
 public:
  // An exception while building the offer becomes false and a log line.
  bool copy_files(const std::vector<std::string>& paths, bool cut) override {
    try {
      return copy_files_impl(paths, cut);
    } catch (const std::exception& e) {
      log_line(std::string("[fence] copy to clipboard failed: ") + e.what());
      return false;
    }
  }

  std::pair<std::vector<std::string>, bool> paste_files() override {
    // Waiting here on the UI thread would stop the very loop that answers.
    if (gtk_ui::on_ui_thread()) {
      log_line("[fence] paste_files refused on the UI thread");
      return {{}, false};
    }
    // Shared by this thread and the UI callbacks. A heap copy of the shared_ptr travels as GTK
    // user data, so the read outlives a caller that stopped waiting.
    auto read = std::make_shared<PasteRead>();
    bool posted = gtk_ui::post([read] {
      GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_request_contents(clip, gdk_atom_intern_static_string(kGnomeTarget), got_gnome,
                                     new std::shared_ptr<PasteRead>(read));
    });
    // Nothing was queued, so nothing would ever answer.
    if (!posted) return {{}, false};
    std::unique_lock lock(read->mu);
    if (!read->cv.wait_for(lock, kPasteWait, [&] { return read->done; })) {
      log_line("[fence] the clipboard owner did not answer in time");
      return {{}, false};
    }
    // Read under the lock. An empty list with cut false also covers a clipboard holding no local
    // files.
    return {read->paths, read->cut};
  }

  // lstat, not stat, so a symlink is trashed itself and a dangling one still counts. The result is
  // false when no path remains, and otherwise true only if every remaining file reached the trash.
  bool delete_to_recycle(const std::vector<std::string>& paths) override {
    try {
      std::vector<std::string> files;
      for (const auto& p : paths) {
        if (p.empty()) continue;
        std::string abs = absolute_path(p);
        struct stat st {};
        if (::lstat(abs.c_str(), &st) == 0) files.push_back(abs);
      }
      if (files.empty()) return false;
      bool all = true;
      for (const auto& f : files) {
        std::unique_ptr<GFile, GObjectUnref<GFile>> file(g_file_new_for_path(f.c_str()));
        GError* err = nullptr;
        if (!g_file_trash(file.get(), nullptr, &err)) {
          ErrorPtr owned(err);
          log_line("[fence] cannot move to the trash: " + f + ": " + (err ? err->message : "unknown error"));
          all = false;
        }
      }
      return all;
    } catch (const std::exception& e) {
      log_line(std::string("[fence] cannot move to the trash: ") + e.what());
      return false;
    } catch (...) {
      log_line("[fence] cannot move to the trash");
      return false;
    }
  }

  // The result is false, with a log line, when the path gives no URI, there is no session bus or
  // no file manager answers.
  bool show_properties(const std::string& path) override {
    try {
      std::string uri = file_uri(absolute_path(path));
      if (uri.empty()) return false;
      GError* err = nullptr;
      std::unique_ptr<GDBusConnection, GObjectUnref<GDBusConnection>> bus(
          g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
      if (!bus) {
        ErrorPtr owned(err);
        log_line(std::string("[fence] no session bus: ") + (err ? err->message : ""));
        return false;
      }
      // NULL-terminated, as the "^as" format needs to build a string array from it.
      const gchar* uris[] = {uri.c_str(), nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItemProperties", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
          kFileManagerTimeoutMs, nullptr, &err);
      if (!reply) {
        ErrorPtr owned(err);
        log_line(std::string("[fence] no file manager showed the properties: ") + (err ? err->message : ""));
        return false;
      }
      g_variant_unref(reply);
      return true;
    } catch (const std::exception& e) {
      log_line(std::string("[fence] cannot show the properties of ") + path + ": " + e.what());
      return false;
    } catch (...) {
      log_line("[fence] cannot show the properties of " + path);
      return false;
    }
  }

 private:
  static bool copy_files_impl(const std::vector<std::string>& paths, bool cut) {
    std::vector<std::string> files, uris;
    for (const auto& p : paths) {
      if (p.empty()) continue;
      std::string abs = absolute_path(p);
      std::string uri = file_uri(abs);
      if (uri.empty()) continue;
      files.push_back(abs);
      uris.push_back(uri);
    }
    if (files.empty()) return false;

    auto offer = std::make_unique<Offer>();
    offer->gnome = cut ? "cut" : "copy";
    for (const auto& u : uris) {
      offer->gnome += "\n" + u;
      offer->uri_list += u + "\r\n";
    }
    // Always filled, but offered only for a cut.
    offer->kde_cut = "1";
    for (std::size_t i = 0; i < files.size(); ++i) offer->text += (i ? "\n" : "") + files[i];

    bool stored = false;
    // The clipboard belongs to the UI thread, so it is set there. If the task does not run, the
    // unique_ptr still owns the Offer and frees it on return.
    bool ran = gtk_ui::run_sync([&] {
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add(list, gdk_atom_intern_static_string(kGnomeTarget), 0, kGnome);
      gtk_target_list_add(list, gdk_atom_intern_static_string(kUriListTarget), 0, kUriList);
      // KDE marks only a cut; a copy simply has no flag.
      if (cut) gtk_target_list_add(list, gdk_atom_intern_static_string(kKdeCutTarget), 0, kKdeCut);
      gtk_target_list_add_text_targets(list, kText);
      gint n = 0;
      GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
      GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      // GTK owns it from here and frees it through offer_clear; a failed set calls no callback, so
      // it is deleted here instead.
      Offer* data = offer.release();
      stored = gtk_clipboard_set_with_data(clip, targets, static_cast<guint>(n), offer_get, offer_clear, data);
      if (!stored) delete data;
      // Lets a clipboard manager keep the list after the program exits.
      else gtk_clipboard_set_can_store(clip, nullptr, 0);
      // The table and list are needed only for the call above and are freed after it.
      gtk_target_table_free(targets, n);
      gtk_target_list_unref(list);
    });
    return ran && stored;
  }
};

}  // namespace

std::unique_ptr<ShellOps> make_shell_ops() { return std::make_unique<GtkShellOps>(); }

}  // namespace quillet
