// Items in fences: adding them by path, picker, page drop, shell drop and
// paste (what each path is and where it goes: item_add.cpp); and what the
// user can do with one afterwards (rename, open, show in its folder, copy,
// cut, delete to the bin, properties, take out of the fence).
//
// File moves and dialogs run on the calling bridge thread without the state
// lock; the records are re-read and changed under it afterwards, so a fence
// changed or deleted meanwhile is never written back from a stale copy.
#include <algorithm>
#include <filesystem>

#include "core/bridge.h"
#include "core/items/item_names.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "core/text.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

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

QuilletApp::DroppedSource QuilletApp::resolve_dropped_source(const std::string& name, const Json& size,
                                                              bool folder) {
  // Only the name came with the drop: an entry counts when it is of the kind
  // dropped and, for a file whose size came along, of that size. Two that
  // count (the user's and the shared desktop) cannot be told apart.
  DroppedSource found;
  auto wanted = size.is_null() ? std::nullopt : to_int(size);
  for (const auto& dir : scanner->desktop_dirs()) {
    std::string candidate = join_path(dir, name);
    std::error_code ec;
    auto status = fs::symlink_status(fs_path(candidate), ec);
    if (ec || !fs::exists(status)) continue;
    bool is_folder = fs::is_directory(fs::status(fs_path(candidate), ec));
    if (folder != is_folder) continue;
    if (!folder && wanted) {
      auto actual = fs::file_size(fs_path(candidate), ec);
      if (!ec && static_cast<std::int64_t>(actual) != *wanted) continue;
    }
    if (found.path) {
      found.ambiguous = true;
      found.path.reset();
      return found;
    }
    found.path = candidate;
  }
  return found;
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
  if (any_control_chars(paths)) return Json{{"ok", false}, {"error", tr("err.bad_name")}};
  AddOutcome outcome = item_store_.add_paths(fence_id, paths, "move");
  fence_windows_->refresh(fence_id);
  return add_result(outcome);
}

Json QuilletApp::add_via_dialog(const std::string& fence_id, bool folder) {
  if (!fence_store_.contains(fence_id)) return fence_not_found();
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
  AddOutcome outcome = item_store_.add_paths(fence_id, paths, "move");
  fence_windows_->refresh(fence_id);
  return add_result(outcome);
}

Json QuilletApp::fence_add_via_picker(const std::string& fence_id) { return add_via_dialog(fence_id, false); }

Json QuilletApp::fence_add_folder_via_picker(const std::string& fence_id) { return add_via_dialog(fence_id, true); }

