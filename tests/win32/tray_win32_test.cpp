// The notification-area icon on Windows: the icon really added and removed in
// Wine's tray, the shell's mouse and keyboard notifications delivered to the
// tray window as the taskbar delivers them, the shell calls recorded where
// their effect cannot be seen, and the popup menu read and driven through its
// own window.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/temp_dir.h"
#include "platform/win32/tray_win32.h"
#include "platform/win32/wide_text.h"
#include "test_windows.h"

namespace quillet {
namespace {

using quillet::testing::pump_until;
using quillet::testing::TempDir;
using win32::kTrayCallbackMessage;
using win32::kTrayIconId;
using win32::kTrayWindowClass;

// What the entries' actions did, from whichever thread ran them.
class Record {
 public:
  // Keeps every label in the order its action ran, and overwrites the thread id each time, so
  // thread() reports the thread of the most recent action.
  void add(const std::string& what) {
    std::lock_guard lock(mu_);
    ran_.push_back(what);
    thread_ = GetCurrentThreadId();
  }
  std::vector<std::string> ran() {
    std::lock_guard lock(mu_);
    return ran_;
  }
  DWORD thread() {
    std::lock_guard lock(mu_);
    return thread_;
  }
  // Returns what pump_until returns for "at least n actions have run", so callers that ignore the
  // result still get up to ms of waiting before they count the actions themselves.
  bool wait_for(std::size_t n, int ms = 5000) {
    return pump_until([&] { return ran().size() >= n; }, ms);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> ran_;
  // Zero until the first action runs.
  DWORD thread_ = 0;
};

// Each action captures the Record by reference and its own copy of the label, so the Record must
// outlive the tray that holds these entries.
std::vector<TrayEntry> entries(Record& r, const std::vector<std::string>& labels) {
  std::vector<TrayEntry> out;
  for (const auto& l : labels) out.push_back({l, [&r, l] { r.add(l); }});
  return out;
}

// Each test has one tray at a time.
HWND tray_window() { return FindWindowW(kTrayWindowClass, nullptr); }

// The shell knows an icon for this window and id exactly when it can modify it.
bool icon_present(HWND hwnd) {
  // NIM_MODIFY with no flags set changes nothing on the icon; the call is used only for whether
  // the shell accepts the window and id pair.
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// Notifications as the shell posts them with version 4: the event and the
// icon's id in lParam, the icon's anchor point in wParam. The event is the low
// word of lParam under the older protocol too.
void notify(HWND tray, const std::vector<UINT>& events) {
  // MAKEWPARAM(40, 30) puts 40 in the low word and 30 in the high word; MAKELPARAM(e, kTrayIconId)
  // puts the event in the low word, where both protocols read it.
  for (UINT e : events) PostMessageW(tray, kTrayCallbackMessage, MAKEWPARAM(40, 30), MAKELPARAM(e, kTrayIconId));
}

// Whole gestures carry the messages of both protocols; each protocol answers
// one of them.
const std::vector<UINT> kLeftClick = {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT};
// WM_RBUTTONUP is the older protocol's menu request and WM_CONTEXTMENU the version 4 one, so a
// tray that answers both would open the menu twice for one right click.
const std::vector<UINT> kRightClick = {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU};

void left_click(HWND tray) { notify(tray, kLeftClick); }
void right_click(HWND tray) { notify(tray, kRightClick); }

// Shell_NotifyIconW as the tray calls it, passed on to Wine's shell. The
// answer to NIM_SETVERSION can be set, since it decides the protocol.
class ShellCalls {
 public:
  // version is filled only for NIM_SETVERSION and is 0 for every other message, so expected lists
  // can spell the other calls with a plain 0.
  struct Call {
    DWORD message;
    HWND hwnd;
    UINT id;
    UINT version;
    bool operator==(const Call&) const = default;
  };

  // With no answer given, NIM_SETVERSION returns whatever the shell returned.
  explicit ShellCalls(std::optional<BOOL> version_answer = std::nullopt) : version_answer_(version_answer) {}

  // The shell is always called, so the icon really exists or is removed; only the reported result
  // of NIM_SETVERSION is replaced, which lets a test pretend the shell refused version 4.
  win32::NotifyIconCall hook() {
    return [this](DWORD message, NOTIFYICONDATAW* data) {
      BOOL answer = Shell_NotifyIconW(message, data);
      if (message == NIM_SETVERSION && version_answer_) answer = *version_answer_;
      std::lock_guard lock(mu_);
      // Recorded under the lock because the hook runs on the tray's thread while the test reads
      // from its own.
      calls_.push_back({message, data->hWnd, data->uID, message == NIM_SETVERSION ? data->uVersion : 0});
      return answer;
    };
  }
  std::vector<Call> take() {
    std::lock_guard lock(mu_);
    // Hands back the calls so far and leaves the list empty, so each check sees only the calls
    // made since the previous take().
    return std::exchange(calls_, {});
  }

 private:
  const std::optional<BOOL> version_answer_;
  std::mutex mu_;
  std::vector<Call> calls_;
};

// Returns null unless a visible popup menu window appears within 5 seconds.
HWND wait_for_popup_menu() {
  HWND popup = nullptr;
  pump_until([&] {
    // Finds the system popup menu window by its class name and without a title.
    popup = FindWindowW(L"#32768", nullptr);
    return popup && IsWindowVisible(popup);
  }, 5000);
  return popup && IsWindowVisible(popup) ? popup : nullptr;
}

std::vector<std::string> menu_labels(HWND popup) {
  // Asks the popup window for the menu it shows, so the labels come from the live menu rather than
  // from the tray's entries.
  auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  std::vector<std::string> out;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    wchar_t text[256] = {};
    // Reads the item by position; the 256-character buffer is enough for these labels, and longer
    // text would be cut short.
    GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    out.push_back(win32::narrow(text));
  }
  return out;
}

int default_item(HWND popup) {
  auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  // GetMenuDefaultItem with TRUE returns a position, or -1 as an int when the menu has no default
  // item.
  return static_cast<int>(GetMenuDefaultItem(menu, TRUE, 0));
}

void press(HWND popup, UINT key) {
  PostMessageW(popup, WM_KEYDOWN, key, 0);
  // 0xC0000000 sets the previous-state and transition bits of lParam, which mark a key being
  // released.
  PostMessageW(popup, WM_KEYUP, key, 0xC0000000);
}

// True when no popup menu window is found or it is hidden within 5 seconds.
bool menu_closed() {
  return pump_until([] {
    HWND p = FindWindowW(L"#32768", nullptr);
    return !p || !IsWindowVisible(p);
  }, 5000);
}

const std::vector<std::string> kLabels = {"Show window", "New fence", "Show / hide all fences", "Quit"};

// Counts are cumulative across cases: after one click 1 run, after a double click's second click
// 2, and a mouse move leaves it at 2.
TEST(Win32Tray, AddsTheIconAndRunsTheDefaultEntryOnItsOwnThread) {
  Record r;
  auto tray = make_win32_tray();
  tray->start("Quillet", "", entries(r, kLabels));
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(icon_present(hwnd));
  // The main window is found by this same title; the tray must not answer.
  EXPECT_EQ(FindWindowW(nullptr, L"Quillet"), nullptr);
  // The window's thread is the tray's thread; actions are expected to run there and not on the
  // test thread.
  DWORD tray_thread = GetWindowThreadProcessId(hwnd, nullptr);

  struct Case {
    const char* what;
    std::vector<UINT> events;
    std::size_t runs_after;
  };
  // A double click is two clicks, the second with a double-click message
  // inside: two runs, not three.
  const Case cases[] = {
      {"a click", kLeftClick, 1},
      {"the second click of a double click", {WM_LBUTTONDBLCLK, WM_LBUTTONUP, NIN_SELECT}, 2},
      {"a mouse move", {WM_MOUSEMOVE}, 2},
  };
  for (const auto& c : cases) {
    notify(hwnd, c.events);
    // The result is ignored; the extra 100 ms lets any surplus run arrive before the exact count
    // is checked.
    r.wait_for(c.runs_after, 2000);
    pump_until(nullptr, 100);
    EXPECT_EQ(r.ran().size(), c.runs_after) << "after " << c.what;
  }
  for (const auto& ran : r.ran()) EXPECT_EQ(ran, "Show window");
  EXPECT_EQ(r.thread(), tray_thread);
  EXPECT_NE(r.thread(), GetCurrentThreadId());
  tray->stop();
}

// Cases share one Record, so each expected list includes the runs of the earlier cases.
TEST(Win32Tray, RightClickShowsTheEntriesAndRunsTheChosenOne) {
  Record r;
  auto tray = make_win32_tray();
  tray->start("Quillet test B", "", entries(r, kLabels));
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);

