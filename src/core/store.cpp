// settings.json and fences.json: loading with normalisation, crash-safe saves,
// and lookups of fences by id and title.
#include <filesystem>
#include <fstream>

#include "core/log.h"
#include "core/model/fence.h"
#include "core/model/ids.h"
#include "core/model/keys.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "core/save_outcome.h"
#include "core/state_file.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// Any filesystem error counts as "no file" here.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs_path(path), ec);
}

}  // namespace

std::string QuilletApp::new_id() { return quillet::new_id(); }

void QuilletApp::_atomic_write_json(const std::string& path, const Json& obj) { atomic_write_json(path, obj); }

void QuilletApp::_load_settings() {
  try {
    if (!is_regular_file(SETTINGS_FILE)) return;
    Json data = Json::parse(read_file(SETTINGS_FILE));
    if (!data.is_object()) throw std::runtime_error("settings.json does not hold an object");
    std::lock_guard lock(state_mu_);
    // Each key from the file overwrites the one in memory, and keys the file lacks keep their
    // current values.
    for (auto& [key, value] : data.items()) settings[key] = value;
  } catch (const std::exception& e) {
    log_line(std::string("load_settings: ") + e.what());
    std::lock_guard save(save_settings_mu_);
    settings_unreadable_ = true;
  }
}

bool QuilletApp::_save_settings() {
  // Snapshot and write under one lock so saves reach the disk in snapshot order.
  std::lock_guard save(save_settings_mu_);
  try {
    // If setting the file aside throws, the flag stays set and nothing is written, so the next
    // save tries again before anything can overwrite the file.
    if (settings_unreadable_) {
      set_aside_unreadable(SETTINGS_FILE, "save_settings:", _recovery_notes);
      settings_unreadable_ = false;
    }
    // _settings_snapshot takes state_mu_ while save_settings_mu_ is held; the snapshot and the
    // write stay under one lock, so saves land in snapshot order.
    _atomic_write_json(SETTINGS_FILE, _settings_snapshot());
    note_save("settings.json", std::nullopt);
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("save_settings: ") + e.what());
    note_save("settings.json", std::string(e.what()));
    return false;
  }
}

RecordDefaults QuilletApp::record_defaults() const {
  return {[] { return quillet::new_id(); }, [](const std::string& path) { return _item_type(path); },
          _t("fence.default_title")};
}

Json QuilletApp::_normalize_item(const Json& it) const {
  auto item = Item::from_json(it, record_defaults());
  // A record that Item::from_json rejects comes back as null Json; any other record comes back
  // with its missing fields filled from record_defaults.
  return item ? item->to_json() : Json();
}

Json QuilletApp::_normalize_fence(const Json& f) const {
  auto fence = Fence::from_json(f, record_defaults());
  return fence ? fence->to_json() : Json();
}

// A file that exists but cannot be parsed, does not hold an object, or has a "fences" that is not
// a list loads as no fences and is marked unreadable. A missing file also gives no fences, but it
// clears the flag.
void QuilletApp::_load_fences() {
  Json data = Json::object();
  bool unreadable = false;
  if (is_regular_file(FENCES_FILE)) {
    try {
      data = Json::parse(read_file(FENCES_FILE));
      if (!data.is_object()) throw std::runtime_error("fences.json does not hold an object");
      if (data.contains("fences") && !data["fences"].is_array())
        throw std::runtime_error("the \"fences\" of fences.json is not a list");
    } catch (const std::exception& e) {
      log_line(std::string("load_fences: ") + e.what());
      data = Json::object();
      unreadable = true;
    }
  }
  Json list = data.value(key::fences, Json::array());
  Json loaded = Json::array();
  const RecordDefaults defaults = record_defaults();
  for (const auto& entry : list)
    if (auto fence = Fence::from_json(entry, defaults)) loaded.push_back(fence->to_json());
  {
    std::lock_guard save(save_fences_mu_);
    fences_unreadable_ = unreadable;
  }
  std::lock_guard lock(state_mu_);
  fences = std::move(loaded);
}

bool QuilletApp::_save_fences() {
  std::lock_guard save(save_fences_mu_);
  try {
    if (fences_unreadable_) {
      set_aside_unreadable(FENCES_FILE, "save_fences:", _recovery_notes);
      fences_unreadable_ = false;
    }
    Json doc = Json::object();
    // The snapshot is taken under save_fences_mu_, so a later snapshot can never be written before
    // an earlier one.
    doc["fences"] = _fences_snapshot();
    _atomic_write_json(FENCES_FILE, doc);
    note_save("fences.json", std::nullopt);
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("save_fences: ") + e.what());
    note_save("fences.json", std::string(e.what()));
    return false;
  }
}

std::optional<Json> QuilletApp::_find_fence(const std::string& fence_id) const {
  std::lock_guard lock(state_mu_);
  for (const auto& f : fences)
    if (f.value("id", Json()) == Json(fence_id)) return f;
  return std::nullopt;
}

std::optional<Json> QuilletApp::_resolve_fence(const Json& ref) const {
  // A reference that truthy rejects finds no fence, even when a fence has an empty id or title.
  if (!truthy(ref)) return std::nullopt;
  std::string text = to_text(ref);
  std::lock_guard lock(state_mu_);
  for (const auto& f : fences)
    if (f.value("id", Json()) == Json(text)) return f;
  // The whole list is searched by id before any title is tried, so an id match always wins; among
  // fences with the same title, the first in the list wins.
  for (const auto& f : fences)
    if (f.value("title", Json()) == Json(text)) return f;
  return std::nullopt;
}

std::string QuilletApp::_item_type(const std::string& path) {
  std::error_code ec;
  // A directory is always "folder"; a missing or unreadable path falls through to the extension
  // check.
  if (!path.empty() && fs::is_directory(fs_path(path), ec)) return "folder";
  std::string name = last_path_component(path);
  // A leading run of dots is part of the name, not an extension (".exe" alone).
  auto dot = name.find_last_of('.');
  std::string ext;
  // For example, "a.tar.EXE" has its last dot at 5 and its first non-dot at 0, giving ".exe" and
  // so "app". For ".exe" or "..bat", no non-dot character comes before the last dot, so there is
  // no extension and the result is "file".
  if (dot != std::string::npos && name.find_first_not_of('.') < dot) ext = name.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".exe" || ext == ".msi" || ext == ".com" || ext == ".bat" || ext == ".cmd" || ext == ".lnk")
    return "app";
  if (ext == ".url") return "shortcut";
  return "file";
}

// change runs with state_mu_ held, on the first fence with that id only; the result is false when
// no fence has that id.
bool QuilletApp::_update_fence(const std::string& fence_id, const std::function<void(Json&)>& change) {
  std::lock_guard lock(state_mu_);
  for (auto& f : fences) {
    if (f.value("id", Json()) == Json(fence_id)) {
      change(f);
      return true;
    }
  }
  return false;
}

Json QuilletApp::_fences_snapshot() const {
  std::lock_guard lock(state_mu_);
  // Returns a copy, so callers can walk it without holding state_mu_.
  return fences;
}

Json QuilletApp::_settings_snapshot() const {
  std::lock_guard lock(state_mu_);
  return settings;
}

Json QuilletApp::_setting(const std::string& key) const {
  std::lock_guard lock(state_mu_);
  auto it = settings.find(key);
  // A key that is missing gives a null Json.
  return it == settings.end() ? Json() : *it;
}

void QuilletApp::_set_setting(const std::string& key, Json value) {
  std::lock_guard lock(state_mu_);
  settings[key] = std::move(value);
}

}  // namespace quillet
