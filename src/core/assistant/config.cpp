// The assistant's backend, model and effort choices, the DeepSeek settings file
// handed to the CLI, the Anthropic key in the CLI's own settings, and the
// DeepSeek model list.
#include <algorithm>

#include "core/assistant/assistant.h"
#include "core/assistant/util.h"
#include "core/log.h"
#include "core/model/keys.h"
#include "core/paths.h"
#include "platform/tool_search.h"

namespace quillet {

using assistant::nonblank_text;
using assistant::strip;

namespace {

// The search is linear over the built-in ids, and it drives "is_custom": any id not in the list,
// for example one the user typed, reports as custom.
bool is_builtin_model(const std::string& id) {
  for (const auto& m : Assistant::CLAUDE_BUILTIN_MODELS)
    if (id == m.id) return true;
  return false;
}

// Only an exact string match counts, so "High", a number or null are all not levels.
bool is_effort_level(const Json& v) {
  if (!v.is_string()) return false;
  const auto& levels = Assistant::CLAUDE_EFFORT_LEVELS;
  return std::find(levels.begin(), levels.end(), v.get<std::string>()) != levels.end();
}

// The text of a member that must be there; the file is then unusable.
std::string required_text(const Json& env, const char* key) {
  auto it = env.find(key);
  // A member that is absent or null throws, and the DeepSeek model list reports that as a
  // "settings parse" error; any other value is turned to text.
  if (it == env.end() || it->is_null()) throw std::runtime_error(std::string("missing ") + key);
  return to_text(*it);
}

// A key as the user typed it; none counts as empty.
std::string key_text(const Json& v) { return v.is_null() ? "" : strip(to_text(v)); }

}  // namespace

Assistant::Assistant(AssistantSetup setup, AssistantHost& host)
    : host_(host),
      data_dir_(std::move(setup.data_dir)),
      processes_(setup.processes),
      http_(setup.http),
      scanner_(setup.scanner),
      rules_dir_(join_path(setup.module_dir, "architecture")),
      deepseek_settings_path_(join_path(data_dir_, "deepseek-settings.json")),
      key_settings_path_(join_path(data_dir_, "anthropic-settings.json")) {
  // The saved choices are read once, here. A model that is not a string, or is blank after strip,
  // becomes the default model.
  const Json model = host_.setting(key::claude_model);
  model_ =
      (model.is_string() && !strip(model.get<std::string>()).empty()) ? model.get<std::string>() : CLAUDE_DEFAULT_MODEL;
  const Json effort = host_.setting(key::claude_effort);
  // The effort is picked in this order: a valid saved level, then "high" when the older enabled
  // flag is explicitly false, otherwise the default "medium".
  if (is_effort_level(effort))
    effort_ = effort.get<std::string>();
  else if (host_.setting(key::claude_effort_enabled) == Json(false))
    effort_ = "high";
  else
    effort_ = CLAUDE_DEFAULT_EFFORT;
  const Json provider = host_.setting(key::claude_provider);
  // Any provider other than the exact strings "claude" or "deepseek" falls back to "claude".
  provider_ = (provider == Json("claude") || provider == Json("deepseek")) ? provider.get<std::string>() : "claude";
  const Json ds_model = host_.setting(key::claude_deepseek_model);
  deepseek_model_ = ds_model.is_string() ? ds_model.get<std::string>() : "";
}

// The file is read on every call and without mu_. A missing file, bad JSON, or an env that is not
// an object all give an empty key.
std::string Assistant::api_key() const {
  try {
    Json data = Json::parse(quillet::read_file(key_settings_path_));
    Json env = data.is_object() ? data.value("env", Json()) : Json();
    return env.is_object() ? member_text(env, "ANTHROPIC_API_KEY") : "";
  } catch (const std::exception&) {
    // nothing to log: no key file, or one that cannot be read, is no key
    return "";
  }
}

std::string Assistant::model() const {
  std::lock_guard lock(mu_);
  return model_;
}

std::string Assistant::effort() const {
  std::lock_guard lock(mu_);
  return effort_;
}

Json Assistant::claude_get_models() {
  Json builtin = Json::array();
  for (const auto& m : CLAUDE_BUILTIN_MODELS)
    builtin.push_back(Json{{"id", m.id}, {"family", m.family}, {"version", m.version}, {"kind", m.kind}});
  // Copies are taken under mu_, so the lock is released before the settings file is checked on
  // disk.
  std::string model, effort, provider;
  {
    std::lock_guard lock(mu_);
    model = model_;
    effort = effort_;
    provider = provider_;
  }
  // "has_custom_settings" reflects whether the DeepSeek file exists at the moment of the call.
  return Json{{"current", model},
              {"default", CLAUDE_DEFAULT_MODEL},
              {"builtin", builtin},
              {"is_custom", !is_builtin_model(model)},
              {"effort", effort},
              {"effort_levels", CLAUDE_EFFORT_LEVELS},
              {"provider", provider},
              {"has_custom_settings", assistant::is_file(deepseek_settings_path_)},
              {"custom_settings_path", deepseek_settings_path_}};
}

void Assistant::store_choice(std::string Assistant::*field, const char* key, const std::string& value) {
  // One choice at a time, so the field and the setting never disagree; the
  // save runs after, outside the locks.
  {
    // Here mu_ is taken inside choice_mu_. Readers take only mu_, so they never wait on a save.
    std::lock_guard choice(choice_mu_);
    {
      std::lock_guard lock(mu_);
      // Storing the value already held returns early: no setting is changed and nothing is saved.
      if (this->*field == value) return;
      this->*field = value;
    }
    // The setting is updated while choice_mu_ is still held, so a second choice cannot slip in
    // between the field and the setting.
    host_.set_setting(key, value);
  }
  host_.save_settings();
}

Json Assistant::set_claude_model(const Json& model_id) {
  std::string model = nonblank_text(model_id);
  // When nonblank_text gives nothing, the default model is stored, so clearing the model restores
  // the default.
  if (model.empty()) model = CLAUDE_DEFAULT_MODEL;
  store_choice(&Assistant::model_, key::claude_model, model);
  return Json{{"ok", true}, {"model", model}, {"is_custom", !is_builtin_model(model)}};
}

Json Assistant::set_claude_provider(const Json& provider) {
  // Any input other than the exact string "deepseek" chooses "claude", null included.
  std::string chosen = (provider == Json("deepseek")) ? "deepseek" : "claude";
  store_choice(&Assistant::provider_, key::claude_provider, chosen);
  return Json{{"ok", true}, {"provider", chosen}};
}

Json Assistant::set_claude_effort(const Json& level) {
  // An unknown level is not refused but replaced by the default, so "extreme" is stored as
  // "medium".
  std::string chosen = is_effort_level(level) ? level.get<std::string>() : CLAUDE_DEFAULT_EFFORT;
  store_choice(&Assistant::effort_, key::claude_effort, chosen);
  return Json{{"ok", true}, {"effort", chosen}};
}

Json Assistant::set_claude_deepseek_model(const Json& model_id) {
  std::string model = nonblank_text(model_id);
  // Unlike the Claude model, an empty DeepSeek model is stored as it is.
  store_choice(&Assistant::deepseek_model_, key::claude_deepseek_model, model);
  return Json{{"ok", true}, {"model", model}};
}

Json Assistant::set_claude_api_key(const Json& api_key) {
  // The CLI takes an API key from the environment its --settings file sets
  // (it does not read one from its own settings file), so the key lives in a
  // private file of Quillet's that every message passes on. The user's own
  // CLI settings are left as they are.
  std::string key = key_text(api_key);
  const std::string& path = key_settings_path_;
  try {
    Json data = assistant::read_object_for_update(path);
    Json env = data.value("env", Json::object());
    if (!env.is_object()) env = Json::object();
    // An empty key removes the entry instead of writing an empty one. Other env members and other
    // top-level members are written back unchanged.
    if (key.empty())
      env.erase("ANTHROPIC_API_KEY");
    else
      env["ANTHROPIC_API_KEY"] = key;
    data["env"] = env;
    assistant::write_private_json_file(path, data);
  } catch (const std::exception& e) {
    // Both reading and writing failures land here, and the message names the file.
    return Json{{"ok", false}, {"error", host_.text("err.settings_unreadable", {{"file", path}, {"err", e.what()}})}};
  }
  return Json{{"ok", true}};
}

Json Assistant::claude_get_deepseek_credentials() {
  const std::string& path = deepseek_settings_path_;
  // These defaults are what the page sees while the file does not exist, with "exists" false.
  Json out{{"api_key", ""},
           {"base_url", CLAUDE_DEEPSEEK_DEFAULT_BASE_URL},
           {"model", CLAUDE_DEEPSEEK_DEFAULT_MODEL},
           {"path", path},
           {"exists", false}};
  if (!assistant::is_file(path)) return out;
  try {
    Json data = Json::parse(quillet::read_file(path));
    if (!data.is_object()) throw std::runtime_error("the settings file does not hold a JSON object");
    // A missing, null or otherwise falsy env counts as an empty object. A truthy env that is not
    // an object throws below.
    Json env = truthy(data.value("env", Json())) ? data["env"] : Json::object();
    if (!env.is_object()) throw std::runtime_error("\"env\" is not a JSON object");
    auto text = [&](const char* key, const std::string& fallback) {
      Json v = env.value(key, Json());
      // A falsy value, such as an empty string, shows the default instead.
      return truthy(v) ? to_text(v) : fallback;
    };
    return Json{{"api_key", text("ANTHROPIC_AUTH_TOKEN", "")},
                {"base_url", text("ANTHROPIC_BASE_URL", CLAUDE_DEEPSEEK_DEFAULT_BASE_URL)},
                {"model", text("ANTHROPIC_MODEL", CLAUDE_DEEPSEEK_DEFAULT_MODEL)},
                {"path", path},
                {"exists", true}};
  } catch (const std::exception& e) {
    // On any failure the defaults are returned with the error attached, and "exists" stays false.
    out["error"] = e.what();
    return out;
  }
}

Json Assistant::set_claude_deepseek_credentials(const Json& api_key, const Json& base_url, const Json& model) {
  const std::string& path = deepseek_settings_path_;
  std::string key = key_text(api_key);
  Json data;
  try {
    // A file that cannot be read stops the update before anything is written, so its contents are
    // not replaced.
    data = assistant::read_object_for_update(path);
  } catch (const std::exception& e) {
    return Json{{"ok", false},
                {"error", host_.text("err.settings_unreadable", {{"file", path}, {"err", e.what()}})},
                {"path", path}};
  }
  Json env = data.value("env", Json());
  if (!env.is_object()) env = Json::object();
  // The token is always written, even when empty, unlike the Anthropic key, which is removed when
  // empty.
  env["ANTHROPIC_AUTH_TOKEN"] = key;
  // A blank base URL keeps the one already in the file, or the default when there is none; the
  // model below follows the same rule.
  if (std::string url = nonblank_text(base_url); !url.empty())
    env["ANTHROPIC_BASE_URL"] = url;
  else if (!env.contains("ANTHROPIC_BASE_URL"))
    env["ANTHROPIC_BASE_URL"] = CLAUDE_DEEPSEEK_DEFAULT_BASE_URL;
  if (std::string m = nonblank_text(model); !m.empty())
    env["ANTHROPIC_MODEL"] = m;
  else if (!env.contains("ANTHROPIC_MODEL"))
    env["ANTHROPIC_MODEL"] = CLAUDE_DEEPSEEK_DEFAULT_MODEL;
  data["env"] = env;
  try {
    assistant::write_private_json_file(path, data);
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}, {"path", path}};
  }
  // The key is returned as it was stored, after key_text stripped it.
  return Json{{"ok", true}, {"path", path}, {"api_key", key}};
}

