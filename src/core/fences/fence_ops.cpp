/*
 * Turns bridge calls from the fence pages into changes to fence records, saves them, and then
 * updates the fence windows. Each operation reads or edits the record through s_.fences, saves it,
 * and then tells s_.windows to refresh, show, hide, reshape or destroy the window. Most operations
 * also return the overview state so the caller can redraw. Creation and removal hold list_mu_
 * while they change the list, and removal also passes the items gate, giving every stored item
 * back before the record may go. register_fence_ops binds bridge names to these operations, taking
 * the fence id from argument 0 and any value from argument 1.
 */
#include "core/fences/fence_ops.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "core/bridge.h"
#include "core/log.h"
#include "core/model/ids.h"
#include "core/model/keys.h"
#include "core/paths.h"
#include "core/text.h"

namespace quillet {

namespace {

// Plain std::clamp on 64-bit values, so lo must not exceed hi.
std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }

// Returns false for anything that is not an object, so pick never indexes a non-object.
bool has_key(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

}  // namespace

Json FenceOps::not_found() const { return Json{{"ok", false}, {"error", tr("err.fence_not_found")}}; }

// Staggers new fences 34 pixels down and right per existing fence, repeating every six: with 8
// fences, 8 % 6 = 2 gives an offset of 68 and a place of (288, 218).
std::pair<std::int64_t, std::int64_t> FenceOps::default_position() const {
  const std::size_t count = s_.fences->size();
  auto offset = static_cast<std::int64_t>(count % 6) * 34;
  return {220 + offset, 150 + offset};
}

Json FenceOps::create(const Json& payload_in) {
  // A payload that truthy rejects becomes an empty object, so every field takes its default; a
  // truthy non-object is refused next.
  const Json payload = truthy(payload_in) ? payload_in : Json::object();
  if (!payload.is_object()) throw std::invalid_argument("fence_create expects a record");
  auto pick = [&](const char* key, std::int64_t fallback) {
    // A key sent as null counts as absent: pages build payloads from optional fields.
    return has_key(payload, key) && !payload[key].is_null() ? whole_number(payload[key], key) : fallback;
  };

  Fence f;
  // A title that is blank after stripping falls back to the translated default title.
  std::string title = strip_blanks(display_text(payload.value("title", Json()), "title"));
  f.id = new_id();
  f.title = title.empty() ? tr("fence.default_title") : title;
  {
    // Only the position depends on the list; it is read before the lock so a
    // fence appended meanwhile simply shifts the next one.
    auto [dx, dy] = default_position();
    f.x = pick("x", dx);
    f.y = pick("y", dy);
  }
  // Width and height are only raised to their minimums, never capped from above.
  f.w = std::max<std::int64_t>(pick("w", FENCE_DEFAULT_W), FENCE_MIN_W);
  f.h = std::max<std::int64_t>(pick("h", FENCE_DEFAULT_H), FENCE_MIN_H);
  const Json& color = payload.value("color", Json());
  f.color = truthy(color) ? to_text(color) : std::string(FENCE_DEFAULT_COLOR);
  // A missing opacity starts at the maximum; any given value is forced into the allowed range, as
  // radius is on the next line.
  f.opacity = clamp64(pick("opacity", FENCE_MAX_OPACITY), FENCE_MIN_OPACITY, FENCE_MAX_OPACITY);
  f.radius = clamp64(pick("radius", FENCE_DEFAULT_RADIUS), 0, FENCE_MAX_RADIUS);

  {
    // Adding and saving happen under one lock so concurrent creates reach the file in the order
    // they joined the list; the window is made after the lock is released.
    std::lock_guard list(list_mu_);
    s_.fences->add(f);
    s_.fences->save();
  }
  s_.windows->create(f);
  return Json{{"ok", true}, {"id", f.id}, {"title", f.title}, {"overview", s_.overview->state()}};
}

Json FenceOps::rename(const std::string& fence_id, const Json& title_in) {
  std::string title = strip_blanks(display_text(title_in, "title"));
  if (title.empty()) title = tr("fence.default_title");
  // update returns false when no fence has this id, and then nothing is saved.
  if (!s_.fences->update(fence_id, [&](Fence& f) { f.title = title; })) return not_found();
  s_.fences->save();
  s_.windows->refresh(fence_id);
  return Json{{"ok", true}, {"title", title}, {"overview", s_.overview->state()}};
}

Json FenceOps::remove(const std::string& fence_id) {
  auto f = s_.fences->find(fence_id);
  if (!f) return not_found();
  const std::string title = f->title;
  std::vector<std::pair<Item, std::string>> failed;
  {
    // Only while files move: the window is destroyed after, outside it.
    auto pass = s_.items->gate().enter();
    // When the gate refuses, the app is stopping and the fence is left exactly as it was.
    if (!pass) return Json{{"ok", false}, {"error", tr("err.stopping")}};
    // The items go back first, exactly as taking each out of the fence would:
    // without a record nothing would ever bring a stored file back.
    const std::vector<Item> given = f->items;
    // Returns one pair of item and error message for each item that could not be given back.
    failed = s_.items->give_back_all(given);
    auto was_given = [&given](const Item& it) { return std::find(given.begin(), given.end(), it) != given.end(); };
    std::optional<Fence> removed;
    std::lock_guard list(list_mu_);
    // The record is removed only if every first-batch item went back; otherwise removed stays
    // empty and the record is trimmed further down.
    if (failed.empty()) {
      s_.fences->edit([&](std::vector<Fence>& all) {
        auto it = std::find_if(all.begin(), all.end(), [&](const Fence& other) { return other.id == fence_id; });
        if (it == all.end()) return;
        removed = std::move(*it);
        all.erase(it);
      });
    }
    // Items added while the first ones went back are given back too.
    std::vector<Item> late;
    // Late items are those present in the record at removal time that were not in the first batch.
    if (removed)
      for (const auto& it : removed->items)
        if (!was_given(it)) late.push_back(it);
    // For each late item that fails, the fence is put back once, as a copy of the removed record
    // with its items cleared, and then the item is appended. With two failures, the first call
    // re-adds the fence and the second finds it already there.
    for (auto& item_and_error : s_.items->give_back_all(late)) {
      // The fence is gone already: it comes back with what could not leave it.
      s_.fences->edit([&](std::vector<Fence>& all) {
        auto it = std::find_if(all.begin(), all.end(), [&](const Fence& other) { return other.id == fence_id; });
        if (it == all.end()) {
          Fence back = *removed;
          back.items.clear();
          all.push_back(std::move(back));
          it = std::prev(all.end());
        }
        it->items.push_back(item_and_error.first);
      });
      failed.push_back(std::move(item_and_error));
    }
    // The kept list holds items added after the first batch, together with every item that failed
    // to go back.
    if (!failed.empty() && !removed) {
      // The fence stays, holding exactly the items that could not go back.
      s_.fences->update(fence_id, [&](Fence& rec) {
        std::vector<Item> kept;
        for (auto& it : rec.items) {
          bool stays = !was_given(it);
          for (const auto& [item, error] : failed) stays = stays || item == it;
          if (stays) kept.push_back(std::move(it));
        }
        rec.items = std::move(kept);
      });
    }
    s_.items->save_after_moves();
  }
  // On any failure the window stays and is refreshed; the error reports how many items failed and
  // the message of the first one.
  if (!failed.empty()) {
    s_.windows->refresh(fence_id);
    return Json{
        {"ok", false},
        {"error", tr("err.fence_keeps_items", {{"n", std::to_string(failed.size())}, {"err", failed[0].second}})},
        {"overview", s_.overview->state()}};
  }
  // The window is destroyed only after the record is gone and outside the gate.
  s_.windows->destroy(fence_id);
  return Json{{"ok", true}, {"title", title}, {"overview", s_.overview->state()}};
}

Json FenceOps::set_color(const std::string& fence_id, const Json& color) {
  // A colour that is_fence_color rejects leaves the record unchanged and unsaved, yet the reply is
  // still ok and carries the current colour.
  bool accept = is_fence_color(color);
  std::string current;
  if (!s_.fences->update(fence_id, [&](Fence& f) {
        if (accept) f.color = color.get<std::string>();
        current = f.color;
      }))
    return not_found();
  if (accept) {
    s_.fences->save();
    s_.windows->refresh(fence_id);
  }
  return Json{{"ok", true}, {"color", current}, {"overview", s_.overview->state()}};
}

Json FenceOps::set_opacity(const std::string& fence_id, const Json& percent) {
  // The existence check comes before whole_number, so an unknown id answers not_found rather than
  // a parse error. update checks again because the fence may be deleted in between.
  if (!s_.fences->contains(fence_id)) return not_found();
  std::int64_t value = clamp64(whole_number(percent, "opacity"), FENCE_MIN_OPACITY, FENCE_MAX_OPACITY);
  if (!s_.fences->update(fence_id, [&](Fence& f) { f.opacity = value; })) return not_found();
  s_.fences->save();
  s_.windows->refresh(fence_id);
  return Json{{"ok", true}, {"opacity", value}, {"overview", s_.overview->state()}};
}

Json FenceOps::set_radius(const std::string& fence_id, const Json& radius) {
  if (!s_.fences->contains(fence_id)) return not_found();
  std::int64_t value = clamp64(whole_number(radius, "radius"), 0, FENCE_MAX_RADIUS);
  if (!s_.fences->update(fence_id, [&](Fence& f) { f.radius = value; })) return not_found();
  s_.fences->save();
  // The window's corner region is set before the page is refreshed.
  s_.windows->apply_region(fence_id);
  s_.windows->refresh(fence_id);
  return Json{{"ok", true}, {"radius", value}, {"overview", s_.overview->state()}};
}

Json FenceOps::show(const std::string& fence_id) {
  Fence record;
  // The copy is taken inside update, so show receives the record exactly as it was just written.
  if (!s_.fences->update(fence_id, [&](Fence& f) {
        f.hidden = false;
        record = f;
      }))
    return not_found();
  s_.fences->save();
  s_.windows->show(record);
  return Json{{"ok", true}, {"overview", s_.overview->state()}};
}

Json FenceOps::hide(const std::string& fence_id) {
  if (!s_.fences->update(fence_id, [&](Fence& f) { f.hidden = true; })) return not_found();
  s_.fences->save();
  s_.windows->hide(fence_id);
  return Json{{"ok", true}, {"overview", s_.overview->state()}};
}

Json FenceOps::focus(const std::string& fence_id) {
  auto f = s_.fences->find(fence_id);
  if (!f) return not_found();
  // A hidden fence is shown first so that raising it has something visible to bring forward.
  if (f->hidden) show(fence_id);
  s_.windows->raise(fence_id);
  return Json{{"ok", true}};
}

Json FenceOps::toggle_all() {
  // The choice is made once from the snapshot: if any fence is visible, every fence is hidden;
  // otherwise every fence is shown. Each hide or show saves on its own, and an empty list does
  // nothing.
  const std::vector<Fence> snapshot = s_.fences->all();
  const bool any_visible = std::any_of(snapshot.begin(), snapshot.end(), [](const Fence& f) { return !f.hidden; });
  for (const auto& f : snapshot) {
    if (any_visible)
      hide(f.id);
    else
      show(f.id);
  }
  return Json{{"ok", true}, {"overview", s_.overview->state()}};
}

Json FenceOps::toggle_rolled(const std::string& fence_id) {
  bool rolled = false;
  // Receives the record's height, which a rolled fence keeps as the height it unrolls to.
  std::int64_t stored_h = FENCE_DEFAULT_H;
  if (!s_.fences->update(fence_id, [&](Fence& f) {
        rolled = !f.rolled;
        f.rolled = rolled;
        stored_h = f.h;
      }))
    return not_found();
  s_.fences->save();
  s_.windows->set_rolled(fence_id, rolled, stored_h);
  return Json{{"ok", true}, {"rolled", rolled}};
}

Json FenceOps::get(const std::string& fence_id) {
  auto f = s_.fences->find(fence_id);
  if (!f) return not_found();
  const Json record = f->to_json();
  Json page = Json::object();
  // The page receives only these record keys, plus the title bar height and the language.
  for (const char* key : {key::id, key::title, key::color, key::opacity, key::radius, key::rolled, key::x, key::y})
    page[key] = record[key];
  page["title_h"] = FenceWindows::TITLE_H;
  page["lang"] = s_.language();
  Json items = Json::array();
  // Existence tests and icons touch the disk: done on the copy, unlocked.
  for (const auto& it : f->items) {
    std::error_code ec;
    // With an error_code, exists returns false instead of throwing, so an empty path or an
    // unreadable one both show as missing.
    bool exists = !it.path.empty() && std::filesystem::exists(fs_path(it.path), ec);
    Json entry = Json::object();
    entry[key::id] = it.id;
    entry[key::name] = it.name;
    entry[key::type] = it.type;
    entry[key::path] = it.path;
    entry["icon"] = s_.icons->get_data_uri(it.path);
    entry["missing"] = !exists;
    items.push_back(std::move(entry));
  }
  page["items"] = std::move(items);
  return Json{{"ok", true}, {"fence", std::move(page)}};
}

void register_fence_ops(BridgeTable& table) {
  // Every operation takes the fence id from argument 0 of the call.
  auto id = [](const Json& args) { return id_text(arg(args, 0)); };
  using ByIdOp = Json (FenceOps::*)(const std::string&);
  const std::pair<const char*, ByIdOp> by_id[] = {
      {"fence_delete", &FenceOps::remove}, {"fence_show", &FenceOps::show},
      {"fence_hide", &FenceOps::hide},     {"fence_focus", &FenceOps::focus},
      {"fence_get", &FenceOps::get},       {"fence_toggle_rolled", &FenceOps::toggle_rolled},
  };
  // op is copied by name because a structured binding cannot be captured directly before C++20.
  for (const auto& [name, op] : by_id)
    table.add(name, [id, op = op](const BridgeOwners& o, const Json& args) { return (need(o.fences).*op)(id(args)); });
  using WithValueOp = Json (FenceOps::*)(const std::string&, const Json&);
  // fence_rename and fence_set_title both lead to rename.
  const std::pair<const char*, WithValueOp> with_value[] = {
      {"fence_rename", &FenceOps::rename},         {"fence_set_title", &FenceOps::rename},
      {"fence_set_color", &FenceOps::set_color},   {"fence_set_opacity", &FenceOps::set_opacity},
      {"fence_set_radius", &FenceOps::set_radius},
  };
  for (const auto& [name, op] : with_value)
    table.add(name, [id, op = op](const BridgeOwners& o, const Json& args) {
      return (need(o.fences).*op)(id(args), arg(args, 1));
    });
  table.add("fence_create",
            [](const BridgeOwners& o, const Json& args) { return need(o.fences).create(arg(args, 0)); });
  table.add("fence_toggle_all", [](const BridgeOwners& o, const Json&) { return need(o.fences).toggle_all(); });
}

}  // namespace quillet
