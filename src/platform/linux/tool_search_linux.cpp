/*
 * Finds the command-line tool on Linux and builds the commands around it. PATH lookups accept only
 * regular files the user may run, and a probe list adds the home's .local/bin and .claude/local
 * plus the bin of any npm prefix the user configured. The install command puts the npm package
 * under ~/.local, and login runs the tool in a new terminal. append_to_process_path changes only
 * this process's PATH, so lookups made afterwards see newly installed folders; nothing in the
 * user's shell files is changed.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/tool_search.h"

namespace quillet::platform {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Empty fields are kept, so "a::b" gives three parts; a trailing separator adds none, and empty
// text gives an empty list.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, sep)) out.push_back(part);
  return out;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Only a leading ~ is expanded, and only the first ${HOME} and the first $HOME are replaced: with
// HOME=/home/a, "~/npm" becomes /home/a/npm.
std::string expand_home(std::string path) {
  std::string home = home_dir();
  if (path == "~" || path.rfind("~/", 0) == 0) path = home + path.substr(1);
  for (const char* var : {"${HOME}", "$HOME"}) {
    auto pos = path.find(var);
    if (pos != std::string::npos) path.replace(pos, std::string(var).size(), home);
  }
  return path;
}

// npm's global prefix as the user configured it: the environment first, then
// the user's .npmrc, as npm itself reads them. Empty when the user kept npm's
// default, whose bin folder is on PATH already.
std::string npm_user_prefix() {
  std::string prefix = env("npm_config_prefix");
  if (prefix.empty()) prefix = env("NPM_CONFIG_PREFIX");
  if (!prefix.empty()) return expand_home(prefix);
  std::ifstream rc(fs::path(home_dir()) / ".npmrc");
  std::string line;
  while (std::getline(rc, line)) {
    auto eq = line.find('=');
    // The key is trimmed before comparing, so "prefix = ~/npm" matches; lines without '=' or with
    // another key are skipped.
    if (eq == std::string::npos || trim(line.substr(0, eq)) != "prefix") continue;
    std::string value = trim(line.substr(eq + 1));
    // One pair of matching quotes is dropped: '~/x' becomes ~/x, while a value quoted on one side
    // only is kept as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A prefix line with an empty value does not end the search; a later prefix line may still
    // supply one.
    if (!value.empty()) return expand_home(value);
  }
  return "";
}

}  // namespace

std::string home_dir() {
  std::string home = env("HOME");
  // An unset or empty HOME gives "/", so callers always get a folder to join paths to.
  return home.empty() ? "/" : home;
}

bool is_runnable_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_on_path(const std::string& name) {
  if (name.empty()) return "";
  // A name with a slash is a path, relative to the current folder unless absolute, and is never
  // searched along PATH.
  if (name.find('/') != std::string::npos) return is_runnable_file(name) ? name : "";
  for (std::string dir : split(env("PATH"), ':')) {
    // An empty PATH field stands for the current folder, as in the shell's own search.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_runnable_file(candidate)) return candidate;
  }
  return "";
}

std::vector<std::string> claude_exe_names() { return {"claude"}; }

std::vector<std::string> tool_probe_dirs() {
  std::string home = home_dir();
  std::vector<std::string> dirs{home + "/.local/bin", home + "/.claude/local"};
  if (std::string prefix = npm_user_prefix(); !prefix.empty()) dirs.push_back(prefix + "/bin");
  return dirs;
}

std::vector<std::string> claude_install_candidates() {
  std::vector<std::string> out;
  for (const auto& dir : tool_probe_dirs()) out.push_back(dir + "/claude");
  return out;
}

std::string tool_probe_file_name(const std::string& name) { return name; }

// The published npm package, installed into the user's own prefix so no
// administrator rights are needed; its launcher lands in ~/.local/bin.
std::vector<std::string> claude_install_command() {
  return {"npm",
          "install",
          "--global",
          "--prefix",
          home_dir() + "/.local",
          "--no-audit",
          "--no-fund",
          "@anthropic-ai/claude-code"};
}

std::vector<std::string> claude_install_bin_dirs() { return {home_dir() + "/.local/bin"}; }

std::vector<std::string> claude_login_command(const std::string& claude_exe) {
  // Without x-terminal-emulator on PATH the command is empty, which leaves the caller nothing to
  // run.
  std::string terminal = find_on_path("x-terminal-emulator");
  if (terminal.empty()) return {};
  return {terminal, "-e", claude_exe, "login"};
}

void append_to_process_path(const std::vector<std::string>& dirs) {
  std::vector<std::string> entries;
  for (const auto& e : split(env("PATH"), ':'))
    if (!e.empty()) entries.push_back(e);
  // Trailing slashes are dropped and the path normalised before comparing, so /a/b/ and /a/./b
  // count as one folder.
  auto same = [](const std::string& a, const std::string& b) {
    auto norm = [](std::string p) {
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      return fs::path(p).lexically_normal().string();
    };
    return norm(a) == norm(b);
  };
  bool changed = false;
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    bool present = false;
    for (const auto& e : entries) present = present || same(e, dir);
    if (!present) {
      entries.push_back(dir);
      changed = true;
    }
  }
  // PATH is rewritten only when a folder was added; the rewritten value leaves out the empty
  // fields the old one had.
  if (!changed) return;
  std::string joined;
  for (const auto& e : entries) joined += (joined.empty() ? "" : ":") + e;
  ::setenv("PATH", joined.c_str(), 1);
}

// A login shell's PATH comes from the user's own files; nothing lasting to update.
std::vector<std::string> add_to_user_path(const std::vector<std::string>&) { return {}; }

}  // namespace quillet::platform
