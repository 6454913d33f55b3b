// The tray icon as a status-notifier host sees it: registered with a small
// watcher on the test bus, its menu read and clicked through dbusmenu.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/quillet_app.h"
#include "fakes/fake_dbus_service.h"
#include "fakes/fence_records.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "platform/linux/gtk_ui_thread.h"
#include "platform/linux/tray_appindicator.h"

namespace quillet::testing {
namespace {

using namespace std::chrono_literals;

// Introspection data for the watcher, covering the methods and properties that a registering item
// uses.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// A status-notifier watcher that remembers the item that registered.
class FakeWatcher {
 public:
  FakeWatcher()
      : service_("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                 [this](const std::string& sender, const std::string& method, GVariant* params) -> GVariant* {
                   // Only item registration is recorded. Every other method, host registration
                   // included, gets an empty reply.
                   if (method == "RegisterStatusNotifierItem") {
                     const gchar* arg = nullptr;
                     // &s borrows the string from params, so arg is valid only inside this
                     // callback; it is copied into item_ below.
                     g_variant_get(params, "(&s)", &arg);
                     std::lock_guard lock(mu_);
                     // The item names either its object path or its bus name.
                     if (arg[0] == '/') item_ = {sender, arg};
                     else item_ = {arg, "/StatusNotifierItem"};
                     cv_.notify_all();
                   }
                   return nullptr;
                 },
                 [](const std::string& property) -> GVariant* {
                   // Reports a host as present and an empty item list, the answers the item reads
                   // from the watcher.
                   if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                   if (property == "ProtocolVersion") return g_variant_new_int32(0);
                   if (property == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
                   return nullptr;
                 }) {}

  // Bus name and object path of the registered item.
  std::pair<std::string, std::string> wait_for_item() {
    std::unique_lock lock(mu_);
    // Waits up to 10 s. On timeout the pair stays empty, so the Host's calls fail and the Id check
    // reports that no item registered.
    cv_.wait_for(lock, 10s, [&] { return !item_.first.empty(); });
    return item_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::pair<std::string, std::string> item_;
  // Declared last, so it is constructed after the mutex, condition variable and pair its callback
  // touches, and destroyed before them.
  FakeDBusService service_;
};

// What a status-notifier host does with an item.
class Host {
 public:
  explicit Host(std::pair<std::string, std::string> item) : item_(std::move(item)) {
    // Takes a reference to the shared session bus connection, which the destructor releases.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
  ~Host() { g_object_unref(bus_); }

  // Reads one StatusNotifierItem property through Properties.Get. A failed call or a value that is
  // not a string or object path gives "".
  std::string item_property(const char* name) {
    GVariant* v = call(item_.second, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!v) return {};
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    std::string out = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(inner, nullptr)
                          : "";
    g_variant_unref(inner);
    g_variant_unref(v);
    return out;
  }

  // Top-level entries of the menu as (id, label).
  std::vector<std::pair<int, std::string>> menu() {
    std::vector<std::pair<int, std::string>> entries;
    // Requests the full layout from root id 0 with depth -1 and no property filter. The menu's
    // object path comes from the item's Menu property.
    GVariant* v = call(item_property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!v) return entries;
    guint revision = 0;
    GVariant* layout = nullptr;
    // The reply carries the layout revision and a root node of (id, properties, children).
    g_variant_get(v, "(u@(ia{sv}av))", &revision, &layout);
    // Child 2 of the root node is the array of children, each boxed in a variant.
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      // label is borrowed from props and copied into the vector before props is released.
      if (!g_variant_lookup(props, "label", "&s", &label)) label = "";
      entries.emplace_back(id, label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(v);
    return entries;
  }

  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& [id, label] : menu()) out.push_back(label);
    return out;
  }