  struct Case {
    const char* what;
    std::vector<UINT> keys;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"escape closes it", {VK_ESCAPE}, {}},
      {"the third entry", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {"Show / hide all fences"}},
      {"the first entry", {VK_DOWN, VK_RETURN}, {"Show / hide all fences", "Show window"}},
  };
  for (const auto& c : cases) {
    right_click(hwnd);
    HWND popup = wait_for_popup_menu();
    ASSERT_NE(popup, nullptr) << c.what;
    EXPECT_EQ(menu_labels(popup), kLabels) << c.what;
    // Position 0, "Show window", is the default entry that a left click runs.
    EXPECT_EQ(default_item(popup), 0) << c.what;
    // With nothing selected when the menu opens, the first Down selects position 0; three Downs
    // select position 2, "Show / hide all fences", and one Down selects "Show window".
    for (UINT k : c.keys) press(popup, k);
    EXPECT_TRUE(menu_closed()) << c.what;
    r.wait_for(c.ran.size(), 2000);
    pump_until(nullptr, 100);
    EXPECT_EQ(r.ran(), c.ran) << c.what;
  }
  tray->stop();
}

TEST(Win32Tray, RebuildChangesTheMenuAndTheDefaultEntry) {
  Record r;
  auto tray = make_win32_tray();
  tray->start("Quillet test C", "", entries(r, kLabels));
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  const std::vector<std::string> chinese = {"顯示視窗", "新增桌面框", "顯示 / 隱藏所有框", "完全退出"};
  // rebuild replaces both the labels and the actions; the left click below runs the first new
  // entry.
  tray->rebuild(entries(r, chinese));

  right_click(hwnd);
  HWND popup = wait_for_popup_menu();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(menu_labels(popup), chinese);
  press(popup, VK_ESCAPE);
  ASSERT_TRUE(menu_closed());

  left_click(hwnd);
  ASSERT_TRUE(r.wait_for(1));
  EXPECT_EQ(r.ran(), std::vector<std::string>{"顯示視窗"});
  tray->stop();
}

TEST(Win32Tray, AnAmpersandInALabelShowsAsItself) {
  Record r;
  auto tray = make_win32_tray();
  tray->start("Quillet test D", "", entries(r, {"Save & quit"}));
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  right_click(hwnd);
  HWND popup = wait_for_popup_menu();
  ASSERT_NE(popup, nullptr);
  // The menu keeps "&&", which it draws as one "&".
  EXPECT_EQ(menu_labels(popup), std::vector<std::string>{"Save && quit"});
  press(popup, VK_ESCAPE);
  EXPECT_TRUE(menu_closed());
  tray->stop();
}

// After stop the window is destroyed, the shell no longer knows the icon, and the tray's thread
// exits.
TEST(Win32Tray, StopRemovesTheIconAndEndsTheThread) {
  Record r;
  auto tray = make_win32_tray();
  tray->start("Quillet test E", "", entries(r, kLabels));
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(icon_present(hwnd));
  DWORD thread_id = GetWindowThreadProcessId(hwnd, nullptr);
  // OpenThread can fail if the thread has already gone, so the wait below runs only when a handle
  // was opened.
  win32::KernelHandle thread(OpenThread(SYNCHRONIZE, FALSE, thread_id));

  tray->stop();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(icon_present(hwnd));
  if (thread) {
    EXPECT_EQ(WaitForSingleObject(thread.get(), 2000), WAIT_OBJECT_0);
  }
  // Stopping twice, and the other calls after stopping, do nothing.
  tray->stop();
  // A rebuild after stop must not recreate the window or run anything.
  tray->rebuild(entries(r, {"late"}));
  EXPECT_EQ(tray_window(), nullptr);
  EXPECT_TRUE(r.ran().empty());
}

TEST(Win32Tray, StopWhileTheMenuIsOpenClosesItFirst) {
  Record r;
  auto tray = make_win32_tray();
  tray->start("Quillet test F", "", entries(r, kLabels));
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  right_click(hwnd);
  ASSERT_NE(wait_for_popup_menu(), nullptr);
  DWORD start = GetTickCount();
  tray->stop();
  // Stop must close the open menu instead of waiting for the user to dismiss it.
  EXPECT_LT(GetTickCount() - start, 3000u);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(menu_closed());
  EXPECT_TRUE(r.ran().empty());
}

TEST(Win32Tray, StopAnswersAnActionWaitingOnTheStoppingThread) {
  // "Show window" asks the UI thread, which may be the very thread quitting.
  win32::Window ui(CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr));
  ASSERT_TRUE(ui);
  HWND ui_hwnd = ui.get();
  // waiting shows the action has reached its SendMessageW to a window owned by this thread;
  // answered shows that call returned.
  std::atomic<bool> waiting{false}, answered{false};
  auto tray = make_win32_tray();
  tray->start("Quillet", "", {{"Show window", [&] {
                                 waiting = true;
                                 SendMessageW(ui_hwnd, WM_NULL, 0, 0);
                                 answered = true;
                               }}});
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  left_click(hwnd);
  // Not pumping here: the action stays blocked until stop() answers it.
  for (int i = 0; i < 500 && !waiting; ++i) Sleep(10);
  ASSERT_TRUE(waiting);
  // answered must already be true when stop() returns, within 2 seconds, although this thread
  // never pumped while the action waited.
  DWORD start = GetTickCount();
  tray->stop();
  EXPECT_TRUE(answered);
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Win32Tray, StopGivesUpOnAStuckActionInsteadOfHanging) {
  win32::KernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE event = release.get();
  std::atomic<bool> running{false};
  auto tray = make_win32_tray();
  // The action blocks on a manual-reset event that only this test sets, so stop() cannot wait for
  // it to finish.
  tray->start("Quillet", "", {{"Stuck", [&running, event] {
                                 running = true;
                                 WaitForSingleObject(event, INFINITE);
                               }}});
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  left_click(hwnd);
  ASSERT_TRUE(pump_until([&] { return running.load(); }, 5000));
  DWORD start = GetTickCount();
  tray->stop();
  DWORD took = GetTickCount() - start;
  // Took at least 4 seconds and under 8: stop() waits a bounded time for the action and then
  // returns with the action still blocked.
  EXPECT_GE(took, 4000u);
  EXPECT_LT(took, 8000u);
  // The tray object is destroyed while its thread is still inside the action.
  tray.reset();
  // Once the action ends, the tray thread finishes what stop() asked.
  SetEvent(event);
  EXPECT_TRUE(pump_until([&] { return !IsWindow(hwnd); }, 5000));
  EXPECT_FALSE(icon_present(hwnd));
}

