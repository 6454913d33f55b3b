// What the user can do with an item in a fence: take it out, rename, open,
// show in its folder, copy, cut, delete to the bin, properties.
#include "core/items/item_ops.h"

#include <algorithm>
#include <filesystem>

#include "core/bridge.h"
#include "core/paths.h"
#include "core/text.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// Something is at the path, even a dangling link.
bool occupied(const std::string& path) {
  // Uses symlink_status so a link whose target is gone still counts as present; any status error
  // reads as absent, and an empty path is absent without touching the disk.
  std::error_code ec;
  return !path.empty() && fs::exists(fs::symlink_status(fs_path(path), ec));
}

// Unlike occupied, this follows links, so a dangling link counts as absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(fs_path(path), ec);
}

// Copies each field over {"ok": true}, so a field named "ok" would replace it.
Json ok_with(Json fields) {
  Json out = Json{{"ok", true}};
  for (auto& [k, v] : fields.items()) out[k] = v;
  return out;
}

}  // namespace

// An unknown item id still answers ok: nothing is given back, nothing is erased, and the save and
// refresh still run.
Json ItemOps::take_out(const std::string& fence_id, const std::string& item_id) {
  auto f = s_.fences->find(fence_id);
  if (!f) return refusal("err.fence_not_found");
  // The pass is held until the function returns, so shutdown waits for the move, the record change
  // and the save. Once shutdown has closed the gate, nothing is moved.
  auto pass = s_.items->gate().enter();
  if (!pass) return Json{{"ok", false}, {"error", tr("err.stopping")}};
  std::vector<Item> matching;
  if (const Item* it = f->find_item(item_id)) matching.push_back(*it);
  // An item that cannot go back keeps its record: without it nothing would
  // ever show the file or bring it back from the store.
  auto failed = s_.items->give_back_all(matching);
  if (!failed.empty()) {
    const std::string& name = failed[0].first.name;
    return Json{{"ok", false},
                {"error", tr("err.give_back_failed", {{"name", name}, {"err", failed[0].second}})},
                {"overview", s_.overview->state()}};
  }
  // The fence is re-read by id here rather than edited through f, so changes made to it since the
  // find are kept.
  s_.fences->update(fence_id,
                    [&](Fence& rec) { std::erase_if(rec.items, [&](const Item& it) { return it.id == item_id; }); });
  // give_back held its journal intent open; this save marks it done only once the shorter record
  // list is on the disk.
  s_.items->save_after_moves();
  s_.windows->refresh(fence_id);
  return ok_with(Json{{"overview", s_.overview->state()}});
}

Json ItemOps::rename(const std::string& fence_id, const std::string& item_id, const Json& name_in) {
  if (!s_.fences->contains(fence_id)) return refusal("err.fence_not_found");
  std::string raw = display_text(name_in, "name");
  // Control characters are checked before blanks are stripped, so a tab or newline at either end
  // is refused, not trimmed.
  if (has_control_chars(raw)) return Json{{"ok", false}, {"error", tr("err.bad_name")}};
  std::string name = strip_blanks(raw);
  bool found = false;
  s_.fences->update(fence_id, [&](Fence& f) {
    Item* it = f.find_item(item_id);
    found = it != nullptr;
    // A name that is empty after stripping leaves the old name in place, yet the answer is still
    // ok and the fence is saved.
    if (it && !name.empty()) it->name = name;
  });
  if (!found) return refusal("err.item_not_found");
  s_.fences->save();
  s_.windows->refresh(fence_id);
  return Json{{"ok", true}};
}

ShellLauncher& ItemOps::launcher() const {
  // Throws rather than answering: open and open_location let the exception reach their caller.
  if (!s_.launcher) throw std::runtime_error("Opening items needs a desktop session");
  return *s_.launcher;
}

Json ItemOps::open(const std::string& fence_id, const std::string& item_id) {
  auto path = s_.items->item_path(fence_id, item_id);
  if (!path) return refusal("err.item_not_found");
  if (auto err = launcher().open_path(*path)) return Json{{"ok", false}, {"error", *err}};
  return Json{{"ok", true}};
}

