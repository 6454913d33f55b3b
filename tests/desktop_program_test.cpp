// The real program on the test desktop: stored fences become windows on the
// desktop with their exact titles, places and rounded shapes, stay through
// show-desktop and minimising, follow where they are moved, and termination
// runs the shutdown that stores their places. Screenshots of the desktop go
// to the build folder for people to look at.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/temp_dir.h"
#include "program_process.h"
#include "x_probe.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
namespace t = testing;
using t::eventually;
using t::Program;

// Runs the configured screenshot tool through the shell with both the tool and the output path in
// single quotes, so spaces in either survive; a nonzero exit only marks the test failed and the
// test goes on.
void screenshot(const std::string& name) {
  std::filesystem::create_directories(QUILLET_ARTIFACTS);
  std::string cmd = std::string("'") + QUILLET_SCREENSHOT_TOOL + "' '" + QUILLET_ARTIFACTS + "/" + name + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "screenshot " << name;
}

// Builds a stored fence record whose title equals its id, with an empty item list and no "color"
// key; keys in extra add to or overwrite these, so {"radius", 12} yields the same record plus
// "radius":12. The later tests rely on "color" being absent at the start.
Json fence(const char* id, int x, int y, int w, int h, Json extra = Json::object()) {
  Json f = {{"id", id}, {"title", id}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"items", Json::array()}};
  for (auto& [k, v] : extra.items()) f[k] = v;
  return f;
}

TEST(DesktopProgram, StoredFencesLiveOnTheDesktopAndTerminationStoresWhereTheyAre) {
  t::TempDir dir;
  t::set_root_resources("");  // 96 dots per inch
  std::filesystem::create_directories(dir.file("data"));
  Json fences = Json::array({
      fence("a1b2c3d4", 120, 140, 340, 280, {{"radius", 12}}),
      fence("e5f6a7b8", 560, 160, 300, 250, {{"radius", 20}}),
      fence("c0ffee00", 960, 180, 300, 260, {{"rolled", true}}),
      fence("deadbeef", 1300, 180, 300, 260, {{"hidden", true}}),
  });
  // Written before Program starts, so the fences are already on disk when the program first reads
  // the data folder.
  dir.write("data/fences.json", Json{{"fences", fences}}.dump());
  Program program(dir);

  // One expected window per visible fence, in pixels; the hidden fence is left out here and
  // checked on its own below.
  struct Expect {
    const char* title;
    int x, y, w, h;
  } shown[] = {
      {"QuilletFence_a1b2c3d4", 120, 140, 340, 280},
      {"QuilletFence_e5f6a7b8", 560, 160, 300, 250},
      {"QuilletFence_c0ffee00", 960, 180, 300, 40},  // rolled: only its title bar
  };
  for (const auto& e : shown) {
    SCOPED_TRACE(e.title);
    std::optional<t::XWindowInfo> w;
    // Polls for up to 20 s because windows are created, placed and shaped asynchronously; on a
    // timeout the message shows the last geometry, visibility and shape seen, or that no window
    // was found.
    ASSERT_TRUE(eventually(
        [&] {
          w = t::find_window(e.title);
          return w && w->viewable && w->x == e.x && w->y == e.y && w->w == e.w && w->h == e.h && w->corners_cut;
        },
        20s))
        << (w ? std::to_string(w->x) + "," + std::to_string(w->y) + " " + std::to_string(w->w) + "x" +
                    std::to_string(w->h) + (w->viewable ? " shown" : " hidden") +
                    (w->corners_cut ? " rounded" : " square")
              : std::string("no window"));
    // Checked only after the poll matched, so w is known to hold a value here; every fence window
    // is expected to carry exactly the desktop window type.
    EXPECT_TRUE(w->centre_kept);
    EXPECT_EQ(w->types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DESKTOP"});
  }
  auto hidden = t::find_window("QuilletFence_deadbeef");
  // Either outcome passes: the hidden fence may have no window at all, or one that is not mapped.
  EXPECT_TRUE(!hidden || !hidden->viewable) << "a hidden fence has no window on screen";
  auto main = t::find_window("Quillet");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->viewable);
  EXPECT_EQ(main->w, 1180);
  EXPECT_EQ(main->h, 720);
  std::this_thread::sleep_for(1s);  // let the pages paint
  screenshot("desktop-with-fences.png");

  // Show-desktop normally hides ordinary windows; the fences must stay viewable through it.
  t::set_showing_desktop(true);
  std::this_thread::sleep_for(500ms);
  screenshot("desktop-shown.png");
  for (const auto& e : shown) EXPECT_TRUE(t::find_window(e.title)->viewable) << e.title << " after show-desktop";
  // Turned off again so the following steps run on a normal desktop.
  t::set_showing_desktop(false);

  auto a = t::find_window("QuilletFence_a1b2c3d4");
  t::iconify(a->id);
  // Minimising is asked for, and the window must be viewable again within 2 s.
  EXPECT_TRUE(eventually([&] { return t::window_info(a->id)->viewable; }, 2s)) << "fences are never minimised";

  // Moved by something else than a drag: the record follows within a pass
  // of the layout loop.
  auto e = t::find_window("QuilletFence_e5f6a7b8");
  t::move_window(e->id, 700, 420);
  EXPECT_TRUE(eventually(
      [&] {
        // Re-reads and parses the whole file on each poll; the lambda stays false until the
        // e5f6a7b8 record carries the new position.
        auto stored = Json::parse(dir.read("data/fences.json"));
        for (const auto& f : stored["fences"])
          if (f["id"] == "e5f6a7b8") return f["x"] == 700 && f["y"] == 420;
        return false;
      },
      5s));

  // A clean exit within 15 s is expected; the program log is printed when it is not.
  EXPECT_EQ(program.stop_with(SIGTERM, 15s), 0) << dir.read("program.log");
  Json stored = Json::parse(dir.read("data/fences.json"))["fences"];
  // All four records survive, including the hidden and rolled ones that were never moved.
  ASSERT_EQ(stored.size(), 4u);
  auto geometry = [&](const char* id) {
    for (const auto& f : stored)
      if (f["id"] == id) return std::vector<int>{f["x"], f["y"], f["w"], f["h"]};
    return std::vector<int>{};
  };
  EXPECT_EQ(geometry("a1b2c3d4"), (std::vector<int>{120, 140, 340, 280}));
  EXPECT_EQ(geometry("e5f6a7b8"), (std::vector<int>{700, 420, 300, 250}));
  EXPECT_EQ(geometry("c0ffee00"), (std::vector<int>{960, 180, 300, 260})) << "a rolled fence keeps its full height";
  EXPECT_EQ(geometry("deadbeef"), (std::vector<int>{1300, 180, 300, 260}));
  // Polled because the windows may outlive the process briefly while the X server cleans up.
  EXPECT_TRUE(eventually([] { return !t::find_window("QuilletFence_a1b2c3d4"); }, 3s)) << "windows go with the program";
}

