// Looks at and pokes the test X session the way a user or window manager
// would, without X headers (their macros clash with GoogleTest's names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::testing {

struct XWindowInfo {
  std::uint64_t id = 0;
  bool viewable = false;
  int x = 0, y = 0, w = 0, h = 0;  // root coordinates of the client area
  bool corners_cut = false;        // a shape leaves the top-left and bottom-right corner pixels out
  bool centre_kept = false;        // ...but keeps the centre
  std::vector<std::string> types;  // _NET_WM_WINDOW_TYPE names
  std::vector<std::string> states; // _NET_WM_STATE names
  std::optional<std::uint32_t> opacity;  // _NET_WM_WINDOW_OPACITY, when set
};

// The first client (non-InputOnly) window with exactly this title.
std::optional<XWindowInfo> find_window(const std::string& title);
std::optional<XWindowInfo> window_info(std::uint64_t id);
std::vector<std::uint64_t> client_list();

void send_close_request(std::uint64_t id);
void iconify(std::uint64_t id);
void move_window(std::uint64_t id, int x, int y);
void set_showing_desktop(bool on);
bool showing_desktop();
// Replaces the root's resource database text (Xft.dpi lives there).
void set_root_resources(const std::string& text);
// A plain top-level window of our own with a title; destroyed by destroy_window.
std::uint64_t create_window(const std::string& title, int x, int y, int w, int h);
void destroy_window(std::uint64_t id);
// Moves the pointer and presses then releases a button (XTest-free: xdotool).
void click(int x, int y, int button);

}  // namespace quillet::testing
