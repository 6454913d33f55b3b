// Another program owning the clipboard with several targets at once, as KDE's
// file manager does (xclip offers one target per run):
//   clip_offer TARGET TEXT [TARGET TEXT ...]
// Prints "ready" once it owns the clipboard and runs until it loses it or is
// stopped.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_texts;

void get(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer) {
  const std::string& t = g_texts.at(info);
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(t.data()),
                         static_cast<gint>(t.size()));
}

void cleared(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 3 || argc % 2 == 0) return 2;
  std::vector<GtkTargetEntry> targets;
  for (int i = 1; i + 1 < argc; i += 2) {
    targets.push_back(GtkTargetEntry{argv[i], 0, static_cast<guint>(g_texts.size())});
    g_texts.emplace_back(argv[i + 1]);
  }
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clip, targets.data(), static_cast<guint>(targets.size()), get, cleared, nullptr))
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