TEST(DesktopProgram, InterruptAndHangUpRunTheShutdownToo) {
  // Each signal gets its own folder and its own program run, so the two cases share no files.
  for (int sig : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    t::TempDir dir;
    std::filesystem::create_directories(dir.file("data"));
    dir.write("data/fences.json", Json{{"fences", Json::array({fence("0badf00d", 30, 40, 300, 200)})}}.dump());
    Program program(dir);
    // Waiting for the window makes sure the program is fully started before the signal arrives.
    ASSERT_TRUE(eventually([] { return t::find_window("QuilletFence_0badf00d").has_value(); }, 20s));
    EXPECT_EQ(program.stop_with(sig, 15s), 0) << dir.read("program.log");
    // Written again by the shutdown: the stored record comes back complete.
    EXPECT_EQ(Json::parse(dir.read("data/fences.json"))["fences"][0]["color"], "#4f8cff");
  }
}

// An X server of its own, so the test can take it away. A random display
// number, tried until one answers: test sessions of other users may share
// this machine's display numbers.
class OwnXServer {
 public:
  // Makes up to five attempts, each on a display number from 200 to 899, starting Xvfb in a child
  // with its error output discarded. xprop is polled for 5 s; on success the name is kept,
  // otherwise end() kills and reaps that child. If all attempts fail, display_ stays empty.
  OwnXServer() {
    std::random_device rd;
    for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) {
      std::string name = ":" + std::to_string(200 + rd() % 700);
      pid_ = fork();
      if (pid_ == 0) {
        freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      if (eventually([&] { return std::system(("xprop -display " + name + " -root >/dev/null 2>&1").c_str()) == 0; },
                     5s))
        display_ = name;
      else
        end();
    }
  }
  ~OwnXServer() { end(); }
  // Safe to call twice: pid_ is reset to -1, so the destructor after an explicit end() does
  // nothing.
  void end() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(DesktopProgram, LosingTheDisplayAtLogoutStillRunsTheShutdown) {
  t::TempDir dir;
  std::filesystem::create_directories(dir.file("data"));
  dir.write("data/fences.json", Json{{"fences", Json::array({fence("a1b2c3d4", 50, 60, 340, 280)})}}.dump());
  OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  Program program(dir, x.display());
  // "run model" in the log is the sign that the program has started up.
  ASSERT_TRUE(eventually([&] { return dir.read("program.log").find("run model") != std::string::npos; }, 10s));
  std::this_thread::sleep_for(2500ms);  // the fence set up
  // Kills the X server while the program is still running, as a logout would.
  x.end();
  // The program must exit by itself within 15 s with code 0 once its display is gone.
  EXPECT_EQ(program.stop_with(0, 15s), 0) << dir.read("program.log");
  EXPECT_NE(dir.read("program.log").find("the display went away"), std::string::npos);
  // Written again by the shutdown: the stored records come back complete.
  Json stored = Json::parse(dir.read("data/fences.json"))["fences"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["color"], "#4f8cff");
  // The position is the stored one, so the shutdown wrote what it had rather than something lost
  // along with the display.
  EXPECT_EQ(stored[0]["x"], 50);
}

// A desktop session manager on the test bus: it hands out one client path,
// and remembers what the client answered and what the fences file held then.
class FakeSessionManager {
 public:
  // Starts the bus thread and waits up to 10 s for it to set ready_. On a timeout the constructor
  // returns anyway, with owned_ still false.
  explicit FakeSessionManager(const t::TempDir& dir) : dir_(dir) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return ready_; });
  }
  ~FakeSessionManager() {
    // The loop runs on the serve thread's own context, so an idle source attached to that context
    // is how this thread asks it to quit; only then can join return.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(stop, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_, nullptr);
    g_source_attach(stop, ctx_);
    g_source_unref(stop);
    thread_.join();
  }
  bool owns_name() {
    std::lock_guard lock(mu_);
    return owned_;
  }
  void emit(const char* signal) {
    // A null destination broadcasts the signal from the client path; the single uint argument is
    // 0.
    g_dbus_connection_emit_signal(conn_, nullptr, kClient, "org.gnome.SessionManager.ClientPrivate", signal,
                                  g_variant_new("(u)", 0u), nullptr);
  }
  // What happened, in order: "register Quillet", "response 1 stored=1"...
  bool wait_for(const std::string& event, std::chrono::milliseconds limit, std::size_t from = 0) {
    // Only events at index from or later count, so an earlier identical event cannot satisfy a
    // later wait.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      return events_.size() > from && std::find(events_.begin() + from, events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    // Returns a copy taken under the lock, so callers can read it while the bus thread keeps
    // appending.
    return events_;
  }

 private:
  // The single client path handed back to every RegisterClient, and the path signals are emitted
  // from.
  static constexpr const char* kClient = "/org/gnome/SessionManager/Client1";

  // Both the constructor and wait_for wait on cv_, so every new event wakes them to recheck.
  void note(std::string e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  // Runs on the serve thread. RegisterClient records the application name and returns kClient.
  // EndSessionResponse records the answer along with whether the fences file was already
  // rewritten, and any other method is recorded by name. Every call except RegisterClient gets an
  // empty reply.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* me = static_cast<FakeSessionManager*>(self);
    std::string m = method;
    if (m == "RegisterClient") {
      const gchar *app = nullptr, *startup = nullptr;
      g_variant_get(params, "(&s&s)", &app, &startup);
      me->note(std::string("register ") + app);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", kClient));
      return;
    }
    if (m == "EndSessionResponse") {
      gboolean ok = FALSE;
      const gchar* reason = nullptr;
      g_variant_get(params, "(b&s)", &ok, &reason);
      // Ready must mean done: the shutdown has already written the records again.
      bool stored = false;
      try {
        // The first record gains "color" only when the program rewrites the file, since fence()
        // never writes it; a missing or unparsable file leaves stored false.
        stored = Json::parse(me->dir_.read("data/fences.json"))["fences"][0].contains("color");
      } catch (...) {
      }
      // std::to_string of the gboolean and the bool gives "1" or "0", which is the form the tests
      // wait for, e.g. "response 1 stored=1".
      me->note("response " + std::to_string(ok) + " stored=" + std::to_string(stored));
    } else {
      me->note(m);
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void serve() {
    ctx_ = g_main_context_new();
    // Pushed as the thread default before the connection is made, so its method calls are
    // dispatched on this thread's loop.
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection to the session bus, not the shared one, so it can be closed at the end
    // and is tied to this context.
    conn_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    // The order of interfaces matters: interfaces[0] is served at the manager path and
    // interfaces[1] at the client path.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"(<node>
      <interface name="org.gnome.SessionManager">
        <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="o" direction="out"/></method>
        <method name="UnregisterClient"><arg type="o" direction="in"/></method>
      </interface>
      <interface name="org.gnome.SessionManager.ClientPrivate">
        <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
      </interface>
    </node>)", nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeSessionManager::on_call, nullptr, nullptr, {}};
    guint a = 0, b = 0;
    if (conn_ && node) {
      a = g_dbus_connection_register_object(conn_, "/org/gnome/SessionManager", node->interfaces[0], &vtable, this,
                                            nullptr, nullptr);
      b = g_dbus_connection_register_object(conn_, kClient, node->interfaces[1], &vtable, this, nullptr, nullptr);
    }
    // Flag 4 is the D-Bus do-not-queue flag, and reply 1 means the name became ours at once; any
    // other result leaves owned_ false.
    GVariant* reply = conn_ ? g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", "org.gnome.SessionManager", 4u),
                                                          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                          nullptr, nullptr)
                            : nullptr;
    guint32 code = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &code);
      g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mu_);
      // Both flags are set under the lock before the notification, so the waiting constructor sees
      // them together.
      owned_ = code == 1;
      ready_ = true;
    }
    cv_.notify_all();
    // Blocks until the destructor's idle source quits the loop; the teardown below then undoes the
    // setup in reverse order.
    g_main_loop_run(loop_);
    if (a) g_dbus_connection_unregister_object(conn_, a);
    if (b) g_dbus_connection_unregister_object(conn_, b);
    if (node) g_dbus_node_info_unref(node);
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  const t::TempDir& dir_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, owned_ = false;
  std::vector<std::string> events_;
};

