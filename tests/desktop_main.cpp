// Entry of the desktop test program. The desktop libraries read the user's
// folders once per process (GLib caches them), so a throw-away home is put in
// place before anything else runs: no test may touch the real desktop, trash,
// autostart folder or settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/desktop_env.h"

int main(int argc, char** argv) {
  quillet::testing::DesktopEnv::init();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  quillet::testing::DesktopEnv::cleanup();
  return rc;
}
