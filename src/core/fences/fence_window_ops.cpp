// The fence pages' calls for moving and resizing their frameless windows after
// the mouse and for their context menus; the work is the fence windows'.
#include "core/bridge.h"
#include "core/fences/fence_ops.h"
#include "core/text.h"

namespace quillet {

namespace {

// Every window operation answers in the shape {"ok": bool} that the pages read.
Json result(bool ok) { return Json{{"ok", ok}}; }

}  // namespace

Json FenceOps::drag_begin(const std::string& fence_id) { return result(s_.windows->drag_begin(fence_id)); }

Json FenceOps::move_update(const std::string& fence_id) { return result(s_.windows->move_update(fence_id)); }

Json FenceOps::resize_update(const std::string& fence_id) { return result(s_.windows->resize_update(fence_id)); }

Json FenceOps::drag_end(const std::string& fence_id) {
  // The answer is ok true in every case; whatever drag_end returns is not passed back.
  s_.windows->drag_end(fence_id);
  return result(true);
}

bool FenceOps::menu_opened(const std::string& fence_id) {
  s_.windows->menu_opened(fence_id);
  return true;
}

bool FenceOps::menu_closed(const std::string& fence_id) {
  s_.windows->menu_closed(fence_id);
  return true;
}

// Each bridge name calls the FenceOps member of that name with the fence id taken from the first
// argument. fence_request_hide reaches the same hide that the pages call for any fence.
void register_interaction_ops(BridgeTable& table) {
  auto id = [](const Json& args) { return id_text(arg(args, 0)); };
  using ByIdOp = Json (FenceOps::*)(const std::string&);
  const std::pair<const char*, ByIdOp> by_id[] = {
      {"fence_drag_begin", &FenceOps::drag_begin},       {"fence_move_update", &FenceOps::move_update},
      {"fence_resize_update", &FenceOps::resize_update}, {"fence_drag_end", &FenceOps::drag_end},
      {"fence_request_hide", &FenceOps::hide},
  };
  for (const auto& [name, op] : by_id)
    table.add(name, [id, op = op](const BridgeOwners& o, const Json& args) { return (need(o.fences).*op)(id(args)); });
  // The menu calls return a bare bool wrapped in Json, not the {"ok": ...} object.
  table.add("fence_menu_opened",
            [id](const BridgeOwners& o, const Json& args) { return Json(need(o.fences).menu_opened(id(args))); });
  table.add("fence_menu_closed",
            [id](const BridgeOwners& o, const Json& args) { return Json(need(o.fences).menu_closed(id(args))); });
}

}  // namespace quillet
