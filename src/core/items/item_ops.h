// The pages' operations on items in fences: adding them by path, picker, page
// drop, shell drop and paste (item_add_ops.cpp), and what the user can do with
// one afterwards — rename, open, show in its folder, copy, cut, delete to the
// bin, properties, take out of the fence (item_ops.cpp).
//
// File moves and dialogs run on the calling thread without any lock; the
// records are re-read and changed through the fence store's short edits
// afterwards, so a fence changed or deleted meanwhile is never written back
// from a stale copy.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
#include "platform/shell_launcher.h"
#include "platform/shell_ops.h"
#include "platform/web_view_host.h"

namespace quillet {

// The page's answer to an addition: ok with "added" and "overview"; ok false
// with the first few reasons as "error" when any path was refused.
Json add_answer(const AddOutcome& outcome, Json overview);

struct ItemOpsSetup {
  FenceStore* fences = nullptr;
  ItemStore* items = nullptr;
  FenceWindows* windows = nullptr;
  Overview* overview = nullptr;
  DesktopScanner* scanner = nullptr;     // finds what a page dropped by its name
  ShellOps* shell = nullptr;             // clipboard, bin, properties
  ShellLauncher* launcher = nullptr;     // null: opening items is not available
  std::shared_ptr<WebViewHost> dialogs;  // null: no window to show a picker in
  // A message in the interface language.
  std::function<std::string(const std::string& key, const MessageValues& values)> text;
};

class ItemOps {
 public:
  explicit ItemOps(ItemOpsSetup setup) : s_(std::move(setup)) {}
  ItemOps(const ItemOps&) = delete;
  ItemOps& operator=(const ItemOps&) = delete;

  // ---- Adding (item_add_ops.cpp) ---------------------------------------------
  Json add_items(const std::string& fence_id, const Json& paths);
  Json add_via_picker(const std::string& fence_id);
  Json add_folder_via_picker(const std::string& fence_id);
  // Files a page dropped: by name from the desktop, or written from their data.
  Json add_dropped(const std::string& fence_id, const Json& files);
  Json paste(const std::string& fence_id);
  // Files dropped on a fence window from the shell; nobody waits for an answer.
  void on_native_drop(const std::string& fence_id, const std::vector<std::string>& paths);

  // ---- One item (item_ops.cpp) -------------------------------------------------
  Json take_out(const std::string& fence_id, const std::string& item_id);
  Json rename(const std::string& fence_id, const std::string& item_id, const Json& name);
  Json open(const std::string& fence_id, const std::string& item_id);
  Json open_location(const std::string& fence_id, const std::string& item_id);
  Json copy(const std::string& fence_id, const std::string& item_id);
  Json cut(const std::string& fence_id, const std::string& item_id);
  Json delete_to_bin(const std::string& fence_id, const std::string& item_id);
  Json properties(const std::string& fence_id, const std::string& item_id);

 private:
  std::string tr(const std::string& key, const MessageValues& values = {}) const { return s_.text(key, values); }
  Json refusal(const std::string& key) const { return Json{{"ok", false}, {"error", tr(key)}}; }
  Json add_result(const AddOutcome& outcome) { return add_answer(outcome, s_.overview->state()); }
  Json add_via_dialog(const std::string& fence_id, bool folder);
  struct DroppedSource {
    std::optional<std::string> path;
    bool ambiguous = false;  // found in more than one desktop folder
  };
  DroppedSource resolve_dropped_source(const std::string& name, const Json& size, bool folder) const;
  ShellLauncher& launcher() const;

  ItemOpsSetup s_;
};

}  // namespace quillet
