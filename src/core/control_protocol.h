// The messages of the control channel (platform/control_channel.h): one JSON
// line in, {"call": NAME, "args": [...]}, and one JSON line out, {"result": R}
// with what the operation answered or {"error": TEXT} when it was refused or
// failed as a whole, exactly where `--call` would print to standard error.
// JSON in and out lives here and nowhere else.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace quillet {

class QuilletApp;

std::string control_request(const std::string& name, const Json& args);

// Runs the request on the application's ordinary bridge path, so pages and
// fence windows follow as they do for a click. Never throws.
std::string answer_control_request(QuilletApp& app, const std::optional<std::string>& request);

struct ControlReply {
  bool ok = false;
  Json result;        // when ok
  std::string error;  // when not
};
ControlReply read_control_reply(const std::string& line);

}  // namespace quillet
