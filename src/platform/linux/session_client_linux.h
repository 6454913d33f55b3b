// Membership in the desktop's session manager (org.gnome.SessionManager, which
// GNOME, Cinnamon, MATE and others provide), so logging out ends the program
// the way quitting does: items go back to the desktop before the session goes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillet {

class SessionClient {
 public:
  // Registers as `app_id` on a thread of its own. With no session manager on
  // the bus nothing else happens. When the session ends (or the manager asks
  // the program to stop), `on_end` runs and, once it returns, the manager is
  // told the program is ready and `after_end` runs.
  SessionClient(std::string app_id, std::function<void()> on_end, std::function<void()> after_end);
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quillet