TEST(DesktopProgram, LoggingOutThroughTheSessionManagerRunsTheShutdownBeforeSayingReady) {
  t::TempDir dir;
  std::filesystem::create_directories(dir.file("data"));
  dir.write("data/fences.json", Json{{"fences", Json::array({fence("5e551011", 70, 80, 300, 200)})}}.dump());
  FakeSessionManager manager(dir);
  ASSERT_TRUE(manager.owns_name());
  Program program(dir);
  ASSERT_TRUE(manager.wait_for("register Quillet", 20s)) << dir.read("program.log");
  ASSERT_TRUE(eventually([] { return t::find_window("QuilletFence_5e551011").has_value(); }, 20s));

  // Asking first changes nothing: the program may go, and stays until told.
  manager.emit("QueryEndSession");
  // The query must be answered while the records are still unwritten: stored=0 shows that no
  // shutdown ran.
  EXPECT_TRUE(manager.wait_for("response 1 stored=0", 10s));
  // A result of -1 after 500 ms is taken to mean the program is still running.
  EXPECT_EQ(program.stop_with(0, 500ms), -1) << "still running after the query";

  // Only events after this index count, so the query's response cannot satisfy the next wait.
  std::size_t seen = manager.events().size();
  manager.emit("EndSession");
  EXPECT_TRUE(manager.wait_for("response 1 stored=1", 15s, seen)) << dir.read("program.log");
  // After reporting ready, the program must exit on its own.
  EXPECT_EQ(program.stop_with(0, 15s), 0) << dir.read("program.log");
}

}  // namespace
}  // namespace quillet
