// Autostart, wallpaper, default handlers and the dark decoration against the
// real desktop services of the test session, in the throw-away home.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/quillet_app.h"
#include "fakes/child_process.h"
#include "fakes/desktop_env.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "platform/linux/system_integration_linux.h"
#include "platform/system_paths.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so the
// polling loop at 267 can start before the opener has made its log.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fence layer that finds one window by title, as the main window is found.
class TitledNative : public NullFenceNative {
 public:
  // The handle is what the title lookup hands back. 0 means there is no window, which the
  // dark-title-bar test uses for its skip case.
  explicit TitledNative(NativeHandle main) : main_(main) {}
  // Only the exact title "Quillet" resolves to the given handle. Any other title finds nothing
  // (0).
  NativeHandle find_hwnd(const std::string& title) override { return title == "Quillet" ? main_ : 0; }

 private:
  NativeHandle main_;
};

// Builds a QuilletApp over the fake platform, but with the real Linux system integration.
// Autostart, wallpaper and handler calls therefore reach the session's desktop services, while the
// rest stays fake. Each instance gets fresh data and module folders.
struct DesktopApp {
  // Declared before app, so both folders exist when app's constructor takes their paths, and they
  // are destroyed only after app.
  TempDir data, module;
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::unique_ptr<QuilletApp> app;
  explicit DesktopApp(NativeHandle main_window = 0) {
    Platform p = fake_platform(rec);
    // Without this swap the fake platform has no desktop services at all, as system_test shows.
    p.make_system = [] { return make_system_integration(); };
    // The handle is captured by value, so every native layer the app makes later still finds the
    // same window.
    p.make_native = [main_window] { return std::make_unique<TitledNative>(main_window); };
    app = std::make_unique<QuilletApp>(std::move(p), AppResources{module.str(), "<html></html>", "<html></html>"},
                                       data.str());
  }
  // Calls a bridge method as the page would. A failed reply fails the test, but its result is
  // still returned so the caller's own checks run.
  Json call(const std::string& name, Json args = Json::array()) {
    BridgeReply r = app->call(name, args);
    EXPECT_TRUE(r.ok) << r.error;
    return r.result;
  }
  // Reads settings.json back from disk, so checks see what was persisted rather than in-memory
  // state.
  Json stored_settings() const { return Json::parse(data.read("settings.json")); }
};

fs::path autostart_entry() { return fs::path(DesktopEnv::config_home()) / "autostart" / "Quillet.desktop"; }

// Absolute path of the running test binary, which the Exec line must name.
std::string this_program() { return platform::executable_dir() + "/" + platform::executable_name(); }

TEST(Autostart, EntryWrittenRewrittenWithTheCurrentPathAndRemoved) {
  DesktopApp d;
  // 1 counts as true. The reply reports the resulting state rather than echoing the argument.
  EXPECT_EQ(d.call("set_autostart", Json::array({1})), (Json{{"ok", true}, {"enabled", true}}));
  std::string entry = slurp(autostart_entry());
  // The three header lines must appear together and in this order.
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Quillet\n"), std::string::npos) << entry;
  // The program path is quoted and followed by --background, ending the line.
  EXPECT_NE(entry.find("\nExec=\"" + this_program() + "\" --background\n"), std::string::npos) << entry;
  EXPECT_EQ(d.stored_settings()["autostart"], true);

  // An entry left by a copy of the program elsewhere is replaced at start.
  std::ofstream(autostart_entry()) << "[Desktop Entry]\nExec=\"/old/place/quillet\" --background\n";
  // Acts as a start-up pass: an existing entry is rewritten so that Exec names the current binary.
  d.app->system_glue().apply_autostart();
  EXPECT_NE(slurp(autostart_entry()).find("Exec=\"" + this_program() + "\""), std::string::npos);

  // An empty string counts as false, so this disables autostart and deletes the entry.
  EXPECT_EQ(d.call("set_autostart", Json::array({""})), (Json{{"ok", true}, {"enabled", false}}));
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_EQ(d.call("get_autostart"), (Json{{"enabled", false}}));
  EXPECT_EQ(d.stored_settings()["autostart"], false);
  // Absent already: still no failure, and start-up leaves it absent.
  EXPECT_EQ(d.call("set_autostart", Json::array({false})), (Json{{"ok", true}, {"enabled", false}}));
  // With autostart stored as off, the start-up pass must not recreate the entry.
  d.app->system_glue().apply_autostart();
  EXPECT_FALSE(fs::exists(autostart_entry()));
  // No stray Quillet.desktop.tmp may remain in the folder after these calls.
  EXPECT_FALSE(fs::exists(autostart_entry().parent_path() / "Quillet.desktop.tmp"));
}

