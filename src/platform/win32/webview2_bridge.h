// The host side of the page bridge over WebView2 web messages. The page's shim
// (html/bridge.js) posts the JSON text {"id": N, "name": NAME, "args": [...]};
// the host answers with the web message {"id": N, "ok": true, "result": ...}
// or {"id": N, "ok": false, "error": "..."}, which settles that call's Promise.
// The fence page posts one other message, for files dropped on it (below).
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/web_view_host.h"

namespace quillet::win32 {

struct BridgeRequest {
  Json id;  // echoed in the reply, whatever JSON the page chose
  std::string name;
  Json args;  // always an array
};

struct ParsedBridgeMessage {
  // Set when the call can be answered at all (it carries an id).
  std::optional<Json> id;
  // Set for a well-formed call; otherwise `error` says what was wrong.
  std::optional<BridgeRequest> request;
  std::string error;
};

// `text` is the message as the page posted it: the JSON text of the call, or,
// when a page posted an object instead of its text, that object's JSON.
ParsedBridgeMessage parse_bridge_message(const std::string& text);

// Whether a web message is the fence page's file drop, the JSON object
// {"quilletDrop": true} posted with the dropped File objects beside it. Such a
// message is no bridge call: the host reads the files' paths from the objects.
bool is_file_drop_message(const std::string& text);

// The JSON text of the reply to call `id`.
std::string build_bridge_reply(const Json& id, const BridgeReply& reply);

}  // namespace quillet::win32
