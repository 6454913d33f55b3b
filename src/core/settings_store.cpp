// settings.json: loading and crash-safe saves; the defaults loaded records
// take for what they lack.
#include <filesystem>
#include <fstream>

#include "core/log.h"
#include "core/items/item_names.h"
#include "core/model/ids.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "core/state_file.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// Any filesystem error reads as "not a regular file", so the caller skips loading instead of
// failing.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs_path(path), ec);
}

}  // namespace

void QuilletApp::_load_settings() {
  try {
    if (!is_regular_file(SETTINGS_FILE)) return;
    Json data = Json::parse(read_file(SETTINGS_FILE));
    if (!data.is_object()) throw std::runtime_error("settings.json does not hold an object");
    std::lock_guard lock(state_mu_);
    // Each key from the file replaces the one in memory, and keys the file lacks keep whatever
    // value they had before.
    for (auto& [key, value] : data.items()) settings[key] = value;
  } catch (const std::exception& e) {
    log_line(std::string("load_settings: ") + e.what());
    // The flag is guarded by save_settings_mu_, which _save_settings holds while it reads and
    // clears the flag.
    std::lock_guard save(save_settings_mu_);
    settings_unreadable_ = true;
  }
}

bool QuilletApp::_save_settings() {
  // Snapshot and write under one lock so saves reach the disk in snapshot order.
  std::lock_guard save(save_settings_mu_);
  // _settings_snapshot takes state_mu_ inside save_settings_mu_, so these two are always taken in
  // that order.
  return save_state_file(SETTINGS_FILE, "save_settings:", _settings_snapshot(), settings_unreadable_,
                         _recovery_notes);
}

RecordDefaults QuilletApp::record_defaults() const {
  // Records loaded from disk get a fresh id, a type worked out from the item's path, and the
  // translated default fence title for whatever they lack.
  return {[] { return quillet::new_id(); }, [](const std::string& path) { return item_type_of(path); },
          _t("fence.default_title")};
}

Json QuilletApp::_settings_snapshot() const {
  std::lock_guard lock(state_mu_);
  return settings;
}

Json QuilletApp::_setting(const std::string& key) const {
  std::lock_guard lock(state_mu_);
  auto it = settings.find(key);
  // A key that is missing gives a null Json, not an error.
  return it == settings.end() ? Json() : *it;
}

void QuilletApp::_set_setting(const std::string& key, Json value) {
  std::lock_guard lock(state_mu_);
  settings[key] = std::move(value);
}

}  // namespace quillet