TEST(Autostart, FailureReportsTheStoredSettingAndKeepsIt) {
  DesktopApp d;
  // Fixes the stored value at false before the failing call.
  ASSERT_EQ(d.call("set_autostart", Json::array({false}))["ok"], true);
  // The autostart folder cannot be made: a file is in its place.
  fs::remove_all(autostart_entry().parent_path());
  // A regular file at the folder's path makes creating the autostart directory fail.
  std::ofstream(autostart_entry().parent_path()) << "in the way";
  ::testing::internal::CaptureStdout();
  // enabled echoes the stored false, not the requested true.
  EXPECT_EQ(d.call("set_autostart", Json::array({true})), (Json{{"ok", false}, {"enabled", false}}));
  std::string printed = ::testing::internal::GetCapturedStdout();
  // The diagnostic must begin at the very start of stdout with the "[autostart] " prefix.
  EXPECT_EQ(printed.rfind("[autostart] ", 0), 0u) << printed;
  EXPECT_EQ(d.stored_settings()["autostart"], false);
  // Removes the blocking file so later tests in the same home can create the folder.
  fs::remove(autostart_entry().parent_path());
}

TEST(Autostart, ExecValueIsQuotedAsDesktopEntriesRequire) {
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string exec;
  } cases[] = {
      {"/usr/bin/quillet", {"--background"}, R"("/usr/bin/quillet" --background)"},
      {"/opt/My Apps/quillet", {"--background"}, R"("/opt/My Apps/quillet" --background)"},
      {"/opt/a$b`c\"d/q", {}, R"("/opt/a\\$b\\`c\\"d/q")"},
      {"/opt/back\\slash/q", {}, R"("/opt/back\\\\slash/q")"},
      {"/opt/100%/q", {"50%", "two words"}, R"("/opt/100%%/q" 50%% "two words")"},
  };
  // The program path is always quoted. Inside the quotes, $, ` and " each gain a backslash, and
  // that backslash is doubled again as desktop-entry strings require. So $ becomes \\$ and a
  // single backslash becomes four. % is doubled everywhere. An argument with a space is quoted,
  // while plain ones such as --background and 50%% are not.
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_line(c.program, c.args), c.exec) << c.program;
}

// ---- Wallpaper ----------------------------------------------------------------

