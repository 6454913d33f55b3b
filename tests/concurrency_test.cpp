// Pages call the bridge from many worker threads at once. These tests hammer
// the same fences from several threads and then check that nothing was lost:
// the file on disk equals the final state in memory, and every item's file is
// where its record says. Run under ThreadSanitizer too (make test-tsan).
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/app_harness.h"
#include "fakes/fence_records.h"
#include "fakes/bridge_calls.h"
#include "fakes/test_env.h"

namespace quillet {
namespace {

using testing::AppHarness;

TEST(Concurrency, FenceOperationsOnSharedFencesKeepTheFileEqualToTheState) {
  AppHarness h;
  h.write_fences(Json::parse(R"([{"id":"a"},{"id":"b"},{"id":"c"}])"));
  auto app = h.make();
  app->fence_windows().set_window("a", 7);
  app->fence_windows().set_handle("b", 80);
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
            app->fence_windows().on_mouse_down(std::nullopt);
            app->fence_windows().on_wheel("a", 120);
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  Json on_disk = h.read_json("fences.json")["fences"];
  EXPECT_EQ(on_disk, testing::fence_records(*app));
  ASSERT_EQ(on_disk.size(), 3u);  // every temporary fence was deleted again
  for (const auto& f : on_disk) {
    EXPECT_GE(f["opacity"].get<int>(), 20);
    EXPECT_LE(f["opacity"].get<int>(), 100);
  }
}

// Every file that was on the desktop is afterwards either on the desktop or in
// the store with a record pointing at it: nothing lost, nothing unreferenced.
TEST(Concurrency, ItemOperationsOnSharedFencesLoseNoFile) {
  AppHarness h;
  testing::TempDir desktop, home;
  testing::set_home(home.str());
  h.rec->desktop_dirs = {desktop.str()};
  h.write_fences(Json::parse(R"([{"id":"a"},{"id":"b"}])"));
  auto app = h.make();
  app->fence_windows().set_window("a", 7);

  constexpr int kThreads = 6;
  constexpr int kFiles = 12;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kFiles; ++i) desktop.write("t" + std::to_string(t) + "-" + std::to_string(i) + ".txt", "x");

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i) + ".txt";
        const char* fence = (t + i) % 2 ? "a" : "b";
        app->call("fence_add_items", Json::array({fence, Json::array({name})}));
        Json page = app->call("fence_get", Json::array({fence})).result;
        switch ((t + i) % 4) {
          case 0:
            // Take one item of this fence out again, whoever added it.
            if (!page["fence"]["items"].empty())
              app->call("fence_remove_item", Json::array({fence, page["fence"]["items"][0]["id"]}));
            break;
          case 1:
            if (!page["fence"]["items"].empty())
              app->call("item_rename", Json::array({fence, page["fence"]["items"].back()["id"], "R" + name}));
            break;
          case 2: {
            // A fence that lives only briefly takes a file and gives it back when deleted.
            Json r = app->call("fence_create", Json::array()).result;
            app->call("fence_add_items", Json::array({r["id"], Json::array({desktop.file(name)})}));
            app->call("fence_delete", Json::array({r["id"]}));
            break;
          }
          default: app->call("fence_set_opacity", Json::array({fence, i * 9})); break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  Json on_disk = h.read_json("fences.json")["fences"];
  EXPECT_EQ(on_disk, testing::fence_records(*app));
  ASSERT_EQ(on_disk.size(), 2u);
  std::set<std::string> recorded;
  for (const auto& f : on_disk)
    for (const auto& it : f["items"]) {
      std::string path = it["path"];
      EXPECT_TRUE(std::filesystem::exists(path)) << path;
      EXPECT_TRUE(recorded.insert(path).second) << "recorded twice: " << path;
    }
  std::size_t on_desktop = 0, in_store = 0;
  for (const auto& e : std::filesystem::directory_iterator(desktop.str())) on_desktop += e.is_regular_file();
  for (const auto& e : std::filesystem::recursive_directory_iterator(h.dir.file("store"))) {
    if (!e.is_regular_file()) continue;
    ++in_store;
    EXPECT_TRUE(recorded.count(e.path().generic_string())) << "unreferenced in the store: " << e.path();
  }
  EXPECT_EQ(on_desktop + in_store, std::size_t{kThreads * kFiles});
}

}  // namespace
}  // namespace quillet