Json QuilletApp::fence_add_dropped(const std::string& fence_id, const Json& files) {
  if (!fence_store_.contains(fence_id)) return fence_not_found();
  if (any_control_chars(files, "name")) return Json{{"ok", false}, {"error", tr("err.bad_name")}};
  auto pass = item_store_.gate().enter();
  if (!pass) return Json{{"ok", false}, {"error", tr("err.stopping")}};
  Json to_move = Json::array();
  std::vector<std::pair<std::string, std::string>> to_write;
  std::vector<std::string> refused;
  if (files.is_array()) {
    for (const auto& entry : files) {
      if (!entry.is_object()) continue;
      std::string name = display_text(entry.value("name", Json("")), "name");
      for (auto& c : name)
        if (c == '\\') c = '/';
      if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
      // "." and ".." would name the desktop folder or the one above it.
      if (name.empty() || name == "." || name == "..") continue;
      const bool folder = truthy(entry.value("folder", Json()));
      const Json& data = entry.value("data", Json());
      DroppedSource source = resolve_dropped_source(name, entry.value("size", Json()), folder);
      if (source.path) {
        to_move.push_back(*source.path);
        continue;
      }
      // Without its content a file would become an empty one of that name,
      // and a folder a file: neither is what was dropped.
      if (folder || !data.is_string()) {
        refused.push_back(tr(source.ambiguous ? "err.drop_ambiguous" : "err.drop_not_found",
                             {{"name", printable_utf8(name)}}));
        continue;
      }
      to_write.emplace_back(name, data.get<std::string>());
    }
  }
  AddOutcome total;
  total.refused = std::move(refused);
  auto merge = [&total](AddOutcome part) {
    total.added += part.added;
    for (auto& r : part.refused) total.refused.push_back(std::move(r));
  };
  if (!to_move.empty()) merge(item_store_.add_paths(fence_id, to_move, "move"));
  if (!to_write.empty() && !item_store_.gate().closing()) {
    std::string dir = item_store_.fence_dir(fence_id);
    Json written = Json::array();
    for (const auto& [name, data] : to_write) {
      auto content = data.empty() ? std::optional<std::string>("") : decode_base64(data);
      if (!content) {
        total.refused.push_back(tr("err.drop_not_found", {{"name", printable_utf8(name)}}));
        continue;
      }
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
    if (!written.empty()) merge(item_store_.add_paths(fence_id, written, "reference"));
  }
  fence_windows_->refresh(fence_id);
  return add_result(total);
}

Json QuilletApp::add_result(const AddOutcome& outcome) {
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

Json QuilletApp::fence_remove_item(const std::string& fence_id, const std::string& item_id) {
  auto f = fence_store_.find(fence_id);
  if (!f) return fence_not_found();
  auto pass = item_store_.gate().enter();
  if (!pass) return Json{{"ok", false}, {"error", tr("err.stopping")}};
  std::vector<Item> matching;
  if (const Item* it = f->find_item(item_id)) matching.push_back(*it);
  // An item that cannot go back keeps its record: without it nothing would
  // ever show the file or bring it back from the store.
  auto failed = item_store_.give_back_all(matching);
  if (!failed.empty()) {
    const std::string& name = failed[0].first.name;
    return Json{{"ok", false},
                {"error", tr("err.give_back_failed", {{"name", name}, {"err", failed[0].second}})},
                {"overview", get_overview_state()}};
  }
  fence_store_.update(fence_id, [&](Fence& rec) {
    std::erase_if(rec.items, [&](const Item& it) { return it.id == item_id; });
  });
  item_store_.save_after_moves();
  fence_windows_->refresh(fence_id);
  return ok_with(Json{{"overview", get_overview_state()}});
}

Json QuilletApp::item_rename(const std::string& fence_id, const std::string& item_id, const Json& name_in) {
  if (!fence_store_.contains(fence_id)) return fence_not_found();
  std::string raw = display_text(name_in, "name");
  if (has_control_chars(raw)) return Json{{"ok", false}, {"error", tr("err.bad_name")}};
  std::string name = strip_blanks(raw);
  bool found = false;
  fence_store_.update(fence_id, [&](Fence& f) {
    Item* it = f.find_item(item_id);
    found = it != nullptr;
    if (it && !name.empty()) it->name = name;
  });
  if (!found) return item_not_found();
  fence_store_.save();
  fence_windows_->refresh(fence_id);
  return Json{{"ok", true}};
}

Json QuilletApp::item_not_found() const { return Json{{"ok", false}, {"error", tr("err.item_not_found")}}; }

ShellLauncher& QuilletApp::shell_launcher() {
  if (!launcher) throw std::runtime_error("Opening items needs a desktop session");
  return *launcher;
}

Json QuilletApp::item_open(const std::string& fence_id, const std::string& item_id) {
  auto path = item_store_.item_path(fence_id, item_id);
  if (!path) return item_not_found();
  if (auto err = shell_launcher().open_path(*path)) return Json{{"ok", false}, {"error", *err}};
  return Json{{"ok", true}};
}

Json QuilletApp::item_open_location(const std::string& fence_id, const std::string& item_id) {
  auto path = item_store_.item_path(fence_id, item_id);
  if (!path) return item_not_found();
  std::string normal = utf8_path(fs_path(*path).lexically_normal());
  std::optional<std::string> err;
  if (exists(normal)) {
    err = shell_launcher().show_in_folder(normal);
  } else {
    std::string parent = utf8_path(fs_path(normal).parent_path());
    if (exists(parent)) err = shell_launcher().open_path(parent);
  }
  if (err) return Json{{"ok", false}, {"error", *err}};
  return Json{{"ok", true}};
}

Json QuilletApp::item_copy(const std::string& fence_id, const std::string& item_id) {
  auto path = item_store_.item_path(fence_id, item_id);
  if (!path) return item_not_found();
  return Json{{"ok", shell->copy_files({*path}, false)}};
}

Json QuilletApp::item_cut(const std::string& fence_id, const std::string& item_id) {
  auto path = item_store_.item_path(fence_id, item_id);
  if (!path) return item_not_found();
  return Json{{"ok", shell->copy_files({*path}, true)}};
}

Json QuilletApp::item_properties(const std::string& fence_id, const std::string& item_id) {
  auto path = item_store_.item_path(fence_id, item_id);
  if (!path) return item_not_found();
  return Json{{"ok", shell->show_properties(*path)}};
}

Json QuilletApp::item_delete(const std::string& fence_id, const std::string& item_id) {
  if (!fence_store_.contains(fence_id)) return item_not_found();
  auto path = item_store_.item_path(fence_id, item_id);
  if (!path) return item_not_found();
  auto pass = item_store_.gate().enter();
  if (!pass) return Json{{"ok", false}, {"error", tr("err.stopping")}};
  if (occupied(*path)) shell->delete_to_recycle({*path});
  // The record goes only once the file has left its place; a file the bin
  // refused (cancelled, in use, no bin) stays in the fence where the user sees it.
  if (occupied(*path)) return Json{{"ok", false}, {"error", tr("err.item_delete_failed")}};
  fence_store_.update(fence_id, [&](Fence& f) {
    std::erase_if(f.items, [&](const Item& it) { return it.id == item_id; });
  });
  fence_store_.save();
  fence_windows_->refresh(fence_id);
  return ok_with(Json{{"overview", get_overview_state()}});
}

Json QuilletApp::fence_paste(const std::string& fence_id) {
  if (!fence_store_.contains(fence_id)) return fence_not_found();
  auto [files, cut] = shell->paste_files();
  if (files.empty()) return ok_with(Json{{"added", 0}, {"overview", get_overview_state()}});
  Json paths = Json::array();
  for (const auto& p : files) paths.push_back(p);
  AddOutcome outcome = item_store_.add_paths(fence_id, paths, cut ? "move" : "copy");
  fence_windows_->refresh(fence_id);
  return add_result(outcome);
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
