// Adding items to a fence by path, picker, page drop, paste and shell drop.
// What each path is and where it goes is the item store's to decide
// (item_add.cpp); here is what the page sent and what it is answered.
#include <algorithm>
#include <filesystem>

#include "core/bridge.h"
#include "core/items/item_names.h"
#include "core/items/item_ops.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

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

ItemOps::DroppedSource ItemOps::resolve_dropped_source(const std::string& name, const Json& size, bool folder) const {
  // Only the name came with the drop: an entry counts when it is of the kind
  // dropped and, for a file whose size came along, of that size. Two that
  // count (the user's and the shared desktop) cannot be told apart.
  DroppedSource found;
  auto wanted = size.is_null() ? std::nullopt : to_int(size);
  for (const auto& dir : s_.scanner->desktop_dirs()) {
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

Json ItemOps::add_items(const std::string& fence_id, const Json& paths) {
  if (any_control_chars(paths)) return Json{{"ok", false}, {"error", tr("err.bad_name")}};
  AddOutcome outcome = s_.items->add_paths(fence_id, paths, "move");
  s_.windows->refresh(fence_id);
  return add_result(outcome);
}

Json ItemOps::add_via_dialog(const std::string& fence_id, bool folder) {
  if (!s_.fences->contains(fence_id)) return refusal("err.fence_not_found");
  std::optional<std::vector<std::string>> chosen;
  try {
    if (!s_.dialogs) throw std::runtime_error("No window is open to show a dialog in");
    chosen = folder ? s_.dialogs->file_dialog(DialogKind::folder, false, {})
                    : s_.dialogs->file_dialog(DialogKind::open_file, true, {"All files (*.*)"});
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
  Json paths = Json::array();
  if (chosen)
    for (const auto& p : *chosen) paths.push_back(p);
  AddOutcome outcome = s_.items->add_paths(fence_id, paths, "move");
  s_.windows->refresh(fence_id);
  return add_result(outcome);
}

Json ItemOps::add_via_picker(const std::string& fence_id) { return add_via_dialog(fence_id, false); }

Json ItemOps::add_folder_via_picker(const std::string& fence_id) { return add_via_dialog(fence_id, true); }

Json ItemOps::add_dropped(const std::string& fence_id, const Json& files) {
  if (!s_.fences->contains(fence_id)) return refusal("err.fence_not_found");
  if (any_control_chars(files, "name")) return Json{{"ok", false}, {"error", tr("err.bad_name")}};
  auto pass = s_.items->gate().enter();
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
        refused.push_back(
            tr(source.ambiguous ? "err.drop_ambiguous" : "err.drop_not_found", {{"name", printable_utf8(name)}}));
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
  if (!to_move.empty()) merge(s_.items->add_paths(fence_id, to_move, "move"));
  if (!to_write.empty() && !s_.items->gate().closing()) {
    std::string dir = s_.items->fence_dir(fence_id);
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
    if (!written.empty()) merge(s_.items->add_paths(fence_id, written, "reference"));
  }
  s_.windows->refresh(fence_id);
  return add_result(total);
}

Json add_answer(const AddOutcome& outcome, Json overview) {
  Json out = Json{{"ok", outcome.refused.empty()}, {"added", outcome.added}, {"overview", std::move(overview)}};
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

Json ItemOps::paste(const std::string& fence_id) {
  if (!s_.fences->contains(fence_id)) return refusal("err.fence_not_found");
  auto [files, cut] = s_.shell->paste_files();
  if (files.empty()) return ok_with(Json{{"added", 0}, {"overview", s_.overview->state()}});
  Json paths = Json::array();
  for (const auto& p : files) paths.push_back(p);
  AddOutcome outcome = s_.items->add_paths(fence_id, paths, cut ? "move" : "copy");
  s_.windows->refresh(fence_id);
  return add_result(outcome);
}

void ItemOps::on_native_drop(const std::string& fence_id, const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  if (s_.items->add_paths(fence_id, list, "move").added > 0) s_.windows->refresh(fence_id);
}

void register_item_add_ops(BridgeTable& table) {
  auto s = [](const Json& args, std::size_t i) { return id_text(arg(args, i)); };
  table.add("fence_add_items",
            [s](const BridgeOwners& o, const Json& args) { return need(o.items).add_items(s(args, 0), arg(args, 1)); });
  table.add("fence_add_via_picker",
            [s](const BridgeOwners& o, const Json& args) { return need(o.items).add_via_picker(s(args, 0)); });
  table.add("fence_add_folder_via_picker",
            [s](const BridgeOwners& o, const Json& args) { return need(o.items).add_folder_via_picker(s(args, 0)); });
  table.add("fence_add_dropped", [s](const BridgeOwners& o, const Json& args) {
    return need(o.items).add_dropped(s(args, 0), arg(args, 1));
  });
  table.add("fence_paste", [s](const BridgeOwners& o, const Json& args) { return need(o.items).paste(s(args, 0)); });
}

}  // namespace quillet
