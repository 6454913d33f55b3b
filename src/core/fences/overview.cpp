// The main page's picture of all fences. "seq" grows with every call so the
// page can drop a picture older than one it already drew.
#include <filesystem>

#include "core/bridge.h"
#include "core/model/keys.h"
#include "core/paths.h"
#include "core/quillet_app.h"

namespace quillet {

Json QuilletApp::get_overview_state() {
  std::int64_t seq = ++state_seq_;
  // Existence tests touch the disk; take the records first and test unlocked.
  const std::vector<Fence> snapshot = fence_store_.all();
  Json entries = Json::array();
  bool all_hidden = !snapshot.empty();
  for (const auto& f : snapshot) {
    int missing = 0;
    for (const auto& it : f.items) {
      std::error_code ec;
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
  table.add("get_overview_state", [](QuilletApp& app, const Json&) { return app.get_overview_state(); });
}

}  // namespace quillet