TEST(Win32Tray, AnEntryMayStopTheTrayItself) {
  // The quit entry stops the tray from the tray's own thread.
  auto tray = make_win32_tray();
  std::atomic<bool> returned{false};
  // The raw pointer lets the action call stop() without the lambda owning the tray.
  Tray* raw = tray.get();
  tray->start("Quillet test G", "", {{"Quit", [&] {
                                        raw->stop();
                                        returned = true;
                                      }}});
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  left_click(hwnd);
  // returned becoming true shows stop() came back when called from the tray's own thread.
  ASSERT_TRUE(pump_until([&] { return returned.load(); }, 5000));
  EXPECT_TRUE(pump_until([&] { return !IsWindow(hwnd); }, 5000));
  EXPECT_FALSE(icon_present(hwnd));
  tray.reset();
}

// Entries 0 and 1 throw, entry 2 has no action and entry 3 records; only "works" may appear in the
// Record.
TEST(Win32Tray, FailingActionsLeaveTheTrayWorking) {
  Record r;
  auto tray = make_win32_tray();
  tray->start("Quillet test H", "",
              {{"throws an exception", [] { throw std::runtime_error("entry failed"); }},
               {"throws something else", [] { throw 42; }},
               {"empty", nullptr},
               {"works", [&r] { r.add("works"); }}});
  HWND hwnd = tray_window();
  ASSERT_NE(hwnd, nullptr);
  left_click(hwnd);  // the throwing default entry
  // Two Downs select position 1, which throws a non-exception value, and three select position 2,
  // the entry with no action.
  for (int down = 2; down <= 3; ++down) {
    right_click(hwnd);
    HWND popup = wait_for_popup_menu();
    ASSERT_NE(popup, nullptr);
    for (int i = 0; i < down; ++i) press(popup, VK_DOWN);
    press(popup, VK_RETURN);
    ASSERT_TRUE(menu_closed());
  }
  right_click(hwnd);
  HWND popup = wait_for_popup_menu();
  ASSERT_NE(popup, nullptr);
  // Four Downs reach position 3, "works", proving the menu still opens and runs entries after the
  // failures.
  for (int i = 0; i < 4; ++i) press(popup, VK_DOWN);
  press(popup, VK_RETURN);
  EXPECT_TRUE(r.wait_for(1));
  EXPECT_EQ(r.ran(), std::vector<std::string>{"works"});
  // The window and icon survive every failure.
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(icon_present(hwnd));
  tray->stop();
}

