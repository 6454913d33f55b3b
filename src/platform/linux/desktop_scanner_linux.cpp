// The desktop folder as the freedesktop user-dirs file names it.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop_dirs.h"

namespace quillet::platform {

namespace {

std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Without a trailing slash, and empty for the root, so "home + /Desktop" reads right.
std::string home_dir() {
  const char* home = std::getenv("HOME");
  std::string h = strip_trailing_slashes(home && home[0] ? std::string(home) : std::string("/"));
  return h == "/" ? std::string() : h;
}

// The value of XDG_DESKTOP_DIR, or empty when the file does not name one. The
// file is shell-quoted: XDG_DESKTOP_DIR="$HOME/Schreibtisch" or an absolute
// path; anything else is invalid by its own rules and ignored.
std::string xdg_desktop_from(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line, found;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.compare(start, key.size(), key) != 0) continue;
    std::string raw = line.substr(start + key.size());
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.pop_back();
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') continue;
    raw = raw.substr(1, raw.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      value.push_back(raw[i]);
    }
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      value = home + value.substr(5);
    } else if (value.rfind("${HOME}", 0) == 0 && (value.size() == 7 || value[7] == '/')) {
      value = home + value.substr(7);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    found = value;  // the last assignment wins, as when the shell sources it
  }
  return found;
}

}  // namespace

std::vector<std::string> user_desktop_dirs() {
  std::string home = home_dir();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string config_dir = (config && config[0] == '/') ? std::string(config) : home + "/.config";
  std::string desktop = xdg_desktop_from(config_dir + "/user-dirs.dirs", home);
  if (desktop.empty()) desktop = home + "/Desktop";
  return {strip_trailing_slashes(desktop)};
}

std::string desktop_for_items_without_origin() { return user_desktop_dirs().front(); }

}  // namespace quillet::platform
