// The pages' operations on whole fences: create, rename, delete, recolour,
// opacity and corners, show and hide, focus, roll up, the record a fence page
// draws, and moving, resizing and menus of the frameless windows. Every change
// is saved at once and the fence's page is told to reload.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "core/fences/fence_store.h"
#include "core/fences/fence_windows.h"
#include "core/fences/overview.h"
#include "core/items/item_store.h"
#include "core/json.h"
#include "core/messages.h"
#include "platform/icon_extractor.h"

namespace quillet {

class BridgeTable;

struct FenceOpsSetup {
  FenceStore* fences = nullptr;
  FenceWindows* windows = nullptr;
  ItemStore* items = nullptr;  // a deleted fence's items go back through it
  Overview* overview = nullptr;
  IconExtractor* icons = nullptr;
  // A message in the interface language, and that language for the pages.
  std::function<std::string(const std::string& key, const MessageValues& values)> text;
  std::function<std::string()> language;
};

class FenceOps {
 public:
  explicit FenceOps(FenceOpsSetup setup) : s_(std::move(setup)) {}
  FenceOps(const FenceOps&) = delete;
  FenceOps& operator=(const FenceOps&) = delete;

  Json create(const Json& payload = nullptr);
  Json rename(const std::string& fence_id, const Json& title);
  // Gives the fence's items back to the desktop first; a fence whose items
  // cannot all leave stays, holding exactly those.
  Json remove(const std::string& fence_id);
  Json set_color(const std::string& fence_id, const Json& color);
  Json set_opacity(const std::string& fence_id, const Json& percent);
  Json set_radius(const std::string& fence_id, const Json& radius);
  Json show(const std::string& fence_id);
  Json hide(const std::string& fence_id);
  Json focus(const std::string& fence_id);
  Json toggle_all();
  Json toggle_rolled(const std::string& fence_id);
  Json get(const std::string& fence_id);

  // The frameless window after the mouse, and its context menu
  // (fence_window_ops.cpp); the work is the fence windows'.
  Json drag_begin(const std::string& fence_id);
  Json move_update(const std::string& fence_id);
  Json resize_update(const std::string& fence_id);
  Json drag_end(const std::string& fence_id);
  bool menu_opened(const std::string& fence_id);
  bool menu_closed(const std::string& fence_id);

 private:
  Json not_found() const;
  std::string tr(const std::string& key, const MessageValues& values = {}) const { return s_.text(key, values); }
  std::pair<std::int64_t, std::int64_t> default_position() const;

  FenceOpsSetup s_;
  // Held only while a fence is appended or removed together with its save.
  std::mutex list_mu_;
};

}  // namespace quillet