// Each gesture's runs are added to a running total; with version 4 a click and NIN_KEYSELECT give
// 2 runs, without it a click and a lone button-up give 2.
TEST(Win32Tray, AsksForVersion4AndAnswersEachGestureOnce) {
  struct Protocol {
    const char* name;
    BOOL shell_answer;
  };
  struct Gesture {
    const char* what;
    std::vector<UINT> events;
    bool runs_with_v4, runs_without;  // the default entry
  };
  const Gesture clicks[] = {
      {"a click", kLeftClick, true, true},
      {"Enter or Space on the focused icon", {NIN_KEYSELECT}, true, false},
      {"a button-up alone, as an old shell reports a click", {WM_LBUTTONUP}, false, true},
      {"a mouse move", {WM_MOUSEMOVE}, false, false},
  };
  struct MenuGesture {
    const char* what;
    std::vector<UINT> events;
    bool opens_with_v4, opens_without;
  };
  const MenuGesture menus[] = {
      {"a right click", kRightClick, true, true},
      {"the menu key on the focused icon", {WM_CONTEXTMENU}, true, false},
  };
  // The same gestures are checked once with the shell accepting version 4 and once with it
  // refusing.
  for (const Protocol& p : {Protocol{"the shell takes version 4", TRUE}, Protocol{"the shell refuses it", FALSE}}) {
    SCOPED_TRACE(p.name);
    const bool v4 = p.shell_answer != FALSE;
    ShellCalls shell(p.shell_answer);
    Record r;
    // The hook sees every Shell_NotifyIconW call the tray makes; icon_present calls the shell
    // directly and is never recorded.
    auto tray = win32::make_win32_tray(shell.hook());
    tray->start("Quillet test V", "", entries(r, kLabels));
    HWND hwnd = tray_window();
    ASSERT_NE(hwnd, nullptr);
    using Call = ShellCalls::Call;
    // Start-up is exactly an add followed by a request for version 4, whatever the shell answers.
    EXPECT_EQ(shell.take(), (std::vector<Call>{{NIM_ADD, hwnd, kTrayIconId, 0},
                                               {NIM_SETVERSION, hwnd, kTrayIconId, NOTIFYICON_VERSION_4}}));
    EXPECT_TRUE(icon_present(hwnd));

    std::size_t runs = 0;
    for (const auto& g : clicks) {
      if (v4 ? g.runs_with_v4 : g.runs_without) ++runs;
      notify(hwnd, g.events);
      r.wait_for(runs, 2000);
      pump_until(nullptr, 100);
      EXPECT_EQ(r.ran().size(), runs) << g.what;
    }
    for (const auto& g : menus) {
      notify(hwnd, g.events);
      bool opens = v4 ? g.opens_with_v4 : g.opens_without;
      // For a gesture that must not open the menu, 300 ms gives a wrongly opened menu time to
      // appear before checking it is closed.
      if (!opens) {
        pump_until(nullptr, 300);
        EXPECT_TRUE(menu_closed()) << g.what << " opened the menu";
        continue;
      }
      // The menu is closed with Escape, so no entry runs and the Record still holds only
      // default-entry runs.
      HWND popup = wait_for_popup_menu();
      ASSERT_NE(popup, nullptr) << g.what;
      press(popup, VK_ESCAPE);
      ASSERT_TRUE(menu_closed()) << g.what;
      // A second notification of the same gesture must not open it again.
      pump_until(nullptr, 300);
      EXPECT_TRUE(menu_closed()) << g.what << " opened the menu twice";
    }
    for (const auto& ran : r.ran()) EXPECT_EQ(ran, "Show window");
    tray->stop();
    // Stopping makes exactly one call, the delete of this window's icon.
    EXPECT_EQ(shell.take(), (std::vector<Call>{{NIM_DELETE, hwnd, kTrayIconId, 0}}));
  }
}

