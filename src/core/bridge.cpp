#include "core/bridge.h"

#include <exception>

#include "core/quillet_app.h"
#include "core/save_outcome.h"

namespace quillet {

void BridgeTable::add(const std::string& name, BridgeOp op) { ops_[name] = std::move(op); }

const BridgeOp* BridgeTable::find(const std::string& name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

std::vector<std::string> BridgeTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, op] : ops_) out.push_back(name);
  return out;
}

const BridgeTable& bridge_table() {
  static const BridgeTable table = [] {
    BridgeTable t;
    register_message_ops(t);
    register_overview_ops(t);
    register_system_ops(t);
    register_license_ops(t);
    register_assistant_ops(t);
    register_fence_ops(t);
    register_interaction_ops(t);
    register_item_ops(t);
    register_store_ops(t);
    return t;
  }();
  return table;
}

const Json& arg(const Json& args, std::size_t i) {
  static const Json null_value;
  if (!args.is_array() || i >= args.size()) return null_value;
  return args[i];
}

BridgeReply QuilletApp::call(const std::string& name, const Json& args) {
  BridgeReply reply;
  const BridgeOp* op = bridge_table().find(name);
  if (!op) {
    reply.ok = false;
    reply.error = "Unknown operation: " + name;
    return reply;
  }
  if (!args.is_array() && !args.is_null()) {
    reply.ok = false;
    reply.error = "Arguments of " + name + " must be a JSON array";
    return reply;
  }
  try {
    SaveOutcomeScope saves;
    reply.result = (*op)(*this, args.is_array() ? args : Json::array());
    // A change that did not reach the disk is not done: the caller hears so,
    // with everything else the operation answered.
    if (auto failure = saves.failure(); failure && reply.result.is_object() &&
                                        reply.result.value("ok", Json()) == Json(true)) {
      reply.result["ok"] = false;
      reply.result["error"] = tr("err.save_failed", {{"file", failure->file}, {"err", failure->error}});
    }
  } catch (const std::exception& e) {
    reply.ok = false;
    reply.error = e.what();
  } catch (...) {
    reply.ok = false;
    reply.error = name + " failed";
  }
  return reply;
}

}  // namespace quillet
