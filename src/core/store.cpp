// settings.json and fences.json: loading with normalisation, crash-safe saves,
// and lookups of fences by id and title.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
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
  }
}

void QuilletApp::_save_settings() {
  // Snapshot and write under one lock so saves reach the disk in snapshot order.
  std::lock_guard save(save_settings_mu_);
  try {
    _atomic_write_json(SETTINGS_FILE, _settings_snapshot());
  } catch (const std::exception& e) {
    log_line(std::string("save_settings: ") + e.what());
  }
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
  if (is_regular_file(FENCES_FILE)) {
    try {
      data = Json::parse(read_file(FENCES_FILE));
    } catch (const std::exception& e) {
      log_line(std::string("load_fences: ") + e.what());
      data = Json::object();
    }
  }
  Json list = data.is_object() ? data.value("fences", Json::array()) : Json::array();
  Json loaded = Json::array();
  if (list.is_array()) {
    for (const auto& entry : list) {
      Json fence = _normalize_fence(entry);
      if (!fence.is_null()) loaded.push_back(std::move(fence));
    }
  }
  std::lock_guard lock(state_mu_);
  fences = std::move(loaded);
}

void QuilletApp::_save_fences() {
  std::lock_guard save(save_fences_mu_);
  try {
    Json doc = Json::object();
    doc["fences"] = _fences_snapshot();
    _atomic_write_json(FENCES_FILE, doc);
  } catch (const std::exception& e) {
    log_line(std::string("save_fences: ") + e.what());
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
