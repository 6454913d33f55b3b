// The main page's picture of all fences. "seq" grows with every call so the
// page can drop a picture older than one it already drew.
#include <filesystem>

#include "core/bridge.h"
#include "core/paths.h"
#include "core/quillet_app.h"

namespace quillet {

Json QuilletApp::get_overview_state() {
  std::int64_t seq = ++_state_seq;
  // Existence tests touch the disk; take the records first and test unlocked.
  Json snapshot = _fences_snapshot();
  Json entries = Json::array();
  bool all_hidden = !snapshot.empty();
  for (const auto& f : snapshot) {
    int missing = 0;
    const Json& items = f["items"];
    for (const auto& it : items) {
      std::error_code ec;
      if (!std::filesystem::exists(fs_path(to_text(it.value("path", Json("")))), ec)) ++missing;
    }
    Json e = Json::object();
    for (const char* key : {"id", "title", "color", "opacity", "radius", "hidden", "rolled", "x", "y", "w", "h"})
      e[key] = f.value(key, Json());
    e["count"] = items.size();
    e["missing"] = missing;
    if (!truthy(f.value("hidden", Json()))) all_hidden = false;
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
