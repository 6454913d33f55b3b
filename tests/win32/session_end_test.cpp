// The end of the user's session reaches a real hidden top-level window and
// runs the shutdown once, only when the session really ends, with the wait
// named to the system while it runs (recorded, since Wine shows no such name).
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/session_end_win32.h"
#include "platform/win32/wide_text.h"
#include "test_windows.h"

namespace quillet::win32 {
namespace {

TEST(SessionEndWatcher, IsAHiddenTopLevelWindow) {
  SessionEndWatcher watcher;
  ASSERT_TRUE(watcher.hwnd());
  // Message-only windows never hear of the session's end; this one must.
  EXPECT_EQ(GetAncestor(watcher.hwnd(), GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowVisible(watcher.hwnd()));
}

TEST(SessionEndWatcher, RunsTheHandlerOnceWhenTheSessionEnds) {
  struct Step {
    UINT msg;
    WPARAM wparam;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int runs;
  } cases[] = {
      {"asked only", {{WM_QUERYENDSESSION, 0}}, 0},
      {"log-off", {{WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, TRUE}}, 1},
      {"cancelled by another program", {{WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, FALSE}}, 0},
      {"told twice", {{WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, TRUE}, {WM_ENDSESSION, TRUE}}, 1},
      {"cancelled, then really ending",
       {{WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, FALSE}, {WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, TRUE}}, 1},
  };
  for (const auto& c : cases) {
    SessionEndWatcher watcher;
    int runs = 0;
    watcher.set_handler([&] { ++runs; });
    for (const auto& s : c.steps) {
      LRESULT r = SendMessageW(watcher.hwnd(), s.msg, s.wparam, ENDSESSION_LOGOFF);
      // Quillet never holds a log-off up.
      if (s.msg == WM_QUERYENDSESSION) {
        EXPECT_EQ(r, TRUE) << c.name;
      }
    }
    EXPECT_EQ(runs, c.runs) << c.name;
    EXPECT_EQ(watcher.ended(), c.runs > 0) << c.name;
  }
}

// The block reason calls and the handler's run, in the order they happened.
struct Journal {
  std::vector<std::string> steps;
  HWND blocked = nullptr;

  ShutdownBlockApi api(BOOL create_answer) {
    return {[this, create_answer](HWND h, const wchar_t* reason) {
              steps.push_back("block: " + narrow(reason));
              blocked = h;
              return create_answer;
            },
            [this](HWND h) {
              steps.push_back(h == blocked ? "unblock" : "unblock another window");
              return TRUE;
            }};
  }
};

TEST(SessionEndWatcher, NamesTheWaitForExactlyAsLongAsTheItemsGoBack) {
  const std::string block = "block: Putting your desktop items back";
  struct Case {
    const char* name;
    BOOL system_takes_the_reason;
    bool handler_throws;
    WPARAM ending;
    std::vector<std::string> steps;
  } cases[] = {
      {"the items go back", TRUE, false, TRUE, {block, "restore", "unblock"}},
      {"putting them back fails", TRUE, true, TRUE, {block, "restore", "unblock"}},
      {"the system takes no reason", FALSE, false, TRUE, {block, "restore"}},
      {"the log-off is cancelled", TRUE, false, FALSE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    SessionEndWatcher watcher(journal.api(c.system_takes_the_reason));
    watcher.set_handler([&] {
      journal.steps.push_back("restore");
      if (c.handler_throws) throw std::runtime_error("disk gone");
    });
    SendMessageW(watcher.hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    EXPECT_TRUE(journal.steps.empty()) << "blocked before the session really ends";
    SendMessageW(watcher.hwnd(), WM_ENDSESSION, c.ending, ENDSESSION_LOGOFF);
    EXPECT_EQ(journal.steps, c.steps);
    if (!c.steps.empty()) {
      EXPECT_EQ(journal.blocked, watcher.hwnd()) << "the reason belongs on the top-level window";
    }
  }
}

TEST(SessionEndWatcher, FindsTheBlockReasonFunctionsInUser32) {
  ShutdownBlockApi api = ShutdownBlockApi::probe();
  EXPECT_TRUE(api.create);
  EXPECT_TRUE(api.destroy);
  // Where they are missing, the items still go back.
  SessionEndWatcher watcher(ShutdownBlockApi{});
  int runs = 0;
  watcher.set_handler([&] { ++runs; });
  SendMessageW(watcher.hwnd(), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(runs, 1);
}

TEST(SessionEndWatcher, AFailingHandlerStaysInside) {
  SessionEndWatcher watcher;
  watcher.set_handler([] { throw std::runtime_error("disk gone"); });
  SendMessageW(watcher.hwnd(), WM_ENDSESSION, TRUE, 0);
  EXPECT_TRUE(watcher.ended());
}

// Sent from another thread, as the system does: the handler still runs on the
// window's own thread.
TEST(SessionEndWatcher, RunsOnItsOwnThread) {
  SessionEndWatcher watcher;
  DWORD ran_on = 0;
  watcher.set_handler([&] { ran_on = GetCurrentThreadId(); });
  HWND h = watcher.hwnd();
  std::atomic<bool> sent{false};
  std::thread system([&] {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 5000, &result);
    SendMessageTimeoutW(h, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, 5000, &result);
    sent = true;
  });
  EXPECT_TRUE(quillet::testing::pump_until([&] { return sent.load(); }, 10000));
  system.join();
  EXPECT_EQ(ran_on, GetCurrentThreadId());
}

}  // namespace
}  // namespace quillet::win32

namespace quillet::win32 {
namespace {

// The real thing: Wine's own end of the session, sent by wineboot to every
// top-level window as Windows does at log-off.
TEST(SessionEndWatcher, HearsWinesEndOfSession) {
  SessionEndWatcher watcher;
  int runs = 0;
  watcher.set_handler([&] { ++runs; });
  wchar_t system_dir[MAX_PATH] = {};
  GetSystemDirectoryW(system_dir, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system_dir) + L"\\wineboot.exe\" --end-session";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  // wineboot waits for each window's answer: keep answering until it is done.
  bool ended = quillet::testing::pump_until([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 60000);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(ended);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quillet::win32
