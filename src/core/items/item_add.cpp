// Adding paths to a fence: what each path is (a desktop item, a file from
// elsewhere, an item another fence holds, something inside Quillet's own
// folder), whether the fence already shows it, and placing it. Every decision
// is made before anything moves; a path that cannot be taken is refused with
// the reason, in the interface language.
#include "core/items/item_store.h"

#include <algorithm>

#include "core/items/item_names.h"
#include "core/log.h"
#include "core/items/path_identity.h"
#include "core/paths.h"
#include "core/model/ids.h"
#include "core/text.h"
#include "platform/fs.h"

namespace quillet {

namespace {

std::string record_name(const std::string& placed) {
  std::string name = item_name(placed);
  return name.empty() ? placed : name;
}

std::size_t component_count(const std::string& relative) {
  if (relative.empty()) return 0;
  return static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

std::string shown_name(const std::string& path) {
  std::string name = item_name(path);
  return printable_utf8(name.empty() ? path : name);
}

}  // namespace

// Where every record of every fence lies, keyed as the file system compares
// places; made only when a path inside the store needs it, and afresh after
// each such path has moved a record.
struct ItemStore::RecordPlaces {
  struct Entry {
    std::string key, fence_id;
    Item item;
  };
  std::vector<Entry> entries;
};

AddOutcome ItemStore::add_paths(const std::string& fence_id, const Json& paths, const std::string& mode) {
  AddOutcome out;
  if (!fences_.contains(fence_id) || !paths.is_array() || paths.empty()) return out;
  auto pass = gate_.enter();
  if (!pass) {
    out.refused.push_back(text("err.stopping"));
    return out;
  }
  const bool fold = platform::path_names_ignore_case();
  // A shell drop has no page to answer, so every refusal is logged as well.
  auto refuse = [&out](std::string why) {
    log_line("[fence] not added: " + why);
    out.refused.push_back(std::move(why));
  };
  std::optional<RecordPlaces> places;
  bool moved_any = false;
  for (const auto& p : paths) {
    if (gate_.closing()) {
      refuse(text("err.stopping"));
      break;
    }
    if (p.is_string() && has_control_chars(p.get_ref<const std::string&>())) {
      refuse(text("err.bad_name"));
      continue;
    }
    auto source = resolve_input_path(p);
    if (!source) continue;
    // fences.json and the journal hold only UTF-8: a name that is not could
    // be moved but never recorded, and the file would be lost to the fence.
    if (!valid_utf8(*source)) {
      refuse(text("err.name_not_storable", {{"name", shown_name(*source)}}));
      continue;
    }
    if (path_below(*source, app_dir_)) {
      auto in_store = path_below(*source, root());
      // The store itself and a fence's store folder are not items.
      if (!in_store || component_count(*in_store) < 2) {
        refuse(text("err.path_in_data", {{"name", shown_name(*source)}}));
        continue;
      }
      if (!places) {
        places.emplace();
        for (const auto& f : fences_.all())
          for (const auto& it : f.items) places->entries.push_back({place_key(it.path), f.id, it});
      }
      add_from_store(fence_id, join_path(root(), *in_store), *in_store, mode, *places, out, moved_any);
      places.reset();
      continue;
    }
    if (mode != "reference" && holds_desktop_or_data(*source)) {
      // Moving a desktop folder itself (or a folder above it, or Quillet's own
      // data) into a fence would take the whole desktop away with it.
      refuse(text("err.holds_desktop", {{"name", printable_utf8(*source)}}));
      continue;
    }
    const std::string source_key = folded_path(*source, fold);
    auto key_of = [fold](const Item& it) { return folded_path(it.path, fold); };

    // Whether the fence already shows this file is decided before anything moves.
    std::optional<std::string> existing_id;
    {
      auto f = fences_.find(fence_id);
      if (!f) break;
      for (const auto& it : f->items)
        if (key_of(it) == source_key) {
          existing_id = it.id;
          break;
        }
    }
    if (existing_id && mode == "reference") continue;
    std::string item_id = existing_id ? *existing_id : new_id();
    std::string placed = place_file(*source, fence_id, mode, item_id);
    std::string final_key = folded_path(placed, fold);
    moved_any = moved_any || (final_key != source_key && mode != "reference");
    // Both look at the disk, so they are worked out before the records are locked.
    const std::string name = record_name(placed);
    const std::string type = item_type_of(placed);

    bool counted = false;
    bool fence_alive = fences_.update(fence_id, [&](Fence& f) {
      if (existing_id) {
        if (Item* it = f.find_item(*existing_id)) {
          if (final_key == source_key) return;
          it->path = placed;
          it->name = name;
          it->type = type;
          if (mode == "move") it->origin = *source;
          counted = true;
          return;
        }
        // The record went away while the file was placed: record it afresh below.
      }
      for (const auto& it : f.items)
        if (key_of(it) == final_key) return;
      Item item{item_id, name, placed, type, std::nullopt};
      if (mode == "move") item.origin = *source;
      f.items.push_back(std::move(item));
      counted = true;
    });
    if (counted) ++out.added;
    if (!fence_alive && final_key != source_key) {
      // The fence was deleted while its file was placed: nothing would point
      // at the file in the store, so it goes back where a removal would put it.
      Item orphan{item_id, name, placed, type, std::nullopt};
      if (mode == "move") orphan.origin = *source;
      give_back(orphan);
      moved_any = true;
    }
  }
  if (out.added > 0 || moved_any) save_after_moves();
  return out;
}

void ItemStore::add_from_store(const std::string& fence_id, const std::string& store_path,
                               const std::string& relative, const std::string& mode, const RecordPlaces& places,
                                AddOutcome& out, bool& moved_any) {
  const std::string key = place_key(store_path);
  const RecordPlaces::Entry* owner = nullptr;
  for (const auto& e : places.entries)
    if (e.key == key) {
      owner = &e;
      break;
    }
  const std::string name = item_name(store_path);
  // Where an item found in the store without a record goes when it leaves.
  const std::string desktop_origin = join_path(desktop_folder(), name.empty() ? "item" : name);

  if (owner && owner->fence_id == fence_id) return;  // already in this fence
  if (mode == "copy") {
    // A copy is a new file of the fence's own, as any copied file is.
    std::string placed = place_file(store_path, fence_id, "copy");
    if (placed == store_path) return;
    Item copy{new_id(), record_name(placed), placed, item_type_of(placed), std::nullopt};
    bool counted = fences_.update(fence_id, [&](Fence& f) { f.items.push_back(copy); });
    if (counted) ++out.added;
    return;
  }

  const bool in_own_folder = component_count(relative) == 2 && relative.substr(0, relative.find('/')) == fence_id;
  Item record;
  if (owner) {
    // An item of another fence (a cut and paste, a drag between fences, or
    // the assistant naming its stored path): it moves with its record, and
    // keeps the place on the desktop it came from.
    record = owner->item;
    if (record.origin && !record.origin->empty() && path_below(*record.origin, app_dir_))
      record.origin = desktop_origin;
  } else {
    record = Item{new_id(), name.empty() ? store_path : name, store_path, item_type_of(store_path), std::nullopt};
    // Files a page dropped are written into the fence's own folder and
    // recorded where they are; anything else found in the store without a
    // record goes back to the desktop like any item.
    if (!(mode == "reference" && in_own_folder)) record.origin = desktop_origin;
  }
  const std::string item_id = record.id;
  if (!in_own_folder) {
    try {
      record.path = move_into_store(store_path, fence_id, "transfer", item_id);
    } catch (const std::exception& e) {
      log_line("[fence] could not move " + store_path + " into fence " + fence_id + ": " + e.what());
      out.refused.push_back(text("err.place_failed", {{"name", shown_name(store_path)}, {"err", e.what()}}));
      return;
    }
    moved_any = true;
  }

  bool orphaned = false;
  fences_.edit([&](std::vector<Fence>& all) {
    Fence* target = nullptr;
    Fence* source_fence = nullptr;
    for (auto& f : all) {
      if (!target && f.id == fence_id) target = &f;
      if (owner && !source_fence && f.id == owner->fence_id) source_fence = &f;
    }
    if (owner && source_fence) {
      const std::string& old_path = owner->item.path;
      std::erase_if(source_fence->items,
                    [&](const Item& it) { return it.id == item_id && it.path == old_path; });
    }
    // Should the target have gone meanwhile, the item stays with the fence it
    // came from; with neither, it goes back to the desktop below.
    Fence* home = target ? target : source_fence;
    if (home) home->items.push_back(record);
    else orphaned = true;
    if (target) ++out.added;
  });
  if (orphaned) give_back(record);
}

}  // namespace quillet
