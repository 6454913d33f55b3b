// The X11 fence layer against real windows in the test X session (Xvfb,
// openbox and a desktop window).
#include "platform/linux/fence_native_x11.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "x_probe.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
namespace t = testing;

// Polls until `ok` holds or the limit passes; window managers answer
// asynchronously.
template <typename F>
bool eventually(F ok, std::chrono::milliseconds limit = 3s) {
  // The deadline is fixed once on the steady clock, so a change to the wall clock during a test
  // cannot stretch or cut the wait.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, so a condition that came true during the final 20 ms sleep
  // still counts; with the 3 s default that follows about 150 earlier polls.
  return ok();
}

// A window of our own, placed in the desktop layer and shown like a fence.
struct Fence {
  // The layer under test, held by reference: it must outlive the Fence, because the destructor
  // calls release through it.
  X11FenceNative& native;
  NativeHandle h;
  Fence(X11FenceNative& n, const std::string& title, Rect r) : native(n) {
    // The X window comes from the test helper, not from the layer, and its id is cast so that the
    // layer's calls can address it.
    h = static_cast<NativeHandle>(t::create_window(title, r.x, r.y, r.w, r.h));
    // Setup order: the window type and desktop placement are set first, then the geometry, then
    // the window is shown without focus and raised among its siblings. Results are not checked
    // here; the tests judge the outcome through info() and viewable().
    native.set_desktop_exstyle(h);
    native.attach_to_desktop(h);
    native.move_resize(h, r.x, r.y, r.w, r.h);
    native.show_no_activate(h);
    native.raise_in_parent(h);
  }
  ~Fence() {
    // Release comes before destroy, so the layer drops its record while the X window still exists.
    native.release(h);
    t::destroy_window(static_cast<std::uint64_t>(h));
  }
  std::optional<t::XWindowInfo> info() const { return t::window_info(static_cast<std::uint64_t>(h)); }
  // False both when the window is gone (no info) and when it exists but is not mapped.
  bool viewable() const {
    auto i = info();
    return i && i->viewable;
  }
};

// Handle 0 names no window, and every call is expected to give its failure value: no rectangle,
// and 96 as the DPI.
TEST(X11FenceNative, WindowZeroGivesFailureValuesWithoutTouchingTheServer) {
  X11FenceNative n;
  EXPECT_FALSE(n.get_rect(0));
  EXPECT_EQ(n.get_dpi(0), 96);
  // Every call runs while the vector is built, before any check. Each result carries its name, so
  // a failing entry shows which call returned true.
  for (auto [name, result] : std::vector<std::pair<const char*, bool>>{
           {"set_desktop_exstyle", n.set_desktop_exstyle(0)}, {"show_no_activate", n.show_no_activate(0)},
           {"hide", n.hide(0)},
           {"attach_to_desktop", n.attach_to_desktop(0)},
           {"raise_in_parent", n.raise_in_parent(0)},
           {"send_to_bottom", n.send_to_bottom(0)},
           {"is_minimized", n.is_minimized(0)},
           {"restore_no_activate", n.restore_no_activate(0)},
           {"move_resize", n.move_resize(0, 1, 2, 300, 200)},
           {"set_corner_radius", n.set_corner_radius(0, 300, 200, 12)},
           {"set_opacity", n.set_opacity(0, 50)},
           {"enable_drop", n.enable_drop(0, "abc")}})
    EXPECT_FALSE(result) << name;
  // A window that no longer exists is a failure too, never an X error that
  // ends the program.
  auto gone = static_cast<NativeHandle>(t::create_window("gone", 0, 0, 10, 10));
  // The window is destroyed before use, so the handle below names a window the server no longer
  // knows.
  t::destroy_window(static_cast<std::uint64_t>(gone));
  EXPECT_FALSE(n.get_rect(gone));
  EXPECT_FALSE(n.move_resize(gone, 1, 1, 200, 200));
  // Releasing a handle whose window is gone is expected to return without error.
  n.release(gone);
}

TEST(X11FenceNative, FindsTheWindowWithExactlyThatTitle) {
  X11FenceNative n;
  auto a = t::create_window("QuilletFence_a1b2c3d4", 0, 0, 50, 50);
  // The wanted title plus one more character; a lookup that matched on a prefix would return this
  // window for "a1b2c3d4".
  auto a_longer = t::create_window("QuilletFence_a1b2c3d4x", 0, 0, 50, 50);
  auto e = t::create_window("QuilletFence_e5f6a7b8", 0, 0, 50, 50);
  EXPECT_EQ(n.find_hwnd("QuilletFence_a1b2c3d4"), static_cast<NativeHandle>(a));
  EXPECT_EQ(n.find_hwnd("QuilletFence_e5f6a7b8"), static_cast<NativeHandle>(e));
  // No window has this title, so the answer is 0, and likewise for the empty title below.
  EXPECT_EQ(n.find_hwnd("QuilletFence_00000000"), 0);
  EXPECT_EQ(n.find_hwnd(""), 0);
  for (auto w : {a, a_longer, e}) t::destroy_window(w);
}

