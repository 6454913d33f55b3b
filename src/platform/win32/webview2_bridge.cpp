/*
 * Turns the text a page posts into a bridge request, and the host's answer back into reply text.
 * parse_bridge_message checks a call in stages (JSON, object, id, name, args) and stops at the
 * first fault. Once the id is known it stays set even on a later fault, so the caller can still
 * answer with the error. is_file_drop_message separates the fence page's drop from calls, and
 * build_bridge_reply wraps a BridgeReply in the id/ok/result-or-error envelope as one line of
 * text.
 */
#include "platform/win32/webview2_bridge.h"

namespace quillet::win32 {

ParsedBridgeMessage parse_bridge_message(const std::string& text) {
  ParsedBridgeMessage out;
  Json message;
  try {
    message = Json::parse(text);
    // A page that posted the call's text as a JSON string literal.
    if (message.is_string()) message = Json::parse(message.get<std::string>());
  } catch (const std::exception& e) {
    out.error = std::string("bad bridge call: not JSON: ") + e.what();
    return out;
  }
  if (!message.is_object()) {
    out.error = "bad bridge call: not an object";
    return out;
  }
  auto id = message.find("id");
  if (id == message.end() || !(id->is_number() || id->is_string())) {
    out.error = "bad bridge call: no id to answer";
    return out;
  }
  // From here on a failure still carries the id, so the caller rejects that call with the error
  // instead of leaving it unanswered.
  out.id = *id;
  auto name = message.find("name");
  if (name == message.end() || !name->is_string() || name->get<std::string>().empty()) {
    out.error = "bad bridge call: no operation name";
    return out;
  }
  Json args = Json::array();
  // A missing or null args counts as no arguments: {"id":1,"name":"x"} gives a request whose args
  // is the empty array []. Any other non-list value is an error.
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
    if (!a->is_array()) {
      out.error = "bad bridge call: the arguments are not a list";
      return out;
    }
    args = *a;
  }
  out.request = BridgeRequest{*id, name->get<std::string>(), std::move(args)};
  return out;
}

bool is_file_drop_message(const std::string& text) {
  // Every bridge call passes through here on the UI thread, some carrying a
  // large argument: only a message that can be the drop is parsed.
  if (text.find("quilletDrop") == std::string::npos) return false;
  try {
    Json message = Json::parse(text);
    if (!message.is_object()) return false;
    auto flag = message.find("quilletDrop");
    return flag != message.end() && flag->is_boolean() && flag->get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

std::string build_bridge_reply(const Json& id, const BridgeReply& reply) {
  Json envelope = Json::object();
  envelope["id"] = id;
  envelope["ok"] = reply.ok;
  // An empty error text is replaced by a fixed one, so the page's rejection always has a message.
  if (reply.ok) envelope["result"] = reply.result;
  else envelope["error"] = reply.error.empty() ? std::string("bridge call failed") : reply.error;
  return dump_line(envelope);
}

}  // namespace quillet::win32
