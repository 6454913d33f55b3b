// The assistant: which backend, model and effort the user chose, finding and
// installing its CLI, one conversation with it, and the prompt it is given.
// It owns all of its state under a lock of its own, and reaches the rest of
// the program only through AssistantHost.
//
// Threads: every operation may run on several bridge workers at once.
// claude_send blocks its caller for the whole run of the CLI; claude_reset_session
// from another thread cancels it. No lock is held while the CLI runs or a file
// is written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/messages.h"
#include "core/model/fence.h"
#include "platform/desktop_scanner.h"
#include "platform/http_client.h"
#include "platform/process_runner.h"

namespace quillet {

// What the assistant needs of the rest of the program.
class AssistantHost {
 public:
  virtual ~AssistantHost() = default;
  // A message in the interface language.
  virtual std::string text(const std::string& key, const MessageValues& values = {}) const = 0;
  virtual Json setting(const std::string& key) const = 0;
  // Changes settings.json in memory; save_settings writes it.
  virtual void set_setting(const std::string& key, Json value) = 0;
  virtual bool save_settings() = 0;
  // The fences as the user sees them, for the snapshot sent with a message.
  virtual std::vector<Fence> fences() const = 0;
};

struct ClaudeModel {
  const char* id;
  const char* family;
  const char* version;
  const char* kind;
};

// Where the assistant keeps and finds its files, and the services it uses.
struct AssistantSetup {
  std::string data_dir;                // the program's data folder
  std::string module_dir;              // beside the program: architecture/ holds the rule documents
  ProcessRunner* processes = nullptr;  // null: no program can be started
  HttpClient* http = nullptr;          // null: no web requests
  DesktopScanner* scanner = nullptr;   // null: the snapshot has no desktop
};

class Assistant {
 public:
  static constexpr const char* CLAUDE_DEFAULT_MODEL = "claude-sonnet-4-6";
  static inline const std::vector<ClaudeModel> CLAUDE_BUILTIN_MODELS{
      {"claude-fable-5", "fable", "5", "pinned"},     {"claude-opus-4-8", "opus", "4.8", "pinned"},
      {"claude-opus-4-7", "opus", "4.7", "pinned"},   {"claude-sonnet-4-6", "sonnet", "4.6", "pinned"},
      {"claude-haiku-4-5", "haiku", "4.5", "pinned"}, {"opus", "opus", "latest", "alias"},
      {"sonnet", "sonnet", "latest", "alias"},        {"haiku", "haiku", "latest", "alias"},
  };
  static inline const std::vector<std::string> CLAUDE_EFFORT_LEVELS{"low", "medium", "high", "xhigh", "max"};
  static constexpr const char* CLAUDE_DEFAULT_EFFORT = "medium";
  static inline const std::vector<std::string> CLAUDE_DEEPSEEK_FALLBACK_MODELS{"deepseek-chat", "deepseek-reasoner"};
  static constexpr const char* CLAUDE_DEEPSEEK_DEFAULT_BASE_URL = "https://api.deepseek.com/anthropic";
  static constexpr const char* CLAUDE_DEEPSEEK_DEFAULT_MODEL = "deepseek-chat";
  static constexpr const char* CLAUDE_EXE_NAME_RE = "^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}$";
  static inline const std::vector<std::pair<std::string, std::string>> LANG_NAME_FOR_AI{{"en", "English (英文)"},
                                                                                        {"zh-Hant", "繁體中文"}};
  static inline const std::map<int, std::string> CLAUDE_API_ERROR_KEYS{
      {401, "err.api.auth"},   {402, "err.api.balance"}, {403, "err.api.auth"},   {429, "err.api.ratelimit"},
      {500, "err.api.server"}, {502, "err.api.server"},  {503, "err.api.server"}, {504, "err.api.server"}};
  // The actions the assistant may propose (carried out by the program).
  static inline const std::vector<std::string> AI_ACTION_TYPES{
      "fence_create", "fence_rename", "fence_delete",    "fence_set_color",  "fence_set_opacity",
      "fence_show",   "fence_hide",   "fence_add_items", "fence_remove_item"};