// Sending the registered "TaskbarCreated" message to the tray window stands for the taskbar
// announcing it has started.
TEST(Win32Tray, TheIconComesBackWhenTheTaskbarRestarts) {
  using Call = ShellCalls::Call;
  struct Case {
    const char* what;
    bool icon_lost;  // a restarted taskbar has lost every icon; a DPI change keeps them
    std::vector<DWORD> calls;
  };
  const Case cases[] = {
      {"Explorer restarted", true, {NIM_ADD, NIM_SETVERSION}},
      {"the taskbar kept the icon", false, {NIM_ADD, NIM_MODIFY, NIM_SETVERSION}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellCalls shell(TRUE);
    Record r;
    auto tray = win32::make_win32_tray(shell.hook());
    tray->start("Quillet test I", "", entries(r, kLabels));
    HWND hwnd = tray_window();
    ASSERT_NE(hwnd, nullptr);
    if (c.icon_lost) {
      NOTIFYICONDATAW nid{};
      nid.cbSize = sizeof nid;
      nid.hWnd = hwnd;
      nid.uID = kTrayIconId;
      // Removing the icon behind the tray's back leaves it as a restarted taskbar would.
      ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
      ASSERT_FALSE(icon_present(hwnd));
    }
    // Drops the start-up calls so only those caused by the message are compared.
    shell.take();
    // SendMessageW returns only after the tray window has handled the message, so its shell calls
    // are all recorded by then.
    SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_present(hwnd));
    std::vector<DWORD> messages;
    for (const Call& call : shell.take()) {
      messages.push_back(call.message);
      EXPECT_EQ(call.hwnd, hwnd);
      if (call.message == NIM_SETVERSION) {
        EXPECT_EQ(call.version, static_cast<UINT>(NOTIFYICON_VERSION_4));
      }
    }
    // With the icon still present, NIM_ADD is followed by NIM_MODIFY before version 4 is requested
    // again.
    EXPECT_EQ(messages, c.calls);
    // The keyboard still reaches the icon added again.
    notify(hwnd, {NIN_KEYSELECT});
    EXPECT_TRUE(r.wait_for(1, 2000));
    tray->stop();
  }
}

