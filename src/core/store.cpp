// settings.json and fences.json: loading with normalisation, crash-safe saves,
// and lookups of fences by id and title.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/item_names.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "core/save_outcome.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs_path(path), ec);
}

std::int64_t int_or(const Json& v, std::int64_t fallback) {
  auto n = to_int(v);
  return n ? *n : fallback;
}

std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Ids, titles and paths are text everywhere else (pages send ids as strings);
// a stored non-text value is kept as its text so lookups still find it.
Json text_or(const Json& v, const Json& fallback) {
  if (!truthy(v)) return fallback;
  return v.is_string() ? v : Json(to_text(v));
}

const Json& member(const Json& obj, const char* key) {
  static const Json null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// "20261213T053412Z": when a file was set aside, in a name every system accepts.
std::string utc_stamp() {
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss hms{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02ld%02ld%02ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return text;
}

std::string last_component(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

std::string QuilletApp::new_id() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::uint64_t bits = rng();
  std::string id(8, '0');
  for (int i = 0; i < 8; ++i) id[i] = hex[(bits >> (4 * i)) & 0xF];
  return id;
}

void QuilletApp::_atomic_write_json(const std::string& path, const Json& obj) {
  std::string tmp = path + "." + new_id() + ".tmp";
  try {
    platform::write_new_file_synced(tmp, dump_pretty(obj));
    platform::replace_file_durably(tmp, path);
  } catch (...) {
    platform::remove_file_quietly(tmp);
    throw;
  }
}

void QuilletApp::_load_settings() {
  try {
    if (!is_regular_file(SETTINGS_FILE)) return;
    Json data = Json::parse(read_file(SETTINGS_FILE));
    if (!data.is_object()) throw std::runtime_error("settings.json does not hold an object");
    std::lock_guard lock(state_mu_);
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
    if (settings_unreadable_) {
      set_aside_unreadable(SETTINGS_FILE, "save_settings:");
      settings_unreadable_ = false;
    }
    _atomic_write_json(SETTINGS_FILE, _settings_snapshot());
    note_save("settings.json", std::nullopt);
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("save_settings: ") + e.what());
    note_save("settings.json", std::string(e.what()));
    return false;
  }
}

void QuilletApp::set_aside_unreadable(const std::string& file, const std::string& log_prefix) {
  // The file may hold the only record of where the user's items are: it is
  // kept under a name of its own before anything replaces it. If it cannot
  // be kept, the save fails instead.
  if (!platform::path_occupied(file)) return;
  std::string base = file + ".bad-" + utc_stamp();
  std::string kept = base;
  for (int n = 2; platform::path_occupied(kept); ++n) kept = base + "-" + std::to_string(n);
  platform::rename_no_replace(file, kept);
  log_line(log_prefix + " kept the unreadable " + item_name(file) + " as " + kept);
  _recovery_notes.add({"msg.bad_file_set_aside", {{"file", item_name(file)}, {"saved", item_name(kept)}}});
}

Json QuilletApp::_normalize_item(const Json& it) const {
  if (!it.is_object()) return nullptr;
  const Json& path = member(it, "path");
  if (!truthy(path)) return nullptr;
  std::string p = to_text(path);
  Json out = Json::object();
  out["id"] = text_or(member(it, "id"), new_id());
  out["name"] = text_or(member(it, "name"), last_component(p));
  out["path"] = p;
  out["type"] = text_or(member(it, "type"), _item_type(p));
  if (truthy(member(it, "origin"))) out["origin"] = to_text(member(it, "origin"));
  return out;
}

Json QuilletApp::_normalize_fence(const Json& f) const {
  if (!f.is_object()) return nullptr;
  Json items = Json::array();
  if (const Json& raw = member(f, "items"); raw.is_array()) {
    for (const auto& entry : raw) {
      Json item = _normalize_item(entry);
      if (!item.is_null()) items.push_back(std::move(item));
    }
  }
  Json out = Json::object();
  out["id"] = text_or(member(f, "id"), new_id());
  out["title"] = text_or(member(f, "title"), _t("fence.default_title"));
  out["x"] = int_or(member(f, "x"), 200);
  out["y"] = int_or(member(f, "y"), 160);
  out["w"] = std::max<std::int64_t>(int_or(member(f, "w"), FENCE_DEFAULT_W), FENCE_MIN_W);
  out["h"] = std::max<std::int64_t>(int_or(member(f, "h"), FENCE_DEFAULT_H), FENCE_MIN_H);
  out["color"] = text_or(member(f, "color"), FENCE_DEFAULT_COLOR);
  out["opacity"] = clamp64(int_or(member(f, "opacity"), 100), 20, 100);
  out["radius"] = clamp64(int_or(member(f, "radius"), FENCE_DEFAULT_RADIUS), 0, 40);
  out["rolled"] = truthy(member(f, "rolled"));
  out["hidden"] = truthy(member(f, "hidden"));
  out["items"] = std::move(items);
  return out;
}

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
  Json list = data.value("fences", Json::array());
  Json loaded = Json::array();
  for (const auto& entry : list) {
    Json fence = _normalize_fence(entry);
    if (!fence.is_null()) loaded.push_back(std::move(fence));
  }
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
      set_aside_unreadable(FENCES_FILE, "save_fences:");
      fences_unreadable_ = false;
    }
    Json doc = Json::object();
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
  if (!truthy(ref)) return std::nullopt;
  std::string text = to_text(ref);
  std::lock_guard lock(state_mu_);
  for (const auto& f : fences)
    if (f.value("id", Json()) == Json(text)) return f;
  for (const auto& f : fences)
    if (f.value("title", Json()) == Json(text)) return f;
  return std::nullopt;
}

std::string QuilletApp::_item_type(const std::string& path) {
  std::error_code ec;
  if (!path.empty() && fs::is_directory(fs_path(path), ec)) return "folder";
  std::string name = last_component(path);
  // A leading run of dots is part of the name, not an extension (".exe" alone).
  auto dot = name.find_last_of('.');
  std::string ext;
  if (dot != std::string::npos && name.find_first_not_of('.') < dot) ext = name.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".exe" || ext == ".msi" || ext == ".com" || ext == ".bat" || ext == ".cmd" || ext == ".lnk")
    return "app";
  if (ext == ".url") return "shortcut";
  return "file";
}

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
  return fences;
}

Json QuilletApp::_settings_snapshot() const {
  std::lock_guard lock(state_mu_);
  return settings;
}

Json QuilletApp::_setting(const std::string& key) const {
  std::lock_guard lock(state_mu_);
  auto it = settings.find(key);
  return it == settings.end() ? Json() : *it;
}

void QuilletApp::_set_setting(const std::string& key, Json value) {
  std::lock_guard lock(state_mu_);
  settings[key] = std::move(value);
}

}  // namespace quillet
