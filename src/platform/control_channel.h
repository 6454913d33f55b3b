// The local channel through which a second start of the program, or a
// command line, reaches the process that owns a data folder. One request per
// connection: a line of text in, a line of text out. Only the same user can
// connect (Linux: a socket of mode 0600 whose peer's user is checked; Windows:
// a pipe whose security descriptor admits only the current user).
//
// The endpoint is named from the data folder, so two portable copies of the
// program never meet: Linux `$XDG_RUNTIME_DIR/quillet-<hash>.sock`, falling
// back to the data folder and then the temporary folder when the path would
// be too long for a socket; Windows `\\.\pipe\quillet-<hash>`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillet::platform {

// The longest request a server reads; a longer one is answered with an error.
constexpr std::size_t kMaxControlRequest = 4 * 1024 * 1024;

class ControlServer {
 public:
  virtual ~ControlServer() = default;  // stops and waits for requests in progress
  // Takes no new connections; requests in progress finish on their own.
  virtual void stop() = 0;
};

// What answers one request. Called on a thread of the server's, several at
// once; it never throws. A request longer than kMaxControlRequest, or one cut
// off before its line ended, reaches it as nothing (and it answers an error).
using ControlHandler = std::function<std::string(const std::optional<std::string>& request)>;

// Serves the channel of `data_dir`. The caller must own the data folder's
// lock: whatever a crashed owner left at the endpoint is replaced. Throws when
// the endpoint cannot be made.
std::unique_ptr<ControlServer> serve_control_channel(const std::string& data_dir, ControlHandler handle);

// Sends one request to the owner of `data_dir` and returns its answer; none
// when no program serves that data folder (nobody listens, or it went away
// before answering). Waits as long as the request takes.
std::optional<std::string> send_control_request(const std::string& data_dir, const std::string& request);

// Where the channel of `data_dir` is: a socket path or a pipe name.
std::string control_endpoint(const std::string& data_dir);

// 16 hexadecimal digits naming the data folder's channel: equal for every
// spelling of the same folder (links resolved, letter case folded where the
// file system ignores it).
std::string control_channel_id(const std::string& data_dir);

}  // namespace quillet::platform
