/*
 * Tests the overview state the app builds from its fence records, and the refresh scripts it sends
 * to fence windows. Each test writes records into an AppHarness before make() builds the app.
 * Overview state is read twice to watch its sequence number climb, and one fence entry is compared
 * whole against its record. Refresh is checked through the recorder's script log: windows are
 * registered with set_window, then refreshed one at a time or all at once.
 */
#include <gtest/gtest.h>

#include "fakes/app_harness.h"

namespace quillet {
namespace {

using testing::AppHarness;

// all_hidden holds only when every fence is hidden, and an empty list gives false. seq is 1 on the
// first state() call and goes up by one on each further call, even when nothing changed between
// them.
TEST(Overview, AllHiddenAndSequence) {
  struct Case {
    const char* name;
    const char* fences;
    bool all_hidden;
  };
  const Case cases[] = {
      {"no fences", "[]", false},
      {"one hidden one visible", R"([{"id":"a","hidden":true},{"id":"b"}])", false},
      {"both hidden", R"([{"id":"a","hidden":true},{"id":"b","hidden":true}])", true},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.write_fences(Json::parse(c.fences));
    auto app = h.make();
    Json first = app->overview().state();
    Json second = app->overview().state();
    EXPECT_EQ(first["all_hidden"], c.all_hidden) << c.name;
    EXPECT_EQ(first["seq"], 1) << c.name;
    EXPECT_EQ(second["seq"], 2) << c.name;
  }
}

TEST(Overview, EntriesCopyTheRecordAndCountMissingItems) {
  AppHarness h;
  h.dir.write("a.txt", "a");
  h.dir.write("b.txt", "b");
  Json fences = Json::parse(R"([{"id":"f","title":"Docs","x":5,"y":6,"w":300,"h":200,"color":"none",
                                 "opacity":80,"radius":4,"rolled":true}])");
  // gone.txt is never written, so it still counts among the three items but is the one counted as
  // missing.
  fences[0]["items"] = Json::array({Json{{"path", h.dir.file("a.txt")}}, Json{{"path", h.dir.file("b.txt")}},
                                    Json{{"path", h.dir.file("gone.txt")}}});
  h.write_fences(fences);
  auto app = h.make();
  Json entry = app->overview().state()["fences"][0];
  // The entry copies the record's look and place fields, and hidden comes out false when the
  // record leaves it out.
  EXPECT_EQ(entry, Json::parse(R"({"id":"f","title":"Docs","color":"none","opacity":80,"radius":4,"hidden":false,
                                   "rolled":true,"x":5,"y":6,"w":300,"h":200,"count":3,"missing":1})"));
}

TEST(Refresh, OneFenceOrEveryFencePage) {
  AppHarness h;
  auto app = h.make();
  // An id with no registered window sends no script at all.
  app->fence_windows().refresh("no-window");
  EXPECT_TRUE(h.rec->scripts_copy().empty());

  app->fence_windows().set_window("a", 1);
  app->fence_windows().set_window("b", 2);
  app->fence_windows().set_window("c", 3);
  app->fence_windows().refresh("b");
  ASSERT_EQ(h.rec->scripts_copy().size(), 1u);
  // Only window 2, the one set for "b", gets the script. The && guard lets a page without
  // fenceRefresh ignore it.
  EXPECT_EQ(h.rec->scripts_copy()[0], std::make_pair(WindowId{2}, std::string("window.fenceRefresh && window.fenceRefresh()")));

  app->fence_windows().refresh_all();
  auto scripts = h.rec->scripts_copy();
  // One script from the earlier refresh plus one per window. The order among the three is not
  // fixed, so they are sorted before comparing.
  ASSERT_EQ(scripts.size(), 4u);
  std::vector<WindowId> windows;
  for (std::size_t i = 1; i < scripts.size(); ++i) windows.push_back(scripts[i].first);
  std::sort(windows.begin(), windows.end());
  EXPECT_EQ(windows, (std::vector<WindowId>{1, 2, 3}));
}

}  // namespace
}  // namespace quillet
