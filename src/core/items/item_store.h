// The user's files between the desktop and the store: placing a file in a
// fence, giving one back, adding paths a page or the assistant names, and the
// start and exit passes that keep the desktop whole whenever the program is
// not running.
//
// Every move of a user's file is journaled first (see move_journal.h for the
// protocol callers follow) and never replaces anything at its destination. A
// move made by place_file, move_into_store or give_back is held on the calling
// thread until save_after_moves() on that thread has put the records that
// point at its new place on the disk.
//
// The store keeps no records of its own: they are the fence store's, and it
// changes them only through that store's short locked edits. Its own state is
// the journal (with a lock of its own) and the gate that shutdown closes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fences/fence_store.h"
#include "core/items/move_journal.h"
#include "core/items/operation_gate.h"
#include "core/json.h"
#include "core/messages.h"
#include "core/model/item.h"
#include "core/recovery_notes.h"
#include "platform/desktop_scanner.h"

namespace quillet {

struct ItemStoreSetup {
  std::string app_dir;  // the data folder; the store is its "store" folder
  FenceStore* fences = nullptr;
  RecoveryNotes* notes = nullptr;
  // A message in the interface language: refusals, the recovered fence's title.
  std::function<std::string(const std::string& key, const MessageValues& values)> text;
};

// What adding paths did: how many items were added or rewritten, and why
// each path that was not taken was refused, in the interface language.
struct AddOutcome {
  int added = 0;
  std::vector<std::string> refused;
};

class ItemStore {
 public:
  explicit ItemStore(ItemStoreSetup setup);
  ItemStore(const ItemStore&) = delete;
  ItemStore& operator=(const ItemStore&) = delete;

  // The desktop folders the platform's scanner names; until it is given (the
  // start's passes run before the platform's services exist), the user's own.
  // Set once, before any other thread uses the store.
  void use_scanner(DesktopScanner* scanner) { scanner_ = scanner; }

  // Operations that move the user's files pass here; shutdown closes it and
  // waits for those already inside before the exit pass.
  OperationGate& gate() { return gate_; }
  MoveJournal& journal() { return journal_; }

  std::string root() const;
  // The fence's store folder, created if needed. Throws for an id that is not
  // a single plain name, so no record can reach outside the store.
  std::string fence_dir(const std::string& fence_id) const;
  // Where items without an origin go back to (see platform/desktop_dirs.h).
  std::string desktop_folder() const;
  // An existing absolute path for what a page or the assistant named (also a
  // bare name or stale path of a desktop item), or none.
  std::optional<std::string> resolve_input_path(const Json& p) const;
  // True for a desktop folder itself, a folder holding one, or one holding the
  // data folder: such a path is never moved or copied into a fence.
  bool holds_desktop_or_data(const std::string& source) const;
  std::optional<std::string> item_path(const std::string& fence_id, const std::string& item_id) const;

  // The item's path after placing `src` by "move", "copy" (any other mode) or
  // "reference"; `src` itself when placing failed. `item_id` is the id the
  // record will carry, if already known.
  std::string place_file(const std::string& src, const std::string& fence_id, const std::string& mode,
                         const std::string& item_id = "");
  // Moves `src` into the fence's store folder under a free name behind a
  // journal intent of `kind`; throws when it cannot.
  std::string move_into_store(const std::string& src, const std::string& fence_id, const std::string& kind,
                              const std::string& item_id);
  // Places each path and records it in the fence, then saves. Nothing is
  // added to an unknown fence; once shutdown has begun, nothing at all.
  AddOutcome add_paths(const std::string& fence_id, const Json& paths, const std::string& mode = "move");
  // What stopped the item from going back to its origin (the record must
  // then stay), or none when it is back or there was nothing to move.
  std::optional<std::string> give_back(const Item& item);
  // give_back for each; the items that could not go back, with the reason.
  std::vector<std::pair<Item, std::string>> give_back_all(const std::vector<Item>& items);
  // Saves the fences; when the save reached the disk, the moves this thread
  // made since are marked done in the journal. Returns whether it saved.
  bool save_after_moves();

  // ---- Start and exit -------------------------------------------------------
  // Settles the journal's open intents (before the hide pass).
  void settle_journal();
  // Items whose file is back at its origin (the last run ended without its
  // exit pass finishing) go into the store again.
  void hide_items_into_fences();
  // After the journal is settled: mends origins that point into the data
  // folder and gathers store items no record names into the fence
  // "Recovered"; saves when anything changed or the file was unreadable.
  void settle_at_start();
  // Every item with an origin back on the desktop. `report`, when given,
  // hears one line per item: put back or left.
  void restore_to_desktop(const std::function<void(const std::string&)>& report = {});

 private:
  struct RecordPlaces;
  void add_from_store(const std::string& fence_id, const std::string& store_path, const std::string& relative,
                      const std::string& mode, const RecordPlaces& places, AddOutcome& out, bool& moved_any);
  // Moves src to dst (never replacing) behind a journal intent of `kind`.
  // `hold`: the intent stays open until save_after_moves().
  void journaled_move(const std::string& kind, const std::string& src, const std::string& dst,
                      const std::string& fence_id, const std::string& item_id, bool hold);
  bool mend_origins_inside_data();
  bool gather_unrecorded_items();
  std::string text(const std::string& key, const MessageValues& values = {}) const;

  const std::string app_dir_;
  FenceStore& fences_;
  RecoveryNotes& notes_;
  const std::function<std::string(const std::string&, const MessageValues&)> text_;
  DesktopScanner* scanner_ = nullptr;
  OperationGate gate_;
  MoveJournal journal_;
};

}  // namespace quillet
