/*
 * Loads settings.json tolerantly into Settings and writes it back. The language and autostart are
 * typed fields, and every other key stays in others, so a save loses none of them.
 */
#include "core/model/settings.h"

#include <algorithm>

#include "core/model/keys.h"

namespace quillet {

Settings Settings::from_json(const Json& stored, const std::vector<std::string>& languages) {
  Settings s;
  s.language = languages.empty() ? "" : languages.front();
  const Json empty = Json::object();
  // A stored value that is not an object iterates an empty object, so every setting takes its
  // default.
  for (const auto& [k, v] : (stored.is_object() ? stored : empty).items()) {
    if (k == key::window_w || k == key::window_h) continue;
    if (k == key::language) {
      if (v.is_string() && std::find(languages.begin(), languages.end(), v.get<std::string>()) != languages.end())
        s.language = v.get<std::string>();
      continue;
    }
    s.others[k] = v;
  }
  // A stored autostart stays in others to hold its written position. A missing one is appended
  // there as true, so it is written last.
  if (auto it = s.others.find(key::autostart); it != s.others.end()) s.autostart = truthy(*it);
  else s.others[key::autostart] = true;
  return s;
}

Json Settings::to_json() const {
  Json out = Json::object();
  out[key::language] = language;
  // This also writes others' autostart entry, and the line below overwrites it with the field,
  // which keeps its place.
  for (const auto& [k, v] : others.items()) out[k] = v;
  out[key::autostart] = autostart;
  return out;
}

Json Settings::value(const std::string& name) const {
  if (name == key::language) return language;
  if (name == key::autostart) return autostart;
  auto it = others.find(name);
  return it == others.end() ? Json() : *it;
}

void Settings::set_value(const std::string& name, Json value) {
  // A non-string language is dropped and not put in others, because the last branch excludes
  // language.
  if (name == key::language && value.is_string()) language = value.get<std::string>();
  else if (name == key::autostart) autostart = truthy(value);
  else if (name != key::language) others[name] = std::move(value);
}

}  // namespace quillet
