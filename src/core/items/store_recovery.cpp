// Setting the records right at start, after the journal has been settled:
// no record may send an item "back" into Quillet's own folder, and no file
// may sit in the store without a record naming it, since nothing would ever
// show it to the user or put it back on the desktop.
#include "core/items/item_store.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "core/items/item_names.h"
#include "core/log.h"
#include "core/items/path_identity.h"
#include "core/paths.h"
#include "core/model/ids.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// Staging names of a move across volumes; settling the journal deals with them.
bool staging_name(const std::string& name) { return name.rfind(".quillet-", 0) == 0; }

// Entries of a folder, sorted so the outcome does not depend on the listing.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(fs_path(dir), ec), end; !ec && it != end; it.increment(ec))
    out.push_back(utf8_path(it->path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(fs_path(path), ec));
}

}  // namespace

bool ItemStore::mend_origins_inside_data() {
  bool changed = false;
  for (const auto& f : fences_.all()) {
    const std::string& fence_id = f.id;
    for (const auto& it : f.items) {
      const std::string origin = it.origin.value_or(""), path = it.path;
      if (origin.empty() || path.empty() || !path_below(origin, app_dir_)) continue;
      // The exit pass of an older run may have put the file at that origin:
      // it goes to where its record says first.
      if (platform::path_occupied(origin) && !platform::path_occupied(path)) {
        try {
          fs::create_directories(fs_path(path).parent_path());
          journaled_move("hide", origin, path, fence_id, it.id, /*hold=*/false);
        } catch (const std::exception& e) {
          log_line("[fence] could not bring " + origin + " back to " + path + ": " + e.what());
          continue;
        }
      }
      std::string name = item_name(path);
      std::string mended = join_path(desktop_folder(), name.empty() ? "item" : name);
      fences_.update(fence_id, [&](Fence& rec) {
        for (auto& other : rec.items)
          if (other.id == it.id && other.origin == origin) other.origin = mended;
      });
      log_line("[fence] " + path + " goes back to " + mended + " from now on, not to " + origin);
      changed = true;
    }
  }
  return changed;
}

bool ItemStore::gather_unrecorded_items() {
  const std::string root = this->root();
  if (!is_folder(root)) return false;
  std::vector<std::string> recorded;
  fences_.read([&](const std::vector<Fence>& all) {
    for (const auto& f : all)
      for (const auto& it : f.items)
        if (!it.path.empty()) recorded.push_back(place_key(it.path));
  });
  std::sort(recorded.begin(), recorded.end());
  // A record names the entry itself or something inside it.
  auto named = [&](const std::string& path) {
    std::string key = place_key(path);
    if (std::binary_search(recorded.begin(), recorded.end(), key)) return true;
    auto inside = std::lower_bound(recorded.begin(), recorded.end(), key + "\\");
    return inside != recorded.end() && inside->rfind(key + "\\", 0) == 0;
  };

  std::vector<std::string> found;
  for (const auto& top : entries_of(root)) {
    if (staging_name(top)) continue;
    std::string top_path = join_path(root, top);
    if (!is_folder(top_path)) {
      if (!named(top_path)) found.push_back(top_path);
      continue;
    }
    for (const auto& name : entries_of(top_path)) {
      std::string path = join_path(top_path, name);
      if (!staging_name(name) && !named(path)) found.push_back(path);
    }
  }
  if (found.empty()) return false;

  const std::string title = text("fence.recovered_title");
  const std::string desktop = desktop_folder();
  std::vector<Item> items;
  for (const auto& path : found) {
    std::string name = item_name(path);
    items.push_back(Item{new_id(), name.empty() ? path : name, path, item_type_of(path),
                         join_path(desktop, name.empty() ? "item" : name)});
  }
  std::string shown = title;
  fences_.edit([&](std::vector<Fence>& all) {
    auto home = std::find_if(all.begin(), all.end(), [&](const Fence& f) {
      return f.title == "Recovered" || f.title == "已找回" || f.title == title;
    });
    if (home == all.end()) {
      Fence fresh;
      fresh.id = new_id();
      fresh.title = title;
      auto offset = static_cast<std::int64_t>(all.size() % 6) * 34;
      fresh.x = 220 + offset;
      fresh.y = 150 + offset;
      all.push_back(std::move(fresh));
      home = std::prev(all.end());
    }
    home->items.insert(home->items.end(), items.begin(), items.end());
    shown = home->title;
  });
  log_line("[fence] found " + std::to_string(found.size()) + " item(s) in the store that no fence named; they are in the fence \"" +
           shown + "\"");
  notes_.add({"msg.recovered_items", {{"n", std::to_string(found.size())}, {"title", shown}}});
  return true;
}

void ItemStore::settle_at_start() {
  bool changed = mend_origins_inside_data();
  changed = gather_unrecorded_items() || changed;
  // An unreadable file is set aside now rather than at some later save, so
  // the user hears of it at once and fences.json is whole from the start.
  if (changed || fences_.unreadable()) fences_.save();
}

}  // namespace quillet

