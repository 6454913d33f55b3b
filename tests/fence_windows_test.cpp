// Fence windows over a recording native layer: the set-up order, rolled
// heights, rounding, stopping, the layout loop's bookkeeping, set-ups that race
// a hide or delete, fences kept reachable when monitors go, and windows made
// again when the desktop window they lived in died.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/app_harness.h"
#include "fakes/fence_records.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

class RecordingNative : public NullFenceNative {
 public:
  std::mutex mu;
  std::vector<std::string> calls;  // every call but find_hwnd
  std::map<NativeHandle, Rect> rects;
  std::set<NativeHandle> minimized;
  std::set<NativeHandle> dead;  // handles that no longer name a window
  std::vector<Rect> areas;       // the monitors' work areas
  int finds = 0;
  int dpi = 96;
  int rect_reads = 0;
  bool tells_changes = false;  // like the real layers: window news instead of looking
  WindowChangeCallback changed;

  // Fence windows are named by their host; a search by title would be a
  // step back to waiting for a window to appear.
  NativeHandle find_hwnd(const std::string&) override {
    std::lock_guard lock(mu);
    ++finds;
    return 0;
  }
  bool set_desktop_exstyle(NativeHandle h) override { return note("exstyle " + std::to_string(h)); }
  bool attach_to_desktop(NativeHandle h) override { return note("attach " + std::to_string(h)); }
  // A moved window reports its new rectangle afterwards, as a real one does.
  bool move_resize(NativeHandle h, int x, int y, int w, int hh) override {
    {
      std::lock_guard lock(mu);
      rects[h] = Rect{x, y, w, hh};
    }
    return note("move " + std::to_string(h) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                std::to_string(w) + " " + std::to_string(hh));
  }
  bool hide(NativeHandle h) override { return note("hide " + std::to_string(h)); }
  bool is_window(NativeHandle h) override {
    std::lock_guard lock(mu);
    return h != 0 && !dead.count(h);
  }
  std::vector<Rect> work_areas() override {
    std::lock_guard lock(mu);
    return areas;
  }
  bool enable_drop(NativeHandle h, const std::string& id) override { return note("drop " + std::to_string(h) + " " + id); }
  bool show_no_activate(NativeHandle h) override { return note("show " + std::to_string(h)); }
  bool raise_in_parent(NativeHandle h) override { return note("raise " + std::to_string(h)); }
  bool restore_no_activate(NativeHandle h) override {
    std::lock_guard lock(mu);
    minimized.erase(h);
    calls.push_back("restore " + std::to_string(h));
    return true;
  }
  bool is_minimized(NativeHandle h) override {
    std::lock_guard lock(mu);
    return minimized.count(h) > 0;
  }
  std::optional<Rect> get_rect(NativeHandle h) override {
    std::lock_guard lock(mu);
    ++rect_reads;
    auto it = rects.find(h);
    if (it == rects.end()) return std::nullopt;
    return it->second;
  }
  bool set_corner_radius(NativeHandle h, int w, int hh, int r) override {
    return note("radius " + std::to_string(h) + " " + std::to_string(w) + " " + std::to_string(hh) + " " +
                std::to_string(r));
  }
  int get_dpi(NativeHandle) override {
    std::lock_guard lock(mu);
    return dpi;
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return calls;
  }
  bool set_window_change_callback(WindowChangeCallback cb) override {
    std::lock_guard lock(mu);
    changed = std::move(cb);
    return tells_changes;
  }
  // The window now stands at `r`, and the layer says so as a real one does.
  void move_by_user(NativeHandle h, Rect r) {
    WindowChangeCallback tell;
    {
      std::lock_guard lock(mu);
      rects[h] = r;
      tell = changed;
    }
    if (tell) tell();
  }
  int reads() {
    std::lock_guard lock(mu);
    return rect_reads;
  }

 private:
  bool note(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
    return true;
  }
};

struct Fixture {
  testing::AppHarness h;
  RecordingNative* native = nullptr;

  std::unique_ptr<QuilletApp> make(const Json& fences) {
    h.write_fences(fences);
    Platform p = testing::fake_platform(h.rec);
    p.make_native = [this] {
      auto n = std::make_unique<RecordingNative>();
      native = n.get();
      return n;
    };
    return std::make_unique<QuilletApp>(std::move(p), testing::fake_resources(), h.dir.str());
  }
  // The native windows the host names: for the windows it makes, by title;
  // for windows a test puts in place itself, by their ids.
  void name_titles(std::map<std::string, NativeHandle> handles) {
    std::lock_guard lock(h.rec->mu);
    h.rec->handles_by_title = std::move(handles);
  }
  void name_windows(std::map<WindowId, NativeHandle> handles) {
    std::lock_guard lock(h.rec->mu);
    h.rec->handles_by_window = std::move(handles);
  }
};