Json ItemOps::open_location(const std::string& fence_id, const std::string& item_id) {
  auto path = s_.items->item_path(fence_id, item_id);
  if (!path) return refusal("err.item_not_found");
  std::string normal = utf8_path(fs_path(*path).lexically_normal());
  std::optional<std::string> err;
  // When the item itself is gone, its parent folder is opened instead. When that is gone too, err
  // stays empty and the answer is ok without anything shown.
  if (exists(normal)) {
    err = launcher().show_in_folder(normal);
  } else {
    std::string parent = utf8_path(fs_path(normal).parent_path());
    if (exists(parent)) err = launcher().open_path(parent);
  }
  if (err) return Json{{"ok", false}, {"error", *err}};
  return Json{{"ok", true}};
}

Json ItemOps::copy(const std::string& fence_id, const std::string& item_id) {
  auto path = s_.items->item_path(fence_id, item_id);
  if (!path) return refusal("err.item_not_found");
  // Copy and cut differ only in the flag passed to copy_files; ok is whatever that call returns.
  return Json{{"ok", s_.shell->copy_files({*path}, false)}};
}

Json ItemOps::cut(const std::string& fence_id, const std::string& item_id) {
  auto path = s_.items->item_path(fence_id, item_id);
  if (!path) return refusal("err.item_not_found");
  return Json{{"ok", s_.shell->copy_files({*path}, true)}};
}

Json ItemOps::properties(const std::string& fence_id, const std::string& item_id) {
  auto path = s_.items->item_path(fence_id, item_id);
  if (!path) return refusal("err.item_not_found");
  return Json{{"ok", s_.shell->show_properties(*path)}};
}

Json ItemOps::delete_to_bin(const std::string& fence_id, const std::string& item_id) {
  // A missing fence is reported as a missing item.
  if (!s_.fences->contains(fence_id)) return refusal("err.item_not_found");
  auto path = s_.items->item_path(fence_id, item_id);
  if (!path) return refusal("err.item_not_found");
  auto pass = s_.items->gate().enter();
  if (!pass) return Json{{"ok", false}, {"error", tr("err.stopping")}};
  // A path with nothing at it skips the bin, and its record is still dropped below.
  if (occupied(*path)) s_.shell->delete_to_recycle({*path});
  // The record goes only once the file has left its place; a file the bin
  // refused (cancelled, in use, no bin) stays in the fence where the user sees it.
  if (occupied(*path)) return Json{{"ok", false}, {"error", tr("err.item_delete_failed")}};
  s_.fences->update(fence_id,
                    [&](Fence& f) { std::erase_if(f.items, [&](const Item& it) { return it.id == item_id; }); });
  // A plain save is enough here: nothing was moved through the journal.
  s_.fences->save();
  s_.windows->refresh(fence_id);
  return ok_with(Json{{"overview", s_.overview->state()}});
}

void register_item_ops(BridgeTable& table) {
  // Turns argument i into id text.
  auto s = [](const Json& args, std::size_t i) { return id_text(arg(args, i)); };
  table.add("item_rename", [s](const BridgeOwners& o, const Json& args) {
    // Rename is registered on its own because it takes a third argument, the new name.
    return need(o.items).rename(s(args, 0), s(args, 1), arg(args, 2));
  });
  using ItemOp = Json (ItemOps::*)(const std::string&, const std::string&);
  // Maps each bridge name to a member taking fence id then item id; "fence_remove_item" is
  // take_out.
  const std::pair<const char*, ItemOp> item_ops[] = {
      {"fence_remove_item", &ItemOps::take_out},
      {"item_open", &ItemOps::open},
      {"item_open_location", &ItemOps::open_location},
      {"item_copy", &ItemOps::copy},
      {"item_cut", &ItemOps::cut},
      {"item_delete", &ItemOps::delete_to_bin},
      {"item_properties", &ItemOps::properties},
  };
  for (const auto& [name, op] : item_ops)
    table.add(name, [s, op = op](const BridgeOwners& o, const Json& args) {
      // Each handler keeps its own copy of the member pointer, so it outlives this local table.
      return (need(o.items).*op)(s(args, 0), s(args, 1));
    });
}

}  // namespace quillet
