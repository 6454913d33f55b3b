// Pointing the user's home somewhere else for a test, on either platform.
#pragma once

#include <cstdlib>
#include <string>

namespace quillet::testing {

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  // Through the C runtime, which passes it on to the system's copy as well.
  _putenv((std::string(name) + "=" + value).c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

// The home the program reads: HOME on Linux, USERPROFILE on Windows.
inline void set_home(const std::string& dir) {
  set_env("HOME", dir);
#ifdef _WIN32
  set_env("USERPROFILE", dir);
#endif
}

}  // namespace quillet::testing
