// Finding the assistant's CLI, telling the page whether the assistant is ready,
// installing the CLI and opening its sign-in. Where the CLI lives and how it is
// installed differ by platform (platform/tool_search.h); the rules are here.
#include <regex>

#include "core/assistant_util.h"
#include "core/bridge.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "platform/tool_search.h"

namespace quillet {

namespace {

constexpr double kVersionSeconds = 10;
constexpr double kInstallSeconds = 300;

// At most `n` characters of UTF-8 text, never cutting one in half.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return text.substr(0, i);
}

struct RunOutcome {
  ProcessResult result;
  bool timed_out = false;
};

// Runs a program to its end or until the time runs out (it is then killed).
RunOutcome run_to_end(ProcessRunner* runner, const std::vector<std::string>& argv, double seconds) {
  if (!runner) throw std::runtime_error("cannot start programs in this build");
  auto child = runner->start(argv);
  RunOutcome outcome;
  outcome.result = child->communicate("", seconds);
  if (!outcome.result.finished) {
    outcome.timed_out = true;
    child->kill();
  }
  return outcome;
}

}  // namespace

std::optional<std::string> QuilletApp::_resolve_claude_exe() {
  {
    std::lock_guard lock(state_mu_);
    if (_claude_exe_resolved) return _claude_exe;
  }
  std::string found;
  for (const auto& name : platform::claude_exe_names()) {
    found = platform::find_on_path(name);
    if (!found.empty()) break;
  }
  if (found.empty()) {
    for (const auto& candidate : platform::claude_install_candidates()) {
      if (platform::is_runnable_file(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  // A failed search is not remembered, so an installation made meanwhile is
  // found on the next call.
  if (found.empty()) return std::nullopt;
  std::lock_guard lock(state_mu_);
  _claude_exe = found;
  _claude_exe_resolved = true;
  return _claude_exe;
}

bool QuilletApp::_claude_logged_in() {
  // A key given to Quillet reaches the CLI through --settings. A
  // "primaryApiKey" in the CLI's own settings does not count: the CLI never
  // sends it, so a message would fail with "Not logged in".
  if (!_claude_api_key().empty()) return true;
  std::string dir = join_path(platform::home_dir(), ".claude");
  if (assistant::is_file(join_path(dir, ".credentials.json"))) return true;
  std::string settings_path = join_path(dir, "settings.json");
  if (!assistant::is_file(settings_path)) return false;
  try {
    Json data = Json::parse(quillet::read_file(settings_path));
    if (!data.is_object()) return false;
    return truthy(data.value("oauthAccount", Json()));
  } catch (const std::exception&) {
    return false;
  }
}

Json QuilletApp::claude_ai_state() {
  bool installed = _resolve_claude_exe().has_value();
  bool logged_in = installed && _claude_logged_in();
  bool has_deepseek = assistant::is_file(_claude_custom_settings_path);
  bool has_backend = logged_in || has_deepseek;
  bool dismissed;
  {
    std::lock_guard lock(state_mu_);
    dismissed = _ai_setup_dismissed_this_session;
  }
  return Json{{"installed", installed},
              {"logged_in", logged_in},
              {"has_deepseek_settings", has_deepseek},
              {"has_backend", has_backend},
              {"ready", installed && has_backend},
              {"session_dismissed", dismissed}};
}

Json QuilletApp::claude_status() {
  std::string model, provider;
  {
    std::lock_guard lock(state_mu_);
    model = _claude_model;
    provider = _claude_provider;
  }
  auto exe = _resolve_claude_exe();
  if (!exe) {
    return Json{{"installed", false}, {"logged_in", false}, {"version", nullptr},
                {"model", model},     {"exe", nullptr},     {"hint", _t("hint.claude.not_found")}};
  }
  Json version = nullptr;
  try {
    RunOutcome run = run_to_end(processes.get(), {*exe, "--version"}, kVersionSeconds);
    if (run.timed_out)
      throw std::runtime_error("no answer within " + std::to_string(static_cast<int>(kVersionSeconds)) + " seconds");
    if (run.result.exit_code == 0) {
      const std::string& out = run.result.out;
      version = assistant::strip(out.substr(0, out.find('\n')));
    }
  } catch (const std::exception& e) {
    return Json{{"installed", false}, {"logged_in", false},
                {"version", nullptr}, {"model", model},
                {"exe", *exe},        {"hint", _t("hint.claude.version_fail", {{"err", e.what()}})}};
  }
  bool logged_in = _claude_logged_in();
  bool has_deepseek = assistant::is_file(_claude_custom_settings_path);
  bool no_hint = logged_in || (provider == "deepseek" && has_deepseek);
  return Json{{"installed", true},    {"logged_in", logged_in},
              {"provider", provider}, {"has_deepseek_settings", has_deepseek},
              {"version", version},   {"model", model},
              {"exe", *exe},          {"hint", no_hint ? "" : _t("hint.claude.not_logged_in")}};
}

Json QuilletApp::install_claude_code() {
  RunOutcome run;
  try {
    run = run_to_end(processes.get(), platform::claude_install_command(), kInstallSeconds);
  } catch (const std::exception& e) {
    log_line(std::string("[claude install] subprocess failed: ") + e.what());
    return Json{{"ok", false}};
  }
  if (run.timed_out) return Json{{"ok", false}};
  if (run.result.exit_code != 0) {
    log_line("[claude install] exit=" + std::to_string(run.result.exit_code) +
             " stderr=" + first_chars(run.result.err, 500));
    return Json{{"ok", false}};
  }
  {
    std::lock_guard lock(state_mu_);
    _claude_exe.reset();
    _claude_exe_resolved = false;
  }
  try {
    _refresh_user_path_after_install();
  } catch (const std::exception& e) {
    log_line(std::string("[claude install] PATH refresh skipped: ") + e.what());
  }
  return Json{{"ok", _resolve_claude_exe().has_value()}};
}

void QuilletApp::_refresh_user_path_after_install() {
  std::vector<std::string> present;
  for (const auto& dir : platform::claude_install_bin_dirs()) {
    std::error_code ec;
    if (std::filesystem::is_directory(fs_path(dir), ec)) present.push_back(dir);
  }
  // The user's lasting PATH keeps the new folders for programs started later
  // from anywhere; ours gets them now, for the CLI we start ourselves.
  platform::append_to_process_path(platform::add_to_user_path(present));
  platform::append_to_process_path(present);
}

Json QuilletApp::start_claude_login() {
  auto exe = _resolve_claude_exe();
  if (!exe) return Json{{"ok", false}, {"error", "claude_not_installed"}};
  auto command = platform::claude_login_command(*exe);
  if (command.empty()) return Json{{"ok", false}, {"error", _t("err.no_terminal", {{"exe", *exe}})}};
  try {
    if (!processes) throw std::runtime_error("cannot start programs in this build");
    processes->start_detached(command);
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
  return Json{{"ok", true}};
}

Json QuilletApp::dismiss_ai_setup() {
  std::lock_guard lock(state_mu_);
  _ai_setup_dismissed_this_session = true;
  return Json{{"ok", true}};
}

Json QuilletApp::reset_ai_setup() {
  std::lock_guard lock(state_mu_);
  _ai_setup_dismissed_this_session = false;
  return Json{{"ok", true}};
}

Json QuilletApp::claude_find_executable(const Json& name_arg) {
  std::string name = name_arg.is_null() ? "" : assistant::strip(to_text(name_arg));
  static const std::regex name_re(CLAUDE_EXE_NAME_RE);
  if (!std::regex_match(name, name_re))
    return Json{{"ok", false}, {"error", _t("err.ai_exe.bad_name", {{"name", name}})}};
  if (std::string hit = platform::find_on_path(name); !hit.empty())
    return Json{{"ok", true}, {"found", true}, {"path", hit}, {"on_path", true}, {"name", name}};
  std::string file = platform::tool_probe_file_name(name);
  for (const auto& dir : platform::tool_probe_dirs()) {
    std::string candidate = join_path(dir, file);
    if (assistant::is_file(candidate))
      return Json{{"ok", true}, {"found", true}, {"path", candidate}, {"on_path", false}, {"name", name}};
  }
  return Json{{"ok", true}, {"found", false}, {"path", ""}, {"on_path", false}, {"name", name}};
}

}  // namespace quillet