  // Takes the user's choices from the host's settings.
  Assistant(AssistantSetup setup, AssistantHost& host);
  Assistant(const Assistant&) = delete;
  Assistant& operator=(const Assistant&) = delete;

  // ---- Choices and credentials (assistant/config.cpp) ----------------------
  Json claude_get_models();
  Json set_claude_model(const Json& model_id);
  Json set_claude_provider(const Json& provider);
  Json set_claude_effort(const Json& level);
  Json set_claude_deepseek_model(const Json& model_id);
  Json set_claude_api_key(const Json& api_key);
  Json claude_get_deepseek_credentials();
  Json set_claude_deepseek_credentials(const Json& api_key, const Json& base_url = nullptr,
                                       const Json& model = nullptr);
  Json claude_get_deepseek_models();
  std::string model() const;
  std::string effort() const;
  // The Anthropic API key the user gave Quillet, or empty.
  std::string api_key() const;
  // The settings file handed to the CLI for DeepSeek.
  const std::string& deepseek_settings_path() const { return deepseek_settings_path_; }
  // The folder of the rule documents the assistant reads.
  const std::string& rules_dir() const { return rules_dir_; }

  // ---- The CLI: finding, installing, signing in (assistant/discovery.cpp) --
  // The CLI's path once found; a failed search is tried again next time.
  std::optional<std::string> resolve_exe();
  // Whether a search has found the CLI and remembered it.
  bool exe_known() const;
  bool logged_in();
  Json claude_ai_state();
  Json claude_status();
  Json install_claude_code();
  Json start_claude_login();
  Json dismiss_ai_setup();
  Json reset_ai_setup();
  Json claude_find_executable(const Json& name);

  // ---- One message, one run of the CLI (assistant/conversation.cpp) -------
  // Blocks for up to `timeout` seconds; claude_reset_session cancels it.
  Json claude_send(const Json& user_text, bool include_context = false, const Json& target_fence_id = nullptr,
                   double timeout = 180, bool is_followup = false);
  bool claude_reset_session();
  // A failed run's JSON report as the user should read it.
  std::string humanize_api_error(const Json& data);

  // ---- What the assistant is told (assistant/prompt.cpp) -------------------
  // The snapshot of the fences and the desktop appended to a message.
  std::string build_context(const Json& target_fence_id = nullptr);
  std::string system_prompt();
  // The rules written where the CLI may read them: the folder and the file
  // name, or none when there are no rules or no folder takes the file.
  std::pair<std::optional<std::string>, std::optional<std::string>> write_runtime_system_prompt();
  std::string language_directive();
  // The short prompt that points the CLI at the runtime file.
  std::string short_system_prompt(const std::string& runtime_file);
  // A file's text, or empty when it cannot be read.
  static std::string read_text_safe(const std::string& path);

 private:
  void refresh_user_path_after_install();
  // Stores a choice in its field and its settings key; saves when it changed.
  void store_choice(std::string Assistant::*field, const char* key, const std::string& value);

  AssistantHost& host_;
  const std::string data_dir_;
  ProcessRunner* const processes_;
  HttpClient* const http_;
  DesktopScanner* const scanner_;
  const std::string rules_dir_;
  const std::string deepseek_settings_path_;
  // Private settings handed to the CLI with --settings: the Anthropic API key.
  const std::string key_settings_path_;

  // The user's choices and what was found; under mu_.
  mutable std::mutex mu_;
  std::mutex choice_mu_;  // one choice stored and saved at a time
  std::string model_;
  std::string effort_;
  std::string provider_;
  std::string deepseek_model_;
  std::optional<std::string> exe_;
  bool exe_resolved_ = false;
  bool setup_dismissed_this_session_ = false;

  // The conversation; under inflight_mu_. A reset raises gen_, so a run that
  // started before it never stores its session.
  std::mutex inflight_mu_;
  std::optional<std::string> session_id_;
  std::shared_ptr<ChildProcess> inflight_proc_;
  std::int64_t gen_ = 0;
};

}  // namespace quillet
