/*
 * Builds the main page's picture of every fence from one snapshot of the store. Each entry carries
 * the fence's fields, its item count and how many item paths are gone. The result also holds a
 * sequence number and whether all fences are hidden.
 */
#include "core/fences/overview.h"

#include <filesystem>

#include "core/bridge.h"
#include "core/model/keys.h"
#include "core/paths.h"

namespace quillet {

Json Overview::state() {
  // Incremented atomically, so calls running at the same time still get distinct numbers.
  std::int64_t seq = ++seq_;
  // Existence tests touch the disk; take the records first and test unlocked.
  const std::vector<Fence> snapshot = fences_.all();
  Json entries = Json::array();
  // Starts true only when there is a fence and any shown fence clears it, so an empty store
  // reports false.
  bool all_hidden = !snapshot.empty();
  for (const auto& f : snapshot) {
    int missing = 0;
    for (const auto& it : f.items) {
      std::error_code ec;
      // An error reading the path leaves exists false, so such an item counts as missing.
      if (!std::filesystem::exists(fs_path(it.path), ec)) ++missing;
    }
    Json e = Json::object();
    e[key::id] = f.id;
    e[key::title] = f.title;
    e[key::color] = f.color;
    e[key::opacity] = f.opacity;
    e[key::radius] = f.radius;
    e[key::hidden] = f.hidden;
    e[key::rolled] = f.rolled;
    e[key::x] = f.x;
    e[key::y] = f.y;
    e[key::w] = f.w;
    e[key::h] = f.h;
    e["count"] = f.items.size();
    e["missing"] = missing;
    if (!f.hidden) all_hidden = false;
    entries.push_back(std::move(e));
  }
  Json out = Json::object();
  out["seq"] = seq;
  out["fences"] = std::move(entries);
  out["all_hidden"] = all_hidden;
  return out;
}

void register_overview_ops(BridgeTable& table) {
  table.add("get_overview_state", [](const BridgeOwners& o, const Json&) { return need(o.overview).state(); });
}

}  // namespace quillet
