/*
 * Tests the queue that carries host messages into the app, and the app thread that reads it. The
 * first test covers HostQueue directly: a timed get on an empty queue returns nothing only after
 * its wait, items come out in the order they were put, and a get blocked in its wait wakes when
 * another thread puts an item. The reader tests build an app through AppHarness and run poll_queue
 * on the app's own thread. They count the scripts the harness records to show when a refresh goes
 * to the windows, and time how long shutdown takes to end the reader.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/app_harness.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

TEST(HostQueue, TimedGetAndOrder) {
  HostQueue q;
  auto start = std::chrono::steady_clock::now();
  // An empty queue with a 50 ms wait gives nothing; the elapsed check allows 5 ms of clock slack.
  EXPECT_FALSE(q.get(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  q.put_nowait(1);
  q.put_nowait("two");
  // A 0 ms get returns at once, and the two items come out in the order put, whatever their JSON
  // type.
  EXPECT_EQ(*q.get(0ms), 1);
  EXPECT_EQ(*q.get(0ms), "two");
  // The main thread is already inside a 5 s get when this put lands after 20 ms, so a present item
  // proves the get woke on the put and did not time out.
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    q.put_nowait(nullptr);
  });
  auto woke = q.get(5s);
  later.join();
  ASSERT_TRUE(woke);
  // A null JSON value is a real item: the result is present and holds null, unlike the empty
  // result of a timeout.
  EXPECT_TRUE(woke->is_null());
}

// Waits until `pred` holds or two seconds pass.
template <class Pred>
bool eventually(Pred pred) {
  // 200 tries, 10 ms apart, give about two seconds; the check after the loop catches a change in
  // the last sleep.
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// Builds a missing_results message whose paths array keeps the order given.
Json missing(std::initializer_list<const char*> paths) {
  Json p = Json::array();
  for (auto* s : paths) p.push_back(s);
  return Json{{"type", "missing_results"}, {"paths", p}};
}

TEST(HostQueueReader, BroadcastsOnlyWhenTheMissingSetChanges) {
  AppHarness h;
  auto receipt = std::make_shared<HostQueue>();
  auto app = h.make({{"get_receipt", receipt}});
  // Three windows, each with a handle of 0x10 plus its id's character code: for "a", 0x10 + 97 =
  // 0x71.
  for (const char* id : {"a", "b", "c"}) app->fence_windows().set_window(id, 0x10 + id[0]);
  app->start_thread([&] { app->poll_queue(); });
  auto scripts = [&] { return h.rec->scripts_copy().size(); };

  receipt->put_nowait(missing({"/d/x.txt", "/d/y.txt"}));
  // The first missing set is a change, so each of the three windows gets one script.
  ASSERT_TRUE(eventually([&] { return scripts() == 3; }));

  // Same set (other order), an unrelated message, junk: no refresh. Then a new
  // set: exactly one broadcast, which also proves the earlier ones were read.
  receipt->put_nowait(missing({"/d/y.txt", "/d/x.txt"}));
  receipt->put_nowait(Json{{"type", "hello"}});
  receipt->put_nowait(42);
  receipt->put_nowait(missing({}));
  // The empty set differs from {x, y}, which adds three scripts for a total of six. The 100 ms
  // pause then leaves time for any extra broadcast to show. Six exactly means the reordered set,
  // the hello message and the bare 42 caused none.
  ASSERT_TRUE(eventually([&] { return scripts() >= 6; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(scripts(), 6u);
  // The last set read was empty, so the app's record of missing paths is empty too.
  EXPECT_TRUE(app->missing_paths().empty());
  for (const auto& [window, script] : h.rec->scripts_copy())
    EXPECT_EQ(script, "window.fenceRefresh && window.fenceRefresh()");
}

TEST(HostQueueReader, EndsPromptlyAtShutdownWithoutHostTables) {
  AppHarness h;
  auto app = h.make();
  app->start_thread([&] { app->poll_queue(); });
  // Gives the reader time to enter its wait before shutdown is asked for.
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  app->shutdown();
  app.reset();  // joins the reader
  // The reader must notice shutdown well before any long wait of its own runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace quillet
