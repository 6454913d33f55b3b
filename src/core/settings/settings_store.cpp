/*
 * Keeps the settings record in memory behind mu_ and writes it to its file through save_state_file
 * behind save_mu_, so reads and edits in memory never wait for a disk write. load fills the record
 * from the file and, when the file exists but cannot be read or parsed, marks it unreadable; the
 * next save first sets that file aside, then writes. Setters change memory only, and callers call
 * save afterwards.
 */
#include "core/settings/settings_store.h"

#include <algorithm>
#include <filesystem>

#include "core/log.h"
#include "core/paths.h"
#include "core/state_file.h"
#include "platform/fs.h"

namespace quillet {

// The record starts as the defaults that Settings::from_json gives for an empty object, so get
// works before load and also when load finds no file.
SettingsStore::SettingsStore(std::string file, std::vector<std::string> languages, RecoveryNotes& notes)
    : file_(std::move(file)),
      languages_(std::move(languages)),
      notes_(notes),
      settings_(Settings::from_json(Json::object(), languages_)) {}

void SettingsStore::load() {
  Json data = Json::object();
  try {
    std::error_code ec;
    // A missing path, a directory or a filesystem error all leave the defaults in place with
    // unreadable_ false, because there is no file to keep aside.
    if (!std::filesystem::is_regular_file(fs_path(file_), ec)) return;
    data = Json::parse(read_file(file_));
    if (!data.is_object()) throw std::runtime_error("settings.json does not hold an object");
  } catch (const std::exception& e) {
    log_line(std::string("load_settings: ") + e.what());
    // unreadable_ is guarded by save_mu_, not mu_, because save reads and clears it while holding
    // save_mu_; the record keeps its defaults.
    std::lock_guard save(save_mu_);
    unreadable_ = true;
    return;
  }
  // The record is built before mu_ is taken, so readers wait only for the move.
  Settings loaded = Settings::from_json(data, languages_);
  std::lock_guard lock(mu_);
  settings_ = std::move(loaded);
}

bool SettingsStore::save() {
  // Snapshot and write under one lock so saves reach the disk in snapshot order.
  std::lock_guard save(save_mu_);
  // to_json takes mu_ while save_mu_ is held, so the lock order is save_mu_ then mu_; taking
  // save_mu_ while holding mu_ anywhere could deadlock.
  return save_state_file(file_, "save_settings:", to_json(), unreadable_, notes_);
}

bool SettingsStore::unreadable() const {
  std::lock_guard save(save_mu_);
  return unreadable_;
}

Settings SettingsStore::get() const {
  std::lock_guard lock(mu_);
  return settings_;
}

std::string SettingsStore::language() const {
  std::lock_guard lock(mu_);
  return settings_.language;
}

SettingsStore::LanguageChange SettingsStore::set_language(const std::string& requested) {
  bool known = std::find(languages_.begin(), languages_.end(), requested) != languages_.end();
  // For example, with languages {"en","zh"} a request for "fr" becomes "en", while with an empty
  // list any request is kept as it is.
  std::string chosen = known || languages_.empty() ? requested : languages_.front();
  std::lock_guard lock(mu_);
  if (settings_.language == chosen) return {chosen, false};
  settings_.language = chosen;
  return {chosen, true};
}

Json SettingsStore::value(const std::string& key) const {
  std::lock_guard lock(mu_);
  return settings_.value(key);
}

void SettingsStore::set_value(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  settings_.set_value(key, std::move(value));
}

Json SettingsStore::to_json() const {
  std::lock_guard lock(mu_);
  return settings_.to_json();
}

}  // namespace quillet
