/*
 * Resolves per-user locations on Linux: the app data folder under the XDG data home, and the
 * running program's name and folder, both read from the /proc/self/exe link.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system_paths.h"

namespace quillet::platform {

std::string default_app_dir() {
  // Relative values are invalid by the XDG rules and are ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : "/tmp") + "/.local/share";
  }
  return base + "/Vantrel/Quillet";
}

namespace {
std::string executable_path() {
  std::vector<char> buf(4096);
  // readlink writes no terminator, so the length it returns builds the string; one byte is held
  // back, and any failure gives an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}
}  // namespace

std::string executable_name() {
  std::string exe = executable_path();
  auto pos = exe.find_last_of('/');
  return pos == std::string::npos ? exe : exe.substr(pos + 1);
}

void prepare_gui_process() {}

std::string executable_dir() {
  std::string exe = executable_path();
  if (exe.empty()) return ".";
  auto pos = exe.find_last_of('/');
  // A program directly under the root, such as /prog, has its slash at 0, so the folder returned
  // is "/" rather than an empty string.
  return pos == std::string::npos ? "." : exe.substr(0, pos == 0 ? 1 : pos);
}

}  // namespace quillet::platform
