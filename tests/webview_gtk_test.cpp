// The GTK web-view host in this process, with real WebKit pages under the test
// X session: the page bridge, script order, closing, the shared web process,
// file dialogs. Each test runs the host's loop on the main thread and ends it
// from the start callback, with a time limit so a broken bridge fails instead
// of hanging.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "x_probe.h"
#include "platform/linux/webview_gtk.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// Reads the whole bridge script from the build-time path in binary mode, so its bytes reach the
// host without line-end translation; a file that cannot be opened leaves the stream empty and
// gives an empty script.
std::string bridge_script() {
  std::ifstream in(QUILLET_BRIDGE_JS, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What pages told the test through the "report" operation.
struct Reports {
  // Guards items; every add notifies under the lock, so a waiter in wait_for re-checks the count
  // after each new report.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> items;

  void add(Json j) {
    std::lock_guard lock(mu);
    items.push_back(std::move(j));
    cv.notify_all();
  }
  // Counts are cumulative over the whole test, so wait_for(2) waits for the second report overall,
  // not for two more; it returns false once the limit passes with fewer, and the 20 s default is
  // the time limit that turns a broken bridge into a failure.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return items.size() >= n; });
  }
  // Returns a copy taken under the lock, so the test can check the reports after run returns
  // without racing a late add.
  std::vector<Json> copy() {
    std::lock_guard lock(mu);
    return items;
  }
};

// The dispatcher keeps a reference to reports, which must outlive every call the host makes to it;
// echo hands its argument array back unchanged, so echo(id, i, s, o) resolves to [id, i, s, o] in
// the page, report stores its first argument, and any other name becomes an error naming the
// operation.
BridgeDispatcher test_dispatcher(Reports& reports) {
  return [&reports](const std::string& name, const Json& args) {
    BridgeReply r;
    if (name == "echo") {
      // Uneven delays so replies come back out of order.
      thread_local std::mt19937 rng(std::random_device{}());
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      r.result = args;
    } else if (name == "fail") {
      r.ok = false;
      r.error = "it failed on purpose";
    } else if (name == "report") {
      // A report with no arguments is stored as a null Json, so it still counts towards wait_for.
      reports.add(args.empty() ? Json() : args[0]);
    } else {
      r.ok = false;
      r.error = "Unknown operation: " + name;
    }
    return r;
  };
}

// The page has no URL of its own, so its location stays about:blank, which the drop test relies
// on; body_script is pasted straight into the script tag.
WindowOptions page(const std::string& title, const std::string& body_script, bool hidden = false) {
  WindowOptions o;
  o.title = title;
  o.html = "<!doctype html><html><body><script>" + body_script + "</script></body></html>";
  o.width = 320;
  o.height = 240;
  o.hidden = hidden;
  return o;
}

// Four pages each fire 25 echo calls at once, then one call that fails and one unknown call; each
// page reports once, so four reports means every page finished, and the string with ü, a quote and
// angle brackets checks that text survives the round trip both ways.
TEST(GtkHost, PagesInSeveralWindowsCallTheBridgeConcurrently) {
  testing::TempDir dir;
  Reports reports;
  GtkWebViewHost host(bridge_script());
  host.set_dispatcher(test_dispatcher(reports));
  const int windows = 4;
  host.run(RunOptions{dir.file("profile"), "", false}, [&] {
    for (int w = 0; w < windows; ++w) {
      std::string id = "w" + std::to_string(w);
      host.create_window(page(id, R"(
        (async () => {
          const id = document.title || ")" + id + R"(";
          const calls = [];
          for (let i = 0; i < 25; i++) calls.push(window.quillet.api.echo(")" + id +
                                                  R"(", i, "ü\"<x>", {n: [i]}));
          const results = await Promise.all(calls);
          const ok = results.every((r, i) => r[0] === ")" + id +
                                                  R"(" && r[1] === i && r[2] === "ü\"<x>" && r[3].n[0] === i);
          let err = "";
          try { await window.quillet.api.fail(1); } catch (e) { err = e.message; }
          let unknown = "";
          try { await window.quillet.api.no_such_thing(); } catch (e) { unknown = e.message; }
          await window.quillet.api.report({id: ")" + id + R"(", ok, err, unknown});
        })();)"));
    }
    // The wait's result is ignored: on a timeout the host still quits and the size check below
    // reports the missing pages.
    reports.wait_for(windows);
    host.quit();
  });
  auto got = reports.copy();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(windows)) << "every page finished its calls";
  for (const auto& r : got) {
    SCOPED_TRACE(dump_line(r));
    EXPECT_TRUE(r["ok"].get<bool>()) << "every reply matched its own call";
    EXPECT_EQ(r["err"], "it failed on purpose");
    EXPECT_EQ(r["unknown"], "Unknown operation: no_such_thing");
  }
}

// The page reports "ready" only after window.seq exists, so none of the 300 pushes can run before
// it; the final report is the second one overall, got[1], and must read 0 to 299 in order.
TEST(GtkHost, ScriptsReachThePageInTheOrderTheyWereSent) {
  testing::TempDir dir;
  Reports reports;
  GtkWebViewHost host(bridge_script());
  host.set_dispatcher(test_dispatcher(reports));
  host.run(RunOptions{dir.file("profile"), "", false}, [&] {
    WindowId w = host.create_window(page("order", R"(
      window.seq = [];
      window.quillet.api.report("ready");)", /*hidden=*/true));
    // Returning host.quit() ends the callback early when the page never loads, and the size check
    // then fails.
    if (!reports.wait_for(1)) return host.quit();
    for (int i = 0; i < 300; ++i) host.evaluate_js(w, "window.seq.push(" + std::to_string(i) + ")");
    host.evaluate_js(w, "window.quillet.api.report(window.seq)");
    reports.wait_for(2);
    host.quit();
  });
  auto got = reports.copy();
  ASSERT_EQ(got.size(), 2u);
  Json expected = Json::array();
  for (int i = 0; i < 300; ++i) expected.push_back(i);
  EXPECT_EQ(got[1], expected);
}

TEST(GtkHost, ClosingCanBeCancelledAndCreationFromWorkersWaitsForTheWindow) {
  testing::TempDir dir;
  Reports reports;
  GtkWebViewHost host(bridge_script());
  host.set_dispatcher(test_dispatcher(reports));
  int asked = 0;
  std::int64_t xid = 0;
  host.run(RunOptions{dir.file("profile"), "", false}, [&] {
    WindowId w = host.create_window(page("Closable", "window.quillet.api.report('up')"));
    // Created from this worker: the window exists on return.
    xid = host.native_handle(w);
    // The handler refuses the close by returning false; asked is read only after run returns, when
    // the handler can no longer run.
    host.on_closing(w, [&] {
      ++asked;
      return false;
    });
    reports.wait_for(1);
    // A close request sent to the X window as a window manager would send it; the page must still
    // answer afterwards and the handler must have been asked exactly once.
    testing::send_close_request(static_cast<std::uint64_t>(xid));
    std::this_thread::sleep_for(300ms);
    host.evaluate_js(w, "window.quillet.api.report('alive')");
    reports.wait_for(2, 5s);
    host.quit();
  });
  EXPECT_NE(xid, 0);
  EXPECT_EQ(asked, 1);
  auto got = reports.copy();
  ASSERT_EQ(got.size(), 2u) << "the page still answers after the close request";
  EXPECT_EQ(got[1], "alive");
}

// The children file of the main task, whose id equals the process id, lists this process's direct
// children; comm is cut to 15 characters by the kernel, hence the shortened prefix.
std::vector<int> web_processes() {
  // The web process is a child of this process.
  std::vector<int> out;
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  int pid;
  while (children >> pid) {
    std::string comm;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    if (comm.rfind("WebKitWebProces", 0) == 0) out.push_back(pid);
  }
  return out;
}

// Three hidden pages report once each; after the shared web process is killed, each page must load
// again and report a second time, giving six reports in all and again one web process.
TEST(GtkHost, AllWindowsShareOneWebProcessAndComeBackWhenItDies) {
  testing::TempDir dir;
  Reports reports;
  GtkWebViewHost host(bridge_script());
  host.set_dispatcher(test_dispatcher(reports));
  std::vector<int> before, after;
  host.run(RunOptions{dir.file("profile"), "", false}, [&] {
    for (int i = 0; i < 3; ++i)
      host.create_window(page("p" + std::to_string(i), "window.quillet.api.report('loaded')", /*hidden=*/true));
    if (!reports.wait_for(3)) return host.quit();
    before = web_processes();
    // SIGKILL ends the process with no chance to clean up, as a crash would.
    for (int pid : before) kill(pid, SIGKILL);
    reports.wait_for(6);  // every page loaded again
    after = web_processes();
    host.quit();
  });
  EXPECT_EQ(before.size(), 1u) << "one web process for every window";
  EXPECT_EQ(reports.copy().size(), 6u) << "each page reloaded after its web process died";
  EXPECT_EQ(after.size(), 1u);
}

// picked starts as a non-empty list, so a dialog call that never returned leaves it set and the
// final check fails; only a cancel gives an empty optional.
TEST(GtkHost, FileDialogWaitsOnTheCallingThreadAndCancelGivesNothing) {
  testing::TempDir dir;
  Reports reports;
  GtkWebViewHost host(bridge_script());
  host.set_dispatcher(test_dispatcher(reports));
  std::optional<std::vector<std::string>> picked{std::vector<std::string>{"not asked"}};
  bool answered_while_open = false;
  host.run(RunOptions{dir.file("profile"), "", false}, [&] {
    WindowId w = host.create_window(page("main", "window.quillet.api.report('up')"));
    reports.wait_for(1);
    // Polls for a window titled "Open" every 50 ms, up to 100 times, about 5 s, while this worker
    // is blocked inside file_dialog.
    std::thread closer([&] {
      std::optional<testing::XWindowInfo> dialog;
      for (int i = 0; i < 100 && !dialog; ++i) {
        std::this_thread::sleep_for(50ms);
        dialog = testing::find_window("Open");
      }
      // The UI thread keeps serving pages while a worker waits on the dialog.
      host.evaluate_js(w, "window.quillet.api.report('still answering')");
      answered_while_open = reports.wait_for(2, 5s);
      if (dialog) testing::send_close_request(dialog->id);
    });
    picked = host.file_dialog(DialogKind::open_file, true, {"Text (*.txt)"});
    closer.join();
    host.quit();
  });
  EXPECT_TRUE(answered_while_open);
  EXPECT_FALSE(picked) << "closing the dialog is a cancel";
}

// A drag source standing in for a file manager: a window that drags two
// files as text/uri-list.
void give_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint) {
  // gtk_selection_data_set_uris takes a null-terminated array; the %20 in the first URI checks
  // that the sink gets decoded paths.
  const char* uris[] = {"file:///home/u/a%20b.txt", "file:///home/u/c.pdf", nullptr};
  gtk_selection_data_set_uris(data, const_cast<char**>(uris));
}

// Builds an undecorated 120 by 120 window at (x, y) whose event box starts a copy drag with the
// left button, offering only text/uri-list; it must run on the UI thread.
void make_file_source(int x, int y) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "files");
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_move(GTK_WINDOW(win), x, y);
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  // The const_cast is needed because the target field is a plain char pointer; info and flags are
  // both 0.
  GtkTargetEntry uri_list{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give_uris), nullptr);
  gtk_widget_show_all(win);
}

