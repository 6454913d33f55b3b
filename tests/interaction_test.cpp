/*
 * Drives drag, context-menu and wheel handling through page calls and the fake platform's
 * recorder, then checks the native calls and page scripts that come out. DragFixture sets up one
 * fence "a" with window 7 and native handle 70. Its place and cursor_to write the window rect,
 * cursor and DPI into the recorder under its mutex; the drag calls depend on those values. The
 * menu and wheel tests take the click and wheel callbacks the app left in the recorder and call
 * them directly, as the platform would.
 */
#include <gtest/gtest.h>

#include "fakes/app_harness.h"
#include "fakes/fence_records.h"
#include "fakes/bridge_calls.h"

namespace quillet {
namespace {

using testing::AppHarness;
using testing::page_call;
using testing::scripts_seen;

constexpr NativeHandle kHwnd = 70;
constexpr WindowId kWindow = 7;

// Each case builds a fresh fixture, so a drag anchor from one case cannot carry into the next.
struct DragFixture {
  AppHarness h;
  std::unique_ptr<QuilletApp> app;
  // The default fence sits at (100,100) and is 340x280. Tests that check what end stores pass
  // their own JSON.
  explicit DragFixture(const char* fences = R"([{"id":"a","x":100,"y":100,"w":340,"h":280}])") {
    h.write_fences(Json::parse(fences));
    app = h.make();
    // Both ids are needed. Updates move the native handle, which is the 70 in the expected
    // move_resize text, while end sends its script to window 7.
    app->fence_windows().set_window("a", kWindow);
    app->fence_windows().set_handle("a", kHwnd);
  }
  void place(Rect r, Point cursor, int dpi = 96) {
    // The recorder's fields are shared with the app, so each write holds its mutex.
    std::lock_guard lock(h.rec->mu);
    h.rec->rects[kHwnd] = r;
    h.rec->cursor = cursor;
    h.rec->dpi[kHwnd] = dpi;
  }
  void cursor_to(Point p) {
    std::lock_guard lock(h.rec->mu);
    h.rec->cursor = p;
  }
  // Returns "" when no native call was recorded, so the comparison fails readably instead of
  // reading an empty vector.
  std::string last_native() const {
    auto calls = h.rec->copy(h.rec->native_calls);
    return calls.empty() ? "" : calls.back();
  }
  // Sends op with the fence id as its only argument and returns the answer's "ok". The answer must
  // hold a boolean "ok", or get<bool> throws.
  bool ok(const char* op) { return page_call(*app, op, Json::array({"a"}))["ok"].get<bool>(); }
};

// A move adds the cursor's offset from the anchor to the position, and a resize adds it to the
// size. In "grow" the cursor goes from (150,110) to (200,160), an offset of (50,50), so 340x280
// becomes 390x330. The floor cases imply a minimum of 200x120 at 96 DPI, scaled by dpi/96. At 120
// DPI a 150x70 result is raised to 250x150, and at 144 DPI to 300x180, while 310 wide is above the
// floor and kept.
TEST(Drag, MoveAndResizeFollowTheCursorFromTheAnchor) {
  struct Case {
    const char* name;
    const char* op;
    int dpi;
    Point to;
    const char* expected;
  };
  // Anchor: window (100, 100, 340, 280), cursor (150, 110).
  const Case cases[] = {
      {"move up and right", "fence_move_update", 96, {180, 90}, "move_resize 70 130 80 340 280"},
      {"move ignores DPI", "fence_move_update", 144, {100, 300}, "move_resize 70 50 290 340 280"},
      {"grow", "fence_resize_update", 96, {200, 160}, "move_resize 70 100 100 390 330"},
      {"150 wide at 96 dpi is 200", "fence_resize_update", 96, {-40, 110}, "move_resize 70 100 100 200 280"},
      {"floor at 120 dpi", "fence_resize_update", 120, {-40, -100}, "move_resize 70 100 100 250 150"},
      {"floor at 144 dpi", "fence_resize_update", 144, {-40, -100}, "move_resize 70 100 100 300 180"},
      {"above the floor at 144 dpi", "fence_resize_update", 144, {120, 110}, "move_resize 70 100 100 310 280"},
  };
  for (const auto& c : cases) {
    DragFixture d;
    // The rect, cursor and per-case DPI are in place before begin, so begin takes its anchor from
    // them.
    d.place({100, 100, 340, 280}, {150, 110}, c.dpi);
    ASSERT_TRUE(d.ok("fence_drag_begin")) << c.name;
    d.cursor_to(c.to);
    EXPECT_TRUE(d.ok(c.op)) << c.name;
    EXPECT_EQ(d.last_native(), c.expected) << c.name;
    // Updates never touch the record.
    EXPECT_EQ(testing::fence_record(*d.app, "a")->at("x"), 100) << c.name;
  }
}

// Each case takes away one thing an update needs: a begun drag, a drag still open, the fence's
// native handle, or a cursor. Comparing the native calls before and after shows that no update
// moved anything.
TEST(Drag, UpdatesWithoutAnAnchorHandleOrCursorMoveNothing) {
  struct Case {
    const char* name;
    bool begin, end, hwnd, cursor;
  };
  const Case cases[] = {
      {"no begin", false, false, true, true},
      {"after the end", true, true, true, true},
      {"no handle", false, false, false, true},
      {"cursor lost", true, false, true, false},
  };
  for (const auto& c : cases) {
    DragFixture d;
    d.place({100, 100, 340, 280}, {150, 110});
    // In the no-handle case begin is also skipped, so only the updates meet the missing
    // registration.
    if (!c.hwnd) d.app->fence_windows().forget("a");
    if (c.begin) {
      ASSERT_TRUE(d.ok("fence_drag_begin")) << c.name;
    }
    if (c.end) {
      ASSERT_TRUE(d.ok("fence_drag_end")) << c.name;
    }
    if (!c.cursor) {
      std::lock_guard lock(d.h.rec->mu);
      // The cursor is cleared after a successful begin, so the updates themselves must notice it
      // is gone.
      d.h.rec->cursor.reset();
    }
    auto before = d.h.rec->copy(d.h.rec->native_calls);
    for (const char* op : {"fence_move_update", "fence_resize_update"}) EXPECT_FALSE(d.ok(op)) << c.name << " " << op;
    EXPECT_EQ(d.h.rec->copy(d.h.rec->native_calls), before) << c.name;
  }
  // This fixture never calls place, so the test sets a rect but no cursor, and begin itself is
  // expected to refuse.
  DragFixture no_cursor;
  {
    std::lock_guard lock(no_cursor.h.rec->mu);
    no_cursor.h.rec->rects[kHwnd] = Rect{1, 2, 300, 200};
  }
  EXPECT_FALSE(no_cursor.ok("fence_drag_begin"));
}

// End reads the window's final rect, stores it in the record and in fences.json, and sends
// window.fenceSetPos once. A rolled fence keeps its stored height of 280 although the window is 40
// tall. A zero-width rect stores nothing, so the page is told the old position (1,2).
TEST(Drag, EndStoresTheWindowAndTellsThePageItsPosition) {
  struct Case {
    const char* name;
    const char* fences;
    Rect final_rect;
    const char* stored;  // x, y, w, h of the record afterwards
    const char* hook;
  };
  const Case cases[] = {
      {"plain", R"([{"id":"a","x":1,"y":1,"w":340,"h":280}])", {12, 845, 360, 300}, "[12,845,360,300]",
       "window.fenceSetPos && window.fenceSetPos(12,845)"},
      {"rolled keeps its height", R"([{"id":"a","x":1,"y":1,"w":340,"h":280,"rolled":true}])", {-20, 5, 400, 40},
       "[-20,5,400,280]", "window.fenceSetPos && window.fenceSetPos(-20,5)"},
      {"zero width is not stored", R"([{"id":"a","x":1,"y":2,"w":340,"h":280}])", {50, 60, 0, 200},
       "[1,2,340,280]", "window.fenceSetPos && window.fenceSetPos(1,2)"},
  };
  for (const auto& c : cases) {
    DragFixture d(c.fences);
    // The final rect is changed only after begin, so end must read the rect as it is when the drag
    // ends.
    d.place({0, 0, 340, 280}, {0, 0});
    ASSERT_TRUE(d.ok("fence_drag_begin"));
    {
      std::lock_guard lock(d.h.rec->mu);
      d.h.rec->rects[kHwnd] = c.final_rect;
    }
    EXPECT_TRUE(d.ok("fence_drag_end")) << c.name;
    Json f = *testing::fence_record(*d.app, "a");
    EXPECT_EQ((Json{f["x"], f["y"], f["w"], f["h"]}), Json::parse(c.stored)) << c.name;
    Json saved = d.h.read_json("fences.json")["fences"][0];
    EXPECT_EQ((Json{saved["x"], saved["y"], saved["w"], saved["h"]}), Json::parse(c.stored)) << c.name;
    // Exactly one position script reaches window 7, not one per stored field.
    EXPECT_EQ(scripts_seen(*d.h.rec, kWindow, c.hook, 0), 1) << c.name;
  }
  // Ending a drag that never began still answers ok, for any fence.
  DragFixture d;
  EXPECT_TRUE(page_call(*d.app, "fence_drag_end", Json::array({"unknown"}))["ok"].get<bool>());
}

// The app remembers the fence whose menu opened last. A click anywhere but on that fence sends it
// window.fenceCloseMenu once and then forgets it. A close reported by another fence does not clear
// it. Opening b replaces a, so a close would go to window 8 and a gets none.
TEST(ContextMenu, OnlyTheLatestOpenMenuIsClosedByAClickElsewhere) {
  struct Step {
    const char* what;  // "open X", "closed X", "click X" or "click" (no fence under the pointer)
  };
  struct Case {
    const char* name;
    std::vector<const char*> steps;
    int closes_in_a;
  };
  const Case cases[] = {
      {"click on the desktop closes A once", {"open a", "click", "click"}, 1},
      {"click on A itself keeps it open", {"open a", "click a"}, 0},
      {"click on B closes A", {"open a", "click b"}, 1},
      {"late close from B leaves A remembered", {"open a", "closed b", "click"}, 1},
      {"closed A forgets it", {"open a", "closed a", "click"}, 0},
      {"B opened after A: only B is remembered", {"open a", "open b", "click"}, 0},
  };
  for (const auto& c : cases) {
    AppHarness h;
    auto app = h.make();
    app->fence_windows().set_window("a", 7);
    app->fence_windows().set_window("b", 8);
    // The callback is copied out under the recorder's lock and then called as the platform would
    // on a click.
    ClickCallback click = h.rec->copy(h.rec->click_cb);
    ASSERT_TRUE(click);
    for (std::string step : c.steps) {
      // rfind(prefix, 0) matches the prefix only at position 0. "open a" yields "a" through
      // substr(5), and "closed b" yields "b" through substr(7).
      if (step.rfind("open ", 0) == 0) {
        EXPECT_EQ(page_call(*app, "fence_menu_opened", Json::array({step.substr(5)})), true);
      } else if (step.rfind("closed ", 0) == 0) {
        EXPECT_EQ(page_call(*app, "fence_menu_closed", Json::array({step.substr(7)})), true);
      } else if (step == "click") {
        // nullopt stands for a click with no fence under the pointer. In the other branch "click
        // b" gives "b" after its six-character prefix.
        click(std::nullopt);
      } else {
        click(step.substr(6));
      }
    }
    const std::string hook = "window.fenceCloseMenu && window.fenceCloseMenu()";
    // Wait for any close to arrive, then make sure no second one follows.
    scripts_seen(*h.rec, 7, hook, std::max(c.closes_in_a, 1));
    EXPECT_EQ(scripts_seen(*h.rec, 7, hook, 0), c.closes_in_a) << c.name;
  }
}

// The wheel delta is negated before it reaches window.fenceScroll, so -240 scrolls by 240 and 120
// by -120, and zero is still passed on. One app serves every case, and each hook text is distinct,
// so each count of 1 belongs to its own case.
TEST(Wheel, TurnsScrollThePageUnderThePointerTheOtherWay) {
  struct Case {
    int delta;
    const char* hook;
  };
  const Case cases[] = {
      {-240, "window.fenceScroll && window.fenceScroll(240)"},
      {120, "window.fenceScroll && window.fenceScroll(-120)"},
      {0, "window.fenceScroll && window.fenceScroll(0)"},
  };
  AppHarness h;
  auto app = h.make();
  app->fence_windows().set_window("a", 7);
  WheelCallback wheel = h.rec->copy(h.rec->wheel_cb);
  ASSERT_TRUE(wheel);
  for (const auto& c : cases) {
    wheel("a", c.delta);
    EXPECT_EQ(scripts_seen(*h.rec, 7, c.hook), 1) << c.delta;
  }
  // No window is registered for this fence. The call must simply return, since an exception would
  // fail the test.
  wheel("no-window", 120);  // nothing to scroll, nothing raised
}

}  // namespace
}  // namespace quillet