// ---- the icon's picture -------------------------------------------------------

// A 16 x 16 icon file of one opaque colour.
std::string ico_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Builds the icon-file header and one directory entry, then a bitmap header and the pixel and
  // mask data, all little-endian.
  std::string out;
  auto put16 = [&](std::uint16_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8); };
  auto put32 = [&](std::uint32_t v) { put16(static_cast<std::uint16_t>(v)), put16(static_cast<std::uint16_t>(v >> 16)); };
  // 16 x 16 pixels of 4 bytes is 1024 bytes; the mask is 16 rows of 4 bytes, because 16 bits are
  // padded to a 32-bit row, giving 64.
  const std::uint32_t pixels = 16 * 16 * 4, mask = 16 * 4;
  // Reserved 0, type 1 for an icon, and one image.
  put16(0), put16(1), put16(1);
  out += static_cast<char>(16), out += static_cast<char>(16), out += '\0', out += '\0';
  // One plane, 32 bits per pixel, 40 + 1024 + 64 = 1128 bytes of image data, starting at offset
  // 22: 6 bytes of file header plus the 16-byte entry.
  put16(1), put16(32), put32(40 + pixels + mask), put32(22);
  // The bitmap height is 32, twice 16, because the colour rows and the mask rows are counted
  // together.
  put32(40), put32(16), put32(32), put16(1), put16(32), put32(0), put32(pixels + mask), put32(0), put32(0), put32(0),
      put32(0);
  // Each pixel is written as blue, green, red, then an opaque alpha of 0xFF.
  for (int i = 0; i < 16 * 16; ++i) out += static_cast<char>(b), out += static_cast<char>(g), out += static_cast<char>(r), out += '\xFF';
  // An all-zero mask leaves every pixel drawn.
  out.append(mask, '\0');
  return out;
}

