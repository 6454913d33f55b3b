// The desktop libraries inside a process whose host already runs GTK on its
// own UI thread: no second GTK loop may start, work before the host's loop is
// up must not hang, and afterwards everything runs on the host's thread.
// A program of its own, because which thread owns GTK is decided once per process.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/child_process.h"
#include "fakes/temp_dir.h"
#include "platform/linux/gtk_ui_thread.h"
#include "platform/shell_ops.h"

namespace quillet::testing {
namespace {

TEST(GtkHost, DesktopLibrariesUseTheHostsUiThread) {
  std::mutex mu;
  std::condition_variable cv;
  bool initialised = false, go = false;
  std::thread::id host_id;
  // The host: initialises GTK, does other start-up work, then enters its loop.
  std::thread host([&] {
    bool ok = gtk_init_check(nullptr, nullptr);
    std::unique_lock lock(mu);
    initialised = true;
    host_id = std::this_thread::get_id();
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    lock.unlock();
    if (ok) gtk_main();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return initialised; });
  }

  TempDir dir;
  auto shell = make_shell_ops();
  // Before the host's loop runs: done at once, not waiting for a loop.
  ASSERT_TRUE(shell->copy_files({dir.file("early.txt")}, false));

  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();

  // Served by the host's loop: another program reads it, and it pastes back.
  EXPECT_EQ(run_program({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}), dir.file("early.txt"));
  auto [paths, cut] = shell->paste_files();
  EXPECT_EQ(paths, std::vector<std::string>{dir.file("early.txt")});
  EXPECT_FALSE(cut);

  std::thread::id ran_on;
  bool was_ui = false;
  ASSERT_TRUE(gtk_ui::run_sync([&] {
    ran_on = std::this_thread::get_id();
    was_ui = gtk_ui::on_ui_thread();
  }));
  EXPECT_EQ(ran_on, host_id);
  EXPECT_TRUE(was_ui);
  EXPECT_FALSE(gtk_ui::on_ui_thread());

  gtk_ui::post([] { gtk_main_quit(); });
  host.join();
}

}  // namespace
}  // namespace quillet::testing
