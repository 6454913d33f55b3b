// The fences and their items as the user arranged them: the records of
// fences.json in memory, under a lock of their own, and their saves.
//
// The lock is held only for in-memory work on the records: a change given to
// update or edit must not call back into the program (no other lock, no file,
// no window), so the store can never be part of a lock cycle. Saves are
// serialised so an older snapshot never replaces a newer one on disk.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/model/fence.h"
#include "core/model/record_defaults.h"
#include "core/recovery_notes.h"

namespace quillet {

class FenceStore {
 public:
  // `file`: fences.json; `notes` hears of a damaged file kept aside.
  FenceStore(std::string file, RecoveryNotes& notes);
  FenceStore(const FenceStore&) = delete;
  FenceStore& operator=(const FenceStore&) = delete;

  // Reads the file, making every record whole. A file that exists but cannot
  // be read or understood loads as no fences and is kept aside (as
  // "<name>.bad-<time>") by the first save, never overwritten.
  void load(const RecordDefaults& defaults);
  // Whether the save reached the disk; a bridge call that saved answers
  // "ok" false when its last save did not.
  bool save();
  // Told after every save, whether it reached the disk or not: every change
  // of the records is saved, so this is how the main page hears of them.
  // Set once before any save; it must only hand the news on.
  void on_saved(std::function<void()> told);
  // The loaded file could not be read and has not been kept aside yet.
  bool unreadable() const;

  std::vector<Fence> all() const;
  std::size_t size() const;
  std::optional<Fence> find(const std::string& fence_id) const;
  bool contains(const std::string& fence_id) const;
  // By id first, then by title: what the assistant names a fence by.
  std::optional<Fence> resolve(const std::string& id_or_title) const;
  // Runs `change` on the fence with that id; false when there is none.
  bool update(const std::string& fence_id, const std::function<void(Fence&)>& change);
  // Runs `change` on the whole list, for changes that span fences.
  void edit(const std::function<void(std::vector<Fence>&)>& change);
  // Lets `look` read the whole list without copying it.
  void read(const std::function<void(const std::vector<Fence>&)>& look) const;
  void add(Fence fence);

  // {"fences": [...]}, as the file holds it.
  Json to_json() const;

 private:
  // The file's text for a save, from a snapshot taken under mu_.
  std::string text() const;

  const std::string file_;
  RecoveryNotes& notes_;
  mutable std::mutex mu_;
  std::vector<Fence> fences_;  // under mu_
  mutable std::mutex save_mu_;
  bool unreadable_ = false;  // under save_mu_
  std::function<void()> saved_;
};

}  // namespace quillet
