// The fence layer's watch on the desktop: the broadcasts a restarted shell and
// changed displays send, the icon view moving to another window of a stand-in
// desktop, and fence windows dying with the desktop window they lived in.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/fence_native_win32.h"
#include "test_windows.h"

namespace quillet::win32 {
namespace {

using quillet::testing::filling_child;
using quillet::testing::pump_for;
using quillet::testing::pump_until;
using quillet::testing::top_level;

NativeHandle handle(HWND h) { return reinterpret_cast<std::intptr_t>(h); }

const UINT kTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

// What the callback was told, from the watch thread.
class Changes {
 public:
  DesktopChangeCallback callback() {
    return [this](DesktopChange c) {
      std::lock_guard lock(mu_);
      seen_.push_back(c);
      thread_ = GetCurrentThreadId();
    };
  }
  std::vector<DesktopChange> take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
  DWORD thread() {
    std::lock_guard lock(mu_);
    return thread_;
  }

 private:
  std::mutex mu_;
  std::vector<DesktopChange> seen_;
  DWORD thread_ = 0;
};

HWND watch_window() { return FindWindowW(kDesktopWatchClass, nullptr); }

TEST(DesktopWatch, AHiddenTopLevelWindowOnItsOwnThreadHearsBroadcasts) {
  Changes changes;
  HWND hwnd = nullptr;
  {
    Win32FenceNative native;
    EXPECT_EQ(watch_window(), nullptr) << "watching before anyone asked";
    native.set_desktop_change_callback(changes.callback());
    hwnd = watch_window();
    ASSERT_NE(hwnd, nullptr);
    // Message-only windows hear no broadcast; this one must.
    EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow());
    EXPECT_FALSE(IsWindowVisible(hwnd));
    DWORD watch_thread = GetWindowThreadProcessId(hwnd, nullptr);
    EXPECT_NE(watch_thread, GetCurrentThreadId());

    // As Explorer announces itself after a restart.
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, kTaskbarCreated, 0, 0));
    ASSERT_TRUE(pump_until([&] { return changes.size() > 0; }, 5000));
    EXPECT_EQ(changes.take(), std::vector<DesktopChange>{DesktopChange::shell_restarted});
    EXPECT_EQ(changes.thread(), watch_thread);

    // A second callback replaces the first; a failing one stays inside.
    native.set_desktop_change_callback([](DesktopChange) { throw std::runtime_error("handler failed"); });
    SendMessageW(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
    native.set_desktop_change_callback(changes.callback());
    SendMessageW(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
    EXPECT_EQ(changes.take(), std::vector<DesktopChange>{DesktopChange::displays_changed});
    EXPECT_EQ(watch_window(), hwnd) << "only the first callback starts a watch";
  }
  // The layer is gone, and its window and thread with it.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(watch_window(), nullptr);
}

TEST(DesktopWatch, ReportsWhatEachMessageMeans) {
  Win32FenceNative native;
  Changes changes;
  native.set_desktop_change_callback(changes.callback());
  HWND hwnd = watch_window();
  ASSERT_NE(hwnd, nullptr);
  using C = DesktopChange;
  struct Case {
    const char* name;
    UINT msg;
    WPARAM wparam;
    std::optional<DesktopChange> reported;
  } cases[] = {
      {"the shell restarted", kTaskbarCreated, 0, C::shell_restarted},
      {"a resolution or a monitor changed", WM_DISPLAYCHANGE, 32, C::displays_changed},
      {"the taskbar moved or resized", WM_SETTINGCHANGE, SPI_SETWORKAREA, C::displays_changed},
      {"a monitor's scale changed", 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), C::displays_changed},
      {"the scale setting changed", WM_SETTINGCHANGE, 0x009F /* SPI_SETLOGICALDPIOVERRIDE */, C::displays_changed},
      {"the wallpaper changed, the icon view stayed", WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, std::nullopt},
      {"an unrelated broadcast", WM_TIMECHANGE, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent, as the system sends most of these: the callback has run when it returns.
    SendMessageW(hwnd, c.msg, c.wparam, 0);
    std::vector<DesktopChange> want;
    if (c.reported) want.push_back(*c.reported);
    EXPECT_EQ(changes.take(), want);
  }
}

TEST(DesktopWatch, NoticesTheIconViewMovingToAnotherWindow) {
  struct Case {
    const char* name;
    bool moved_before_the_broadcast;
  } cases[] = {
      {"moved before the setting change is announced", true},
      {"moved while it is being announced", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window progman = top_level(L"Progman", L"Program Manager", 0, 0, 900, 700, 0);
    HWND view = filling_child(progman.get(), L"SHELLDLL_DefView");
    Win32FenceNative native;
    Changes changes;
    native.set_desktop_change_callback(changes.callback());
    HWND hwnd = watch_window();
    ASSERT_NE(hwnd, nullptr);
    auto fence = top_level(L"QuilletTestFence", L"", 10, 10, 200, 120, WS_EX_TOOLWINDOW, false);
    ASSERT_TRUE(native.attach_to_desktop(handle(fence.get())));

    // What a wallpaper slideshow does: the view leaves Progman for a WorkerW.
    Window workerw;
    auto move_view = [&] {
      DestroyWindow(view);
      workerw = top_level(L"WorkerW", L"", 0, 0, 900, 700, 0);
      filling_child(workerw.get(), L"SHELLDLL_DefView");
    };
    if (c.moved_before_the_broadcast) move_view();
    SendMessageW(hwnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
    if (!c.moved_before_the_broadcast) {
      EXPECT_EQ(changes.size(), 0u);
      move_view();
    }
    ASSERT_EQ(Win32FenceNative::find_desktop_host(), workerw.get());
    EXPECT_TRUE(pump_until([&] { return changes.size() > 0; }, 5000));
    EXPECT_EQ(changes.take(), std::vector<DesktopChange>{DesktopChange::displays_changed});

    // Once the fence lives in the new host, the same news means nothing.
    ASSERT_TRUE(native.attach_to_desktop(handle(fence.get())));
    SendMessageW(hwnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
    pump_for(1500);
    EXPECT_EQ(changes.take(), std::vector<DesktopChange>{});
  }
}

TEST(DesktopWatch, AFenceDiesWithTheDesktopWindowItLivedIn) {
  Win32FenceNative native;
  Window progman = top_level(L"Progman", L"Program Manager", 0, 0, 900, 700, 0);
  filling_child(progman.get(), L"SHELLDLL_DefView");
  auto fence = top_level(L"QuilletTestFence", L"", 10, 10, 200, 120, WS_EX_TOOLWINDOW, false);
  NativeHandle h = handle(fence.get());
  ASSERT_TRUE(native.attach_to_desktop(h));
  EXPECT_TRUE(native.is_window(h));
  // Explorer ending takes its windows' children along.
  progman.reset();
  EXPECT_FALSE(native.is_window(h));
  fence.release();  // already destroyed with its parent
  EXPECT_FALSE(native.is_window(0));
}

}  // namespace
}  // namespace quillet::win32
