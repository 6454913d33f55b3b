// Carrying out one action the assistant proposed, with the same fence and
// item operations the user's own clicks use; nothing here changes a fence by
// itself, so every change is saved and shown exactly as a click's would be.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/fences/fence_store.h"
#include "core/fences/fence_windows.h"
#include "core/fences/overview.h"
#include "core/items/item_store.h"
#include "core/json.h"
#include "core/messages.h"
#include "platform/desktop_scanner.h"
#include "platform/web_view_host.h"

namespace quillet {

struct AssistantActionsSetup {
  std::string data_dir;  // inside it only the store's items may move
  // A page operation by name, exactly as a page would call it.
  std::function<BridgeReply(const std::string& name, const Json& args)> call;
  FenceStore* fences = nullptr;
  ItemStore* items = nullptr;
  FenceWindows* windows = nullptr;
  Overview* overview = nullptr;
  DesktopScanner* scanner = nullptr;  // the desktop folders the assistant may take from
  std::function<std::string(const std::string& key, const MessageValues& values)> text;
};

class AssistantActions {
 public:
  explicit AssistantActions(AssistantActionsSetup setup) : s_(std::move(setup)) {}

  // One action: {"type", "fence" or "fence_id", and the type's own fields}.
  Json apply(const Json& action);

 private:
  std::string tr(const std::string& key, const MessageValues& values = {}) const { return s_.text(key, values); }
  Json page_op(const std::string& name, const Json& args);
  Json desktop_or_stored_only(const Json& paths, std::vector<std::string>& refused) const;

  AssistantActionsSetup s_;
};

}  // namespace quillet