template <typename F>
bool eventually(F ok, std::chrono::milliseconds limit = 3s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ok();
}

TEST(FenceWindows, VisibleFenceIsEmbeddedAndPlacedBeforeItIsShownAndRounded) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([
    {"id":"a1b2c3d4","x":10,"y":20,"w":300,"h":200,"radius":8},
    {"id":"e5f6a7b8","x":400,"y":20,"w":250,"h":180,"hidden":true}])"));
  fx.name_titles({{"QuilletFence_a1b2c3d4", 7}, {"QuilletFence_e5f6a7b8", 9}});
  fx.native->rects = {{7, {10, 20, 300, 200}}};
  for (const auto& f : app->fence_store().all()) app->fence_windows().create(f);

  ASSERT_TRUE(eventually([&] { return fx.native->copy().size() >= 7; }));
  EXPECT_EQ(fx.native->copy(), (std::vector<std::string>{"exstyle 7", "attach 7", "move 7 10 20 300 200",
                                                         "drop 7 a1b2c3d4", "show 7", "raise 7",
                                                         "radius 7 300 200 8"}));
  EXPECT_EQ(app->fence_windows().handle("a1b2c3d4"), 7);
  EXPECT_TRUE(app->fence_windows().window("e5f6a7b8")) << "a hidden fence gets its window now";
  EXPECT_FALSE(app->fence_windows().handle("e5f6a7b8")) << "...and its set-up only when shown";
  app->shutdown();
}

// Loading replaces ids that are not plain text, but the page must still read
// back exactly the id it is given, and no id may end the tag it is written into.
TEST(FenceWindows, ThePageGetsTheFenceIdWrittenSafely) {
  struct Case {
    const char* id;
    const char* written;
  } cases[] = {
      {"a1b2c3d4", "a1b2c3d4"},
      {"x\"><script>alert(1)</script>", "x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"Tom & Jerry's", "Tom &amp; Jerry&#39;s"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    auto app = fx.make(Json::array());
    Fence f;
    f.id = c.id;
    f.hidden = true;
    app->fence_windows().create(f);
    auto pages = fx.h.rec->copy(fx.h.rec->pages);
    ASSERT_EQ(pages.size(), 1u) << c.id;
    // The stand-in page is "<html>fence __FENCE_ID__</html>".
    EXPECT_EQ(pages[0], "<html>fence " + std::string(c.written) + "</html>") << c.id;
  }
}

TEST(FenceWindows, RolledHeightFollowsTheDpiWithHalvesToEven) {
  struct Case {
    int dpi, height;
  } cases[] = {{96, 40}, {120, 50}, {144, 60}, {102, 42}};
  Fixture fx;
  auto app = fx.make(Json::parse(R"([{"id":"r1","x":1,"y":2,"w":300,"h":260,"rolled":true}])"));
  for (const auto& c : cases) {
    fx.native->dpi = c.dpi;
    EXPECT_EQ(app->fence_windows().rolled_height(5), c.height) << c.dpi << " dpi";
  }
  fx.native->dpi = 144;
  fx.name_windows({{1, 5}});
  app->fence_windows().set_window("r1", 1);
  app->fence_windows().set_up("r1");
  auto calls = fx.native->copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "move 5 1 2 300 60"), calls.end());
}

TEST(FenceWindows, RegionUsesTheDefaultRadiusAndSkipsWhatCannotBeMeasured) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([{"id":"n1"},{"id":"n2"},{"id":"n3"}])"));
  fx.native->rects = {{1, {0, 0, 340, 280}}, {2, {0, 0, 0, 280}}};
  app->fence_windows().set_handle("n1", 1);
  app->fence_windows().set_handle("n2", 2);
  app->fence_windows().set_handle("n3", 3);
  // None of the stored records names a radius: they all get the default.
  for (const char* id : {"n1", "n2", "n3", "missing"}) app->fence_windows().apply_region(id);
  EXPECT_EQ(fx.native->copy(), std::vector<std::string>{"radius 1 340 280 12"});
}

