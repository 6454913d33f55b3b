// Pages call the bridge from many worker threads at once. These tests hammer
// the same fences from several threads and then check that nothing was lost:
// the file on disk equals the final state in memory, and every item's file is
// where its record says. Run under ThreadSanitizer too (make test-tsan).
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/app_harness.h"
#include "fakes/bridge_calls.h"

namespace quillet {
namespace {

using testing::AppHarness;

TEST(Concurrency, FenceOperationsOnSharedFencesKeepTheFileEqualToTheState) {
  AppHarness h;
  h.write_fences(Json::parse(R"([{"id":"a"},{"id":"b"},{"id":"c"}])"));
  auto app = h.make();
  app->_set_fence_window("a", 7);
  app->_set_fence_hwnd("b", 80);
  h.rec->rects[80] = Rect{10, 10, 300, 200};
  h.rec->cursor = Point{0, 0};

  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const char* id = (i + t) % 3 == 0 ? "a" : ((i + t) % 3 == 1 ? "b" : "c");
        std::string n = std::to_string(t * 1000 + i);
        switch ((t + i) % 9) {
          case 0: app->call("fence_rename", Json::array({id, "T" + n})); break;
          case 1: app->call("fence_set_color", Json::array({id, i % 2 ? "#00ff00" : "none"})); break;
          case 2: app->call("fence_set_opacity", Json::array({id, i * 7})); break;
          case 3: app->call("fence_toggle_rolled", Json::array({id})); break;
          case 4: app->call(i % 2 ? "fence_hide" : "fence_show", Json::array({id})); break;
          case 5: {
            Json r = app->call("fence_create", Json::array({Json{{"title", n}}})).result;
            app->call("fence_get", Json::array({r["id"]}));
            app->call("fence_delete", Json::array({r["id"]}));
            break;
          }
          case 6:
            app->call("fence_drag_begin", Json::array({"b"}));
            app->call("fence_move_update", Json::array({"b"}));
            app->call("fence_drag_end", Json::array({"b"}));
            break;
          case 7: app->call("fence_toggle_all", Json::array()); break;
          default:
            app->call("fence_menu_opened", Json::array({id}));
            app->_on_global_mouse_down(std::nullopt);
            app->_on_fence_wheel("a", 120);
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  Json on_disk = h.read_json("fences.json")["fences"];
  EXPECT_EQ(on_disk, app->_fences_snapshot());
  ASSERT_EQ(on_disk.size(), 3u);  // every temporary fence was deleted again
  for (const auto& f : on_disk) {
    EXPECT_GE(f["opacity"].get<int>(), 20);
    EXPECT_LE(f["opacity"].get<int>(), 100);
  }
}

}  // namespace
}  // namespace quillet