  // Waits until the menu shows `expected` (menus are exported a moment later).
  bool menu_becomes(const std::vector<std::string>& expected) {
    // Up to 100 × 50 ms, about 5 s.
    for (int i = 0; i < 100; ++i) {
      if (labels() == expected) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void click(int id) {
    // Sends a dbusmenu "clicked" event with an int32 0 payload and timestamp 0 to the entry with
    // that id.
    GVariant* v = call(item_property("Menu"), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (v) g_variant_unref(v);
  }

  void secondary_activate() {
    // The first test expects this to run the first entry's action, "Show window".
    GVariant* v = call(item_.second, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (v) g_variant_unref(v);
  }

 private:
  // Any D-Bus error becomes a test failure and a null reply, which callers check before unreffing.
  GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* params) {
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_sync(bus_, item_.first.c_str(), path.c_str(), iface, method, params, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (err) {
      ADD_FAILURE() << method << ": " << err->message;
      g_error_free(err);
    }
    return v;
  }

  std::pair<std::string, std::string> item_;
  GDBusConnection* bus_;
};

// Collects the menu actions that ran, with whether each ran on the GTK UI thread, so the test can
// wait for a count.
struct Clicks {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> seen;  // entry, ran on the UI thread

  std::function<void()> record(const std::string& entry) {
    return [this, entry] {
      std::lock_guard lock(mu);
      seen.emplace_back(entry, gtk_ui::on_ui_thread());
      cv.notify_all();
    };
  }
  // Waits up to 5 s and returns false if fewer than n actions arrived.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return seen.size() >= n; });
  }
};

TEST(Tray, HostSeesTheMenuAndClicksRunOffTheUiThread) {
  FakeWatcher watcher;
  Clicks clicks;
  auto tray = make_appindicator_tray();
  // The icon path does not exist, so the tray falls back to an icon of its own.
  tray->start("Quillet", "/nonexistent/logo.ico",
              {{"Show window", clicks.record("show")},
               {"New fence", clicks.record("new")},
               {"Show / hide all fences", clicks.record("toggle")},
               {"Quit", clicks.record("quit")}});
  Host host(watcher.wait_for_item());
  ASSERT_FALSE(host.item_property("Id").empty()) << "no item registered";
  EXPECT_EQ(host.item_property("Title"), "Quillet");
  EXPECT_EQ(host.item_property("Status"), "Active");
  // Without a usable icon file the tray still shows a plain square of its own.
  std::string icon = host.item_property("IconName");
  // IconName must be a path ending in ".png".
  EXPECT_TRUE(icon.size() > 4 && icon.compare(icon.size() - 4, 4, ".png") == 0) << icon;
  ASSERT_TRUE(host.menu_becomes({"Show window", "New fence", "Show / hide all fences", "Quit"}));

  // Index 1 is "New fence". Its dbusmenu id is read from the layout rather than assumed.
  host.click(host.menu().at(1).first);
  ASSERT_TRUE(clicks.wait_for(1));
  host.secondary_activate();
  ASSERT_TRUE(clicks.wait_for(2));
  {
    std::lock_guard lock(clicks.mu);
    // Both actions ran off the UI thread, in the order the host triggered them.
    EXPECT_EQ(clicks.seen, (std::vector<std::pair<std::string, bool>>{{"new", false}, {"show", false}}));
  }

  // rebuild replaces the menu while the item stays registered, and the host sees the new layout.
  tray->rebuild({{"Only", clicks.record("only")}});
  EXPECT_TRUE(host.menu_becomes({"Only"}));
  tray->stop();
  // A second stop must be harmless.
  tray->stop();
}

TEST(Tray, ApplicationMenuFollowsTheLanguage) {
  FakeWatcher watcher;
  TempDir data;
  auto rec = std::make_shared<Recorder>();
  Platform p = fake_platform(rec);
  p.make_tray = [] { return make_appindicator_tray(); };
  // The module and data folders are one temp dir, and the page HTML is empty.
  QuilletApp app(std::move(p), AppResources{data.str(), "", ""}, data.str());
  // setup_tray makes the tray through make_tray and labels the menu in the current language.
  app.system_glue().setup_tray();
  Host host(watcher.wait_for_item());
  EXPECT_TRUE(host.menu_becomes({"Show window", "New fence", "Show / hide all fences", "Quit"}));
  app.call("set_language", Json::array({"zh-Hant"}));
  // Changing the language relabels the existing tray menu.
  EXPECT_TRUE(host.menu_becomes({"顯示視窗", "新增桌面框", "顯示 / 隱藏所有框", "完全退出"}));
  app.system_glue().stop_tray();
}

// The entry a user picks most from the tray: it must really add a fence, kept
// in fences.json, not just call something.
TEST(Tray, NewFenceEntryAddsAStoredFence) {
  FakeWatcher watcher;
  TempDir data;
  auto rec = std::make_shared<Recorder>();
  Platform p = fake_platform(rec);
  p.make_tray = [] { return make_appindicator_tray(); };
  QuilletApp app(std::move(p), AppResources{data.str(), "", ""}, data.str());
  app.system_glue().setup_tray();
  Host host(watcher.wait_for_item());
  ASSERT_TRUE(host.menu_becomes({"Show window", "New fence", "Show / hide all fences", "Quit"}));
  ASSERT_TRUE(fence_records(app).empty());

  host.click(host.menu().at(1).first);
  // The click is handled off the UI thread; wait for the record to appear.
  Json fences = Json::array();
  // Polls up to 5 s for the record to appear in memory.
  for (int i = 0; i < 100 && fences.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    fences = fence_records(app);
  }
  ASSERT_EQ(fences.size(), 1u) << "the click added no fence";
  // Saving follows the in-memory change closely; give it the same patience.
  Json stored = Json::object();
  for (int i = 0; i < 100; ++i) {
    // Parses without exceptions, so a missing or partly written file gives a discarded value and
    // the loop tries again.
    stored = Json::parse(data.read("fences.json"), nullptr, false);
    if (!stored.is_discarded() && stored.contains("fences") && stored["fences"].size() == 1) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(stored.is_discarded()) << "fences.json not readable";
  ASSERT_EQ(stored["fences"].size(), 1u) << stored.dump();
  EXPECT_EQ(stored["fences"][0]["id"], fences[0]["id"]);
  // A fence added from the tray is stored with the title "New Fence".
  EXPECT_EQ(stored["fences"][0]["title"], "New Fence");
  app.system_glue().stop_tray();
}

}  // namespace
}  // namespace quillet::testing