// The host names every window it makes at once; a window it cannot name is
// left as it is, and nothing searches or waits for it.
TEST(FenceWindows, AWindowTheHostCannotNameIsLeftAloneAtOnce) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([{"id":"s1"}])"));
  app->fence_windows().set_window("s1", 1);
  app->fence_windows().set_up("s1");
  EXPECT_EQ(fx.native->finds, 0);
  EXPECT_TRUE(fx.native->copy().empty());
  EXPECT_FALSE(app->fence_windows().handle("s1"));
  app->shutdown();
}

TEST(FenceWindows, LayoutLoopCopiesRealGeometryAndUndoesMinimising) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([
    {"id":"moved","x":1,"y":1,"w":300,"h":200},
    {"id":"rolled","x":1,"y":1,"w":300,"h":200,"rolled":true},
    {"id":"zero","x":1,"y":1,"w":300,"h":200},
    {"id":"mini","x":1,"y":1,"w":300,"h":200},
    {"id":"hidden","x":1,"y":1,"w":300,"h":200,"hidden":true}])"));
  fx.native->rects = {{1, {50, 60, 320, 210}}, {2, {70, 80, 330, 40}}, {3, {9, 9, 0, 200}},
                      {4, {5, 5, 500, 500}},   {5, {6, 6, 600, 600}}};
  fx.native->minimized = {4};
  const char* ids[] = {"moved", "rolled", "zero", "mini", "hidden"};
  for (int i = 0; i < 5; ++i) app->fence_windows().set_handle(ids[i], i + 1);
  std::thread loop([&] { app->fence_windows().layout_sync_loop(); });
  auto saved_x = [&] {
    // On Windows the file cannot be opened in the instant it is replaced.
    Json saved;
    try {
      saved = fx.h.read_json("fences.json");
    } catch (const std::exception&) {
      return 0;
    }
    for (const auto& f : saved["fences"])
      if (f["id"] == "moved") return f["x"].get<int>();
    return 0;
  };
  // EXPECT, not ASSERT: returning here would leave the loop's thread running.
  EXPECT_TRUE(eventually([&] { return saved_x() == 50; }, 4s)) << "the change is saved without a shutdown";
  app->shutdown();
  loop.join();

  auto geometry = [&](const char* id) {
    Json f = *testing::fence_record(*app, id);
    return std::vector<int>{f["x"], f["y"], f["w"], f["h"]};
  };
  EXPECT_EQ(geometry("rolled"), (std::vector<int>{70, 80, 330, 200})) << "the unrolled height is kept";
  EXPECT_EQ(geometry("zero"), (std::vector<int>{1, 1, 300, 200}));
  EXPECT_EQ(geometry("hidden"), (std::vector<int>{1, 1, 300, 200}));
  auto calls = fx.native->copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "restore 4"), calls.end());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "restore 5"), 0);
}

TEST(FenceWindows, WithWindowNewsTheLayoutLoopLooksOnlyWhenAWindowChanged) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([{"id":"a","x":1,"y":1,"w":300,"h":200}])"));
  fx.native->tells_changes = true;
  fx.native->rects = {{1, {1, 1, 300, 200}}};
  app->fence_windows().set_handle("a", 1);
  std::thread loop([&] { app->fence_windows().layout_sync_loop(); });
  // Longer than the loop ever slept between looks when it had to poll.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(fx.native->reads(), 0) << "a still desktop is never looked at";

  fx.native->move_by_user(1, {40, 50, 300, 200});
  auto saved_x = [&] {
    try {
      return fx.h.read_json("fences.json")["fences"][0]["x"].get<int>();
    } catch (const std::exception&) {
      return 0;  // being replaced this instant
    }
  };
  EXPECT_TRUE(eventually([&] { return saved_x() == 40; }, 4s)) << "the news brings the record along";
  auto stopping = std::chrono::steady_clock::now();
  app->shutdown();
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s) << "a sleeping loop still hears the program stop";
}

