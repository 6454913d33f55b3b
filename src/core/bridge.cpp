/*
 * A name-to-operation table, filled once on first use by each owner's register function, plus a
 * reader for positional arguments that tolerates short or non-array argument lists.
 */
#include "core/bridge.h"

namespace quillet {

void BridgeTable::add(const std::string& name, BridgeOp op) { ops_[name] = std::move(op); }

// The pointer points into the map; the shared table is const once built, so it stays valid for the
// program's life.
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
  // The table is a function-local static, so the register functions run once; a later add under
  // the same name replaces the earlier op.
  static const BridgeTable table = [] {
    BridgeTable t;
    register_app_ops(t);
    register_overview_ops(t);
    register_fence_ops(t);
    register_interaction_ops(t);
    register_item_add_ops(t);
    register_item_ops(t);
    register_system_ops(t);
    register_assistant_ops(t);
    register_assistant_action_ops(t);
    return t;
  }();
  return table;
}

const Json& arg(const Json& args, std::size_t i) {
  static const Json null_value;
  if (!args.is_array() || i >= args.size()) return null_value;
  return args[i];
}

}  // namespace quillet
