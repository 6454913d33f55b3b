// `quillet --restore-desktop`: the way out when Quillet will not start.
#include <sys/wait.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "item_store_support.h"

namespace quillet {
namespace {

using namespace testing;

// Wraps s in single quotes for the shell and turns each embedded quote into '\''. For example,
// it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program with no display variables and HOME pointed at the world's home, sending both
// streams into out.txt. It returns the exit code, or -1 when the shell did not exit normally.
int run_restore(const DesktopWorld& w, const std::string& data_dir, std::string& out) {
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + quote(w.home) + " " + quote(QUILLET_EXE) +
                    " --data-dir " + quote(data_dir) + " --restore-desktop >" + quote(w.root.file("out.txt")) +
                    " 2>&1";
  int status = std::system(cmd.c_str());
  out = read_file(w.root.file("out.txt"));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RestoreDesktopCommand, PutsMovedItemsBackAndSaysWhatStayed) {
  DesktopWorld w;
  std::string s = w.store("f1");
  write_file(s + "/a.txt", "a");
  write_file(s + "/Album/p.jpg", "p");
  write_file(s + "/b.txt", "stored b");
  write_file(w.desktop + "/b.txt", "newer b");
  write_file(s + "/copied.txt", "copy");
  // a.txt and Album have origins to go back to. b.txt's origin is taken by a newer file, so it
  // stays in the store. copied.txt has no origin, so it is neither moved nor mentioned.
  w.write_fences(Json::array({Json{{"id", "f1"},
                                   {"items", Json::array({
                                                 Json{{"id", "i1"}, {"path", s + "/a.txt"}, {"origin", w.desktop + "/a.txt"}},
                                                 Json{{"id", "i2"}, {"path", s + "/Album"}, {"origin", w.desktop + "/Album"}},
                                                 Json{{"id", "i3"}, {"path", s + "/b.txt"}, {"origin", w.desktop + "/b.txt"}},
                                                 Json{{"id", "i4"}, {"path", s + "/copied.txt"}},
                                             })}}}));
  // A move into a fence that a crash interrupted before its record was saved,
  // into a fence that no longer exists.
  write_file(w.store("gone") + "/x.txt", "x");
  // A journalled move into a fence with no record. The restore follows the entry and puts x.txt
  // back on the desktop.
  write_file(w.data + "/moves.journal",
             "\n{\"op\":\"intent\",\"ticket\":\"t1\",\"kind\":\"add\",\"src\":\"" + w.desktop + "/x.txt\",\"dst\":\"" +
                 w.store("gone") + "/x.txt\",\"fence\":\"gone\",\"item\":\"\"}\n");

  std::string out;
  ASSERT_EQ(run_restore(w, w.data, out), 0) << out;
  EXPECT_NE(out.find("moved back: " + s + "/a.txt -> " + w.desktop + "/a.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("moved back: " + s + "/Album -> " + w.desktop + "/Album\n"), std::string::npos) << out;
  EXPECT_NE(out.find("left in the store: " + s + "/b.txt (" + w.desktop + "/b.txt is taken)\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("copied.txt"), std::string::npos) << out;
  EXPECT_EQ(read_file(w.desktop + "/a.txt"), "a");
  EXPECT_EQ(read_file(w.desktop + "/Album/p.jpg"), "p");
  EXPECT_EQ(read_file(w.desktop + "/b.txt"), "newer b");
  EXPECT_EQ(read_file(s + "/b.txt"), "stored b");
  EXPECT_EQ(read_file(w.desktop + "/x.txt"), "x");
  EXPECT_EQ(read_file(s + "/copied.txt"), "copy");

  // Run again: everything is already back.
  ASSERT_EQ(run_restore(w, w.data, out), 0) << out;
  // The second run finds a.txt at its origin and reports it as already on the desktop, moving
  // nothing.
  EXPECT_NE(out.find("already on the desktop: " + w.desktop + "/a.txt\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("moved back"), std::string::npos) << out;

  // A data folder that was never used: nothing to do, nothing created.
  ASSERT_EQ(run_restore(w, w.root.file("never-used"), out), 0) << out;
  // A folder that does not exist gives exit 0 and empty output, and the run creates nothing there.
  EXPECT_EQ(out, "");
  EXPECT_FALSE(occupied(w.root.file("never-used")));
}

}  // namespace
}  // namespace quillet
