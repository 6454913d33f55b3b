// Setting the records right at start, after the journal has been settled:
// no record may send an item "back" into Quillet's own folder, and no file
// may sit in the store without a record naming it, since nothing would ever
// show it to the user or put it back on the desktop.
#include <algorithm>
#include <filesystem>
#include <set>

#include "core/bridge.h"
#include "core/item_names.h"
#include "core/log.h"
#include "core/path_identity.h"
#include "core/paths.h"
#include "core/quillet_app.h"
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

bool QuilletApp::mend_origins_inside_data() {
  bool changed = false;
  for (const auto& f : _fences_snapshot()) {
    std::string fence_id = member_text(f, "id");
    for (const auto& it : f.value("items", Json::array())) {
      std::string origin = member_text(it, "origin"), path = member_text(it, "path");
      if (origin.empty() || path.empty() || !path_below(origin, APP_DIR)) continue;
      // The exit pass of an older run may have put the file at that origin:
      // it goes to where its record says first.
      if (platform::path_occupied(origin) && !platform::path_occupied(path)) {
        try {
          fs::create_directories(fs_path(path).parent_path());
          journaled_move("hide", origin, path, fence_id, member_text(it, "id"), /*hold=*/false);
        } catch (const std::exception& e) {
          log_line("[fence] could not bring " + origin + " back to " + path + ": " + e.what());
          continue;
        }
      }
      std::string name = item_name(path);
      std::string mended = join_path(_desktop_folder(), name.empty() ? "item" : name);
      _update_fence(fence_id, [&](Json& rec) {
        for (auto& other : rec["items"])
          if (member_text(other, "id") == member_text(it, "id") && member_text(other, "origin") == origin) other["origin"] = mended;
      });
      log_line("[fence] " + path + " goes back to " + mended + " from now on, not to " + origin);
      changed = true;
    }
  }
  return changed;
}

bool QuilletApp::gather_unrecorded_items() {
  const std::string root = _store_root();
  if (!is_folder(root)) return false;
  std::vector<std::string> recorded;
  for (const auto& f : _fences_snapshot())
    for (const auto& it : f.value("items", Json::array()))
      if (std::string p = member_text(it, "path"); !p.empty()) recorded.push_back(place_key(p));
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

  const std::string title = _t("fence.recovered_title");
  std::string fence_id;
  {
    std::lock_guard lock(state_mu_);
    for (const auto& f : fences) {
      std::string t = member_text(f, "title");
      if (t == "Recovered" || t == "已找回" || t == title) {
        fence_id = member_text(f, "id");
        break;
      }
    }
    if (fence_id.empty()) {
      auto [x, y] = std::pair<std::int64_t, std::int64_t>{220 + static_cast<std::int64_t>(fences.size() % 6) * 34,
                                                         150 + static_cast<std::int64_t>(fences.size() % 6) * 34};
      fence_id = new_id();
      fences.push_back(Json::object({{"id", fence_id}, {"title", title}, {"x", x}, {"y", y},
                                     {"w", FENCE_DEFAULT_W}, {"h", FENCE_DEFAULT_H},
                                     {"color", FENCE_DEFAULT_COLOR}, {"opacity", 100},
                                     {"radius", FENCE_DEFAULT_RADIUS}, {"rolled", false}, {"hidden", false},
                                     {"items", Json::array()}}));
    }
  }
  const std::string desktop = _desktop_folder();
  for (const auto& path : found) {
    std::string name = item_name(path);
    Json item = Json::object({{"id", new_id()},
                              {"name", name.empty() ? path : name},
                              {"path", path},
                              {"type", _item_type(path)},
                              {"origin", join_path(desktop, name.empty() ? "item" : name)}});
    _update_fence(fence_id, [&](Json& f) { f["items"].push_back(item); });
  }
  std::string shown = _find_fence(fence_id)->value("title", Json(title)).get<std::string>();
  log_line("[fence] found " + std::to_string(found.size()) + " item(s) in the store that no fence named; they are in the fence \"" +
           shown + "\"");
  _recovery_notes.add({"msg.recovered_items", {{"n", std::to_string(found.size())}, {"title", shown}}});
  return true;
}

void QuilletApp::_settle_store_at_start() {
  bool changed = mend_origins_inside_data();
  changed = gather_unrecorded_items() || changed;
  // An unreadable file is set aside now rather than at some later save, so
  // the user hears of it at once and fences.json is whole from the start.
  bool unreadable_fences = false, unreadable_settings = false;
  {
    std::lock_guard save(save_fences_mu_);
    unreadable_fences = fences_unreadable_;
  }
  {
    std::lock_guard save(save_settings_mu_);
    unreadable_settings = settings_unreadable_;
  }
  if (changed || unreadable_fences) _save_fences();
  if (unreadable_settings) _save_settings();
}

}  // namespace quillet

namespace quillet {

Json QuilletApp::get_recovery_notes() {
  Json notes = Json::array();
  for (const auto& note : _recovery_notes.all()) notes.push_back(_t(note.key, note.values));
  return Json{{"ok", true}, {"notes", notes}};
}

void register_store_ops(BridgeTable& table) {
  table.add("get_recovery_notes", [](QuilletApp& app, const Json&) { return app.get_recovery_notes(); });
}

}  // namespace quillet