TEST(X11FenceNative, FenceSitsInTheDesktopLayerAndSurvivesShowDesktop) {
  // Show-desktop only means something if the session has a window list with a desktop window in
  // it.
  ASSERT_FALSE(t::client_list().empty()) << "the test session has a desktop window";
  X11FenceNative n;
  Fence f(n, "QuilletFence_layer", {200, 150, 320, 240});
  ASSERT_TRUE(eventually([&] { return f.viewable(); }));
  auto i = f.info();
  // Exactly one window type is expected; a list with any extra type fails.
  EXPECT_EQ(i->types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DESKTOP"});
  EXPECT_TRUE(n.raise_in_parent(f.h));
  EXPECT_TRUE(n.send_to_bottom(f.h));

  t::set_showing_desktop(true);
  ASSERT_TRUE(eventually([] { return t::showing_desktop(); }));
  // A fixed wait after the flag is seen gives the window manager time to unmap windows before the
  // fence is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(f.viewable()) << "show-desktop must not hide fences";
  t::set_showing_desktop(false);
  // Not asserted: this only puts the session back for the tests that follow.
  eventually([] { return !t::showing_desktop(); });
}

TEST(X11FenceNative, MovesResizesAndRedrawsTheRoundedShape) {
  X11FenceNative n;
  Fence f(n, "QuilletFence_geometry", {100, 100, 300, 200});
  ASSERT_TRUE(eventually([&] { return f.viewable(); }));
  struct Case {
    Rect r;
  } cases[] = {{{40, 60, 340, 280}}, {{700, 300, 500, 120}}, {{5, 7, 200, 40}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.r.x) + "," + std::to_string(c.r.y) + " " + std::to_string(c.r.w) + "x" +
                 std::to_string(c.r.h));
    ASSERT_TRUE(n.move_resize(f.h, c.r.x, c.r.y, c.r.w, c.r.h));
    ASSERT_TRUE(eventually([&] {
      auto got = n.get_rect(f.h);
      // All four fields are compared. A result holding the far corner would fail: for the first
      // case, 40 + 340 = 380 instead of 340.
      return got && got->x == c.r.x && got->y == c.r.y && got->w == c.r.w && got->h == c.r.h;
    })) << "get_rect reports position and size, not the far corner";
    // The radius is applied again at each new size. info() reports whether corner pixels are
    // outside the shape while the centre stays inside.
    EXPECT_TRUE(n.set_corner_radius(f.h, c.r.w, c.r.h, 12));
    auto i = f.info();
    EXPECT_TRUE(i->corners_cut && i->centre_kept);
  }
  // A resize keeps the corners round at the new size.
  ASSERT_TRUE(n.move_resize(f.h, 10, 10, 420, 300));
  // Not asserted; the shape is checked below even if the new width has not arrived yet.
  eventually([&] { return f.info()->w == 420; });
  auto i = f.info();
  EXPECT_TRUE(i->corners_cut && i->centre_kept);
  // No radius: no clip.
  EXPECT_TRUE(n.set_corner_radius(f.h, 420, 300, 0));
  EXPECT_FALSE(f.info()->corners_cut);
}

TEST(X11FenceNative, OpacityIsClampedAndFullOpacityRemovesTheProperty) {
  struct Case {
    int percent;
    std::optional<std::uint32_t> property;
  } cases[] = {
      {50, 0x7FFFFFFFu + 1},  // half of 0xFFFFFFFF, rounded
      {5, 0x33333333u},       // 20 % at least
      {150, std::nullopt},    // 100 %: no property at all
      {100, std::nullopt},
  };
  X11FenceNative n;
  auto w = static_cast<NativeHandle>(t::create_window("opacity", 0, 0, 50, 50));
  // All cases share one window, in order. The 150 % case therefore also checks that the property
  // left by 5 % is deleted, not kept.
  for (const auto& c : cases) {
    EXPECT_TRUE(n.set_opacity(w, c.percent));
    EXPECT_EQ(t::window_info(static_cast<std::uint64_t>(w))->opacity, c.property) << c.percent << " %";
  }
  t::destroy_window(static_cast<std::uint64_t>(w));
}

TEST(X11FenceNative, CursorPositionIsInScreenPixels) {
  X11FenceNative n;
  // Button 2 at a known point moves the pointer there. The readback must match exactly, with no
  // scaling.
  t::click(321, 654, 2);
  auto p = n.get_cursor_pos();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 321);
  EXPECT_EQ(p->y, 654);
}

