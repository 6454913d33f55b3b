// The user's choices between runs: the settings record of settings.json in
// memory, under a lock of its own, and its saves.
//
// The lock is held only for in-memory work; saves are serialised so an older
// snapshot never replaces a newer one on disk.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/model/settings.h"
#include "core/recovery_notes.h"

namespace quillet {

class SettingsStore {
 public:
  // `file`: settings.json; `languages`: those the interface speaks, the
  // default first; `notes` hears of a damaged file kept aside.
  SettingsStore(std::string file, std::vector<std::string> languages, RecoveryNotes& notes);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Reads the file; never throws. A file that exists but cannot be read or
  // understood loads as the defaults and is kept aside (as
  // "<name>.bad-<time>") by the first save, never overwritten.
  void load();
  // Whether the save reached the disk; a bridge call that saved answers
  // "ok" false when its last save did not.
  bool save();
  // The loaded file could not be read and has not been kept aside yet.
  bool unreadable() const;

  Settings get() const;
  std::string language() const;
  // The language now set (one the interface does not speak is the default
  // one) and whether it changed; the caller saves.
  struct LanguageChange {
    std::string language;
    bool changed = false;
  };
  LanguageChange set_language(const std::string& requested);
  // One setting by its key, as the file holds it (null when absent), for the
  // owners that keep keys of their own there (the assistant, autostart).
  Json value(const std::string& key) const;
  void set_value(const std::string& key, Json value);
  // The record as the file holds it.
  Json to_json() const;

 private:
  const std::string file_;
  const std::vector<std::string> languages_;
  RecoveryNotes& notes_;
  mutable std::mutex mu_;
  Settings settings_;  // under mu_
  mutable std::mutex save_mu_;
  bool unreadable_ = false;  // under save_mu_
};

}  // namespace quillet