// Where a fence is shown when the monitors change: its title bar must be
// reachable; a stored place that is is never second-guessed.
TEST(FencePlacement, ATitleBarOffEveryMonitorIsBroughtIntoTheNearest) {
  const std::vector<Rect> one = {{0, 0, 1920, 1040}};
  const std::vector<Rect> two = {{0, 0, 1920, 1040}, {1920, 0, 1280, 984}};
  struct Case {
    const char* what;
    Rect stored;
    std::vector<Rect> areas;
    Rect shown;
  } cases[] = {
      {"on the first monitor", {100, 100, 300, 200}, two, {100, 100, 300, 200}},
      {"on the second", {2000, 100, 300, 200}, two, {2000, 100, 300, 200}},
      {"second monitor gone", {2000, 100, 300, 200}, one, {1620, 100, 300, 200}},
      {"beyond the second: the nearer one", {4000, 100, 300, 200}, two, {2900, 100, 300, 200}},
      {"only a sliver of the title on screen", {1900, 100, 300, 200}, one, {1620, 100, 300, 200}},
      {"a grip's width on screen is enough", {1872, 100, 300, 200}, one, {1872, 100, 300, 200}},
      {"title bar above the top", {100, -100, 300, 200}, one, {100, 0, 300, 200}},
      {"title bar below the bottom", {100, 1100, 300, 600}, one, {100, 1000, 300, 600}},
      {"a tall fence may run below", {100, 900, 300, 600}, one, {100, 900, 300, 600}},
      {"wider than the monitor", {-5000, 0, 2500, 200}, one, {0, 0, 2500, 200}},
      {"monitors not known", {-5000, -5000, 300, 200}, {}, {-5000, -5000, 300, 200}},
  };
  for (const auto& c : cases) {
    Rect got = reachable_place(c.stored, c.areas, 40);
    EXPECT_EQ((std::vector<int>{got.x, got.y, got.w, got.h}),
              (std::vector<int>{c.shown.x, c.shown.y, c.shown.w, c.shown.h}))
        << c.what;
  }
}

TEST(FenceWindows, AFenceOffEveryMonitorKeepsItsStoredPlaceUntilTheUserMovesIt) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([
    {"id":"far","x":2000,"y":100,"w":300,"h":200},
    {"id":"near","x":100,"y":100,"w":300,"h":200}])"));
  const std::vector<Rect> one = {{0, 0, 1920, 1040}};
  fx.native->areas = one;
  fx.name_windows({{1, 7}, {2, 8}});
  app->fence_windows().set_window("far", 1);
  app->fence_windows().set_window("near", 2);
  app->fence_windows().set_up("far");
  app->fence_windows().set_up("near");
  auto calls = fx.native->copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "move 7 1620 100 300 200"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "move 8 100 100 300 200"), calls.end());

  auto stored_x = [&](const char* id) { return (*testing::fence_record(*app, id))["x"].get<int>(); };
  auto saved_x = [&](const char* id) {
    Json saved;
    try {
      saved = fx.h.read_json("fences.json");
    } catch (const std::exception&) {
      return -1;  // being replaced this instant
    }
    for (const auto& f : saved["fences"])
      if (f["id"] == id) return f["x"].get<int>();
    return -1;
  };
  std::thread loop([&] { app->fence_windows().layout_sync_loop(); });
  // A move of the other fence shows a pass of the loop has been made.
  {
    std::lock_guard lock(fx.native->mu);
    fx.native->rects[8] = {150, 100, 300, 200};
  }
  EXPECT_TRUE(eventually([&] { return saved_x("near") == 150; }, 4s));
  EXPECT_EQ(stored_x("far"), 2000) << "the place it was shown at is not saved";
  EXPECT_EQ(saved_x("far"), 2000);

  // The monitor comes back: the fence goes back to its place.
  fx.native->areas = {{0, 0, 1920, 1040}, {1920, 0, 1280, 984}};
  app->fence_windows().place_on_screen();
  calls = fx.native->copy();
  EXPECT_EQ(calls.back(), "move 7 2000 100 300 200");

  // It goes again, and this time the user drags the fence: that is its place.
  fx.native->areas = one;
  app->fence_windows().place_on_screen();
  EXPECT_EQ(fx.native->copy().back(), "move 7 1620 100 300 200");
  {
    std::lock_guard lock(fx.native->mu);
    fx.native->rects[7] = {1500, 300, 300, 200};
  }
  EXPECT_TRUE(eventually([&] { return saved_x("far") == 1500; }, 4s));
  app->shutdown();
  loop.join();
  EXPECT_EQ((*testing::fence_record(*app, "far"))["y"], 300);
}

