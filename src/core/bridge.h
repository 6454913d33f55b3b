// The bridge table: every public operation of QuilletApp by name. Pages call
// `window.quillet.api.NAME(...args)`; the command line calls `--call NAME ARGS`;
// both end in QuilletApp::call with a JSON array of arguments.
//
// Arguments arrive as JSON values of any type. Each operation converts them as
// its own rules say; a missing argument reads as null.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace quillet {

class QuilletApp;

using BridgeOp = std::function<Json(QuilletApp& app, const Json& args)>;

class BridgeTable {
 public:
  void add(const std::string& name, BridgeOp op);
  const BridgeOp* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, BridgeOp> ops_;
};

// Every operation of the program, built once.
const BridgeTable& bridge_table();

// The i-th argument, or null when the page passed fewer.
const Json& arg(const Json& args, std::size_t i);

// Each file that defines bridge operations registers them here.
void register_message_ops(BridgeTable& table);
void register_overview_ops(BridgeTable& table);
void register_system_ops(BridgeTable& table);
void register_license_ops(BridgeTable& table);
void register_assistant_ops(BridgeTable& table);
void register_fence_ops(BridgeTable& table);
void register_interaction_ops(BridgeTable& table);
void register_item_ops(BridgeTable& table);
void register_store_ops(BridgeTable& table);

}  // namespace quillet
