// What the program found wrong with its own files at start and set right
// (an unreadable state file kept aside, items found in the store without a
// fence), kept as message keys so the main window can tell the user in the
// language they read at the time.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

struct RecoveryNote {
  std::string key;                                          // a message key
  std::vector<std::pair<std::string, std::string>> values;  // its placeholders
};

class RecoveryNotes {
 public:
  void add(RecoveryNote note) {
    std::lock_guard lock(mu_);
    notes_.push_back(std::move(note));
  }
  std::vector<RecoveryNote> all() const {
    std::lock_guard lock(mu_);
    return notes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecoveryNote> notes_;
};

}  // namespace quillet