TEST(X11FenceNative, ReadsTheLiveXftDpi) {
  struct Case {
    const char* resources;
    int dpi;
  } cases[] = {
      {"Xft.dpi:\t120\n", 120},
      {"Xcursor.size:\t24\nXft.dpi:\t144.0\n", 144},
      {"Xft.dpi: 102.5\n", 102},  // halves go to the even neighbour
      {"Xft.dpi:\tlots\n", 96},
      {"", 96},
  };
  X11FenceNative n;
  auto w = static_cast<NativeHandle>(t::create_window("dpi", 0, 0, 10, 10));
  for (const auto& c : cases) {
    // The root resources are replaced before each case, and get_dpi must see each new value. Here
    // 144.0 gives 144, while "lots" and empty text fall back to 96.
    t::set_root_resources(c.resources);
    EXPECT_EQ(n.get_dpi(w), c.dpi) << c.resources;
  }
  // Clears the resources so that later tests start from the fallback.
  t::set_root_resources("");
  t::destroy_window(static_cast<std::uint64_t>(w));
}

TEST(X11FenceNative, MinimisedFenceComesBackAtOnceAndPlainWindowsCanBeRestored) {
  X11FenceNative n;
  Fence fence(n, "QuilletFence_min", {300, 300, 300, 200});
  ASSERT_TRUE(n.enable_drop(fence.h, "f1"));
  // A second enable for the same window fails; the earlier registration stays.
  EXPECT_FALSE(n.enable_drop(fence.h, "f1")) << "a window is registered once";
  // An ordinary window, not in the desktop layer, can be minimised.
  auto plain = static_cast<NativeHandle>(t::create_window("ordinary", 700, 300, 300, 200));
  n.show_no_activate(plain);
  auto plain_viewable = [&] { return t::window_info(static_cast<std::uint64_t>(plain))->viewable; };
  ASSERT_TRUE(eventually([&] { return fence.viewable() && plain_viewable(); }));

  t::iconify(static_cast<std::uint64_t>(plain));
  ASSERT_TRUE(eventually([&] { return n.is_minimized(plain); }));
  // Checked without waiting: once is_minimized is true, the plain window must already be unmapped.
  EXPECT_FALSE(plain_viewable());
  n.restore_no_activate(plain);
  EXPECT_TRUE(eventually([&] { return plain_viewable() && !n.is_minimized(plain); }));
  t::destroy_window(static_cast<std::uint64_t>(plain));

  t::iconify(static_cast<std::uint64_t>(fence.h));
  // The pause lets the iconify request reach the window manager. Without it, the first poll could
  // see the fence still mapped and pass before any minimising happened.
  std::this_thread::sleep_for(150ms);
  // A shorter limit than the 3 s default: the fence must come back quickly, not just eventually.
  EXPECT_TRUE(eventually([&] { return fence.viewable() && !n.is_minimized(fence.h); }, 1500ms))
      << "a fence refuses to stay minimised";
}

// The records follow the windows on this news alone: a change it misses is a
// place the user chose and Quillet forgets.
TEST(X11FenceNative, TellsWhenAnEnabledFenceWindowMovesChangesSizeOrGoes) {
  X11FenceNative n;
  std::atomic<int> news{0};
  // The callback is set before any window exists, and setting it must report success.
  EXPECT_TRUE(n.set_window_change_callback([&] { ++news; }));
  auto fence = static_cast<NativeHandle>(t::create_window("QuilletFence_news", 300, 300, 300, 200));
  n.set_desktop_exstyle(fence);
  n.attach_to_desktop(fence);
  n.show_no_activate(fence);
  ASSERT_TRUE(n.enable_drop(fence, "f1"));
  ASSERT_TRUE(eventually([&] { return t::window_info(static_cast<std::uint64_t>(fence))->viewable; }));
  // Lets the notices from mapping and enabling settle, so they are not counted as news for the
  // first step.
  std::this_thread::sleep_for(300ms);

  struct Step {
    const char* what;
    std::function<void()> act;
  } steps[] = {
      {"moved by another program", [&] { t::move_window(static_cast<std::uint64_t>(fence), 420, 380); }},
      {"resized", [&] { n.move_resize(fence, 420, 380, 360, 240); }},
      {"destroyed", [&] { t::destroy_window(static_cast<std::uint64_t>(fence)); }},
  };
  for (const auto& step : steps) {
    // The counter is read before each step, so only news caused by that step counts. Destroying
    // comes last because later steps need the window.
    const int before = news;
    step.act();
    EXPECT_TRUE(eventually([&] { return news > before; })) << step.what;
  }

  // A window that is no enabled fence is none of the records' business.
  auto plain = static_cast<NativeHandle>(t::create_window("ordinary", 700, 300, 300, 200));
  n.show_no_activate(plain);
  std::this_thread::sleep_for(300ms);
  const int before = news;
  t::move_window(static_cast<std::uint64_t>(plain), 720, 320);
  // Half a second gives any stray notice time to arrive before the count is compared.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(news, before);
  t::destroy_window(static_cast<std::uint64_t>(plain));
}

