// Operations on whole fences: create, rename, delete, recolour, opacity and
// corners, show and hide, focus, roll up, and the record a fence page draws.
// Every change is saved at once and the fence's page is told to reload.
#include <algorithm>
#include <filesystem>

#include "core/bridge.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "core/text.h"

namespace quillet {

namespace {

std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }

bool has_key(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

}  // namespace

Json QuilletApp::_fence_not_found() const { return Json{{"ok", false}, {"error", _t("err.fence_not_found")}}; }

// Staggers new fences diagonally by 34 pixels, repeating every six: with 7 fences the offset is
// 34, giving (254, 184).
std::pair<std::int64_t, std::int64_t> QuilletApp::_default_fence_position() const {
  std::size_t count = 0;
  {
    std::lock_guard lock(state_mu_);
    count = fences.size();
  }
  auto offset = static_cast<std::int64_t>(count % 6) * 34;
  return {220 + offset, 150 + offset};
}

Json QuilletApp::fence_create(const Json& payload_in) {
  // A falsy payload becomes an empty record, so every field takes its default; a truthy non-object
  // is rejected.
  const Json payload = truthy(payload_in) ? payload_in : Json::object();
  if (!payload.is_object()) throw std::invalid_argument("fence_create expects a record");
  auto pick = [&](const char* key, std::int64_t fallback) {
    // A key sent as null counts as absent: pages build payloads from optional fields.
    return has_key(payload, key) && !payload[key].is_null() ? whole_number(payload[key], key) : fallback;
  };

  Fence f;
  std::string title = strip_blanks(display_text(payload.value("title", Json()), "title"));
  f.id = new_id();
  f.title = title.empty() ? _t("fence.default_title") : title;
  {
    // Only the position depends on the list; it is read before the lock so a
    // fence appended meanwhile simply shifts the next one.
    auto [dx, dy] = _default_fence_position();
    f.x = pick("x", dx);
    f.y = pick("y", dy);
  }
  // Width and height are raised to their minimums but not capped; opacity and radius are clamped
  // at both ends.
  f.w = std::max<std::int64_t>(pick("w", FENCE_DEFAULT_W), FENCE_MIN_W);
  f.h = std::max<std::int64_t>(pick("h", FENCE_DEFAULT_H), FENCE_MIN_H);
  const Json& color = payload.value("color", Json());
  f.color = truthy(color) ? to_text(color) : std::string(FENCE_DEFAULT_COLOR);
  f.opacity = clamp64(pick("opacity", FENCE_MAX_OPACITY), FENCE_MIN_OPACITY, FENCE_MAX_OPACITY);
  f.radius = clamp64(pick("radius", FENCE_DEFAULT_RADIUS), 0, FENCE_MAX_RADIUS);
  Json record = f.to_json();

  {
    // _fences_lock spans the append and the save so the file written includes the new fence;
    // state_mu_ is held only while the vector changes, taken in the same order as in fence_delete.
    std::lock_guard list(_fences_lock);
    {
      std::lock_guard lock(state_mu_);
      fences.push_back(record);
    }
    _save_fences();
  }
  // The window is made only after both locks are released.
  _create_fence_window(record);
  return Json{{"ok", true}, {"id", record["id"]}, {"title", record["title"]}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_rename(const std::string& fence_id, const Json& title_in) {
  // A blank title falls back to the default one, so a fence is never left untitled.
  std::string title = strip_blanks(display_text(title_in, "title"));
  if (title.empty()) title = _t("fence.default_title");
  // _update_fence reports whether the id matched; nothing is saved or refreshed for an unknown
  // fence.
  if (!_update_fence(fence_id, [&](Json& f) { f["title"] = title; })) return _fence_not_found();
  _save_fences();
  _push_fence_refresh(fence_id);
  return Json{{"ok", true}, {"title", title}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_set_title(const std::string& fence_id, const Json& title) {
  return fence_rename(fence_id, title);
}

Json QuilletApp::fence_delete(const std::string& fence_id) {
  // Works on a copy of the record taken before any file moves; items added meanwhile are found
  // later through the removed record.
  auto f = _find_fence(fence_id);
  if (!f) return _fence_not_found();
  Json title = f->value("title", Json());
  std::vector<std::pair<Json, std::string>> failed;
  {
    // Only while files move: the window is destroyed after, outside it.
    auto pass = _file_moves.enter();
    // Without a pass, deletion is refused before any item moves.
    if (!pass) return Json{{"ok", false}, {"error", _t("err.stopping")}};
    // The items go back first, exactly as taking each out of the fence would:
    // without a record nothing would ever bring a stored file back.
    Json given = f->value("items", Json::array());
    // _give_back_items answers each item that could not go back, with its error; any such failure
    // keeps the fence in the list.
    failed = _give_back_items(given);
    Json removed = Json::array();
    std::lock_guard list(_fences_lock);
    // The fence leaves the list only when every item went back; otherwise removed stays empty.
    if (failed.empty()) {
      std::lock_guard lock(state_mu_);
      Json kept = Json::array();
      for (auto& other : fences) {
        if (other.value("id", Json()) == Json(fence_id)) removed.push_back(std::move(other));
        else kept.push_back(std::move(other));
      }
      fences = std::move(kept);
    }
    // Items added while the first ones went back are given back too.
    Json late = Json::array();
    // Late items are those in the removed record but not in the first copy, compared as whole JSON
    // values.
    for (const auto& rec : removed)
      for (const auto& it : rec.value("items", Json::array()))
        if (std::find(given.begin(), given.end(), it) == given.end()) late.push_back(it);
    for (auto& item_and_error : _give_back_items(late)) {
      // The fence is gone already: it comes back with what could not leave it.
      std::lock_guard lock(state_mu_);
      if (removed.empty()) break;
      bool back = false;
      for (const auto& other : fences) back = back || other.value("id", Json()) == Json(fence_id);
      // The record is put back once, emptied, and each failed late item is then appended, so the
      // restored fence holds only those.
      if (!back) {
        Json rec = removed[0];
        rec["items"] = Json::array();
        fences.push_back(std::move(rec));
      }
      for (auto& other : fences)
        if (other.value("id", Json()) == Json(fence_id)) other["items"].push_back(item_and_error.first);
      failed.push_back(std::move(item_and_error));
    }
    // The fence keeps items not in the first batch plus failed ones: with A and B given, B failed
    // and C added meanwhile, A is dropped and B and C stay.
    if (!failed.empty() && removed.empty()) {
      // The fence stays, holding exactly the items that could not go back.
      _update_fence(fence_id, [&](Json& rec) {
        Json kept = Json::array();
        for (auto& it : rec["items"]) {
          bool stays = std::find(given.begin(), given.end(), it) == given.end();
          for (const auto& [item, error] : failed) stays = stays || item == it;
          if (stays) kept.push_back(std::move(it));
        }
        rec["items"] = std::move(kept);
      });
    }
    // One save after the moves covers whichever of the paths above ran.
    _save_fences_after_moves();
  }
  // Failure reports the count and only the first error; the window stays and is refreshed.
  if (!failed.empty()) {
    _push_fence_refresh(fence_id);
    return Json{{"ok", false},
                {"error", _t("err.fence_keeps_items",
                             {{"n", std::to_string(failed.size())}, {"err", failed[0].second}})},
                {"overview", get_overview_state()}};
  }
  // The window is destroyed only on full success, after the move pass is released.
  _destroy_fence_window(fence_id);
  return Json{{"ok", true}, {"title", title}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_set_color(const std::string& fence_id, const Json& color) {
  // A colour that is not accepted is no error: the reply is ok with the colour the fence already
  // has, and nothing is saved or refreshed.
  bool accept = is_fence_color(color);
  Json current;
  if (!_update_fence(fence_id, [&](Json& f) {
        if (accept) f["color"] = color;
        current = f.value("color", Json());
      }))
    return _fence_not_found();
  if (accept) {
    _save_fences();
    _push_fence_refresh(fence_id);
  }
  return Json{{"ok", true}, {"color", current}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_set_opacity(const std::string& fence_id, const Json& percent) {
  // The early lookup answers not-found before the opacity argument is converted.
  if (!_find_fence(fence_id)) return _fence_not_found();
  // Opacity is kept between 20 and 100, e.g. 5 becomes 20 and 150 becomes 100.
  std::int64_t value = clamp64(whole_number(percent, "opacity"), 20, 100);
  if (!_update_fence(fence_id, [&](Json& f) { f["opacity"] = value; })) return _fence_not_found();
  _save_fences();
  _push_fence_refresh(fence_id);
  return Json{{"ok", true}, {"opacity", value}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_set_radius(const std::string& fence_id, const Json& radius) {
  if (!_find_fence(fence_id)) return _fence_not_found();
  std::int64_t value = clamp64(whole_number(radius, "radius"), 0, 40);
  if (!_update_fence(fence_id, [&](Json& f) { f["radius"] = value; })) return _fence_not_found();
  _save_fences();
  // Changing the corners changes the window's shape, so the region is reapplied before the page
  // reloads.
  _apply_fence_region(fence_id);
  _push_fence_refresh(fence_id);
  return Json{{"ok", true}, {"radius", value}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_show(const std::string& fence_id) {
  Json record;
  if (!_update_fence(fence_id, [&](Json& f) {
        f["hidden"] = false;
        record = f;
      }))
    return _fence_not_found();
  _save_fences();
  // An existing window is set up again on a worker thread; a fence without one gets a new window
  // from the updated record.
  if (_fence_window(fence_id)) {
    _start_thread([this, fence_id] { _post_fence_setup(fence_id); });
  } else {
    _create_fence_window(record);
  }
  return Json{{"ok", true}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_hide(const std::string& fence_id) {
  if (!_update_fence(fence_id, [&](Json& f) { f["hidden"] = true; })) return _fence_not_found();
  _save_fences();
  // A native handle is hidden directly; otherwise the web view window is hidden, and a failure
  // there is only logged while the saved state stays hidden.
  if (auto hwnd = _fence_hwnd(fence_id)) {
    native->hide(*hwnd);
  } else if (auto window = _fence_window(fence_id); window && webview) {
    try {
      webview->hide(*window);
    } catch (const std::exception& e) {
      log_line("[fence] cannot hide the window of fence " + fence_id + ": " + e.what());
    } catch (...) {
      log_line("[fence] cannot hide the window of fence " + fence_id);
    }
  }
  return Json{{"ok", true}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_focus(const std::string& fence_id) {
  auto f = _find_fence(fence_id);
  if (!f) return _fence_not_found();
  // Focusing a hidden fence shows it first.
  if (truthy(f->value("hidden", Json()))) fence_show(fence_id);
  if (auto hwnd = _fence_hwnd(fence_id)) native->raise_in_parent(*hwnd);
  return Json{{"ok", true}};
}

Json QuilletApp::fence_toggle_all() {
  // Works on a snapshot, so each fence_hide or fence_show call takes its own locks; an empty list
  // changes nothing.
  Json snapshot = _fences_snapshot();
  bool any_visible = false;
  // If any fence is visible all are hidden; all are shown only when every fence is hidden.
  for (const auto& f : snapshot) any_visible = any_visible || !truthy(f.value("hidden", Json()));
  for (const auto& f : snapshot) {
    std::string id = id_text(f.value("id", Json()));
    if (any_visible) fence_hide(id);
    else fence_show(id);
  }
  return Json{{"ok", true}, {"overview", get_overview_state()}};
}

Json QuilletApp::fence_toggle_rolled(const std::string& fence_id) {
  bool rolled = false;
  Json stored_h;
  if (!_update_fence(fence_id, [&](Json& f) {
        // A missing "rolled" counts as not rolled, so the first toggle rolls the fence up.
        rolled = !truthy(f.value("rolled", Json()));
        f["rolled"] = rolled;
        stored_h = f.value("h", Json());
      }))
    return _fence_not_found();
  _save_fences();
  if (auto hwnd = _fence_hwnd(fence_id)) {
    if (auto rect = native->get_rect(*hwnd)) {
      // Unrolling restores the stored height, or the default when it is not a whole number;
      // position and width are kept.
      int h = rolled ? _rolled_phys_h(*hwnd) : static_cast<int>(to_int(stored_h).value_or(FENCE_DEFAULT_H));
      native->move_resize(*hwnd, rect->x, rect->y, rect->w, h);
    }
  }
  _apply_fence_region(fence_id);
  return Json{{"ok", true}, {"rolled", rolled}};
}

Json QuilletApp::fence_get(const std::string& fence_id) {
  auto f = _find_fence(fence_id);
  if (!f) return _fence_not_found();
  Json page = Json::object();
  // Only the fields the page draws are copied; missing keys come through as null.
  for (const char* key : {"id", "title", "color", "opacity", "radius", "rolled", "x", "y"})
    page[key] = f->value(key, Json());
  page["title_h"] = FENCE_TITLE_H;
  page["lang"] = _setting("language");
  Json items = Json::array();
  // Existence tests and icons touch the disk: done on the copy, unlocked.
  for (const auto& it : f->value("items", Json::array())) {
    std::string path = id_text(it.value("path", Json("")));
    std::error_code ec;
    // An empty path or a failed existence check both count as missing.
    bool exists = !path.empty() && std::filesystem::exists(fs_path(path), ec);
    Json entry = Json::object();
    for (const char* key : {"id", "name", "type", "path"}) entry[key] = it.value(key, Json());
    entry["icon"] = icons->get_data_uri(path);
    entry["missing"] = !exists;
    items.push_back(std::move(entry));
  }
  page["items"] = std::move(items);
  return Json{{"ok", true}, {"fence", std::move(page)}};
}

void register_fence_ops(BridgeTable& table) {
  // The first argument is the fence id for every operation except fence_create and
  // fence_toggle_all.
  auto id = [](const Json& args) { return id_text(arg(args, 0)); };
  table.add("fence_create", [](QuilletApp& app, const Json& args) { return app.fence_create(arg(args, 0)); });
  table.add("fence_rename", [id](QuilletApp& app, const Json& args) { return app.fence_rename(id(args), arg(args, 1)); });
  table.add("fence_set_title",
            [id](QuilletApp& app, const Json& args) { return app.fence_set_title(id(args), arg(args, 1)); });
  table.add("fence_delete", [id](QuilletApp& app, const Json& args) { return app.fence_delete(id(args)); });
  table.add("fence_set_color",
            [id](QuilletApp& app, const Json& args) { return app.fence_set_color(id(args), arg(args, 1)); });
  table.add("fence_set_opacity",
            [id](QuilletApp& app, const Json& args) { return app.fence_set_opacity(id(args), arg(args, 1)); });
  table.add("fence_set_radius",
            [id](QuilletApp& app, const Json& args) { return app.fence_set_radius(id(args), arg(args, 1)); });
  table.add("fence_show", [id](QuilletApp& app, const Json& args) { return app.fence_show(id(args)); });
  table.add("fence_hide", [id](QuilletApp& app, const Json& args) { return app.fence_hide(id(args)); });
  table.add("fence_focus", [id](QuilletApp& app, const Json& args) { return app.fence_focus(id(args)); });
  table.add("fence_toggle_all", [](QuilletApp& app, const Json&) { return app.fence_toggle_all(); });
  table.add("fence_toggle_rolled", [id](QuilletApp& app, const Json& args) { return app.fence_toggle_rolled(id(args)); });
  table.add("fence_get", [id](QuilletApp& app, const Json& args) { return app.fence_get(id(args)); });
}

}  // namespace quillet