TEST(FenceWindows, WindowsThatDiedWithTheDesktopAreMadeAgainFromTheirRecords) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([
    {"id":"live","x":10,"y":10,"w":300,"h":200},
    {"id":"gone","x":400,"y":10,"w":300,"h":200},
    {"id":"gone_hidden","x":800,"y":10,"w":300,"h":200,"hidden":true}])"));
  const char* ids[] = {"live", "gone", "gone_hidden"};
  for (int i = 0; i < 3; ++i) {
    app->fence_windows().set_window(ids[i], i + 1);
    app->fence_windows().set_handle(ids[i], i + 7);
  }
  {
    std::lock_guard lock(fx.native->mu);
    fx.native->dead = {8, 9};
  }
  fx.name_titles({{"QuilletFence_gone", 18}});
  // As the native layer reports it: the shell restarted.
  app->fence_windows().on_desktop_change(DesktopChange::shell_restarted);
  ASSERT_TRUE(eventually([&] { return app->fence_windows().handle("gone") == NativeHandle(18); }));
  // The fences are made again one after another, beside the set-ups.
  ASSERT_TRUE(eventually([&] { return app->fence_windows().window("gone_hidden").value_or(0) >= WindowId(100); }));
  ASSERT_TRUE(eventually([&] {
    auto calls = fx.native->copy();
    return std::find(calls.begin(), calls.end(), "raise 18") != calls.end() &&
           std::find(calls.begin(), calls.end(), "attach 7") != calls.end();
  }));
  auto destroyed = fx.h.rec->copy(fx.h.rec->destroyed);
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ(destroyed, (std::vector<WindowId>{2, 3})) << "the dead windows are let go";
  EXPECT_EQ(app->fence_windows().window("live"), WindowId(1));
  EXPECT_EQ(app->fence_windows().handle("live"), NativeHandle(7));
  EXPECT_GE(app->fence_windows().window("gone").value_or(0), WindowId(100)) << "a new window";
  EXPECT_GE(app->fence_windows().window("gone_hidden").value_or(0), WindowId(100)) << "hidden fences get theirs too";
  EXPECT_FALSE(app->fence_windows().handle("gone_hidden")) << "...set up only when shown";
  auto calls = fx.native->copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "attach 7"), calls.end()) << "the live one is embedded again";
  EXPECT_NE(std::find(calls.begin(), calls.end(), "move 18 400 10 300 200"), calls.end());
  app->shutdown();
}

// A set-up runs on a thread of its own while calls from pages go on: whatever
// came last (a delete, a hide, another window) wins.
TEST(FenceWindows, ASetUpThatLostARaceLeavesNoWindowAndShowsNothing) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([{"id":"a","x":1,"y":2,"w":300,"h":200},
                                     {"id":"b","x":1,"y":2,"w":300,"h":200}])"));
  fx.name_windows({{1, 7}, {2, 8}});

  // Deleted before its window came back from the host: the window goes.
  Fence deleted;
  deleted.id = "deleted";
  app->fence_windows().create(deleted);
  EXPECT_FALSE(app->fence_windows().window("deleted"));
  EXPECT_EQ(fx.h.rec->copy(fx.h.rec->destroyed), std::vector<WindowId>{100});

  // Two calls made a window at once: the second one is spare.
  app->fence_windows().set_window("a", 1);
  app->fence_windows().create(*app->fence_store().find("a"));
  EXPECT_EQ(app->fence_windows().window("a"), WindowId(1));
  EXPECT_EQ(fx.h.rec->copy(fx.h.rec->destroyed), (std::vector<WindowId>{100, 101}));

  // Hidden before the set-up found its native window: nothing is shown or kept.
  app->fence_windows().set_window("b", 2);
  EXPECT_EQ(app->fence_ops().hide("b")["ok"], true);
  app->fence_windows().set_up("b");
  EXPECT_FALSE(app->fence_windows().handle("b"));
  for (const auto& c : fx.native->copy()) EXPECT_EQ(c.find("show 8"), std::string::npos) << c;

  // A window replaced meanwhile (deleted and made again) is not the one set up.
  app->fence_windows().set_window("a", 3);
  app->fence_windows().set_handle("a", 0);
  EXPECT_FALSE(app->fence_windows().claim("a", 1, 7));
  EXPECT_TRUE(app->fence_windows().claim("a", 3, 7));
  app->shutdown();

  // Once stopping, nothing starts: a task begun as the threads are gathered
  // for the last join would be missed by it.
  std::atomic<bool> ran{false};
  app->start_thread([&] { ran = true; });
  app.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillet
