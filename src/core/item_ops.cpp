// Items in fences: adding them by path, picker, page drop, shell drop and
// paste; and what the user can do with one afterwards (rename, open, show in
// its folder, copy, cut, delete to the bin, properties, take out of the fence).
//
// File moves and dialogs run on the calling bridge thread without the state
// lock; the records are re-read and changed under it afterwards, so a fence
// changed or deleted meanwhile is never written back from a stale copy.
#include <algorithm>
#include <filesystem>

#include "core/bridge.h"
#include "core/item_names.h"
#include "core/log.h"
#include "core/path_identity.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "core/text.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

std::string record_name(const std::string& placed) {
  std::string name = item_name(placed);
  return name.empty() ? placed : name;
}

// Something is at the path, even a dangling link.
bool occupied(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(fs::symlink_status(fs_path(path), ec));
}

bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(fs_path(path), ec);
}

Json ok_with(Json fields) {
  Json out = Json{{"ok", true}};
  for (auto& [k, v] : fields.items()) out[k] = v;
  return out;
}

// Standard base64 as pages send it: characters outside the alphabet are
// skipped; a complete pad ends the data; a final group that is cut short
// without its padding makes the whole text invalid.
std::optional<std::string> decode_base64(const std::string& text) {
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  int quad = 0, pads = 0;
  unsigned left = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      if (quad >= 2 && quad + ++pads >= 4) return out;
      continue;
    }
    int v = value(c);
    if (v < 0) continue;
    pads = 0;
    switch (quad) {
      case 0: left = static_cast<unsigned>(v); quad = 1; break;
      case 1: out.push_back(static_cast<char>((left << 2) | (v >> 4))); left = v & 0x0f; quad = 2; break;
      case 2: out.push_back(static_cast<char>((left << 4) | (v >> 2))); left = v & 0x03; quad = 3; break;
      default: out.push_back(static_cast<char>((left << 6) | v)); left = 0; quad = 0; break;
    }
  }
  if (quad != 0) return std::nullopt;
  return out;
}

}  // namespace

bool QuilletApp::_holds_desktop_or_data(const std::string& source) {
  std::vector<std::string> guarded = scanner->desktop_dirs();
  guarded.push_back(APP_DIR);
  guarded.push_back(_desktop_folder());
  for (const auto& dir : guarded)
    if (holds_or_is(source, dir)) return true;
  return false;
}

