// Fence windows over a recording native layer: the set-up order, rolled
// heights, rounding, stopping, and the layout loop's bookkeeping.
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/app_harness.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

class RecordingNative : public NullFenceNative {
 public:
  std::mutex mu;
  std::vector<std::string> calls;  // every call but find_hwnd
  std::map<std::string, NativeHandle> titles;
  std::map<NativeHandle, Rect> rects;
  std::set<NativeHandle> minimized;
  int finds = 0;
  int dpi = 96;

  NativeHandle find_hwnd(const std::string& title) override {
    std::lock_guard lock(mu);
    ++finds;
    auto it = titles.find(title);
    return it == titles.end() ? 0 : it->second;
  }
  bool set_desktop_exstyle(NativeHandle h) override { return note("exstyle " + std::to_string(h)); }
  bool attach_to_desktop(NativeHandle h) override { return note("attach " + std::to_string(h)); }
  bool move_resize(NativeHandle h, int x, int y, int w, int hh) override {
    return note("move " + std::to_string(h) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                std::to_string(w) + " " + std::to_string(hh));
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
  fx.native->titles = {{"QuilletFence_a1b2c3d4", 7}, {"QuilletFence_e5f6a7b8", 9}};
  fx.native->rects = {{7, {10, 20, 300, 200}}};
  for (const auto& f : app->_fences_snapshot()) app->_create_fence_window(f);

  ASSERT_TRUE(eventually([&] { return fx.native->copy().size() >= 7; }));
  EXPECT_EQ(fx.native->copy(), (std::vector<std::string>{"exstyle 7", "attach 7", "move 7 10 20 300 200",
                                                         "drop 7 a1b2c3d4", "show 7", "raise 7",
                                                         "radius 7 300 200 8"}));
  EXPECT_EQ(app->_fence_hwnd("a1b2c3d4"), 7);
  EXPECT_TRUE(app->_fence_window("e5f6a7b8")) << "a hidden fence gets its window now";
  EXPECT_FALSE(app->_fence_hwnd("e5f6a7b8")) << "...and its set-up only when shown";
  app->_shutdown();
}

TEST(FenceWindows, RolledHeightFollowsTheDpiWithHalvesToEven) {
  struct Case {
    int dpi, height;
  } cases[] = {{96, 40}, {120, 50}, {144, 60}, {102, 42}};
  Fixture fx;
  auto app = fx.make(Json::parse(R"([{"id":"r1","x":1,"y":2,"w":300,"h":260,"rolled":true}])"));
  for (const auto& c : cases) {
    fx.native->dpi = c.dpi;
    EXPECT_EQ(app->_rolled_phys_h(5), c.height) << c.dpi << " dpi";
  }
  fx.native->dpi = 144;
  fx.native->titles = {{"QuilletFence_r1", 5}};
  app->_post_fence_setup("r1");
  auto calls = fx.native->copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "move 5 1 2 300 60"), calls.end());
}

TEST(FenceWindows, RegionUsesTheDefaultRadiusAndSkipsWhatCannotBeMeasured) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([{"id":"n1"},{"id":"n2"},{"id":"n3"}])"));
  fx.native->rects = {{1, {0, 0, 340, 280}}, {2, {0, 0, 0, 280}}};
  app->_set_fence_hwnd("n1", 1);
  app->_set_fence_hwnd("n2", 2);
  app->_set_fence_hwnd("n3", 3);
  // The stored record has a radius after normalisation; a record without one
  // gets the default.
  app->_update_fence("n1", [](Json& f) { f.erase("radius"); });
  for (const char* id : {"n1", "n2", "n3", "missing"}) app->_apply_fence_region(id);
  EXPECT_EQ(fx.native->copy(), std::vector<std::string>{"radius 1 340 280 12"});
}

TEST(FenceWindows, StoppingEndsAPendingSearchAtOnce) {
  Fixture fx;
  auto app = fx.make(Json::parse(R"([{"id":"s1"}])"));
  std::thread setup([&] { app->_post_fence_setup("s1"); });
  std::this_thread::sleep_for(250ms);
  auto stop = std::chrono::steady_clock::now();
  app->_shutdown();
  setup.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 300ms);
  EXPECT_LT(fx.native->finds, 50);
  EXPECT_FALSE(app->_fence_hwnd("s1"));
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
  for (int i = 0; i < 5; ++i) app->_set_fence_hwnd(ids[i], i + 1);
  std::thread loop([&] { app->_layout_sync_loop(); });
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
  app->_shutdown();
  loop.join();

  auto geometry = [&](const char* id) {
    Json f = *app->_find_fence(id);
    return std::vector<int>{f["x"], f["y"], f["w"], f["h"]};
  };
  EXPECT_EQ(geometry("rolled"), (std::vector<int>{70, 80, 330, 200})) << "the unrolled height is kept";
  EXPECT_EQ(geometry("zero"), (std::vector<int>{1, 1, 300, 200}));
  EXPECT_EQ(geometry("hidden"), (std::vector<int>{1, 1, 300, 200}));
  auto calls = fx.native->copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "restore 4"), calls.end());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "restore 5"), 0);
}

}  // namespace
}  // namespace quillet