void write_image(const std::string& path, int w, int h, bool alpha) {
  // Makes a w×h 8-bit RGB image, with an alpha channel when asked, filled with one colour. The
  // alpha case covers turning a transparent source into JPEG.
  GdkPixbuf* img = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  gdk_pixbuf_fill(img, 0x3366ccff);
  // A failed ASSERT here returns only from this helper, and the calling test carries on.
  ASSERT_TRUE(gdk_pixbuf_save(img, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(img);
}

// Writes GNOME's background keys in the session's GSettings. A picture-options value of "none" is
// one of the cases for which the app reports no picture.
void set_gnome_background(const std::string& uri, const char* options = "zoom") {
  GSettings* s = g_settings_new("org.gnome.desktop.background");
  g_settings_set_string(s, "picture-uri", uri.c_str());
  g_settings_set_string(s, "picture-options", options);
  g_object_unref(s);
}

// Checks that the value is a JPEG data URI and decodes it to its pixel size. Bytes that do not
// form a JPEG give (0, 0), so a mismatch shows up as a wrong size.
std::pair<int, int> jpeg_size(const std::string& data_uri) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(data_uri.rfind(prefix, 0), 0u);
  gsize len = 0;
  guchar* bytes = g_base64_decode(data_uri.c_str() + prefix.size(), &len);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  // Close is tried only after a successful write, and the pixbuf exists only once close succeeds.
  bool ok = gdk_pixbuf_loader_write(loader, bytes, len, nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  g_free(bytes);
  std::pair<int, int> size{0, 0};
  if (ok) {
    // The pixbuf belongs to the loader, so unreffing the loader at 151 also frees it.
    GdkPixbuf* img = gdk_pixbuf_loader_get_pixbuf(loader);
    size = {gdk_pixbuf_get_width(img), gdk_pixbuf_get_height(img)};
  }
  g_object_unref(loader);
  return size;
}

TEST(Wallpaper, DesktopPictureShrunkToFitTheScreenAsJpeg) {
  if (!g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.background", TRUE))
    GTEST_SKIP() << "gsettings-desktop-schemas not installed";
  TempDir pics;
  const struct {
    int w, h;
    bool alpha;
    int out_w, out_h;
  } cases[] = {{4000, 3000, false, 1440, 1080}, {800, 600, false, 800, 600}, {2400, 1200, true, 1920, 960}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // The file name holds a space, so the URI must be percent-encoded and decoded back correctly.
    std::string path = pics.file(std::to_string(c.w) + " wall.png");
    write_image(path, c.w, c.h, c.alpha);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    set_gnome_background(uri);
    g_free(uri);
    // A fresh app for each case, because an app keeps its first wallpaper answer, as the next test
    // checks.
    DesktopApp d;
    Json wp = d.call("get_wallpaper");
    EXPECT_EQ(wp["w"], 1920);  // the test desktop's screen
    EXPECT_EQ(wp["h"], 1080);
    EXPECT_EQ(jpeg_size(wp["data"].get<std::string>()), std::make_pair(c.out_w, c.out_h));
  }
}

TEST(Wallpaper, NoPictureGivesEmptyDataAndTheFirstAnswerIsKept) {
  if (!g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.background", TRUE))
    GTEST_SKIP() << "gsettings-desktop-schemas not installed";
  TempDir pics;
  std::string picture = pics.file("p.png");
  write_image(picture, 64, 32, false);
  std::string picture_uri = "file://" + picture;
  // Text content under a .png name, for the case where decoding fails.
  std::ofstream(pics.file("broken.png")) << "not an image";
  const struct {
    const char* name;
    std::string uri, options;
    bool reported;  // a "[wallpaper]" line explains the empty picture
  } cases[] = {
      {"unset", "", "zoom", false},
      {"placement none", picture_uri, "none", false},
      {"missing file", "file://" + pics.file("gone.png"), "zoom", false},
      {"unreadable image", "file://" + pics.file("broken.png"), "zoom", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_gnome_background(c.uri, c.options.c_str());
    DesktopApp d;
    ::testing::internal::CaptureStdout();
    Json wp = d.call("get_wallpaper");
    std::string printed = ::testing::internal::GetCapturedStdout();
    // The screen size is still reported when there is no picture.
    EXPECT_EQ(wp, (Json{{"data", ""}, {"w", 1920}, {"h", 1080}}));
    EXPECT_EQ(printed.find("[wallpaper] ") != std::string::npos, c.reported) << printed;
    // A picture chosen later is not seen until the next start.
    set_gnome_background(picture_uri);
    // The same app returns its cached empty answer even though a readable picture is now set.
    EXPECT_EQ(d.call("get_wallpaper")["data"], "");
  }
}

TEST(Wallpaper, XfceDesktopIsAskedThroughXfconf) {
  // xfconf-query stands in for Xfce's settings store: one property per
  // workspace, the first workspace being the one the desktop shows at start.
  TempDir bin, pics;
  // Three sources of distinct sizes, so the output size shows which one was used. Only
  // workspace0's 4000x3000 shrinks to 1440x1080.
  std::string first = pics.file("ws0.png"), second = pics.file("ws1.png"), gnome = pics.file("gnome.png");
  write_image(first, 4000, 3000, false);
  write_image(second, 800, 600, false);
  write_image(gnome, 640, 480, false);
  // The script answers only these exact argument strings; anything else exits 1. The listing names
  // workspace1 first and includes an image-style key, so workspace0's last-image must be picked by
  // its key, not by list position.
  std::ofstream(bin.file("xfconf-query"))
      << "#!/bin/sh\n"
         "case \"$*\" in\n"
         "  '-c xfce4-desktop -l') printf '%s\\n' /backdrop/screen0/monitorV1/workspace1/last-image "
         "/backdrop/screen0/monitorV1/workspace0/image-style /backdrop/screen0/monitorV1/workspace0/last-image ;;\n"
         "  '-c xfce4-desktop -p /backdrop/screen0/monitorV1/workspace0/last-image') echo '" << first << "' ;;\n"
         "  '-c xfce4-desktop -p /backdrop/screen0/monitorV1/workspace1/last-image') echo '" << second << "' ;;\n"
         "  *) exit 1 ;;\n"
         "esac\n";
  // Makes the script executable by its owner so it can be found and run through PATH.
  fs::permissions(bin.file("xfconf-query"), fs::perms::owner_all);
  // getenv may return null. Keeping "" instead lets PATH be restored either way.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.str() + ":" + old_path).c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
  // A GNOME picture left over in the settings does not win on an Xfce desktop.
  if (g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.background", TRUE))
    set_gnome_background("file://" + gnome);

  DesktopApp d;
  // PATH and XDG_CURRENT_DESKTOP are restored right after the one call. This keeps the fake tool
  // and the desktop name out of everything that runs later in the process.
  Json wp = d.call("get_wallpaper");
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // Workspace1's 800x600 or the GNOME 640x480 would have kept their own sizes.
  EXPECT_EQ(jpeg_size(wp["data"].get<std::string>()), std::make_pair(1440, 1080));
}

// ---- Default handlers -------------------------------------------------------------

TEST(DefaultHandler, LinksAndTheDataFolderOpenWithTheDesktopsChoice) {
  // A handler of our own for a test scheme and for folders, registered the
  // way desktops do it: a desktop entry plus the user's mimeapps.list.
  fs::path apps = fs::path(DesktopEnv::data_home()) / "applications";
  fs::create_directories(apps);
  // The opener appends each argument it receives, one per line, so both launches land in this
  // file.
  fs::path log = DesktopEnv::home() / "opened.txt";
  fs::path script = DesktopEnv::home() / "opener.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  // With %u the launcher passes the single URI or path as $1.
  std::ofstream(apps / "quillet-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/quillet-test;inode/directory;\n";
  // The user's defaults point the test scheme and folders at that entry.
  std::ofstream(fs::path(DesktopEnv::config_home()) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/quillet-test=quillet-test-opener.desktop\n"
         "inode/directory=quillet-test-opener.desktop\n";

  DesktopApp d;
  // ok only means the launch was handed off. The opener runs in its own process afterwards.
  EXPECT_EQ(d.call("open_url", Json::array({"quillet-test:hello?x=1"})), (Json{{"ok", true}}));
  EXPECT_EQ(d.call("open_data_folder"), (Json{{"ok", true}}));
  // GIO hands a local folder to the handler as a path.
  std::string expected = "quillet-test:hello?x=1\n" + d.app->APP_DIR + "\n";
  // Polls up to 100 × 50 ms, about 5 s, until both lines have been written.
  for (int i = 0; i < 100 && slurp(log).size() < expected.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string opened = slurp(log);
  // The two launches run concurrently; their order is not promised.
  EXPECT_NE(opened.find("quillet-test:hello?x=1\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find(d.app->APP_DIR + "\n"), std::string::npos) << opened;

  // With no handler registered, the bridge call itself succeeds but its result has ok false and a
  // non-empty error.
  Json failed = d.call("open_url", Json::array({"quillet-nothing-handles-this:x"}));
  EXPECT_EQ(failed["ok"], false);
  EXPECT_FALSE(failed["error"].get<std::string>().empty());
}

// ---- Dark decoration ----------------------------------------------------------------

TEST(DarkTitleBar, MainWindowAsksForTheDarkVariant) {
  // Connects to the test session's X server to create a window that the app did not make.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t win = xcb_generate_id(c);
  // A bare, unmapped 100x100 window on the root. It only has to exist to carry the property.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  // Flushes so the window exists on the server before the app sets a property on it.
  xcb_flush(c);

  // TitledNative returns this id when the app looks up the "Quillet" title.
  DesktopApp d(win);
  d.app->system_glue().apply_dark_titlebar();
  // xprop reads the property from a separate process, so it is checked as the server stores it.
  std::string prop = run_program({"xprop", "-id", std::to_string(win), "_GTK_THEME_VARIANT"});
  EXPECT_NE(prop.find("_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\""), std::string::npos) << prop;

  // A window that vanished, or none at all, is quietly skipped.
  xcb_destroy_window(c, win);
  xcb_flush(c);
  // The handle now names a destroyed window; the call must return quietly.
  d.app->system_glue().apply_dark_titlebar();
  // A temporary app whose window lookup yields 0.
  DesktopApp(0).app->system_glue().apply_dark_titlebar();
  xcb_disconnect(c);
}

}  // namespace
}  // namespace quillet::testing
