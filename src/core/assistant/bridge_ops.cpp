// The assistant's page operations by name, with the pages' arguments converted
// as each operation expects them.
#include "core/assistant/assistant.h"
#include "core/bridge.h"

namespace quillet {

namespace {

// Seconds for a request's answer; anything that is not a number keeps the default.
double timeout_arg(const Json& v) {
  // A JSON number is used as given, with anything below zero raised to 0, so -5 becomes 0 and 42.5
  // stays 42.5.
  if (v.is_number()) return std::max(0.0, v.get<double>());
  // A value that to_int reads as a whole number gets the same floor of zero, then widens to
  // seconds as a double.
  if (auto n = to_int(v)) return static_cast<double>(std::max<std::int64_t>(0, *n));
  // Anything else, such as null or an object, falls back to 180, the same default claude_send
  // itself declares.
  return 180;
}

}  // namespace

// Each entry maps one page name to one Assistant method, and the page's arguments are taken by
// position with arg.
void register_assistant_ops(BridgeTable& t) {
  t.add("claude_ai_state", [](const BridgeOwners& o, const Json&) { return need(o.assistant).claude_ai_state(); });
  t.add("claude_status", [](const BridgeOwners& o, const Json&) { return need(o.assistant).claude_status(); });
  t.add("install_claude_code",
        [](const BridgeOwners& o, const Json&) { return need(o.assistant).install_claude_code(); });
  t.add("start_claude_login",
        [](const BridgeOwners& o, const Json&) { return need(o.assistant).start_claude_login(); });
  t.add("dismiss_ai_setup", [](const BridgeOwners& o, const Json&) { return need(o.assistant).dismiss_ai_setup(); });
  t.add("reset_ai_setup", [](const BridgeOwners& o, const Json&) { return need(o.assistant).reset_ai_setup(); });
  t.add("claude_find_executable",
        [](const BridgeOwners& o, const Json& a) { return need(o.assistant).claude_find_executable(arg(a, 0)); });

  t.add("claude_get_models", [](const BridgeOwners& o, const Json&) { return need(o.assistant).claude_get_models(); });
  t.add("set_claude_model",
        [](const BridgeOwners& o, const Json& a) { return need(o.assistant).set_claude_model(arg(a, 0)); });
  t.add("set_claude_provider",
        [](const BridgeOwners& o, const Json& a) { return need(o.assistant).set_claude_provider(arg(a, 0)); });
  t.add("set_claude_effort",
        [](const BridgeOwners& o, const Json& a) { return need(o.assistant).set_claude_effort(arg(a, 0)); });
  t.add("set_claude_deepseek_model",
        [](const BridgeOwners& o, const Json& a) { return need(o.assistant).set_claude_deepseek_model(arg(a, 0)); });
  t.add("set_claude_api_key",
        [](const BridgeOwners& o, const Json& a) { return need(o.assistant).set_claude_api_key(arg(a, 0)); });
  t.add("claude_get_deepseek_credentials",
        [](const BridgeOwners& o, const Json&) { return need(o.assistant).claude_get_deepseek_credentials(); });
  // The base URL and the model are optional for the page; the method keeps or defaults whatever
  // they leave blank.
  t.add("set_claude_deepseek_credentials", [](const BridgeOwners& o, const Json& a) {
    return need(o.assistant).set_claude_deepseek_credentials(arg(a, 0), arg(a, 1), arg(a, 2));
  });
  t.add("claude_get_deepseek_models",
        [](const BridgeOwners& o, const Json&) { return need(o.assistant).claude_get_deepseek_models(); });

  // The positions are text, include-context, target fence, timeout and follow-up. The two flags go
  // through truthy, and the timeout is read only when a fourth argument was sent.
  t.add("claude_send", [](const BridgeOwners& o, const Json& a) {
    return need(o.assistant)
        .claude_send(arg(a, 0), truthy(arg(a, 1)), arg(a, 2), a.size() > 3 ? timeout_arg(arg(a, 3)) : 180,
                     truthy(arg(a, 4)));
  });
  // The method gives a bool, which is wrapped so the entry answers with JSON like every other
  // entry.
  t.add("claude_reset_session",
        [](const BridgeOwners& o, const Json&) { return Json(need(o.assistant).claude_reset_session()); });
}

}  // namespace quillet