namespace {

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
// places; made once per call, and only when a path inside the store needs it.
struct QuilletApp::RecordPlaces {
  struct Entry {
    std::string key, fence_id;
    Json item;
  };
  std::vector<Entry> entries;
};

int QuilletApp::_add_paths_to_fence(const std::string& fence_id, const Json& paths, const std::string& mode) {
  return _add_paths(fence_id, paths, mode).added;
}

QuilletApp::AddOutcome QuilletApp::_add_paths(const std::string& fence_id, const Json& paths, const std::string& mode) {
  AddOutcome out;
  if (!_find_fence(fence_id) || !paths.is_array() || paths.empty()) return out;
  auto pass = _file_moves.enter();
  if (!pass) {
    out.refused.push_back(_t("err.stopping"));
    return out;
  }
  const bool fold = platform::path_names_ignore_case();
  std::optional<RecordPlaces> places;
  bool moved_any = false;
  for (const auto& p : paths) {
    if (_file_moves.closing()) {
      out.refused.push_back(_t("err.stopping"));
      break;
    }
    if (p.is_string() && has_control_chars(p.get_ref<const std::string&>())) {
      out.refused.push_back(_t("err.bad_name"));
      continue;
    }
    auto source = _resolve_input_path(p);
    if (!source) continue;
    // fences.json and the journal hold only UTF-8: a name that is not could
    // be moved but never recorded, and the file would be lost to the fence.
    if (!valid_utf8(*source)) {
      out.refused.push_back(_t("err.name_not_storable", {{"name", shown_name(*source)}}));
      continue;
    }
    if (path_below(*source, APP_DIR)) {
      auto in_store = path_below(*source, _store_root());
      // The store itself and a fence's store folder are not items.
      if (!in_store || component_count(*in_store) < 2) {
        out.refused.push_back(_t("err.path_in_data", {{"name", shown_name(*source)}}));
        continue;
      }
      if (!places) {
        places.emplace();
        for (const auto& f : _fences_snapshot())
          for (const auto& it : f.value("items", Json::array()))
            places->entries.push_back({place_key(id_text(it.value("path", Json("")))),
                                       id_text(f.value("id", Json(""))), it});
      }
      add_from_store(fence_id, join_path(_store_root(), *in_store), *in_store, mode, *places, out, moved_any);
      continue;
    }
    if (mode != "reference" && _holds_desktop_or_data(*source)) {
      // Moving a desktop folder itself (or a folder above it, or Quillet's own
      // data) into a fence would take the whole desktop away with it.
      log_line("[fence] not placing " + *source + ": it holds the desktop or Quillet's data");
      out.refused.push_back(_t("err.holds_desktop", {{"name", shown_name(*source)}}));
      continue;
    }
    const std::string source_key = folded_path(*source, fold);
    auto key_of = [fold](const Json& it) { return folded_path(id_text(it.value("path", Json(""))), fold); };

    // Whether the fence already shows this file is decided before anything moves.
    std::optional<std::string> existing_id;
    {
      auto f = _find_fence(fence_id);
      if (!f) break;
      for (const auto& it : f->value("items", Json::array()))
        if (key_of(it) == source_key) {
          existing_id = id_text(it.value("id", Json("")));
          break;
        }
    }
    if (existing_id && mode == "reference") continue;
    std::string item_id = existing_id ? *existing_id : new_id();
    std::string placed = _place_file(*source, fence_id, mode, item_id);
    std::string final_key = folded_path(placed, fold);
    moved_any = moved_any || (final_key != source_key && mode != "reference");
    // Both look at the disk, so they are worked out before the records are locked.
    const std::string name = record_name(placed);
    const std::string type = _item_type(placed);

    bool counted = false;
    bool fence_alive = _update_fence(fence_id, [&](Json& f) {
      Json& items = f["items"];
      if (!items.is_array()) items = Json::array();
      if (existing_id) {
        for (auto& it : items) {
          if (id_text(it.value("id", Json(""))) != *existing_id) continue;
          if (final_key == source_key) return;
          it["path"] = placed;
          it["name"] = name;
          it["type"] = type;
          if (mode == "move") it["origin"] = *source;
          counted = true;
          return;
        }
        // The record went away while the file was placed: record it afresh below.
      }
      for (const auto& it : items)
        if (key_of(it) == final_key) return;
      Json item = Json::object();
      item["id"] = item_id;
      item["name"] = name;
      item["path"] = placed;
      item["type"] = type;
      if (mode == "move") item["origin"] = *source;
      items.push_back(std::move(item));
      counted = true;
    });
    if (counted) ++out.added;
    if (!fence_alive && final_key != source_key) {
      // The fence was deleted while its file was placed: nothing would point
      // at the file in the store, so it goes back where a removal would put it.
      Json orphan = Json{{"id", item_id}, {"path", placed}};
      if (mode == "move") orphan["origin"] = *source;
      _restore_one_item(orphan);
      moved_any = true;
    }
  }
  if (out.added > 0 || moved_any) _save_fences_after_moves();
  return out;
}

void QuilletApp::add_from_store(const std::string& fence_id, const std::string& store_path,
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
  const std::string desktop_origin = join_path(_desktop_folder(), name.empty() ? "item" : name);

  if (owner && owner->fence_id == fence_id) return;  // already in this fence
  if (mode == "copy") {
    // A copy is a new file of the fence's own, as any copied file is.
    std::string placed = _place_file(store_path, fence_id, "copy");
    if (placed == store_path) return;
    bool counted = _update_fence(fence_id, [&](Json& f) {
      f["items"].push_back(Json::object(
          {{"id", new_id()}, {"name", record_name(placed)}, {"path", placed}, {"type", _item_type(placed)}}));
    });
    if (counted) ++out.added;
    return;
  }

  Json record;
  if (owner) {
    // An item of another fence (a cut and paste, a drag between fences, or
    // the assistant naming its stored path): it moves with its record, and
    // keeps the place on the desktop it came from.
    record = owner->item;
    std::string origin = id_text(record.value("origin", Json("")));
    if (!origin.empty() && path_below(origin, APP_DIR)) record["origin"] = desktop_origin;
  } else {
    record = Json::object({{"id", new_id()}, {"name", name.empty() ? store_path : name}, {"path", store_path},
                           {"type", _item_type(store_path)}});
    // Files a page dropped are written into the fence's own folder and
    // recorded where they are; anything else found in the store without a
    // record goes back to the desktop like any item.
    if (mode != "reference") record["origin"] = desktop_origin;
  }
  const std::string item_id = id_text(record.value("id", Json("")));
  const bool in_own_folder = component_count(relative) == 2 && relative.substr(0, relative.find('/')) == fence_id;
  if (!in_own_folder) {
    try {
      record["path"] = _move_into_store(store_path, fence_id, "transfer", item_id);
    } catch (const std::exception& e) {
      log_line("[fence] could not move " + store_path + " into fence " + fence_id + ": " + e.what());
      out.refused.push_back(_t("err.place_failed", {{"name", shown_name(store_path)}, {"err", e.what()}}));
      return;
    }
    moved_any = true;
  }

  bool orphaned = false;
  {
    std::lock_guard lock(state_mu_);
    Json* target = nullptr;
    Json* source_fence = nullptr;
    for (auto& f : fences) {
      std::string id = id_text(f.value("id", Json("")));
      if (!target && id == fence_id) target = &f;
      if (owner && !source_fence && id == owner->fence_id) source_fence = &f;
    }
    if (owner && source_fence) {
      Json kept = Json::array();
      const std::string old_path = id_text(owner->item.value("path", Json("")));
      for (auto& it : (*source_fence)["items"])
        if (!(id_text(it.value("id", Json(""))) == item_id && id_text(it.value("path", Json(""))) == old_path))
          kept.push_back(std::move(it));
      (*source_fence)["items"] = std::move(kept);
    }
    // Should the target have gone meanwhile, the item stays with the fence it
    // came from; with neither, it goes back to the desktop below.
    Json* home = target ? target : source_fence;
    if (home) {
      Json& items = (*home)["items"];
      if (!items.is_array()) items = Json::array();
      items.push_back(record);
    } else {
      orphaned = true;
    }
    if (target) ++out.added;
  }
  if (orphaned) _restore_one_item(record);
}

std::optional<std::string> QuilletApp::_resolve_dropped_source(const std::string& name, const Json& size) {
  for (const auto& dir : scanner->desktop_dirs()) {
    std::string candidate = join_path(dir, name);
    if (!exists(candidate)) continue;
    if (size.is_null() || (size.is_string() && size.get_ref<const std::string&>().empty())) return candidate;
    auto wanted = to_int(size);
    std::error_code ec;
    auto actual = fs::file_size(fs_path(candidate), ec);
    if (!wanted || ec) return candidate;
    if (static_cast<std::int64_t>(actual) == *wanted) return candidate;
  }
  return std::nullopt;
}

Json QuilletApp::_add_result(const AddOutcome& outcome) {
  Json out = Json{{"ok", outcome.refused.empty()}, {"added", outcome.added}, {"overview", get_overview_state()}};
  if (!outcome.refused.empty()) {
    // The first few reasons; a drop of hundreds of refused files is one message.
    std::string text;
    std::size_t shown = std::min<std::size_t>(outcome.refused.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) text += (i ? "\n" : "") + outcome.refused[i];
    if (outcome.refused.size() > shown) text += "\n…";
    out["error"] = text;
  }
  return out;
}

namespace {

// Names and paths from pages and the command line: a control character is
// never part of a name the user meant, and a NUL would cut the name short at
// the system call.
bool any_control_chars(const Json& values, const char* field = nullptr) {
  if (!values.is_array()) return false;
  for (const auto& v : values) {
    const Json& text = field && v.is_object() ? v.value(field, Json()) : v;
    if (text.is_string() && has_control_chars(text.get_ref<const std::string&>())) return true;
  }
  return false;
}

}  // namespace

Json QuilletApp::fence_add_items(const std::string& fence_id, const Json& paths) {
  if (any_control_chars(paths)) return Json{{"ok", false}, {"error", _t("err.bad_name")}};
  AddOutcome outcome = _add_paths(fence_id, paths, "move");
  _push_fence_refresh(fence_id);
  return _add_result(outcome);
}

Json QuilletApp::_add_via_dialog(const std::string& fence_id, bool folder) {
  if (!_find_fence(fence_id)) return _fence_not_found();
  std::optional<std::vector<std::string>> chosen;
  try {
    if (!webview) throw std::runtime_error("No window is open to show a dialog in");
    chosen = folder ? webview->file_dialog(DialogKind::folder, false, {})
                    : webview->file_dialog(DialogKind::open_file, true, {"All files (*.*)"});
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
  Json paths = Json::array();
  if (chosen)
    for (const auto& p : *chosen) paths.push_back(p);
  AddOutcome outcome = _add_paths(fence_id, paths, "move");
  _push_fence_refresh(fence_id);
  return _add_result(outcome);
}

Json QuilletApp::fence_add_via_picker(const std::string& fence_id) { return _add_via_dialog(fence_id, false); }

Json QuilletApp::fence_add_folder_via_picker(const std::string& fence_id) { return _add_via_dialog(fence_id, true); }

Json QuilletApp::fence_add_dropped(const std::string& fence_id, const Json& files) {
  if (!_find_fence(fence_id)) return _fence_not_found();
  if (any_control_chars(files, "name")) return Json{{"ok", false}, {"error", _t("err.bad_name")}};
  auto pass = _file_moves.enter();
  if (!pass) return Json{{"ok", false}, {"error", _t("err.stopping")}};
  Json to_move = Json::array();
  std::vector<std::pair<std::string, std::string>> to_write;
  if (files.is_array()) {
    for (const auto& entry : files) {
      if (!entry.is_object()) continue;
      std::string name = display_text(entry.value("name", Json("")), "name");
      for (auto& c : name)
        if (c == '\\') c = '/';
      if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
      // "." and ".." would name the desktop folder or the one above it.
      if (name.empty() || name == "." || name == "..") continue;
      if (auto source = _resolve_dropped_source(name, entry.value("size", Json()))) {
        to_move.push_back(*source);
        continue;
      }
      const Json& data = entry.value("data", Json());
      // Content that is not text cannot be decoded: skipped like bad base64.
      if (!data.is_null() && !data.is_string()) continue;
      to_write.emplace_back(name, data.is_string() ? data.get<std::string>() : std::string());
    }
  }
  AddOutcome total;
  auto merge = [&total](AddOutcome part) {
    total.added += part.added;
    for (auto& r : part.refused) total.refused.push_back(std::move(r));
  };
  if (!to_move.empty()) merge(_add_paths(fence_id, to_move, "move"));
  if (!to_write.empty() && !_file_moves.closing()) {
    std::string dir = _store_dir(fence_id);
    Json written = Json::array();
    for (const auto& [name, data] : to_write) {
      auto content = data.empty() ? std::optional<std::string>("") : decode_base64(data);
      if (!content) continue;
      std::string dest = join_path(dir, unique_name(dir, name));
      try {
        // Created new, never over a file that appeared meanwhile.
        platform::write_new_file_synced(dest, *content);
      } catch (const std::exception& e) {
        log_line(std::string("[fence] drop save failed: ") + e.what());
        continue;
      }
      written.push_back(dest);
    }
    if (!written.empty()) merge(_add_paths(fence_id, written, "reference"));
  }
  _push_fence_refresh(fence_id);
  return _add_result(total);
}

std::vector<std::pair<Json, std::string>> QuilletApp::_give_back_items(const Json& items) {
  std::vector<std::pair<Json, std::string>> kept;
  for (const auto& it : items)
    if (auto error = _restore_one_item(it)) kept.emplace_back(it, *error);
  return kept;
}

Json QuilletApp::fence_remove_item(const std::string& fence_id, const std::string& item_id) {
  auto f = _find_fence(fence_id);
  if (!f) return _fence_not_found();
  auto pass = _file_moves.enter();
  if (!pass) return Json{{"ok", false}, {"error", _t("err.stopping")}};
  Json matching = Json::array();
  for (const auto& it : f->value("items", Json::array()))
    if (id_text(it.value("id", Json(""))) == item_id) {
      matching.push_back(it);
      break;
    }
  // An item that cannot go back keeps its record: without it nothing would
  // ever show the file or bring it back from the store.
  auto failed = _give_back_items(matching);
  if (!failed.empty()) {
    const Json& it = failed[0].first;
    std::string name = id_text(it.value("name", Json("")));
    return Json{{"ok", false},
                {"error", _t("err.give_back_failed", {{"name", name}, {"err", failed[0].second}})},
                {"overview", get_overview_state()}};
  }
  _update_fence(fence_id, [&](Json& rec) {
    Json kept = Json::array();
    for (auto& it : rec["items"])
      if (id_text(it.value("id", Json(""))) != item_id) kept.push_back(std::move(it));
    rec["items"] = std::move(kept);
  });
  _save_fences_after_moves();
  _push_fence_refresh(fence_id);
  return ok_with(Json{{"overview", get_overview_state()}});
}

Json QuilletApp::item_rename(const std::string& fence_id, const std::string& item_id, const Json& name_in) {
  if (!_find_fence(fence_id)) return _fence_not_found();
  std::string raw = display_text(name_in, "name");
  if (has_control_chars(raw)) return Json{{"ok", false}, {"error", _t("err.bad_name")}};
  std::string name = strip_blanks(raw);
  bool found = false;
  _update_fence(fence_id, [&](Json& f) {
    for (auto& it : f["items"]) {
      if (id_text(it.value("id", Json(""))) != item_id) continue;
      found = true;
      if (!name.empty()) it["name"] = name;
      return;
    }
  });
  if (!found) return _item_not_found();
  _save_fences();
  _push_fence_refresh(fence_id);
  return Json{{"ok", true}};
}

Json QuilletApp::_item_not_found() const { return Json{{"ok", false}, {"error", _t("err.item_not_found")}}; }

ShellLauncher& QuilletApp::_launcher() {
  if (!launcher) throw std::runtime_error("Opening items needs a desktop session");
  return *launcher;
}

Json QuilletApp::item_open(const std::string& fence_id, const std::string& item_id) {
  auto path = _item_path(fence_id, item_id);
  if (!path) return _item_not_found();
  if (auto err = _launcher().open_path(*path)) return Json{{"ok", false}, {"error", *err}};
  return Json{{"ok", true}};
}

Json QuilletApp::item_open_location(const std::string& fence_id, const std::string& item_id) {
  auto path = _item_path(fence_id, item_id);
  if (!path) return _item_not_found();
  std::string normal = utf8_path(fs_path(*path).lexically_normal());
  std::optional<std::string> err;
  if (exists(normal)) {
    err = _launcher().show_in_folder(normal);
  } else {
    std::string parent = utf8_path(fs_path(normal).parent_path());
    if (exists(parent)) err = _launcher().open_path(parent);
  }
  if (err) return Json{{"ok", false}, {"error", *err}};
  return Json{{"ok", true}};
}

Json QuilletApp::item_copy(const std::string& fence_id, const std::string& item_id) {
  auto path = _item_path(fence_id, item_id);
  if (!path) return _item_not_found();
  return Json{{"ok", shell->copy_files({*path}, false)}};
}

Json QuilletApp::item_cut(const std::string& fence_id, const std::string& item_id) {
  auto path = _item_path(fence_id, item_id);
  if (!path) return _item_not_found();
  return Json{{"ok", shell->copy_files({*path}, true)}};
}

Json QuilletApp::item_properties(const std::string& fence_id, const std::string& item_id) {
  auto path = _item_path(fence_id, item_id);
  if (!path) return _item_not_found();
  return Json{{"ok", shell->show_properties(*path)}};
}

Json QuilletApp::item_delete(const std::string& fence_id, const std::string& item_id) {
  if (!_find_fence(fence_id)) return _item_not_found();
  auto path = _item_path(fence_id, item_id);
  if (!path) return _item_not_found();
  auto pass = _file_moves.enter();
  if (!pass) return Json{{"ok", false}, {"error", _t("err.stopping")}};
  if (occupied(*path)) shell->delete_to_recycle({*path});
  // The record goes only once the file has left its place; a file the bin
  // refused (cancelled, in use, no bin) stays in the fence where the user sees it.
  if (occupied(*path)) return Json{{"ok", false}, {"error", _t("err.item_delete_failed")}};
  _update_fence(fence_id, [&](Json& f) {
    Json kept = Json::array();
    for (auto& it : f["items"])
      if (id_text(it.value("id", Json(""))) != item_id) kept.push_back(std::move(it));
    f["items"] = std::move(kept);
  });
  _save_fences();
  _push_fence_refresh(fence_id);
  return ok_with(Json{{"overview", get_overview_state()}});
}

Json QuilletApp::fence_paste(const std::string& fence_id) {
  if (!_find_fence(fence_id)) return _fence_not_found();
  auto [files, cut] = shell->paste_files();
  if (files.empty()) return ok_with(Json{{"added", 0}, {"overview", get_overview_state()}});
  Json paths = Json::array();
  for (const auto& p : files) paths.push_back(p);
  AddOutcome outcome = _add_paths(fence_id, paths, cut ? "move" : "copy");
  _push_fence_refresh(fence_id);
  return _add_result(outcome);
}

void register_item_ops(BridgeTable& table) {
  auto s = [](const Json& args, std::size_t i) { return id_text(arg(args, i)); };
  table.add("fence_add_items",
            [s](QuilletApp& app, const Json& args) { return app.fence_add_items(s(args, 0), arg(args, 1)); });
  table.add("fence_add_via_picker", [s](QuilletApp& app, const Json& args) { return app.fence_add_via_picker(s(args, 0)); });
  table.add("fence_add_folder_via_picker",
            [s](QuilletApp& app, const Json& args) { return app.fence_add_folder_via_picker(s(args, 0)); });
  table.add("fence_add_dropped",
            [s](QuilletApp& app, const Json& args) { return app.fence_add_dropped(s(args, 0), arg(args, 1)); });
  table.add("fence_remove_item",
            [s](QuilletApp& app, const Json& args) { return app.fence_remove_item(s(args, 0), s(args, 1)); });
  table.add("item_rename", [s](QuilletApp& app, const Json& args) {
    return app.item_rename(s(args, 0), s(args, 1), arg(args, 2));
  });
  using ItemOp = Json (QuilletApp::*)(const std::string&, const std::string&);
  const std::pair<const char*, ItemOp> item_ops[] = {
      {"item_open", &QuilletApp::item_open},     {"item_open_location", &QuilletApp::item_open_location},
      {"item_copy", &QuilletApp::item_copy},     {"item_cut", &QuilletApp::item_cut},
      {"item_delete", &QuilletApp::item_delete}, {"item_properties", &QuilletApp::item_properties},
  };
  for (const auto& [name, op] : item_ops)
    table.add(name, [s, op = op](QuilletApp& app, const Json& args) { return (app.*op)(s(args, 0), s(args, 1)); });
  table.add("fence_paste", [s](QuilletApp& app, const Json& args) { return app.fence_paste(s(args, 0)); });
}

}  // namespace quillet
