// The Linux shell launcher against a real session bus and real child
// processes: a stand-in file manager owns org.freedesktop.FileManager1 on the
// test session's bus, and a recording "application" registered in a private
// XDG data folder receives what the desktop's default-application lookup
// starts. Runs inside scripts/with-desktop.sh (session bus and X display).
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "platform/shell_launcher.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Points GIO's application lookup at a recorder script for folders and web
// addresses. Must run before GIO is first used in the process.
struct RecordingApps {
  testing::TempDir root;
  // Members are built in declaration order, so log must stay below root, which it reads.
  std::string log = root.file("launched.log");

  RecordingApps() {
    fs::create_directories(root.file("data/applications"));
    fs::create_directories(root.file("config"));
    // Appends its first argument as one line; printf with %s keeps spaces and backslashes
    // unchanged.
    root.write("record.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
    // Sets read, write and execute for the owner only, replacing the other bits, so the script can
    // be run.
    fs::permissions(root.file("record.sh"), fs::perms::owner_all);
    // Exec passes %u, so the recorder gets a single URL or path. MimeType claims folders and https
    // links.
    root.write("data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + root.file("record.sh") +
                   " %u\nMimeType=inode/directory;x-scheme-handler/https;\n");
    // Makes the recorder the default for both types, so the lookup picks no other installed
    // program.
    root.write("config/mimeapps.list",
               "[Default Applications]\ninode/directory=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n");
    setenv("XDG_DATA_HOME", root.file("data").c_str(), 1);
    // The system search lists point at a folder that is never created, so only the private data
    // and config folders are searched.
    setenv("XDG_DATA_DIRS", root.file("none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", root.file("config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", root.file("none").c_str(), 1);
  }
  // The lines the recorder wrote, once it wrote `n` of them (or after 5 s).
  std::vector<std::string> launched(std::size_t n) const {
    std::vector<std::string> lines;
    // 100 tries at 50 ms give the 5 s. With n of 0 the first read returns at once, which lets a
    // test assert that nothing was launched.
    for (int tries = 0; tries < 100; ++tries) {
      lines.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }
};

// Lets GIO build the URI, so spaces and non-ASCII bytes get GIO's own escaping in the expected
// value.
std::string uri_of(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(f);
  std::string out = uri;
  g_free(uri);
  g_object_unref(f);
  return out;
}

// A file manager on the session bus that remembers what it was asked to show.
class StandInFileManager {
 public:
  // Serves the bus name on its own thread and context, and waits up to 5 s for the name request to
  // finish. owned_ stays 0 if it never does, so ready is then false.
  StandInFileManager() {
    context_ = g_main_context_new();
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return owned_ != 0; });
  }
  ~StandInFileManager() {
    // Quits the loop from inside its own context, on the serving thread, before joining that
    // thread.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    g_main_context_unref(context_);
  }
  bool ready() {
    std::lock_guard lock(mu_);
    return owned_ == 1;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  void serve() {
    // Registered objects dispatch their calls in the thread-default context at registration time,
    // so this must come before register_object.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* call, gpointer self) {
          auto* me = static_cast<StandInFileManager*>(self);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // The & form borrows the startup string from params; the array comes back as an iterator
          // that must be freed.
          g_variant_get(params, "(as&s)", &uris, &startup);
          const gchar* uri = nullptr;
          {
            std::lock_guard lock(me->mu_);
            while (g_variant_iter_loop(uris, "&s", &uri)) me->shown_.push_back(uri);
          }
          g_variant_iter_free(uris);
          // An empty reply lets the caller's call complete.
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr, nullptr, {}};
    if (bus) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 result = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      {
        std::lock_guard lock(mu_);
        // Under the D-Bus protocol a reply of 1 means this connection became the primary owner;
        // any other reply counts as failure.
        owned_ = result == 1 ? 1 : -1;
      }
    } else {
      std::lock_guard lock(mu_);
      owned_ = -1;
    }
    // Notifies only after owned_ is set, so the constructor's wait sees a final value.
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (bus) g_object_unref(bus);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  // 0 while the request is pending, 1 when the name is held, -1 when there is no bus or the name
  // was not obtained.
  int owned_ = 0;
  std::vector<std::string> shown_;
};

TEST(LinuxShellLauncher, ShowItemAsksTheFileManagerOnTheSessionBus) {
  RecordingApps apps;
  testing::TempDir dir;
  dir.write("report one.pdf", "x");
  StandInFileManager manager;
  // Without the name, a bus call cannot be told from a folder launch, so the test stops here.
  ASSERT_TRUE(manager.ready()) << "no session bus (run under scripts/with-desktop.sh)";
  auto launcher = make_shell_launcher();
  EXPECT_EQ(launcher->show_in_folder(dir.file("report one.pdf")), std::nullopt);
  EXPECT_EQ(manager.shown(), std::vector<std::string>{uri_of(dir.file("report one.pdf"))});
  // An empty log shows that the folder was not opened as well.
  EXPECT_TRUE(apps.launched(0).empty());
}

TEST(LinuxShellLauncher, WithoutAFileManagerTheFolderOpensInstead) {
  RecordingApps apps;
  testing::TempDir dir;
  fs::create_directories(dir.file("sub"));
  dir.write("sub/a.txt", "x");
  auto launcher = make_shell_launcher();
  EXPECT_EQ(launcher->show_in_folder(dir.file("sub/a.txt")), std::nullopt);
  EXPECT_EQ(launcher->open_path(dir.file("sub")), std::nullopt);
  // The query string checks that the URL reaches the program unchanged.
  EXPECT_EQ(launcher->open_url("https://example.org/a?b=1"), std::nullopt);
  // The programs start side by side, so their lines come in any order; local
  // folders reach the application as plain paths.
  auto lines = apps.launched(3);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected{dir.file("sub"), dir.file("sub"), "https://example.org/a?b=1"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST(LinuxShellLauncher, FailuresComeBackAsText) {
  RecordingApps apps;
  auto launcher = make_shell_launcher();
  // No default application handles this scheme, so the launcher must return non-empty error text
  // instead of nullopt.
  auto err = launcher->open_url("nosuchscheme-quillet:thing");
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->empty());
}

}  // namespace
}  // namespace quillet
