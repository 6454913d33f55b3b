// Input on fence windows: the global mouse hook driven with SendInput, drops
// posted the way the shell posts them, and the subclass's life cycle.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/fence_native_win32.h"
#include "test_windows.h"

namespace quillet::win32 {
namespace {

using quillet::testing::filling_child;
using quillet::testing::pump_for;
using quillet::testing::pump_until;
using quillet::testing::received;
using quillet::testing::recording_proc;
using quillet::testing::top_level;

NativeHandle handle(HWND h) { return reinterpret_cast<std::intptr_t>(h); }

// A drop block as the shell builds it: a DROPFILES header, then the wide
// names, each NUL-terminated, and one more NUL.
HGLOBAL build_hdrop(const std::vector<std::wstring>& names) {
  // One extra character holds the NUL that ends the list: names of 3 and 5 characters need 4 + 6 +
  // 1 = 11.
  std::size_t chars = 1;
  for (const auto& n : names) chars += n.size() + 1;
  // GHND gives movable, zeroed memory, so the final NUL and the header's remaining fields start at
  // zero.
  HGLOBAL mem = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(mem));
  // pFiles is the byte offset from the header to the first name, and fWide marks the names as
  // UTF-16.
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
  for (const auto& n : names) {
    std::memcpy(out, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
    out += n.size() + 1;
  }
  GlobalUnlock(mem);
  // The block goes out with the posted message; the test expects the drop handling to free it with
  // DragFinish.
  return mem;
}

// Records each drop callback call, in order.
struct Drops {
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  // The callback keeps a pointer to this object, so the Drops must stay in place while the
  // callback can run.
  DropCallback callback() {
    return [this](const std::string& fid, const std::vector<std::string>& paths) { calls.push_back({fid, paths}); };
  }
};

TEST(FenceDrop, DeliversDroppedPathsOnceAndAlwaysFinishesTheDrop) {
  const std::vector<std::wstring> three = {L"C:\\Users\\u\\Desktop\\report.pdf", L"C:\\Users\\u\\Desktop\\桌面 筆記.txt",
                                           L"D:\\Games"};
  // The same names in UTF-8, which the callback must receive after conversion from the wide block.
  const std::vector<std::string> three_u8 = {"C:\\Users\\u\\Desktop\\report.pdf",
                                             "C:\\Users\\u\\Desktop\\桌面 筆記.txt", "D:\\Games"};
  // Even with an empty fence id or no callback, the drop must still be finished and kept from the
  // window's own procedure.
  struct Case {
    const char* name;
    std::string fence_id;
    bool with_callback;
    bool delivered;
  } cases[] = {
      {"three files on a fence", "f1", true, true},
      {"a window whose fence id is empty", "", true, false},
      {"no drop callback set", "f1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Win32FenceNative native;
    Drops drops;
    if (c.with_callback) native.set_drop_callback(drops.callback());
    auto w = top_level(L"QuilletTestFence", L"", 0, 0, 200, 120);
    // enable_drop succeeds even with an empty id; delivery is what the case checks.
    ASSERT_TRUE(native.enable_drop(handle(w.get()), c.fence_id));
    // received() logs what reached the window's own procedure, and clearing it leaves only the
    // drop to count.
    received().clear();
    HGLOBAL mem = build_hdrop(three);
    ASSERT_TRUE(PostMessageW(w.get(), WM_DROPFILES, reinterpret_cast<WPARAM>(mem), 0));
    // The message is posted, so the loop must be pumped before the subclass sees WM_DROPFILES.
    pump_for(100);
    if (c.delivered) {
      ASSERT_EQ(drops.calls.size(), 1u);
      EXPECT_EQ(drops.calls[0].first, c.fence_id);
      EXPECT_EQ(drops.calls[0].second, three_u8);
    } else {
      EXPECT_TRUE(drops.calls.empty());
    }
    EXPECT_TRUE(received().empty()) << "the drop reached the window's own procedure";
    // DragFinish frees the block; a freed handle has no size.
    EXPECT_EQ(GlobalSize(mem), 0u) << "the drop was not finished";
  }
}

// deliver_drop maps a child of a fence to the fence and leaves out empty names. It delivers
// nothing when no name remains or when the window is not an enabled fence.
TEST(FenceDrop, PathsTheWebViewReceivedGoToTheFenceItLandedOn) {
  Win32FenceNative native;
  Drops drops;
  native.set_drop_callback(drops.callback());
  auto fence = top_level(L"QuilletTestFence", L"", 0, 0, 200, 120);
  // The child covers the fence's client area, as the web view's window does.
  HWND content = filling_child(fence.get());
  auto other = top_level(L"QuilletTestFence", L"", 300, 0, 200, 120);
  ASSERT_TRUE(native.enable_drop(handle(fence.get()), "f1"));
  const std::vector<std::string> two = {"C:\\Users\\u\\Desktop\\桌面 筆記.txt", "D:\\Games"};

  struct Case {
    const char* name;
    HWND target;
    std::vector<std::string> paths;
    std::optional<std::vector<std::string>> delivered;  // to "f1"
  } cases[] = {
      {"on the fence window", fence.get(), two, two},
      {"on the web view's window inside it", content, two, two},
      {"empty names are left out", fence.get(), {"", "D:\\Games", ""}, std::vector<std::string>{"D:\\Games"}},
      {"nothing but empty names", fence.get(), {""}, std::nullopt},
      {"no paths", fence.get(), {}, std::nullopt},
      {"a window that is no fence", other.get(), two, std::nullopt},
      {"no window", nullptr, two, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drops.calls.clear();
    native.deliver_drop(handle(c.target), c.paths);
    if (c.delivered) {
      ASSERT_EQ(drops.calls.size(), 1u);
      EXPECT_EQ(drops.calls[0].first, "f1");
      EXPECT_EQ(drops.calls[0].second, *c.delivered);
    } else {
      EXPECT_TRUE(drops.calls.empty());
    }
  }

  // A released window is no fence any more, and a failing handler stays inside.
  native.set_drop_callback([](const std::string&, const std::vector<std::string>&) { throw std::runtime_error("x"); });
  native.deliver_drop(handle(fence.get()), two);
  native.set_drop_callback(drops.callback());
  // After release the window is no longer a fence, so the next delivery reaches nobody.
  native.release(handle(fence.get()));
  drops.calls.clear();
  native.deliver_drop(handle(fence.get()), two);
  EXPECT_TRUE(drops.calls.empty());
}

TEST(FenceSubclass, RefusesMinimisingAndPassesOtherCommandsOn) {
  Win32FenceNative native;
  auto w = top_level(L"QuilletTestFence", L"", 0, 0, 200, 120);
  ASSERT_TRUE(native.enable_drop(handle(w.get()), "f1"));
  received().clear();
  // The low four bits carry the system's own flags and must not matter.
  SendMessageW(w.get(), WM_SYSCOMMAND, SC_MINIMIZE | 0x2, 0);
  SendMessageW(w.get(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  // Neither minimise reached the window's own procedure, so the window is not iconic.
  EXPECT_FALSE(IsIconic(w.get()));
  SendMessageW(w.get(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  // Only the maximise command passes on to the window's own procedure.
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0].wparam, static_cast<WPARAM>(SC_MAXIMIZE));
}

TEST(FenceSubclass, EnableAndReleaseAreSafeToRepeat) {
  auto w = top_level(L"QuilletTestFence", L"", 0, 0, 200, 120);
  NativeHandle h = handle(w.get());
  // The procedure before any subclass, so each release can be checked to restore it.
  const auto original = GetWindowLongPtrW(w.get(), GWLP_WNDPROC);
  {
    Win32FenceNative native;
    // A release on a window that was never enabled must leave it alone.
    native.release(h);  // never enabled
    EXPECT_TRUE(native.enable_drop(h, "f1"));
    EXPECT_FALSE(native.enable_drop(h, "f2")) << "a second subclass would chain to itself";
    EXPECT_NE(GetWindowLongPtrW(w.get(), GWLP_WNDPROC), original);
    native.release(h);
    EXPECT_EQ(GetWindowLongPtrW(w.get(), GWLP_WNDPROC), original);
    // A second release, after the procedure is already restored, must change nothing.
    native.release(h);
    EXPECT_TRUE(native.enable_drop(h, "f1")) << "enabled again after release";
  }
  // The object is gone: the window must have its own procedure back and work.
  EXPECT_EQ(GetWindowLongPtrW(w.get(), GWLP_WNDPROC), original);
  received().clear();
  SendMessageW(w.get(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_EQ(received().size(), 1u);
}

// Events the rest of the hook chain saw: a witness hook installed before the
// fence layer's, so it only sees what the fence layer passed on.
std::vector<WPARAM>* g_witnessed = nullptr;
// Low-level hooks run newest first. This one is installed before the native's, so it only runs for
// events the fence hook passes on. Code 0 is HC_ACTION. Only presses and wheels are recorded, so
// button releases and moves never appear here.
LRESULT CALLBACK witness(int code, WPARAM wparam, LPARAM lparam) {
  if (code == 0 && g_witnessed && (wparam == WM_MOUSEWHEEL || wparam == WM_LBUTTONDOWN ||
                                   wparam == WM_RBUTTONDOWN || wparam == WM_MBUTTONDOWN))
    g_witnessed->push_back(wparam);
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

struct Seen {
  // mu guards both lists, since the test reads them while the callbacks may still be writing.
  std::mutex mu;
  std::vector<std::pair<std::string, int>> wheels;
  std::vector<std::optional<std::string>> clicks;
};

class FenceHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The witness goes in first, so the hook that install_wheel_scroll adds later sees every event
    // before it.
    g_witnessed = &witnessed_;
    witness_hook_.reset(SetWindowsHookExW(WH_MOUSE_LL, witness, GetModuleHandleW(nullptr), 0));
    ASSERT_TRUE(witness_hook_);
    // A fence with web-view-like content, and an ordinary window beside it.
    fence_ = top_level(L"QuilletTestFence", L"", 100, 100, 300, 200);
    content_ = filling_child(fence_.get());
    other_ = top_level(L"QuilletTestFence", L"", 500, 100, 300, 200);
    // This also makes the window the fence "f1" that the hook reports.
    ASSERT_TRUE(native_.enable_drop(handle(fence_.get()), "f1"));
    native_.set_wheel_callback([this](const std::string& fid, int delta) {
      std::lock_guard lock(seen_.mu);
      seen_.wheels.push_back({fid, delta});
    });
    native_.set_click_callback([this](const std::optional<std::string>& fid) {
      std::lock_guard lock(seen_.mu);
      seen_.clicks.push_back(fid);
    });
    native_.install_wheel_scroll();
    // The tests expect exactly one report per event, which a second hook would break.
    native_.install_wheel_scroll();  // a second call starts nothing
    pump_for(50);
    received().clear();
  }
  // Clearing the global makes the witness hook ignore events once this fixture's vector is gone.
  void TearDown() override { g_witnessed = nullptr; }

  // Moves the pointer to (x, y), sends the input and waits until the rest of
  // the chain has seen it, or a while when it should not.
  void send_at(int x, int y, DWORD flags, int wheel = 0, bool expect_passed_on = true) {
    // The hook judges the event by the pointer's position, so the cursor is moved there first.
    SetCursorPos(x, y);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    // The wheel delta travels in mouseData; a negative delta is carried as its two's-complement
    // DWORD.
    in.mi.mouseData = static_cast<DWORD>(wheel);
    std::size_t before = witnessed_.size();
    ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
    if (expect_passed_on) {
      // Waits until the witness has grown past its earlier size, giving up after 2000 ms.
      pump_until([&] { return witnessed_.size() > before; }, 2000);
    } else {
      // A consumed event never reaches the witness, so a fixed 300 ms wait gives the hook its time
      // instead.
      pump_for(300);
    }
    // A short pump after either wait lets callbacks and window messages land.
    pump_for(20);
  }
  void click_at(int x, int y, DWORD down, DWORD up) {
    send_at(x, y, down);
    // Button releases are not recorded by the witness, so the up is sent with a fixed wait.
    send_at(x, y, up, 0, false);
  }
  std::size_t wheels_to_content() {
    std::size_t n = 0;
    // Counts the wheel messages the content child received; a consumed wheel must leave this at 0.
    for (const auto& r : received()) n += r.msg == WM_MOUSEWHEEL && r.hwnd == content_;
    return n;
  }

  std::vector<WPARAM> witnessed_;
  Hook witness_hook_;
  Window fence_, other_;
  HWND content_ = nullptr;
  Win32FenceNative native_;
  Seen seen_;
};

TEST_F(FenceHook, WheelOverAFenceIsReportedAndConsumed) {
  // The delta is reported as sent: -360 comes as one report, not three.
  const std::pair<int, int> cases[] = {{120, 120}, {-120, -120}, {-360, -360}};
  for (const auto& [sent, reported] : cases) {
    SCOPED_TRACE(sent);
    seen_.wheels.clear();
    witnessed_.clear();
    send_at(250, 200, MOUSEEVENTF_WHEEL, sent, false);
    std::lock_guard lock(seen_.mu);
    ASSERT_EQ(seen_.wheels.size(), 1u);
    EXPECT_EQ(seen_.wheels[0], (std::pair<std::string, int>{"f1", reported}));
    EXPECT_TRUE(witnessed_.empty()) << "the wheel event went on down the chain";
    EXPECT_EQ(wheels_to_content(), 0u);
  }
}

TEST_F(FenceHook, WheelElsewhereIsPassedOnUntouched) {
  // Over the ordinary window the wheel reaches the rest of the chain and nothing is reported.
  send_at(650, 200, MOUSEEVENTF_WHEEL, 120);
  EXPECT_EQ(witnessed_, std::vector<WPARAM>{WM_MOUSEWHEEL});
  std::lock_guard lock(seen_.mu);
  EXPECT_TRUE(seen_.wheels.empty());
}

TEST_F(FenceHook, WheelOverAFenceIsConsumedEvenWithoutACallback) {
  // The wheel is consumed over a fence whether or not anyone is told.
  native_.set_wheel_callback(nullptr);
  send_at(250, 200, MOUSEEVENTF_WHEEL, 120, false);
  EXPECT_TRUE(witnessed_.empty());
}

TEST_F(FenceHook, PressesAreReportedWithTheFenceUnderThePointer) {
  // Left and right presses are reported with the fence under the pointer, or with nullopt when
  // there is none. The middle button is not reported, and (1200,900) is outside every window made
  // here.
  click_at(650, 200, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);     // an ordinary window
  click_at(250, 200, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);   // the fence's content
  click_at(250, 200, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP); // not a reported button
  click_at(1200, 900, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);    // the bare screen
  std::lock_guard lock(seen_.mu);
  const std::vector<std::optional<std::string>> want = {std::nullopt, "f1", std::nullopt};
  EXPECT_EQ(seen_.clicks, want);
  // Presses are never consumed.
  EXPECT_EQ(witnessed_, (std::vector<WPARAM>{WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_LBUTTONDOWN}));
}

// The system stalls every pointer move while a low-level hook runs: the hook
// hands events on and returns, so a handler still busy with a press never
// holds up the input that follows.
TEST_F(FenceHook, ABusyHandlerNeverHoldsUpThePointer) {
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  native_.set_click_callback([&](const std::optional<std::string>&) {
    entered = true;
    // The handler holds on for up to 1000 × 10 ms, until release is set.
    for (int i = 0; i < 1000 && !release; ++i) Sleep(10);
  });
  click_at(650, 200, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
  // The wheel is sent while the handler is still busy, and send_at waits until the witness sees
  // it.
  send_at(650, 200, MOUSEEVENTF_WHEEL, 120);
  std::vector<WPARAM> while_busy = witnessed_;
  // This is read before release, so it proves the handler was still inside when the wheel went
  // through.
  bool was_busy = entered && !release;
  release = true;
  EXPECT_TRUE(was_busy);
  EXPECT_EQ(while_busy, (std::vector<WPARAM>{WM_LBUTTONDOWN, WM_MOUSEWHEEL}));
}

TEST_F(FenceHook, OnlySevenLevelsBelowTheFenceCount) {
  // A chain of nested children; the deepest under the pointer decides.
  struct Case {
    int depth;
    std::optional<std::string> fence;
  } cases[] = {{7, "f1"}, {8, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    // The window sits at 350..550 vertically, clear of the fixture's windows, so (250,450) only
    // hits this chain.
    Window deep_fence = top_level(L"QuilletTestFence", L"", 100, 350, 300, 200);
    ASSERT_TRUE(native_.enable_drop(handle(deep_fence.get()), "deep"));
    HWND h = deep_fence.get();
    // Each child covers its parent, so the deepest child is under the pointer. Seven levels still
    // count as the fence "deep"; an eighth is too far.
    for (int i = 0; i < c.depth; ++i) h = filling_child(h);
    {
      std::lock_guard lock(seen_.mu);
      seen_.clicks.clear();
      seen_.wheels.clear();
    }
    click_at(250, 450, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
    // Over a fence the wheel is consumed, so waiting on the witness only makes sense when no fence
    // counts.
    send_at(250, 450, MOUSEEVENTF_WHEEL, 120, !c.fence.has_value());
    std::lock_guard lock(seen_.mu);
    ASSERT_EQ(seen_.clicks.size(), 1u);
    EXPECT_EQ(seen_.clicks[0], c.fence ? std::optional<std::string>("deep") : std::nullopt);
    EXPECT_EQ(seen_.wheels.size(), c.fence ? 1u : 0u);
    // The release comes before the window goes at the end of the iteration, so the next case's
    // fence is the only one holding "deep".
    native_.release(handle(deep_fence.get()));
  }
}

}  // namespace
}  // namespace quillet::win32