// Compared field by field through the defaulted operator==, so expected colours can be written as
// braces.
struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

// The icon's size and its middle pixel.
std::pair<SIZE, Pixel> inspect(HICON icon) {
  ICONINFO info{};
  // If the handle gives no icon info, an all-zero size and pixel are returned.
  if (!GetIconInfo(icon, &info)) return {};
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bm.bmWidth;
  // A negative height asks for top-down rows, so row bmHeight / 2 counted from the start of the
  // buffer is the middle row.
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight * 4);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // For a 16 x 16 icon the middle pixel starts at (8 * 16 + 8) * 4 = 544.
  const std::uint8_t* mid = px.data() + (static_cast<std::size_t>(bm.bmHeight / 2) * bm.bmWidth + bm.bmWidth / 2) * 4;
  // The bytes come back in blue, green, red order, so they are swapped into Pixel's red, green,
  // blue.
  return {SIZE{bm.bmWidth, bm.bmHeight}, Pixel{mid[2], mid[1], mid[0]}};
}

TEST(TrayIconPicture, TheIconFileOrAPlainSquare) {
  // The icon file is written in binary mode so no byte is altered on the way to disk.
  TempDir dir;
  { std::ofstream(dir.file("logo.ico"), std::ios::binary) << ico_bytes(200, 30, 40); }
  dir.write("broken.ico", "not an icon");
  struct Case {
    const char* what;
    std::string path;
    Pixel middle;
    int size;  // 0: the notification area's icon size
  };
  // Any path that does not yield an icon gives the same plain square, 64 pixels wide, with a
  // middle pixel of 15, 21, 33.
  const Case cases[] = {
      {"icon file", dir.file("logo.ico"), {200, 30, 40}, 0},
      {"missing file", dir.file("none.ico"), {15, 21, 33}, 64},
      {"not an icon", dir.file("broken.ico"), {15, 21, 33}, 64},
      {"no path", "", {15, 21, 33}, 64},
  };
  for (const auto& c : cases) {
    win32::TrayIcon icon = win32::load_tray_icon(c.path);
    ASSERT_TRUE(icon) << c.what;
    auto [size, middle] = inspect(icon.get());
    EXPECT_EQ(middle, c.middle) << c.what;
    // Only the width is compared.
    int want = c.size ? c.size : GetSystemMetrics(SM_CXSMICON);
    EXPECT_EQ(size.cx, want) << c.what;
  }
  // The tray starts with either kind.
  for (const auto& c : cases) {
    // Each case also starts a real tray with that path, proving start() accepts the fallback as
    // well as a real icon.
    Record r;
    auto tray = make_win32_tray();
    tray->start("Quillet icon test", c.path, entries(r, {"one"}));
    HWND hwnd = tray_window();
    ASSERT_NE(hwnd, nullptr) << c.what;
    EXPECT_TRUE(icon_present(hwnd)) << c.what;
    tray->stop();
  }
}

}  // namespace
}  // namespace quillet
