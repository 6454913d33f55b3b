#include "core/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/quillet_app.h"
#include "fakes/app_harness.h"
#include "fakes/temp_dir.h"
#include "platform/bridge_workers.h"

namespace quillet {
namespace {

using testing::AppHarness;

TEST(Bridge, CallsByNameAndTurnsFailuresIntoErrors) {
  AppHarness h;
  auto app = h.make();
  struct Case {
    const char* name;
    Json args;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {"get_overview_state", Json::array(), true, ""},
      {"get_overview_state", nullptr, true, ""},
      {"set_language", Json::array({"zh-Hant"}), true, ""},
      {"set_language", Json::array(), true, ""},
      {"no_such_operation", Json::array(), false, "Unknown operation: no_such_operation"},
      {"_save_fences", Json::array(), false, "Unknown operation"},
      // The application's own lifecycle is no page's to call.
      {"shutdown", Json::array(), false, "Unknown operation"},
      {"start_thread", Json::array(), false, "Unknown operation"},
      {"get_overview_state", Json::object({{"a", 1}}), false, "must be a JSON array"},
  };
  for (const auto& c : cases) {
    BridgeReply reply = app->call(c.name, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.name << " " << c.args;
    EXPECT_NE(reply.error.find(c.error_part), std::string::npos) << reply.error;
  }
  EXPECT_EQ(app->call("set_language", Json::array({"zh-Hant"})).result["language"], "zh-Hant");
}

// The restore-only application has no windows, items' page operations or
// assistant: a call that needs one is an error, never a reach into nothing.
TEST(Bridge, AnOperationWhoseOwnerWasNeverMadeIsAnError) {
  testing::TempDir dir;
  QuilletApp app(QuilletApp::RestoreOnly{}, dir.file("data"));
  for (const char* name : {"fence_create", "fence_add_items", "get_wallpaper", "claude_status", "ai_apply_action"}) {
    BridgeReply reply = app.call(name, Json::array());
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_NE(reply.error.find("not available"), std::string::npos) << name << ": " << reply.error;
  }
  EXPECT_TRUE(app.call("get_overview_state", Json::array()).ok);
  EXPECT_TRUE(app.call("get_recovery_notes", Json::array()).ok);
}

TEST(Bridge, TableHoldsOnlyPublicNames) {
  for (const auto& name : bridge_table().names()) EXPECT_NE(name.front(), '_') << name;
  EXPECT_TRUE(bridge_table().find("set_language"));
  EXPECT_TRUE(bridge_table().find("get_overview_state"));
}

// Pages fire calls back to back; one slow call (a wallpaper, a bin
// confirmation) must not hold up a quick one sent right after it, even when
// the only idle worker has just been woken for the slow one.
TEST(BridgeWorkers, AQuickCallSentAfterASlowOneDoesNotWaitForIt) {
  BridgeWorkers workers;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int quick_done = 0, slow_done = 0;
  auto quick = [&] {
    std::lock_guard lock(mu);
    ++quick_done;
    cv.notify_all();
  };
  auto slow = [&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    ++slow_done;
    cv.notify_all();
  };
  auto quick_calls_reach = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return quick_done >= n; });
  };
  // One worker that has finished its call and waits for the next.
  workers.submit(quick);
  ASSERT_TRUE(quick_calls_reach(1));
  int rounds = 0, rounds_passed = 0;
  while (rounds < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last quick call's worker is idle again
    ++rounds;
    workers.submit(slow);
    workers.submit(quick);
    if (!quick_calls_reach(rounds + 1)) break;
    ++rounds_passed;
  }
  EXPECT_EQ(rounds_passed, 3) << "a quick call waited behind a slow one";
  std::unique_lock lock(mu);
  release = true;
  cv.notify_all();
  // Every call uses this frame: all end before it does.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5),
                          [&] { return slow_done == rounds && quick_done == rounds + 1; }));
}

}  // namespace
}  // namespace quillet
