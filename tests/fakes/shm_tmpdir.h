// Temporary folders on the memory file system for the tests that kill a
// child process: a kill loses what is in the process, not what the kernel
// holds, so /dev/shm shows the same faults as a disk and keeps them quick.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillet::testing {

struct TmpdirOnShm {
  std::optional<std::string> old;
  TmpdirOnShm() {
    if (const char* t = std::getenv("TMPDIR")) old = t;
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ~TmpdirOnShm() {
    if (old) ::setenv("TMPDIR", old->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  TmpdirOnShm(const TmpdirOnShm&) = delete;
  TmpdirOnShm& operator=(const TmpdirOnShm&) = delete;
};

}  // namespace quillet::testing
