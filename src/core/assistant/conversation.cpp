// One message to the assistant is one run of its CLI in print mode. A
// generation counter makes a reset win over a request that is still running,
// whatever the timing: the request either ended before the reset or reports
// itself cancelled, and never stores a session id after it.
#include "core/assistant/assistant.h"
#include "core/assistant/util.h"
#include "core/log.h"

namespace quillet {

namespace {

// Seconds given to the last communicate call after a timed-out CLI is killed; errors from that
// call are only logged.
constexpr double kDrainSeconds = 2;

// Every result carries the same ok/error/reply keys; cancelled() also adds a "cancelled" flag, and
// its error stays empty.
Json success(const std::string& reply) { return Json{{"ok", true}, {"error", ""}, {"reply", reply}}; }
Json failure(const std::string& message) { return Json{{"ok", false}, {"error", message}, {"reply", ""}}; }
Json cancelled() { return Json{{"ok", false}, {"cancelled", true}, {"error", ""}, {"reply", ""}}; }

// A missing, null or falsy member gives "", so callers only test for an empty string.
std::string text_member(const Json& obj, const char* key) {
  Json v = obj.value(key, Json());
  return truthy(v) ? to_text(v) : "";
}

// Whole numbers print without a fraction, e.g. 120.0 gives "120". Other values trim trailing zeros
// from std::to_string, e.g. 2.5 gives "2.500000" and then "2.5".
std::string seconds_text(double seconds) {
  if (seconds == static_cast<double>(static_cast<long long>(seconds)))
    return std::to_string(static_cast<long long>(seconds));
  std::string s = std::to_string(seconds);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

}  // namespace

// Runs one CLI call and maps its outcome onto the ok/error/reply shape. The steps are: find the
// CLI, build the message and prompt, copy settings and the session and generation, start, register
// as in flight, then wait. Every outcome after the start checks gen_ against the copied gen, so a
// reset always turns the result into cancelled(). A resume or session error makes one retry with
// is_followup set to true.
Json Assistant::claude_send(const Json& user_text, bool include_context, const Json& target_fence_id, double timeout,
                            bool is_followup) {
  auto exe = resolve_exe();
  // Without a CLI nothing is started and no session or generation is read.
  if (!exe || exe->empty()) return failure(host_.text("err.claude_not_found"));

  std::string message = user_text.is_null() ? "" : to_text(user_text);
  if (include_context) message += build_context(target_fence_id);

  // When the runtime file was written, the short prompt points the CLI at that file; otherwise the
  // full prompt goes inline in argv.
  auto [runtime_dir, runtime_file] = write_runtime_system_prompt();
  const std::string prompt = runtime_file ? short_system_prompt(*runtime_file) : system_prompt();

  std::string provider, model, deepseek_model, effort;
  {
    // Copied under mu_ so the whole run uses one set of settings even if they change meanwhile.
    std::lock_guard lock(mu_);
    provider = provider_;
    model = model_;
    deepseek_model = deepseek_model_;
    effort = effort_;
  }
  // DeepSeek is refused before anything starts when its settings file is absent.
  if (provider == "deepseek" && !assistant::is_file(deepseek_settings_path_))
    return failure(host_.text("err.deepseek_no_key"));

  std::optional<std::string> session;
  std::int64_t gen;
  {
    // This gen is the token every later check compares with gen_; claude_reset_session increments
    // gen_.
    std::lock_guard lock(inflight_mu_);
    session = session_id_;
    gen = gen_;
  }

  // The message is not in argv; it is handed to communicate below.
  std::vector<std::string> argv{*exe, "-p"};
  if (provider == "deepseek") {
    argv.insert(argv.end(), {"--settings", deepseek_settings_path_});
    if (!deepseek_model.empty()) argv.insert(argv.end(), {"--model", deepseek_model});
  } else {
    // The key settings file is passed only when a key is set, while the model is always passed for
    // this provider.
    if (!api_key().empty()) argv.insert(argv.end(), {"--settings", key_settings_path_});
    argv.insert(argv.end(), {"--model", model});
  }
  argv.insert(argv.end(), {"--append-system-prompt", prompt, "--add-dir", rules_dir_});
  if (provider != "deepseek" && !effort.empty()) argv.insert(argv.end(), {"--effort", effort});
  // rules_dir_ is already added, so the runtime folder is added only when it is a different
  // folder.
  if (runtime_dir && *runtime_dir != rules_dir_) argv.insert(argv.end(), {"--add-dir", *runtime_dir});
  argv.insert(argv.end(), {"--permission-mode", "bypassPermissions", "--output-format", "json"});
  if (session) argv.insert(argv.end(), {"--resume", *session});

  std::shared_ptr<ChildProcess> proc;
  try {
    if (!processes_) throw std::runtime_error("cannot start programs in this build");
    proc = processes_->start(argv);
  } catch (const std::exception& e) {
    return failure(host_.text("err.claude_exec_fail", {{"err", e.what()}}));
  }
  {
    std::lock_guard lock(inflight_mu_);
    // A reset between reading gen and starting the process would not see this process, so it is
    // killed here and never registered.
    if (gen_ != gen) {
      proc->kill();
      return cancelled();
    }
    // Registering lets claude_reset_session find and kill this process.
    inflight_proc_ = proc;
  }

  ProcessResult result;
  try {
    result = proc->communicate(message, timeout);
  } catch (...) {
    std::lock_guard lock(inflight_mu_);
    // Cleared only if still ours, because a reset may already have swapped it out.
    if (inflight_proc_ == proc) inflight_proc_.reset();
    throw;
  }
  {
    std::lock_guard lock(inflight_mu_);
    if (inflight_proc_ == proc) inflight_proc_.reset();
  }
  // Output beyond kMaxProcessOutput is reported in whole MiB by integer division, unless a reset
  // since the start makes it a cancellation.
  if (result.overflowed) {
    std::lock_guard lock(inflight_mu_);
    if (gen_ != gen) return cancelled();
    return failure(
        host_.text("err.claude_output_too_large", {{"mb", std::to_string(kMaxProcessOutput / (1024 * 1024))}}));
  }
  if (!result.finished) {
    try {
      proc->kill();
      proc->communicate("", kDrainSeconds);
    } catch (...) {
      log_caught("[claude] cannot stop the CLI that ran out of time");
    }
    {
      // A reset that killed this request is a cancellation, not a timeout.
      std::lock_guard lock(inflight_mu_);
      if (gen_ != gen) return cancelled();
    }
    return failure(host_.text("err.claude_timeout", {{"n", seconds_text(timeout)}}));
  }
  {
    std::lock_guard lock(inflight_mu_);
    // A normal finish after a reset is thrown away, so no session id from before the reset is
    // stored.
    if (gen_ != gen) return cancelled();
  }

  const std::string& out = result.out;
  // The error text comes from stderr, then stdout, then the exit code alone.
  if (result.exit_code != 0) {
    std::string text = assistant::strip(result.err);
    if (text.empty()) text = assistant::strip(out);
    if (text.empty()) text = "claude exit code " + std::to_string(result.exit_code);
    std::string low = assistant::lower(text);
    // Once only: a session stored meanwhile by another message must not
    // send the retry round again.
    if (!is_followup && session &&
        (low.find("resume") != std::string::npos || low.find("session") != std::string::npos)) {
      {
        std::lock_guard lock(inflight_mu_);
        // Cleared only if no reset has happened, so a session stored after a reset is kept.
        if (gen_ == gen) session_id_.reset();
      }
      // The retry reads session_id_ afresh and cannot retry again.
      return claude_send(user_text, include_context, target_fence_id, timeout, true);
    }
    // A failing CLI often prints plain text; only a JSON report says more.
    Json data = Json::parse(out, nullptr, /*allow_exceptions=*/false);
    // When parsing fails, the result is not an object, so plain text is returned.
    if (data.is_object() && truthy(data.value("is_error", Json()))) return failure(humanize_api_error(data));
    return failure(text);
  }

  Json data;
  try {
    data = Json::parse(out);
  } catch (const std::exception&) {
    // Stdout that is not JSON still counts as a reply.
    return success(assistant::strip(out));
  }
  if (!data.is_object()) return success(to_text(data));
  // The id is stored before the is_error check, so even an error report leaves a session for the
  // next --resume.
  if (std::string sid = text_member(data, "session_id"); !sid.empty()) {
    std::lock_guard lock(inflight_mu_);
    if (gen_ == gen) session_id_ = sid;
  }
  if (truthy(data.value("is_error", Json()))) return failure(humanize_api_error(data));
  // "result" first, then "text"; an empty reply is still a success.
  std::string reply = text_member(data, "result");
  if (reply.empty()) reply = text_member(data, "text");
  return success(reply);
}

// Uses "result" or "error" as the raw text. An integer api_error_status picks a message key, and a
// status missing from CLAUDE_API_ERROR_KEYS uses the generic key with the status number filled in.
// The raw text is appended only when the friendly text does not already contain it. Without a
// friendly text the raw text is returned, or a fixed report message when raw is empty.
std::string Assistant::humanize_api_error(const Json& data) {
  std::string raw = text_member(data, "result");
  if (raw.empty()) raw = text_member(data, "error");
  raw = assistant::strip(raw);
  std::string provider;
  {
    std::lock_guard lock(mu_);
    provider = provider_ == "deepseek" ? "DeepSeek" : "Anthropic";
  }
  std::string friendly;
  Json status = data.value("api_error_status", Json());
  if (status.is_number_integer()) {
    auto code = status.get<std::int64_t>();
    auto it = CLAUDE_API_ERROR_KEYS.find(static_cast<int>(code));
    std::string key = it == CLAUDE_API_ERROR_KEYS.end() ? "err.api.generic" : it->second;
    friendly = host_.text(key, {{"status", std::to_string(code)}, {"provider", provider}});
  }
  if (!friendly.empty()) {
    if (raw.empty() || friendly.find(raw) != std::string::npos) return friendly;
    return friendly + "\n\n" + host_.text("err.api.raw_label") + ": " + raw;
  }
  return raw.empty() ? host_.text("claude.report_err") : raw;
}

// Increments gen_ and takes the in-flight process under one lock, so a running claude_send sees a
// new generation. The kill happens outside the lock. Always returns true.
bool Assistant::claude_reset_session() {
  std::shared_ptr<ChildProcess> proc;
  {
    std::lock_guard lock(inflight_mu_);
    ++gen_;
    proc.swap(inflight_proc_);
  }
  if (proc) {
    try {
      proc->kill();
    } catch (const std::exception& e) {
      // A failed kill is only logged; the session is still cleared.
      log_line(std::string("[claude] terminate inflight failed: ") + e.what());
    }
  }
  std::lock_guard lock(inflight_mu_);
  session_id_.reset();
  return true;
}

}  // namespace quillet
