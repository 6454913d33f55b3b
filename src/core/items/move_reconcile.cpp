// Settling the move journal at start: every move a crash or kill interrupted
// is finished or undone, and the records learn where the files now are.
#include "core/items/item_store.h"

#include <filesystem>

#include "core/items/item_names.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/model/ids.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

void ItemStore::settle_journal() {
  std::vector<MoveIntent> open;
  try {
    open = journal_.unfinished();
  } catch (const std::exception& e) {
    log_line(std::string("[fence] move journal unreadable, kept as it is: ") + e.what());
    return;
  }
  if (open.empty()) {
    try {
      if (platform::path_occupied(journal_.path())) journal_.reset();
    } catch (...) {
      log_caught("[fence] journal: could not start afresh");
    }
    return;
  }
  const bool fold_case = platform::path_names_ignore_case();
  bool changed = false;
  for (const auto& m : open) {
    try {
      platform::finish_interrupted_move(m.src, m.dst);
    } catch (const std::exception& e) {
      log_line("[fence] journal: could not settle the move of " + m.src + ": " + e.what());
    }
    if (!platform::path_occupied(m.dst)) continue;  // the move never happened
    const std::string dst = folded_path(m.dst, fold_case), src = folded_path(m.src, fold_case);
    const bool src_free = !platform::path_occupied(m.src);

    if (m.kind == "remove") {
      // The item reached the desktop; finish its removal if the record that
      // still points at its old place survived the crash.
      if (!src_free) continue;
      std::vector<std::string> taken_from;
      fences_.edit([&](std::vector<Fence>& all) {
        for (auto& f : all)
          if (std::erase_if(f.items, [&](const Item& it) { return folded_path(it.path, fold_case) == src; }) > 0)
            taken_from.push_back(f.id);
      });
      for (const auto& fence_id : taken_from)
        log_line("[fence] journal: finished taking " + m.dst + " out of fence " + fence_id);
      changed = changed || !taken_from.empty();
      continue;
    }

    if (m.kind == "transfer") {
      // An item on its way from one fence to another: unless a record already
      // names its new place, the record that named its old one follows it.
      // With neither, the search for unrecorded items at start finds it.
      std::optional<std::string> follower;
      fences_.edit([&](std::vector<Fence>& all) {
        for (const auto& f : all)
          for (const auto& it : f.items)
            if (folded_path(it.path, fold_case) == dst) return;
        for (auto& f : all)
          for (auto& it : f.items)
            if (folded_path(it.path, fold_case) == src) {
              it.path = m.dst;
              follower = f.id;
              return;
            }
      });
      if (follower) {
        changed = true;
        log_line("[fence] journal: " + m.dst + " is now where fence " + *follower + " shows it");
      }
      continue;
    }

    bool referenced = false, fence_exists = false;
    fences_.read([&](const std::vector<Fence>& all) {
      for (const auto& f : all) {
        if (f.id == m.fence_id) fence_exists = true;
        for (const auto& it : f.items)
          if (folded_path(it.path, fold_case) == dst || folded_path(it.origin.value_or(""), fold_case) == dst)
            referenced = true;
      }
    });
    if (referenced || m.kind == "exit") continue;  // exit: already back on the desktop

    if (m.kind == "add" && fence_exists) {
      std::string name = item_name(m.dst);
      const Item fresh{m.item_id.empty() ? new_id() : m.item_id, name.empty() ? m.dst : name, m.dst,
                       item_type_of(m.dst), m.src};
      fences_.update(m.fence_id, [&](Fence& f) {
        // Re-adding a referenced file by move rewrites its record.
        for (auto& it : f.items) {
          if (folded_path(it.path, fold_case) == src) {
            it.path = fresh.path;
            it.name = fresh.name;
            it.type = fresh.type;
            it.origin = fresh.origin;
            return;
          }
        }
        f.items.push_back(fresh);
      });
      changed = true;
      log_line("[fence] journal: recorded " + m.dst + " in fence " + m.fence_id);
      continue;
    }
    // Nothing will ever show this file from the store: give it back.
    if (!src_free) {
      log_line("[fence] journal: left " + m.dst + " in the store, " + m.src + " is taken");
      continue;
    }
    try {
      fs::path parent = fs_path(m.src).parent_path();
      if (!parent.empty()) fs::create_directories(parent);
      platform::move_no_replace(m.dst, m.src);
      log_line("[fence] journal: moved " + m.dst + " back to " + m.src);
    } catch (const std::exception& e) {
      log_line("[fence] journal: could not move " + m.dst + " back: " + e.what());
    }
  }
  // The journal may only forget its intents once what they taught is saved.
  if (changed && !fences_.save()) return;
  try {
    journal_.reset();
  } catch (const std::exception& e) {
    log_line(std::string("[fence] journal: could not start afresh: ") + e.what());
  }
}

}  // namespace quillet
