// Finding the assistant's CLI, telling the page whether the assistant is ready,
// installing the CLI and opening its sign-in. Where the CLI lives and how it is
// installed differ by platform (platform/tool_search.h); the rules are here.
#include <regex>

#include "core/assistant/assistant.h"
#include "core/assistant/util.h"
#include "core/bridge.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/tool_search.h"

namespace quillet {

namespace {

// Limits for the --version check and for the install command.
constexpr double kVersionSeconds = 10;
// Install limit in seconds.
constexpr double kInstallSeconds = 300;

// At most `n` characters of UTF-8 text, never cutting one in half.
std::string first_chars(const std::string& text, std::size_t n) {
  // Counts characters by lead bytes: each step passes one byte and then any continuation bytes
  // (10xxxxxx). For example, "héllo" with n=2 stops at i=3 and gives "hé".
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
  // True when communicate returned unfinished; result then holds whatever was read before the
  // kill.
  bool timed_out = false;
};

// Runs a program to its end or until the time runs out (it is then killed).
RunOutcome run_to_end(ProcessRunner* runner, const std::vector<std::string>& argv, double seconds) {
  // A null runner throws, so each caller's catch turns it into its own failure result.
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

// A cached hit is returned under mu_. Otherwise each name from claude_exe_names is searched on
// PATH in order, then the platform install candidates are checked for a runnable file. The lock is
// not held during the search.
std::optional<std::string> Assistant::resolve_exe() {
  {
    std::lock_guard lock(mu_);
    if (exe_resolved_) return exe_;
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
  std::lock_guard lock(mu_);
  exe_ = found;
  exe_resolved_ = true;
  return exe_;
}

// Reports only whether a hit is cached; it never searches.
bool Assistant::exe_known() const {
  std::lock_guard lock(mu_);
  return exe_resolved_;
}

bool Assistant::logged_in() {
  // A key given to Quillet reaches the CLI through --settings. A
  // "primaryApiKey" in the CLI's own settings does not count: the CLI never
  // sends it, so a message would fail with "Not logged in".
  if (!api_key().empty()) return true;
  std::string dir = join_path(platform::home_dir(), ".claude");
  // A credentials file in ~/.claude counts as signed in.
  if (assistant::is_file(join_path(dir, ".credentials.json"))) return true;
  std::string settings_path = join_path(dir, "settings.json");
  if (!assistant::is_file(settings_path)) return false;
  try {
    Json data = Json::parse(quillet::read_file(settings_path));
    if (!data.is_object()) return false;
    // Otherwise settings.json must be a JSON object with a truthy "oauthAccount"; an unreadable or
    // malformed file means not signed in.
    return truthy(data.value("oauthAccount", Json()));
  } catch (const std::exception&) {
    return false;
  }
}

// Sign-in is checked only when the CLI is found. The DeepSeek settings file is checked either way.
// "ready" needs the CLI plus either a sign-in or that file.
Json Assistant::claude_ai_state() {
  bool installed = resolve_exe().has_value();
  const bool signed_in = installed && logged_in();
  bool has_deepseek = assistant::is_file(deepseek_settings_path_);
  bool has_backend = signed_in || has_deepseek;
  bool dismissed;
  {
    std::lock_guard lock(mu_);
    dismissed = setup_dismissed_this_session_;
  }
  return Json{{"installed", installed},
              {"logged_in", signed_in},
              {"has_deepseek_settings", has_deepseek},
              {"has_backend", has_backend},
              {"ready", installed && has_backend},
              {"session_dismissed", dismissed}};
}

// Returns one of three shapes. With no CLI, installed is false and exe is null. If the --version
// run fails or times out, installed is false but exe holds the path. Otherwise installed is true.
Json Assistant::claude_status() {
  std::string model, provider;
  {
    std::lock_guard lock(mu_);
    model = model_;
    provider = provider_;
  }
  auto exe = resolve_exe();
  if (!exe) {
    return Json{{"installed", false}, {"logged_in", false}, {"version", nullptr},
                {"model", model},     {"exe", nullptr},     {"hint", host_.text("hint.claude.not_found")}};
  }
  Json version = nullptr;
  try {
    RunOutcome run = run_to_end(processes_, {*exe, "--version"}, kVersionSeconds);
    // A timeout becomes an exception so it reaches the same failure shape as a start error.
    if (run.timed_out)
      throw std::runtime_error("no answer within " + std::to_string(static_cast<int>(kVersionSeconds)) + " seconds");
    // A non-zero exit leaves version null while installed is still true; on success the first
    // stdout line is used, stripped.
    if (run.result.exit_code == 0) {
      const std::string& out = run.result.out;
      version = assistant::strip(out.substr(0, out.find('\n')));
    }
  } catch (const std::exception& e) {
    return Json{{"installed", false}, {"logged_in", false},
                {"version", nullptr}, {"model", model},
                {"exe", *exe},        {"hint", host_.text("hint.claude.version_fail", {{"err", e.what()}})}};
  }
  const bool signed_in = logged_in();
  bool has_deepseek = assistant::is_file(deepseek_settings_path_);
  // No hint is shown when signed in, or when DeepSeek is chosen and its settings file exists.
  bool no_hint = signed_in || (provider == "deepseek" && has_deepseek);
  return Json{{"installed", true},    {"logged_in", signed_in},
              {"provider", provider}, {"has_deepseek_settings", has_deepseek},
              {"version", version},   {"model", model},
              {"exe", *exe},          {"hint", no_hint ? "" : host_.text("hint.claude.not_logged_in")}};
}

// Runs the platform install command for up to kInstallSeconds. On success it clears the cached
// path and extends PATH. It reports ok only if a fresh search then finds the CLI.
Json Assistant::install_claude_code() {
  RunOutcome run;
  try {
    run = run_to_end(processes_, platform::claude_install_command(), kInstallSeconds);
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
    std::lock_guard lock(mu_);
    // Without this reset, resolve_exe would keep answering from the old cache.
    exe_.reset();
    exe_resolved_ = false;
  }
  try {
    refresh_user_path_after_install();
  } catch (const std::exception& e) {
    // A failed PATH refresh is only logged; the install candidates may still find the CLI.
    log_line(std::string("[claude install] PATH refresh skipped: ") + e.what());
  }
  return Json{{"ok", resolve_exe().has_value()}};
}

void Assistant::refresh_user_path_after_install() {
  // Only install folders that exist are added; the error_code form treats a failed check as
  // absent.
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

// Returns ok once the login command has started detached, not once sign-in has finished. An empty
// command from the platform means no terminal is available.
Json Assistant::start_claude_login() {
  auto exe = resolve_exe();
  if (!exe) return Json{{"ok", false}, {"error", "claude_not_installed"}};
  auto command = platform::claude_login_command(*exe);
  if (command.empty()) return Json{{"ok", false}, {"error", host_.text("err.no_terminal", {{"exe", *exe}})}};
  try {
    if (!processes_) throw std::runtime_error("cannot start programs in this build");
    processes_->start_detached(command);
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
  return Json{{"ok", true}};
}

Json Assistant::dismiss_ai_setup() {
  std::lock_guard lock(mu_);
  // The flag lives only in memory; reset_ai_setup clears it and claude_ai_state reports it.
  setup_dismissed_this_session_ = true;
  return Json{{"ok", true}};
}

Json Assistant::reset_ai_setup() {
  std::lock_guard lock(mu_);
  setup_dismissed_this_session_ = false;
  return Json{{"ok", true}};
}

// The stripped name must fully match CLAUDE_EXE_NAME_RE before any search. PATH is searched first,
// then the probe folders with the platform file name. Not finding the file is still ok, with found
// false.
Json Assistant::claude_find_executable(const Json& name_arg) {
  std::string name = name_arg.is_null() ? "" : assistant::strip(to_text(name_arg));
  static const std::regex name_re(CLAUDE_EXE_NAME_RE);
  if (!std::regex_match(name, name_re))
    return Json{{"ok", false}, {"error", host_.text("err.ai_exe.bad_name", {{"name", name}})}};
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
