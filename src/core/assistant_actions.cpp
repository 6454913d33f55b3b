// Carrying out one action that the assistant proposed, with the same fence and
// item operations the user's own clicks use; nothing here changes a fence by
// itself, so every change is saved and shown exactly as a click's would be.
#include <algorithm>
#include <stdexcept>

#include "core/bridge.h"
#include "core/quillet_app.h"

namespace quillet {

namespace {

// A page operation by name, as the page would call it; its failure to run at
// all becomes the action's error.
Json page_op(QuilletApp& app, const std::string& name, Json args) {
  BridgeReply reply = app.call(name, args);
  if (!reply.ok) throw std::runtime_error(reply.error);
  return reply.result;
}

// Adding paths with a chosen placement mode is an internal operation of the
// item store, not a page operation. It is picked up when the application has it.
template <class App>
auto add_paths_with_mode(App& app, const std::string& fence_id, const std::vector<std::string>& paths,
                         const std::string& mode, int)
    -> decltype(static_cast<std::int64_t>(app._add_paths_to_fence(fence_id, paths, mode))) {
  return static_cast<std::int64_t>(app._add_paths_to_fence(fence_id, paths, mode));
}

template <class App>
std::int64_t add_paths_with_mode(App&, const std::string&, const std::vector<std::string>&, const std::string&, long) {
  throw std::runtime_error("adding items to a fence is not available in this build");
}

std::vector<std::string> path_list(const Json& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& p : v) out.push_back(to_text(p));
  } else if (v.is_string() && !v.get<std::string>().empty()) {
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The type as the user sees it in the unknown-action message.
std::string type_text(const Json& type) {
  if (type.is_null()) return "None";
  if (type.is_boolean()) return type.get<bool>() ? "True" : "False";
  return to_text(type);
}

const Json& member(const Json& obj, const char* key) {
  static const Json null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

}  // namespace

Json QuilletApp::ai_apply_action(const Json& action) {
  if (!action.is_object()) return Json{{"ok", false}, {"error", "bad action"}};
  const Json& type_value = member(action, "type");
  auto ok = [this](const std::string& message) {
    return Json{{"ok", true}, {"message", message}, {"overview", get_overview_state()}};
  };
  auto fail = [](const std::string& error) { return Json{{"ok", false}, {"error", error}}; };
  try {
    const std::string type = type_value.is_string() ? type_value.get<std::string>() : "";
    const bool known = std::find(_AI_ACTION_TYPES.begin(), _AI_ACTION_TYPES.end(), type) != _AI_ACTION_TYPES.end();
    const Json& mode_value = member(action, "mode");
    std::string mode = "move";
    if (mode_value == Json("copy") || mode_value == Json("reference")) mode = mode_value.get<std::string>();

    if (!known) return fail(_t("msg.unknown_action", {{"type", type_text(type_value)}}));

    if (type == "fence_create") {
      Json created = page_op(*this, "fence_create", Json::array({action}));
      if (!created.is_object() || created.value("ok", Json()) != Json(true)) {
        std::string error =
            created.is_object() && truthy(created.value("error", Json())) ? to_text(created["error"]) : "";
        return Json{{"ok", false}, {"error", error}, {"overview", get_overview_state()}};
      }
      std::string new_id = to_text(created.value("id", Json("")));
      Json paths = truthy(member(action, "paths")) ? member(action, "paths") : member(action, "items");
      if (truthy(paths)) {
        add_paths_with_mode(*this, new_id, path_list(paths), mode, 0);
        _push_fence_refresh(new_id);
      }
      Json title = created.value("title", Json(""));
      return ok(_t("msg.fence_created", {{"title", truthy(title) ? to_text(title) : ""}}));
    }

    // Every other type acts on an existing fence, found before anything changes.
    const Json& ref = truthy(member(action, "fence_id")) ? member(action, "fence_id") : member(action, "fence");
    auto fence = _resolve_fence(ref);
    if (!fence) return fail(_t("err.fence_not_found"));
    const std::string fid = to_text(fence->value("id", Json("")));

    if (type == "fence_rename") {
      const Json& title = member(action, "title");
      page_op(*this, "fence_rename", Json::array({fid, title}));
      return ok(_t("msg.fence_renamed", {{"title", title.is_null() ? "" : to_text(title)}}));
    }
    if (type == "fence_delete") {
      std::string title = to_text(fence->value("title", Json("")));
      page_op(*this, "fence_delete", Json::array({fid}));
      return ok(_t("msg.fence_deleted", {{"title", title}}));
    }
    if (type == "fence_set_color") {
      page_op(*this, "fence_set_color", Json::array({fid, member(action, "color")}));
    } else if (type == "fence_set_opacity") {
      Json opacity = action.contains("opacity") ? action["opacity"] : Json(100);
      page_op(*this, "fence_set_opacity", Json::array({fid, opacity}));
    } else if (type == "fence_show" || type == "fence_hide") {
      page_op(*this, type, Json::array({fid}));
    } else if (type == "fence_add_items") {
      std::int64_t added = add_paths_with_mode(*this, fid, path_list(member(action, "paths")), mode, 0);
      _push_fence_refresh(fid);
      return ok(added > 0 ? _t("msg.items_added", {{"n", std::to_string(added)}}) : _t("msg.no_valid_items"));
    } else if (type == "fence_remove_item") {
      page_op(*this, "fence_remove_item", Json::array({fid, member(action, "item_id")}));
    }
    return ok(_t("msg.fence_updated"));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace quillet
