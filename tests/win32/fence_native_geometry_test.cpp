// Fence windows embedded in a stand-in desktop: host search, placement through
// the host's offset, rounded clip, opacity, the failure values, and monitors
// (work areas and DPI) from a stand-in monitor table.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/fence_native_win32.h"
#include "test_windows.h"

namespace quillet::win32 {
namespace {

using quillet::testing::filling_child;
using quillet::testing::pump_for;
using quillet::testing::top_level;

// Turns a window handle into the integer handle type that the fence layer takes, so tests can pass
// both real windows and made-up values.
NativeHandle handle(HWND h) { return reinterpret_cast<std::intptr_t>(h); }

// The window's own DPI only, as on systems without GetDpiForMonitor.
WindowApi with_dpi(std::function<UINT(HWND)> get_dpi) {
  // Starts from what probe finds on this system and replaces only the two DPI entries. Every other
  // entry stays as it was detected.
  WindowApi api = WindowApi::probe();
  api.get_dpi = std::move(get_dpi);
  // With no monitor DPI entry, get_dpi can only ask the window function and then fall back to 96.
  api.monitor_dpi = nullptr;
  return api;
}

// Wine hands a window region back in other rectangles than it was made of;
// what counts is which pixels it covers.
std::string first_difference(HRGN a, HRGN b, int w, int h) {
  // Tests every pixel of the w by h box against both regions and returns the first pixel that
  // exactly one region covers. The negations turn each BOOL into a plain true or false before the
  // comparison.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!PtInRegion(a, x, y) != !PtInRegion(b, x, y))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  // An empty string means both regions cover the same pixels inside the box.
  return "";
}

// Ties at .5 go to the even integer: 10*120/96 is 12.5 and gives 12, while 14*120/96 is 17.5 and
// gives 18. Other values round to the nearest integer, so 9*120/96 = 11.25 gives 11 and 1*255/100
// = 2.55 gives 3.
TEST(FenceGeometry, RoundingGoesToTheEvenNeighbour) {
  struct Case {
    int value, num, den, expected;
  } cases[] = {
      {10, 120, 96, 12},  // 12.5
      {8, 144, 96, 12},   {14, 120, 96, 18},  // 17.5
      {9, 120, 96, 11},   {3, 120, 96, 4},    {50, 255, 100, 128},  // 127.5
      {30, 255, 100, 76}, // 76.5
      {20, 255, 100, 51}, {99, 255, 100, 252}, {1, 255, 100, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scale_round_half_even(c.value, c.num, c.den), c.expected) << c.value << "*" << c.num << "/" << c.den;
}

// Handle 0 means no window. The lookups answer 0, no rectangle and 96 DPI, and every operation in
// the table reports failure.
TEST(FenceGeometry, HandleZeroAnswersFailureValues) {
  Win32FenceNative native;
  // No window carries this title, so find_hwnd must answer 0.
  EXPECT_EQ(native.find_hwnd("no window has this title 7f3a"), 0);
  EXPECT_FALSE(native.get_rect(0));
  EXPECT_EQ(native.get_dpi(0), 96);
  // Each operation is paired with its name, so a failing expectation says which one failed.
  const std::pair<const char*, std::function<bool()>> ops[] = {
      {"set_desktop_exstyle", [&] { return native.set_desktop_exstyle(0); }},
      {"show_no_activate", [&] { return native.show_no_activate(0); }},
      {"hide", [&] { return native.hide(0); }},
      {"attach_to_desktop", [&] { return native.attach_to_desktop(0); }},
      {"raise_in_parent", [&] { return native.raise_in_parent(0); }},
      {"send_to_bottom", [&] { return native.send_to_bottom(0); }},
      {"is_minimized", [&] { return native.is_minimized(0); }},
      {"restore_no_activate", [&] { return native.restore_no_activate(0); }},
      {"move_resize", [&] { return native.move_resize(0, 1, 2, 300, 200); }},
      {"set_corner_radius", [&] { return native.set_corner_radius(0, 300, 200, 8); }},
      {"set_opacity", [&] { return native.set_opacity(0, 50); }},
      {"enable_drop", [&] { return native.enable_drop(0, "f1"); }},
  };
  for (const auto& [name, op] : ops) EXPECT_FALSE(op()) << name;
  // release returns nothing; the test only needs it to come back on handle 0.
  native.release(0);
}

// get_rect reports the position and the size, here 320 by 210, not the right and bottom corners
// 360 and 240.
TEST(FenceGeometry, FindsByTitleAndReportsSizeNotCorners) {
  Win32FenceNative native;
  auto w = top_level(L"QuilletTestFence", L"quillet-fence-3c1d 桌面", 40, 30, 320, 210);
  ASSERT_TRUE(w);
  // The UTF-8 title with non-ASCII characters must match the window's wide title.
  EXPECT_EQ(native.find_hwnd("quillet-fence-3c1d 桌面"), handle(w.get()));
  auto r = native.get_rect(handle(w.get()));
  ASSERT_TRUE(r);
  EXPECT_EQ((std::tuple{r->x, r->y, r->w, r->h}), (std::tuple{40, 30, 320, 210}));
  // A handle value that belongs to no window made here gives no rectangle.
  EXPECT_FALSE(native.get_rect(handle(reinterpret_cast<HWND>(0x7ffe1234)))) << "a stale handle";
}

TEST(FenceGeometry, TheLibraryMakesTheWindowsLayer) {
  // The headless stand-in finds no window at all.
  auto native = make_fence_native();
  auto w = top_level(L"QuilletTestFence", L"quillet-fence-from-the-library", 0, 0, 200, 120);
  // The object from the factory must find real windows by title.
  EXPECT_EQ(native->find_hwnd("quillet-fence-from-the-library"), handle(w.get()));
}

TEST(FenceGeometry, DesktopExStyleKeepsEveryOtherBit) {
  Win32FenceNative native;
  // These bits must survive, except WS_EX_APPWINDOW, which the call must clear.
  const DWORD before = WS_EX_APPWINDOW | WS_EX_ACCEPTFILES | WS_EX_TOPMOST | WS_EX_CLIENTEDGE;
  auto w = top_level(L"QuilletTestFence", L"", 0, 0, 200, 120, before);
  ASSERT_TRUE(native.set_desktop_exstyle(handle(w.get())));
  auto ex = static_cast<DWORD>(GetWindowLongPtrW(w.get(), GWL_EXSTYLE));
  // Expected result: APPWINDOW dropped, NOACTIVATE and TOOLWINDOW added, TOPMOST, ACCEPTFILES and
  // CLIENTEDGE kept.
  EXPECT_EQ(ex, (before & ~static_cast<DWORD>(WS_EX_APPWINDOW)) | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
}

// Wine has no shell desktop; each case builds the one it needs.
struct DesktopCase {
  const char* name;
  // These say which of Progman and WorkerW exist and which of them gets a SHELLDLL_DefView child.
  bool progman, progman_has_view, workerw_has_view;
  // The window the host search is expected to pick.
  enum { kProgman, kWorkerW, kNone } host;
};

TEST(FenceGeometry, AttachFindsTheDesktopHostAndMovesInScreenCoordinates) {
  // The cases fix the search order. A window holding the icon view wins. Progman is still used
  // without the view when no WorkerW holds it. With neither window the search gives null.
  const DesktopCase cases[] = {
      {"Progman holds the icon view", true, true, false, DesktopCase::kProgman},
      {"a WorkerW holds the icon view", true, false, true, DesktopCase::kWorkerW},
      {"a WorkerW and no Progman", false, false, true, DesktopCase::kWorkerW},
      {"Progman without the view, no WorkerW", true, false, false, DesktopCase::kProgman},
      {"no desktop at all", false, false, false, DesktopCase::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window progman, workerw;
    // The host sits away from the screen's corner, so client and screen
    // coordinates differ.
    if (c.progman) progman = top_level(L"Progman", L"Program Manager", 100, 50, 900, 700, 0);
    if (c.progman_has_view) filling_child(progman.get(), L"SHELLDLL_DefView");
    if (c.workerw_has_view) {
      workerw = top_level(L"WorkerW", L"", 60, 40, 900, 700, 0);
      filling_child(workerw.get(), L"SHELLDLL_DefView");
    }
    HWND expected = c.host == DesktopCase::kProgman ? progman.get()
                    : c.host == DesktopCase::kWorkerW ? workerw.get()
                                                      : nullptr;
    Win32FenceNative native;
    // The fence is made hidden at (10,10), which the show_no_activate check below depends on.
    auto fence = top_level(L"QuilletTestFence", L"", 10, 10, 200, 120, WS_EX_TOOLWINDOW, false);
    HWND h = fence.get();
    HWND before_foreground = GetForegroundWindow();
    // Attaching succeeds exactly when a host exists.
    EXPECT_EQ(native.attach_to_desktop(handle(h)), expected != nullptr);
    EXPECT_EQ(Win32FenceNative::find_desktop_host(), expected);
    if (expected) {
      // Attached means reparented under the host as a WS_CHILD without WS_POPUP.
      EXPECT_EQ(GetAncestor(h, GA_PARENT), expected);
      LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
      EXPECT_TRUE(style & WS_CHILD);
      EXPECT_FALSE(style & WS_POPUP);
    }
    // move_resize takes screen coordinates and converts them for the host, so the window lands at
    // 300,200 to 550,350 whichever host holds it. With no host the fence stays top-level and the
    // values pass straight through.
    ASSERT_TRUE(native.move_resize(handle(h), 300, 200, 250, 150));
    // show_no_activate answers whether the window was already visible.
    ASSERT_TRUE(native.show_no_activate(handle(h)) == false) << "was hidden before";
    RECT r{};
    GetWindowRect(h, &r);
    EXPECT_EQ((std::tuple{r.left, r.top, r.right, r.bottom}), (std::tuple{300, 200, 550, 350}));
    EXPECT_EQ(GetForegroundWindow(), before_foreground) << "the fence took the focus";
    if (expected) {
      // Out of the table, the same call takes screen coordinates as client ones.
      native.release(handle(h));
      native.move_resize(handle(h), 300, 200, 250, 150);
      POINT origin{0, 0};
      ClientToScreen(expected, &origin);
      GetWindowRect(h, &r);
      EXPECT_EQ((std::tuple{r.left, r.top}), (std::tuple{300 + origin.x, 200 + origin.y}));
    }
  }
}

TEST(FenceGeometry, ShowHideRaiseAndMinimiseWithoutActivation) {
  Win32FenceNative native;
  auto other = top_level(L"QuilletTestFence", L"", 0, 0, 100, 100);
  auto w = top_level(L"QuilletTestFence", L"", 100, 100, 200, 120, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, false);
  NativeHandle h = handle(w.get());
  // Another window is put in front first, so any change of foreground by the fence calls would
  // show.
  SetForegroundWindow(other.get());
  pump_for(50);
  HWND foreground = GetForegroundWindow();
  // show_no_activate answers the visibility before the call: false the first time, true the
  // second.
  EXPECT_FALSE(native.show_no_activate(h)) << "reports that it was hidden";
  EXPECT_TRUE(IsWindowVisible(w.get()));
  EXPECT_TRUE(native.show_no_activate(h)) << "reports that it was visible";
  EXPECT_TRUE(native.raise_in_parent(h));
  EXPECT_TRUE(native.send_to_bottom(h));
  EXPECT_EQ(GetForegroundWindow(), foreground);
  // hide likewise answers the earlier visibility: true while shown, false once already hidden.
  EXPECT_TRUE(native.hide(h));
  EXPECT_FALSE(IsWindowVisible(w.get()));
  EXPECT_FALSE(native.hide(h));

  // The window is minimised directly through Win32, so is_minimized and restore_no_activate act on
  // a state the native did not make.
  ShowWindow(w.get(), SW_SHOWMINNOACTIVE);
  EXPECT_TRUE(native.is_minimized(h));
  native.restore_no_activate(h);
  EXPECT_FALSE(native.is_minimized(h));
}

TEST(FenceGeometry, CornerRadiusScalesWithTheWindowDpi) {
  struct Case {
    const char* name;
    UINT dpi;
    int radius;
    // The ellipse is twice the DPI-scaled radius: 8 at 144 DPI scales to 12 and gives 24.
    int ellipse;  // 0: no clip at all
  } cases[] = {
      {"8 at 144 DPI", 144, 8, 24},
      {"10 at 120 DPI rounds 12.5 down to even", 120, 10, 24},
      {"14 at 120 DPI rounds 17.5 up to even", 120, 14, 36},
      {"8 at 96 DPI", 96, 8, 16},
      {"DPI unknown counts as 96", 0, 8, 16},
      {"zero removes the clip", 144, 0, 0},
      {"negative removes the clip", 144, -5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UINT dpi = c.dpi;
    // Each case gets its own native, whose window DPI function answers the case's value for any
    // window.
    Win32FenceNative native(with_dpi([dpi](HWND) { return dpi; }));
    auto w = top_level(L"QuilletTestFence", L"", 0, 0, 300, 200);
    NativeHandle h = handle(w.get());
    // The radius of 20 leaves a clip in place, so the zero and negative cases prove that the call
    // removes an existing region.
    ASSERT_TRUE(native.set_corner_radius(h, 300, 200, 20));  // a clip to replace or remove
    ASSERT_TRUE(native.set_corner_radius(h, 300, 200, c.radius));
    Region got(CreateRectRgn(0, 0, 0, 0));
    // GetWindowRgn answers ERROR when the window has no region.
    int kind = GetWindowRgn(w.get(), got.get());
    if (c.ellipse == 0) {
      EXPECT_EQ(kind, ERROR) << "a clip is left";
      continue;
    }
    ASSERT_NE(kind, ERROR);
    // The comparison is pixel by pixel, since the region may come back built from other
    // rectangles.
    Region want(CreateRoundRectRgn(0, 0, 300, 200, c.ellipse, c.ellipse));
    EXPECT_EQ(first_difference(got.get(), want.get(), 300, 200), "");
  }
}

TEST(FenceGeometry, DpiFallsBackTo96) {
  auto w = top_level(L"QuilletTestFence", L"", 0, 0, 200, 120);
  NativeHandle h = handle(w.get());
  // The default object asks the system, which answers 96 here.
  EXPECT_EQ(Win32FenceNative().get_dpi(h), 96) << "the system's own answer under Wine";
  // A null window function counts as missing and an answer of 0 counts as unknown; both give 96. A
  // real answer such as 144 passes through unchanged.
  EXPECT_EQ(Win32FenceNative(with_dpi(nullptr)).get_dpi(h), 96) << "no GetDpiForWindow";
  EXPECT_EQ(Win32FenceNative(with_dpi([](HWND) { return 0u; })).get_dpi(h), 96) << "it answers 0";
  EXPECT_EQ(Win32FenceNative(with_dpi([](HWND) { return 144u; })).get_dpi(h), 144);
}

// 5 % is clamped up to 20 %, and both give 20*255/100 = 51. 50 % is 127.5 and goes to the even
// 128, and 30 % is 76.5 and goes to 76. 100 % and above clear WS_EX_LAYERED altogether.
TEST(FenceGeometry, OpacityIsClampedAndRoundedToEven) {
  struct Case {
    int percent;
    std::optional<BYTE> alpha;  // nothing: not layered at all
  } cases[] = {{5, 51}, {20, 51}, {30, 76}, {50, 128}, {99, 252}, {100, std::nullopt}, {150, std::nullopt}};
  Win32FenceNative native;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    auto w = top_level(L"QuilletTestFence", L"", 0, 0, 200, 120, WS_EX_TOOLWINDOW | WS_EX_ACCEPTFILES);
    NativeHandle h = handle(w.get());
    ASSERT_TRUE(native.set_opacity(h, 60));  // already layered: 100 % must undo it
    ASSERT_TRUE(native.set_opacity(h, c.percent));
    LONG_PTR ex = GetWindowLongPtrW(w.get(), GWL_EXSTYLE);
    // Changing the layering must keep unrelated bits such as WS_EX_ACCEPTFILES.
    EXPECT_TRUE(ex & WS_EX_ACCEPTFILES);
    EXPECT_EQ((ex & WS_EX_LAYERED) != 0, c.alpha.has_value());
    if (!c.alpha) continue;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(w.get(), nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, *c.alpha);
    // LWA_ALPHA means the alpha value, not a colour key, sets the transparency.
    EXPECT_TRUE(flags & LWA_ALPHA);
  }
}

// ---- monitors ----------------------------------------------------------------

// A stand-in monitor table: fake monitor handles, their rectangles and DPIs.
struct FakeMonitor {
  // bounds is the whole monitor and work is the part left for windows, both in screen coordinates.
  RECT bounds, work;
  UINT dpi;
};

// Handles are the row index plus 0x1000, so none is null. monitor_dpi subtracts the same offset to
// find the row.
HMONITOR fake_handle(std::size_t i) { return reinterpret_cast<HMONITOR>(static_cast<std::intptr_t>(0x1000 + i)); }

WindowApi with_monitors(const std::vector<FakeMonitor>& table, UINT window_dpi) {
  WindowApi api = WindowApi::probe();
  // Each call lists every row in table order, each with its handle, bounds and work area.
  api.monitors = [table] {
    std::vector<MonitorArea> out;
    for (std::size_t i = 0; i < table.size(); ++i) out.push_back({fake_handle(i), table[i].bounds, table[i].work});
    return out;
  };
  // As MonitorFromWindow: the monitor under the middle of the window.
  api.monitor_of = [table](HWND h) -> HMONITOR {
    RECT r{};
    GetWindowRect(h, &r);
    // The middle is taken in screen coordinates: a 200-wide window at screen x 600 has its middle
    // at x 700.
    POINT mid{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    for (std::size_t i = 0; i < table.size(); ++i)
      if (PtInRect(&table[i].bounds, mid)) return fake_handle(i);
    return nullptr;
  };
  api.monitor_dpi = [table](HMONITOR m) -> UINT {
    // A null or unknown handle gives an index past the table after the unsigned wrap-around, so it
    // answers 0, meaning unknown.
    auto i = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(m) - 0x1000);
    return i < table.size() ? table[i].dpi : 0;
  };
  // A child answers with its top-level window's DPI: the desktop's monitor.
  api.get_dpi = [window_dpi](HWND) { return window_dpi; };
  return api;
}

// Puts a Rect into a tuple, so whole rectangles compare and print in one expectation.
std::tuple<int, int, int, int> as_tuple(const Rect& r) { return {r.x, r.y, r.w, r.h}; }

// Work areas come back as x, y, width and height in screen coordinates. The second monitor's work
// RECT 1980,-200,3200,824 becomes width 1220 and height 1024. A work area of zero width is left
// out, and an empty table gives no areas.
TEST(FenceMonitors, WorkAreasAreScreenRectanglesThatMoveResizeTakes) {
  const FakeMonitor primary{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96};
  // Above and to the right of the primary one, taskbar on its left.
  const FakeMonitor second{{1920, -200, 3200, 824}, {1980, -200, 3200, 824}, 144};
  const FakeMonitor no_room{{-800, 0, 0, 600}, {-800, 0, -800, 600}, 96};
  struct Case {
    const char* name;
    std::vector<FakeMonitor> table;
    std::vector<std::tuple<int, int, int, int>> areas;
  } cases[] = {
      {"two monitors", {primary, second}, {{0, 0, 1920, 1040}, {1980, -200, 1220, 1024}}},
      {"the second one unplugged", {primary}, {{0, 0, 1920, 1040}}},
      {"a monitor whose work area is empty", {primary, no_room}, {{0, 0, 1920, 1040}}},
      {"no monitor listed", {}, {}},
  };
  // The host sits away from the screen's corner: its client coordinates are
  // not the screen's.
  Window progman = top_level(L"Progman", L"Program Manager", 100, 50, 900, 700, 0);
  filling_child(progman.get(), L"SHELLDLL_DefView");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window DPI answer is 96 in every case; this test only looks at areas and placement.
    Win32FenceNative native(with_monitors(c.table, 96));
    std::vector<std::tuple<int, int, int, int>> got;
    for (const Rect& r : native.work_areas()) got.push_back(as_tuple(r));
    EXPECT_EQ(got, c.areas);
    auto fence = top_level(L"QuilletTestFence", L"", 10, 10, 200, 120, WS_EX_TOOLWINDOW, false);
    NativeHandle h = handle(fence.get());
    // Progman holding the icon view exists in every case, so attaching must succeed.
    ASSERT_TRUE(native.attach_to_desktop(h));
    // A fence placed at a work area's corner lands there on the screen.
    for (const Rect& area : native.work_areas()) {
      // The host sits away from (0,0), so placing the fence at a work area's screen corner only
      // lands there if move_resize converts to the host's client coordinates. get_rect must then
      // report that same screen position.
      ASSERT_TRUE(native.move_resize(h, area.x, area.y, 200, 120));
      auto at = native.get_rect(h);
      ASSERT_TRUE(at);
      EXPECT_EQ(as_tuple(*at), (std::tuple{area.x, area.y, 200, 120}));
      RECT r{};
      GetWindowRect(fence.get(), &r);
      // GetWindowRect checks the real window as well, so get_rect and the system agree.
      EXPECT_EQ((std::pair<long, long>{r.left, r.top}), (std::pair<long, long>{area.x, area.y}));
    }
  }
}

TEST(FenceMonitors, TheSystemsOwnTableHoldsThePrimaryWorkArea) {
  RECT primary{};
  // SPI_GETWORKAREA answers the primary monitor's work area as a RECT in screen coordinates,
  // converted below to position and size.
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &primary, 0));
  std::vector<std::tuple<int, int, int, int>> got;
  for (const Rect& r : Win32FenceNative().work_areas()) got.push_back(as_tuple(r));
  EXPECT_NE(std::find(got.begin(), got.end(),
                      std::tuple{primary.left, primary.top, primary.right - primary.left, primary.bottom - primary.top}),
            got.end());
}

TEST(FenceMonitors, DpiIsTheMonitorsUnderTheFenceNotTheDesktops) {
  // The host spans both monitors and the window DPI function answers 96, so only the monitor under
  // the fence can yield 144.
  Window progman = top_level(L"Progman", L"Program Manager", 0, 0, 1000, 700, 0);
  filling_child(progman.get(), L"SHELLDLL_DefView");
  const std::vector<FakeMonitor> table = {{{0, 0, 500, 700}, {0, 0, 500, 660}, 96},
                                          {{500, 0, 1000, 700}, {500, 0, 1000, 700}, 144}};
  Win32FenceNative native(with_monitors(table, 96));
  auto fence = top_level(L"QuilletTestFence", L"", 10, 10, 200, 120, WS_EX_TOOLWINDOW, false);
  NativeHandle h = handle(fence.get());
  ASSERT_TRUE(native.attach_to_desktop(h));
  struct Step {
    const char* where;
    int x;
    int dpi;
  } steps[] = {{"on the desktop's monitor", 50, 96}, {"moved to the 150 % monitor", 600, 144}, {"moved back", 100, 96}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.where);
    ASSERT_TRUE(native.move_resize(h, s.x, 100, 200, 120));
    EXPECT_EQ(native.get_dpi(h), s.dpi);
    // The corner scales with it: 8 px is a 16 px ellipse at 96 DPI, 24 at 144.
    ASSERT_TRUE(native.set_corner_radius(h, 200, 120, 8));
    Region got(CreateRectRgn(0, 0, 0, 0));
    ASSERT_NE(GetWindowRgn(fence.get(), got.get()), ERROR);
    // The expected ellipse follows the step's DPI, using the same rounding as the native.
    int ellipse = 2 * scale_round_half_even(8, s.dpi, 96);
    Region want(CreateRoundRectRgn(0, 0, 200, 120, ellipse, ellipse));
    EXPECT_EQ(first_difference(got.get(), want.get(), 200, 120), "");
  }
}

// The order is the monitor's DPI, then the window's, then 96.
TEST(FenceMonitors, DpiFallsBackToTheWindowsThenTo96) {
  auto w = top_level(L"QuilletTestFence", L"", 0, 0, 200, 120);
  NativeHandle h = handle(w.get());
  // Each case overwrites this row's DPI.
  const std::vector<FakeMonitor> table = {{{0, 0, 1000, 700}, {0, 0, 1000, 700}, 0}};
  struct Case {
    const char* name;
    bool monitor_dpi_entry, window_listed;
    UINT monitor_dpi, window_dpi;
    int expected;
  } cases[] = {
      {"the monitor's answer", true, true, 168, 120, 168},
      {"no GetDpiForMonitor (before Windows 8.1)", false, true, 168, 120, 120},
      {"the monitor answers 0", true, true, 0, 120, 120},
      {"no monitor for the window", true, false, 168, 120, 120},
      {"nobody knows", true, false, 168, 0, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeMonitor> t = table;
    t[0].dpi = c.monitor_dpi;
    // Moving the only row to (5000,5000) leaves the window's middle (100,60) on no monitor, so
    // monitor_of answers null.
    if (!c.window_listed) t[0].bounds = {5000, 5000, 6000, 6000};
    WindowApi api = with_monitors(t, c.window_dpi);
    // Without this entry the native has no monitor DPI to ask and must use the window's.
    if (!c.monitor_dpi_entry) api.monitor_dpi = nullptr;
    EXPECT_EQ(Win32FenceNative(std::move(api)).get_dpi(h), c.expected);
  }
}

}  // namespace
}  // namespace quillet::win32
