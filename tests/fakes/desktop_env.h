// The throw-away home of the desktop test program (see desktop_main.cpp).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace quillet::testing {

// All members are static, so the process has one home folder; init must run before tests use
// home(), and cleanup at the end.
struct DesktopEnv {
  static std::filesystem::path& home() {
    // A function-local static, so the path exists before init and stays empty until init sets it.
    static std::filesystem::path h;
    return h;
  }
  static void init() {
    // Two random numbers in the folder name keep runs that start together from sharing a home.
    std::random_device rd;
    home() = std::filesystem::temp_directory_path() /
             ("quillet-home-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(home() / ".config");
    std::filesystem::create_directories(home() / ".local/share");
    std::filesystem::create_directories(home() / ".cache");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home() / ".cache").c_str(), 1);
    // Settings live in this process only.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  // The error_code overload keeps a failed removal from throwing during cleanup.
  static void cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(home(), ec);
  }
  static std::string config_home() { return (home() / ".config").string(); }
  static std::string data_home() { return (home() / ".local/share").string(); }
};

}  // namespace quillet::testing
