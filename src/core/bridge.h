// The bridge table: every public operation of the program by name. Pages call
// `window.quillet.api.NAME(...args)`; the command line calls `--call NAME ARGS`;
// both end in QuilletApp::call with a JSON array of arguments, which runs the
// operation on the owner of the state it works on.
//
// Arguments arrive as JSON values of any type. Each operation converts them as
// its own rules say; a missing argument reads as null.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace quillet {

class Assistant;
class AssistantActions;
class FenceOps;
class ItemOps;
class Overview;
class QuilletApp;
class SystemGlue;

// The owners the operations run on, as the application made them. The table
// is built once for the whole program; each call is given the owners of the
// application it runs in. An owner the application has not made is null.
struct BridgeOwners {
  QuilletApp* app = nullptr;  // lifecycle, messages, settings, the main window
  Overview* overview = nullptr;
  FenceOps* fences = nullptr;
  ItemOps* items = nullptr;
  SystemGlue* system = nullptr;
  Assistant* assistant = nullptr;
  AssistantActions* actions = nullptr;
};

using BridgeOp = std::function<Json(const BridgeOwners& owners, const Json& args)>;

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

// The owner an operation runs on; an application without it (the restore-only
// one) answers with an error instead of reaching for nothing.
template <class Owner>
Owner& need(Owner* owner) {
  if (!owner) throw std::runtime_error("This operation is not available in this process");
  return *owner;
}

// The i-th argument, or null when the page passed fewer.
const Json& arg(const Json& args, std::size_t i);

// Each owner registers its own operations here.
void register_app_ops(BridgeTable& table);
void register_overview_ops(BridgeTable& table);
void register_fence_ops(BridgeTable& table);
void register_interaction_ops(BridgeTable& table);
void register_item_add_ops(BridgeTable& table);
void register_item_ops(BridgeTable& table);
void register_system_ops(BridgeTable& table);
void register_assistant_ops(BridgeTable& table);
void register_assistant_action_ops(BridgeTable& table);

}  // namespace quillet