TEST(X11FenceNative, ReportsPressesAndWheelTurnsWithTheFenceUnderThePointer) {
  X11FenceNative n;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  // Callbacks may come from another thread, so every append is locked and wakes the waiting test.
  auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    cv.notify_all();
  };
  n.set_click_callback([&](const std::optional<std::string>& id) { note("click " + id.value_or("-")); });
  n.set_wheel_callback([&](const std::string& id, int delta) { note("wheel " + id + " " + std::to_string(delta)); });
  Fence f(n, "QuilletFence_hook", {100, 500, 300, 200});
  ASSERT_TRUE(n.enable_drop(f.h, "hook1"));
  ASSERT_TRUE(eventually([&] { return f.viewable(); }));
  n.install_wheel_scroll();
  // Installing twice must not double the events: each case expects exactly what one install gives.
  n.install_wheel_scroll();  // a second install changes nothing
  std::this_thread::sleep_for(300ms);

  struct Case {
    int x, y, button;
    // Buttons 1 and 3 both count as a click. Buttons 4 and 5 turn the wheel by +120 and -120. A
    // click off any fence reports no id ("-"). A wheel turn off a fence and button 2 give nothing.
    const char* expected;  // nullptr: no callback
  } cases[] = {
      {250, 600, 1, "click hook1"}, {1500, 900, 1, "click -"},      {250, 600, 3, "click hook1"},
      {250, 600, 4, "wheel hook1 120"}, {250, 600, 5, "wheel hook1 -120"}, {1500, 900, 4, nullptr},
      {250, 600, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " button " + std::to_string(c.button));
    {
      std::lock_guard lock(mu);
      // Cleared under the lock, so a late event from the previous case cannot be mistaken for this
      // one.
      events.clear();
    }
    t::click(c.x, c.y, c.button);
    std::unique_lock lock(mu);
    // Cases that expect silence wait only 400 ms; cases that expect an event wait up to 3 s.
    bool any = cv.wait_for(lock, c.expected ? 3s : 400ms, [&] { return !events.empty(); });
    if (c.expected) {
      ASSERT_TRUE(any);
      EXPECT_EQ(events.front(), c.expected);
    } else {
      // Google Test builds this message only when the check fails, that is, when an event is
      // present, so front() is read only then.
      EXPECT_FALSE(any) << events.front();
    }
  }
}

TEST(X11FenceNative, DroppedFilesReachTheCallbackOnlyForEnabledFences) {
  X11FenceNative n;
  std::vector<std::pair<std::string, std::vector<std::string>>> drops;
  // Results are read right after deliver_drop with no waiting, so delivery is expected to happen
  // within that call.
  n.set_drop_callback([&](const std::string& id, const std::vector<std::string>& paths) { drops.emplace_back(id, paths); });
  // 4242 is no real X window; enabling is expected to succeed from the id alone.
  ASSERT_TRUE(n.enable_drop(4242, "fence-a"));
  // The empty path is expected to be dropped from the list, not passed on.
  n.deliver_drop(4242, {"/home/u/a.txt", "", "/home/u/b c.pdf", "/home/u/d"});
  n.deliver_drop(4343, {"/home/u/x"});  // not a fence
  // A drop with only empty paths leaves nothing, so no callback is expected.
  n.deliver_drop(4242, {""});           // nothing to add
  n.release(4242);
  n.deliver_drop(4242, {"/home/u/after-release"});
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].first, "fence-a");
  EXPECT_EQ(drops[0].second, (std::vector<std::string>{"/home/u/a.txt", "/home/u/b c.pdf", "/home/u/d"}));
  // After release, the handle can be enabled again under the same id.
  EXPECT_TRUE(n.enable_drop(4242, "fence-a")) << "a released window can be enabled again";
}

TEST(XftDpi, ParsesTheResourceText) {
  EXPECT_EQ(parse_xft_dpi("Xft.dpi:\t96\n"), 96);
  // Text without an Xft.dpi line, or with a negative value, gives 0.
  EXPECT_EQ(parse_xft_dpi("Xft.antialias:\t1\n"), 0);
  EXPECT_EQ(parse_xft_dpi("Xft.dpi:\t-5\n"), 0);
  // Halves go to the even neighbour: 42.5 gives 42, and 43.5 gives 44.
  EXPECT_EQ(round_half_even(42.5), 42);
  EXPECT_EQ(round_half_even(43.5), 44);
}

}  // namespace
}  // namespace quillet
