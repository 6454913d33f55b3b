/*
 * Drives QuilletApp through AppHarness, whose fake platform records tray actions, exits, destroyed
 * windows and window rects in h.rec. Shutdown is expected to signal the host through the queues
 * and event passed in at creation, save settings.json and fences.json, and write back measured
 * window geometry only where it can be used. Construction is checked for creating its data folder
 * and for putting back desktop items it had already moved when a later step throws.
 */
#include <thread>

#include <gtest/gtest.h>

#include "fakes/app_harness.h"
#include "fakes/fence_records.h"

namespace quillet {
namespace {

using testing::AppHarness;

// Host-side channels given to the app. Shutdown is expected to put exactly one null on the "end"
// queue and one entry on "get_receipt", and to set the "end" event.
struct HostTables {
  std::shared_ptr<HostQueue> end = std::make_shared<HostQueue>();
  std::shared_ptr<HostQueue> receipt = std::make_shared<HostQueue>();
  std::shared_ptr<HostEvent> end_event = std::make_shared<HostEvent>();
  QueueTable queues() { return {{"end", end}, {"get_receipt", receipt}}; }
  EventTable events() { return {{"end", end_event}}; }
};

TEST(Shutdown, SignalsTheHostOnceEvenWhenRacedAndSavesBothFiles) {
  AppHarness h;
  HostTables host;
  auto app = h.make(host.queues(), host.events(), /*with_tray=*/true);
  app->system_glue().setup_tray();
  // Quit on the tray thread and the end of the main loop may both shut down.
  std::vector<std::thread> racers;
  // Four threads call shutdown at once. The single end message, single receipt and single tray
  // "stop" checked below show that only one call does the work.
  for (int i = 0; i < 4; ++i) racers.emplace_back([&] { app->shutdown(); });
  for (auto& t : racers) t.join();

  EXPECT_TRUE(host.end_event->is_set());
  EXPECT_EQ(host.end->size(), 1u);
  EXPECT_EQ(host.receipt->size(), 1u);
  EXPECT_TRUE(host.end->get(std::chrono::milliseconds(0))->is_null());
  EXPECT_TRUE(app->stopping());
  EXPECT_TRUE(std::filesystem::exists(h.dir.file("settings.json")));
  // No fences were written, so the saved file holds an empty list under "fences".
  EXPECT_EQ(h.read_json("fences.json"), Json::parse(R"({"fences":[]})"));
  auto tray = h.rec->tray_copy();
  EXPECT_EQ(std::count(tray.begin(), tray.end(), "stop"), 1);
}

TEST(Shutdown, StoresMeasuredGeometryOnlyWhereItIsTrustworthy) {
  AppHarness h;
  h.write_fences(Json::parse(R"([
    {"id":"plain","x":1,"y":2,"w":300,"h":200},
    {"id":"rolled","x":1,"y":2,"w":300,"h":200,"rolled":true},
    {"id":"hidden","x":1,"y":2,"w":300,"h":200,"hidden":true},
    {"id":"zero","x":1,"y":2,"w":300,"h":200},
    {"id":"nohandle","x":1,"y":2,"w":300,"h":200}])"));
  // Rects map handles to {x, y, w, h}. Handle 12 is only 40 high, as a rolled fence is, and handle
  // 14 has zero width.
  h.rec->rects = {{11, {50, 60, 410, 330}}, {12, {70, 80, 420, 40}}, {13, {5, 5, 500, 500}}, {14, {9, 9, 0, 300}}};
  auto app = h.make();
  app->fence_windows().set_handle("plain", 11);
  app->fence_windows().set_handle("rolled", 12);
  app->fence_windows().set_handle("hidden", 13);
  app->fence_windows().set_handle("zero", 14);
  app->shutdown();

  auto geometry = [&](const std::string& id) {
    Json f = *testing::fence_record(*app, id);
    return std::vector<int>{f["x"], f["y"], f["w"], f["h"]};
  };
  // Traced: "plain" takes its measured rect. "rolled" takes the measured x, y and w but keeps its
  // stored height of 200. "hidden", the zero-width "zero" and "nohandle" all keep their stored 1,
  // 2, 300, 200.
  EXPECT_EQ(geometry("plain"), (std::vector<int>{50, 60, 410, 330}));
  EXPECT_EQ(geometry("rolled"), (std::vector<int>{70, 80, 420, 200})) << "a rolled fence keeps its height";
  EXPECT_EQ(geometry("hidden"), (std::vector<int>{1, 2, 300, 200}));
  EXPECT_EQ(geometry("zero"), (std::vector<int>{1, 2, 300, 200}));
  EXPECT_EQ(geometry("nohandle"), (std::vector<int>{1, 2, 300, 200}));
  EXPECT_EQ(h.read_json("fences.json")["fences"], testing::fence_records(*app));
}

TEST(Quit, ShutsDownDestroysWindowsAndExitsWithZero) {
  AppHarness h;
  HostTables host;
  auto app = h.make(host.queues(), host.events(), /*with_tray=*/true);
  app->run();
  app->fence_windows().set_window("a", 501);
  app->fence_windows().set_window("b", 502);
  app->quit();
  EXPECT_EQ(h.rec->exits, std::vector<int>{0});
  EXPECT_EQ(host.end->size(), 1u);
  EXPECT_TRUE(app->fence_windows().ids().empty());
  std::vector<WindowId> destroyed = h.rec->destroyed;
  std::sort(destroyed.begin(), destroyed.end());
  // After sorting, indices 1 and 2 must be 501 and 502, so the test expects the main window's id
  // to sort below 501.
  ASSERT_EQ(destroyed.size(), 3u) << "two fence windows and the main window";
  EXPECT_EQ(destroyed[1], 501);
  EXPECT_EQ(destroyed[2], 502);
}

TEST(Construction, ClosingTheMainWindowOnlyHidesIt) {
  AppHarness h;
  auto app = h.make();
  // Returning false means the close is not carried out: no exit is requested and the app does not
  // start stopping.
  EXPECT_FALSE(app->on_window_closing());
  EXPECT_TRUE(h.rec->exits.empty());
  EXPECT_FALSE(app->stopping());
}

TEST(Construction, CreatesTheDataFolderAndStartsAssistantFields) {
  AppHarness h;
  std::string nested = h.dir.file("deep/er/Quillet");
  // The folder three levels down does not exist yet. The constructor creates every missing level,
  // and the file paths below are derived from it.
  auto app = std::make_unique<QuilletApp>(testing::fake_platform(h.rec), testing::fake_resources(), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(app->FENCES_FILE, nested + "/fences.json");
  EXPECT_EQ(app->ICON_CACHE_DIR, nested + "/icon_cache");
  EXPECT_EQ(app->assistant().model(), "claude-sonnet-4-6");
  EXPECT_EQ(app->assistant().effort(), "medium");
  EXPECT_EQ(app->assistant().deepseek_settings_path(), nested + "/deepseek-settings.json");
  EXPECT_EQ(app->assistant().rules_dir(), "/nonexistent-module-dir/architecture");
}

// Construction moves desktop items into the store early; a later failure must
// not leave them there, or the user's files vanish from the desktop.
TEST(Construction, FailureAfterItemsWereHiddenPutsThemBack) {
  AppHarness h;
  testing::TempDir home;
  const std::string desktop = home.file("Desktop");
  std::filesystem::create_directories(desktop);
  home.write("Desktop/plan.txt", "the plan");
  const std::string stored = h.dir.file("store/f1/plan.txt");
  // The record places the item in the store with the desktop file as its origin, while the file is
  // still on the desktop. Construction therefore moves it into the store before it reaches the
  // scanner.
  h.write_fences(Json::array({Json{{"id", "f1"},
                                   {"items", Json::array({Json{{"id", "i1"},
                                                               {"path", stored},
                                                               {"origin", desktop + "/plan.txt"}}})}}}));
  bool hidden_when_failing = false;
  Platform p = testing::fake_platform(h.rec);
  // The scanner factory runs after that move. It notes whether the stored copy exists, then throws
  // to make construction fail.
  p.make_scanner = [&]() -> std::unique_ptr<DesktopScanner> {
    hidden_when_failing = std::filesystem::exists(stored);
    throw std::runtime_error("no desktop");
  };
  EXPECT_THROW(QuilletApp(std::move(p), testing::fake_resources(), h.dir.str()), std::runtime_error);
  EXPECT_TRUE(hidden_when_failing) << "the item had been moved into the store before the failure";
  // After the throw, the file is back on the desktop with its bytes intact and the store copy is
  // gone.
  EXPECT_EQ(home.read("Desktop/plan.txt"), "the plan");
  EXPECT_FALSE(std::filesystem::exists(stored));
}

}  // namespace
}  // namespace quillet
