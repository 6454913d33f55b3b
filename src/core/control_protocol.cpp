/*
 * Builds and reads the one-line JSON messages of the control channel and answers a request by
 * running it through QuilletApp::call. A request line is parsed and checked to be an object with a
 * string "call". It is passed on with its "args", or an empty array when those are absent. The
 * reply is a newline-terminated {"result": ...} or {"error": ...}. serve_control_channel starts
 * the platform channel once per application and hands each request line to answer_control_request.
 */
#include "core/control_protocol.h"

#include "core/bridge.h"
#include "core/quillet_app.h"

namespace quillet {

namespace {

std::string error_line(const std::string& text) { return dump_line(Json{{"error", text}}) + "\n"; }

}  // namespace

std::string control_request(const std::string& name, const Json& args) {
  return dump_line(Json{{"call", name}, {"args", args}}) + "\n";
}

std::string answer_control_request(QuilletApp& app, const std::optional<std::string>& request) {
  try {
    // An empty optional stands for a line the channel could not deliver whole; it is answered with
    // an error, not parsed.
    if (!request) return error_line("The request is too long or was cut off");
    Json message;
    try {
      message = Json::parse(*request);
    } catch (const std::exception& e) {
      return error_line(std::string("The request is not valid JSON: ") + e.what());
    }
    if (!message.is_object() || !message.contains("call") || !message["call"].is_string())
      return error_line("A request is {\"call\": NAME, \"args\": [...]}");
    const Json args = message.value("args", Json::array());
    BridgeReply reply = app.call(message["call"].get<std::string>(), args);
    if (!reply.ok) return error_line(reply.error);
    return dump_line(Json{{"result", reply.result}}) + "\n";
  } catch (const std::exception& e) {
    return error_line(e.what());
  } catch (...) {
    return error_line("The request failed");
  }
}

ControlReply read_control_reply(const std::string& line) {
  ControlReply out;
  try {
    Json reply = Json::parse(line);
    // "result" is checked first, so a reply holding both keys counts as success.
    if (reply.is_object() && reply.contains("result")) {
      out.ok = true;
      out.result = reply["result"];
    } else if (reply.is_object() && reply.contains("error")) {
      out.error = to_text(reply["error"]);
    } else {
      out.error = "The running Quillet answered something unexpected";
    }
  } catch (const std::exception&) {
    out.error = "The running Quillet answered something unexpected";
  }
  return out;
}

}  // namespace quillet

namespace quillet {

void QuilletApp::serve_control_channel() {
  // A second call keeps the channel that is already being served.
  if (control_) return;
  control_ = platform::serve_control_channel(
      APP_DIR, [this](const std::optional<std::string>& request) { return answer_control_request(*this, request); });
}

}  // namespace quillet