Json Assistant::claude_get_deepseek_models() {
  std::string current;
  {
    std::lock_guard lock(mu_);
    current = deepseek_model_;
  }
  // The answer starts as the fallback list. Every early return keeps "ok" false and these models,
  // and adds only an "error".
  Json out{{"ok", false}, {"models", CLAUDE_DEEPSEEK_FALLBACK_MODELS}, {"current", current}, {"source", "fallback"}};
  const std::string& path = deepseek_settings_path_;
  if (!assistant::is_file(path)) {
    out["error"] = "settings file not found";
    return out;
  }
  std::string base, token;
  try {
    Json data = Json::parse(quillet::read_file(path));
    if (!data.is_object()) throw std::runtime_error("the settings file does not hold a JSON object");
    auto env = data.find("env");
    if (env == data.end() || !env->is_object()) throw std::runtime_error("missing env");
    // Both members must be present, or the model list is not fetched.
    base = required_text(*env, "ANTHROPIC_BASE_URL");
    token = required_text(*env, "ANTHROPIC_AUTH_TOKEN");
  } catch (const std::exception& e) {
    out["error"] = std::string("settings parse: ") + e.what();
    return out;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string suffix = "/anthropic";
  if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
    base.erase(base.size() - suffix.size());
  std::string url = base + "/models";
  try {
    // When no web client was given, this is reported as a fetch error.
    if (!http_) throw std::runtime_error("no web client in this build");
    // The token is sent as a bearer header, and the request waits at most 8 seconds.
    HttpResponse response = http_->get(url, {"Authorization: Bearer " + token}, 8.0);
    // Any status outside 200–299 returns the fallback list with the status code attached.
    if (response.status < 200 || response.status >= 300) {
      out["error"] = "HTTP " + std::to_string(response.status);
      out["http_status"] = response.status;
      return out;
    }
    Json body = Json::parse(response.body);
    // The throw inside the conditional rejects an answer that is not an object before "data" is
    // read.
    Json data =
        body.is_object() ? body.value("data", Json()) : throw std::runtime_error("the answer is not a JSON object");
    Json ids = Json::array();
    // Only entries that have a non-empty string "id" are kept. Anything else in the list is
    // skipped silently.
    if (data.is_array())
      for (const auto& entry : data)
        if (entry.is_object())
          if (auto id = entry.find("id"); id != entry.end() && id->is_string() && !id->get<std::string>().empty())
            ids.push_back(*id);
    // A list with no usable ids keeps the fallback rather than offering no models.
    if (ids.empty()) {
      out["error"] = "empty model list";
      return out;
    }
    out["ok"] = true;
    out["models"] = ids;
    out["source"] = "api";
  } catch (const std::exception& e) {
    // Parse errors in the answer land here too, and the fallback list stays in place.
    out["error"] = std::string("fetch: ") + e.what();
  }
  return out;
}

}  // namespace quillet