// The drop sink runs on the UI thread while the worker checks drops between attempts, so every
// access goes through mu.
TEST(GtkHost, FilesDroppedFromAFileManagerReachTheSinkNotThePage) {
  testing::TempDir dir;
  Reports reports;
  GtkWebViewHost host(bridge_script());
  host.set_dispatcher(test_dispatcher(reports));
  std::mutex mu;
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> drops;
  host.set_file_drop_sink([&](std::int64_t xid, const std::vector<std::string>& paths) {
    std::lock_guard lock(mu);
    drops.emplace_back(xid, paths);
  });
  std::int64_t target = 0;
  host.run(RunOptions{dir.file("profile"), "", false}, [&] {
    // The target sits at (600, 200) with the 320 by 240 page size, so the drag's last points (750,
    // 320) and (760, 330) land inside it, while the drag starts at (160, 260), inside the source
    // at (100, 200) to (220, 320).
    WindowOptions o = page("drop target", "window.quillet.api.report('up')");
    o.x = 600;
    o.y = 200;
    WindowId w = host.create_window(o);
    reports.wait_for(1);
    target = host.native_handle(w);
    // The source window is made on the UI thread, like every GTK widget.
    auto made = std::make_shared<std::promise<void>>();
    // The unary plus turns the captureless lambda into the plain function pointer g_idle_add
    // needs; the worker waits on the future, so the promise outlives the callback that sets it.
    g_idle_add(+[](gpointer p) -> gboolean {
      make_file_source(100, 200);
      static_cast<std::promise<void>*>(p)->set_value();
      return G_SOURCE_REMOVE;
    }, made.get());
    made->get_future().wait();
    std::this_thread::sleep_for(500ms);
    // xdotool drags are not always taken by the toolkit: try a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
      // Each attempt presses in the source, moves in steps across to the target and releases
      // there; the loop stops at the first drop seen.
      std::system("xdotool mousemove 160 260 mousedown 1 sleep 0.2 mousemove 200 270 sleep 0.2 "
                  "mousemove 500 300 sleep 0.2 mousemove 750 320 sleep 0.3 mousemove 760 330 sleep 0.3 "
                  "mouseup 1 >/dev/null 2>&1");
      std::this_thread::sleep_for(500ms);
      std::lock_guard lock(mu);
      if (!drops.empty()) break;
    }
    // A page that had been replaced by the dropped file would report a file URL here instead of
    // about:blank.
    host.evaluate_js(w, "window.quillet.api.report(location.href)");
    reports.wait_for(2, 5s);
    host.quit();
  });
  // Exactly one drop is expected, since the retry loop stops once the sink has been called.
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].first, target);
  EXPECT_EQ(drops[0].second, (std::vector<std::string>{"/home/u/a b.txt", "/home/u/c.pdf"}));
  auto got = reports.copy();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "about:blank") << "the page was not replaced by the dropped file";
}

// Only file URIs are kept, with percent escapes decoded; other schemes, lines starting with #
// (comments in a uri-list) and empty lines are dropped, and the order of the rest is kept.
TEST(UriList, KeepsLocalFilesInOrder) {
  EXPECT_EQ(local_paths_from_uris({"file:///home/u/a%20b.txt", "https://example.org/x", "file:///tmp/%E2%82%AC",
                                   "# comment", ""}),
            (std::vector<std::string>{"/home/u/a b.txt", "/tmp/€"}));
}

// The name is the text before the parentheses and the patterns are split on semicolons inside
// them; text with no parentheses is both the name and the only pattern.
TEST(FileFilter, SplitsNameAndPatterns) {
  struct Case {
    const char* text;
    const char* name;
    std::vector<std::string> patterns;
  } cases[] = {
      {"Images (*.png;*.jpg)", "Images", {"*.png", "*.jpg"}},
      {"All files (*.*)", "All files", {"*.*"}},
      {"*.txt", "*.txt", {"*.txt"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_file_filter(c.text);
    EXPECT_EQ(parsed.name, c.name) << c.text;
    EXPECT_EQ(parsed.patterns, c.patterns) << c.text;
  }
}

}  // namespace
}  // namespace quillet
