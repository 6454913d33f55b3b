// The move journal: a durable record of every move of a user's file, so that a
// crash or kill between moving a file and saving the records that point at it
// can never leave the file off the desktop and unreferenced.
//
// How the item store (item_store.h) uses it:
//
//   place_file(src, fence_id, "move", item_id)   journals by itself: an intent
//   give_back(item)                               is made durable before the
//                                                 move, and held on the calling
//                                                 thread once the move is done.
//   ... change the records (append / rewrite / drop the item) ...
//   save_after_moves()                            instead of a plain save of the
//                                                 fences: saves, and only when
//                                                 the save reached the disk
//                                                 marks this thread's held
//                                                 intents done.
//
// So an operation that adds or removes items calls place_file or give_back as
// usual and finishes with save_after_moves() on the same thread. Forgetting
// that last step loses nothing: the intent simply stays open, and the next
// start finds the record already in place.
//
// The start and exit passes (hide_items_into_fences, restore_to_desktop)
// journal their own moves and mark them done at once: they change no records.
//
// At construction, before the hide pass, settle_journal() settles every open
// intent: an interrupted move across volumes is completed or undone; a file at
// its destination that no record points at is adopted into its fence's records
// (or, when the fence is gone, moved back to its source if that place is free);
// a removal whose record survived the crash is finished by dropping the record;
// a record whose item was on its way to another fence follows it to its new
// place.
// Nothing is ever deleted or overwritten. Then the journal starts empty.
//
// File format: one JSON object per line, {"op":"intent", "ticket", "kind",
// "src", "dst", "fence", "item"} or {"op":"done","ticket"}. A line torn by a
// crash is not valid JSON and is skipped: its move had not started.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet {

struct MoveIntent {
  std::string ticket;
  // "add" (into a fence's store), "transfer" (from one fence's store folder
  // to another's, with its record), "remove" (out of a fence), "hide" (start
  // pass), "exit" (exit pass).
  std::string kind;
  std::string src;
  std::string dst;
  std::string fence_id;
  std::string item_id;
};

class MoveJournal {
 public:
  explicit MoveJournal(std::string path);

  const std::string& path() const { return path_; }
  // Writes the intent and forces it to the disk; returns its ticket. Throws
  // when that fails, and then the move must not be made.
  std::string begin(MoveIntent intent);
  // Marks one intent done. A failure is ignored: the intent stays open and the
  // next start finds the move already recorded.
  void done(const std::string& ticket) noexcept;
  // Keeps a finished move's ticket on the calling thread until the records
  // that point at its new place are saved.
  void hold(const std::string& ticket);
  // Marks every ticket held by the calling thread done.
  void settle_held() noexcept;
  // Intents without a done mark, in the order they were written.
  std::vector<MoveIntent> unfinished() const;
  // Starts an empty journal (after every open intent has been settled).
  void reset();

 private:
  std::string path_;
  std::mutex mu_;
  std::map<std::thread::id, std::vector<std::string>> held_;
  std::string ticket_prefix_;
  unsigned long long next_ = 0;
};

}  // namespace quillet
