#include "core/assistant/apply_action.h"

#include <algorithm>
#include <stdexcept>

#include "core/assistant/assistant.h"
#include "core/bridge.h"
#include "core/items/item_names.h"
#include "core/items/item_ops.h"
#include "core/items/path_identity.h"
#include "core/text.h"

namespace quillet {

namespace {

Json path_list(const Json& v) {
  Json out = Json::array();
  if (v.is_array()) {
    for (const auto& p : v) out.push_back(to_text(p));
  } else if (v.is_string() && !v.get<std::string>().empty()) {
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A page operation's own refusal (an item that could not go back, a fence
// not found) is the action's answer too.
bool refused(const Json& result) { return result.is_object() && result.value("ok", Json(true)) == Json(false); }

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

// A page operation by name, as the page would call it; its failure to run at
// all becomes the action's error.
Json AssistantActions::page_op(const std::string& name, const Json& args) {
  BridgeReply reply = s_.call(name, args);
  if (!reply.ok) throw std::runtime_error(reply.error);
  return reply.result;
}

// The assistant is fed file names the user did not write: it may move what
// the user sees on the desktop, and items already in fences (a move between
// fences), nothing else from anywhere on the disk. A path that finds nothing
// is passed on and skipped there, as the user's own additions are.
Json AssistantActions::desktop_or_stored_only(const Json& paths, std::vector<std::string>& refused) const {
  Json allowed = Json::array();
  const std::vector<std::string> desktop = s_.scanner->desktop_dirs();
  for (const auto& p : paths) {
    auto source = s_.items->resolve_input_path(p);
    bool ok = !source;
    if (source) {
      for (const auto& dir : desktop) {
        auto below = path_below(*source, dir);
        ok = ok || (below && !below->empty());
      }
      // Inside the data folder only the store's items may move; the rest is
      // refused further on with a message that names the data folder.
      ok = ok || path_below(*source, s_.data_dir).has_value();
    }
    if (ok) {
      allowed.push_back(p);
    } else {
      std::string name = item_name(*source);
      refused.push_back(tr("err.action_outside_desktop", {{"name", printable_utf8(name.empty() ? *source : name)}}));
    }
  }
  return allowed;
}

Json AssistantActions::apply(const Json& action) {
  if (!action.is_object()) return Json{{"ok", false}, {"error", "bad action"}};
  const Json& type_value = member(action, "type");
  auto ok = [this](const std::string& message) {
    return Json{{"ok", true}, {"message", message}, {"overview", s_.overview->state()}};
  };
  auto fail = [](const std::string& error) { return Json{{"ok", false}, {"error", error}}; };
  try {
    const std::string type = type_value.is_string() ? type_value.get<std::string>() : "";
    const bool known = std::find(Assistant::AI_ACTION_TYPES.begin(), Assistant::AI_ACTION_TYPES.end(), type) !=
                       Assistant::AI_ACTION_TYPES.end();
    const Json& mode_value = member(action, "mode");
    std::string mode = "move";
    if (mode_value == Json("copy") || mode_value == Json("reference")) mode = mode_value.get<std::string>();

    if (!known) return fail(tr("msg.unknown_action", {{"type", type_text(type_value)}}));

    if (type == "fence_create") {
      Json created = page_op("fence_create", Json::array({action}));
      if (!created.is_object() || created.value("ok", Json()) != Json(true)) {
        std::string error =
            created.is_object() && truthy(created.value("error", Json())) ? to_text(created["error"]) : "";
        return Json{{"ok", false}, {"error", error}, {"overview", s_.overview->state()}};
      }
      std::string new_id = to_text(created.value("id", Json("")));
      Json paths = truthy(member(action, "paths")) ? member(action, "paths") : member(action, "items");
      if (truthy(paths)) {
        std::vector<std::string> refused;
        AddOutcome outcome = s_.items->add_paths(new_id, desktop_or_stored_only(path_list(paths), refused), mode);
        s_.windows->refresh(new_id);
        refused.insert(refused.end(), outcome.refused.begin(), outcome.refused.end());
        if (!refused.empty()) return add_answer({outcome.added, refused}, s_.overview->state());
      }
      Json title = created.value("title", Json(""));
      return ok(tr("msg.fence_created", {{"title", truthy(title) ? to_text(title) : ""}}));
    }

    // Every other type acts on an existing fence, found before anything changes.
    const Json& ref = truthy(member(action, "fence_id")) ? member(action, "fence_id") : member(action, "fence");
    auto fence = truthy(ref) ? s_.fences->resolve(to_text(ref)) : std::nullopt;
    if (!fence) return fail(tr("err.fence_not_found"));
    const std::string fid = fence->id;

    if (type == "fence_rename") {
      const Json& title = member(action, "title");
      page_op("fence_rename", Json::array({fid, title}));
      return ok(tr("msg.fence_renamed", {{"title", title.is_null() ? "" : to_text(title)}}));
    }
    if (type == "fence_delete") {
      const std::string title = fence->title;
      Json result = page_op("fence_delete", Json::array({fid}));
      if (refused(result)) return result;
      return ok(tr("msg.fence_deleted", {{"title", title}}));
    }
    if (type == "fence_set_color") {
      // The page operation keeps the old colour for anything else; the
      // assistant hears that its colour was not taken.
      const Json& color = member(action, "color");
      if (!is_fence_color(color)) return fail(tr("err.bad_color", {{"color", type_text(color)}}));
      page_op("fence_set_color", Json::array({fid, color}));
    } else if (type == "fence_set_opacity") {
      Json opacity = action.contains("opacity") ? action["opacity"] : Json(100);
      page_op("fence_set_opacity", Json::array({fid, opacity}));
    } else if (type == "fence_show" || type == "fence_hide") {
      page_op(type, Json::array({fid}));
    } else if (type == "fence_add_items") {
      Json paths = path_list(member(action, "paths"));
      for (const auto& p : paths)
        if (has_control_chars(p.get_ref<const std::string&>())) return fail(tr("err.bad_name"));
      std::vector<std::string> refused;
      AddOutcome outcome = s_.items->add_paths(fid, desktop_or_stored_only(paths, refused), mode);
      s_.windows->refresh(fid);
      refused.insert(refused.end(), outcome.refused.begin(), outcome.refused.end());
      if (!refused.empty()) return add_answer({outcome.added, refused}, s_.overview->state());
      int added = outcome.added;
      return ok(added > 0 ? tr("msg.items_added", {{"n", std::to_string(added)}}) : tr("msg.no_valid_items"));
    } else if (type == "fence_remove_item") {
      Json result = page_op("fence_remove_item", Json::array({fid, member(action, "item_id")}));
      if (refused(result)) return result;
    }
    return ok(tr("msg.fence_updated"));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

void register_assistant_action_ops(BridgeTable& t) {
  t.add("ai_apply_action", [](const BridgeOwners& o, const Json& a) { return need(o.actions).apply(arg(a, 0)); });
}

}  // namespace quillet
