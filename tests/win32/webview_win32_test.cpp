// The Windows web-view host on real windows. Wine has no WebView2 runtime: the
// runtime is announced through the registry by the test, and a stand-in
// loader beside this program (fake_webview2_loader.cpp) plays the browser's
// part up to the environment, so everything before the browser is real.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <map>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/temp_dir.h"
#include "platform/system_paths.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/webview2_runtime.h"
#include "platform/win32/webview_win32.h"
#include "platform/win32/wide_text.h"
#include "test_windows.h"

namespace quillet::win32 {
namespace {

namespace fs = std::filesystem;
using quillet::testing::pump_until;
using quillet::testing::TempDir;

WindowOptions main_window_options() {
  WindowOptions o;
  o.title = "Quillet";
  o.html = "<html><body>main</body></html>";
  o.width = 1180;
  o.height = 720;
  o.min_width = 860;
  o.min_height = 560;
  o.background_color = "#0d0f14";
  return o;
}

WindowOptions fence_window_options(const std::string& id) {
  WindowOptions o;
  o.title = "QuilletFence_" + id;
  o.html = "<html><body>fence</body></html>";
  o.x = 120;
  o.y = 80;
  o.width = 340;
  o.height = 280;
  o.frameless = true;
  o.easy_drag = false;
  o.min_width = 200;
  o.min_height = 40;
  o.hidden = true;
  o.text_select = false;
  o.background_color = "#0d0f14";
  return o;
}

TEST(NativeWindowParams, FollowTheWindowOptions) {
  struct Case {
    const char* name;
    WindowOptions options;
    UINT dpi;
    bool caption, popup, show, centred;
    int x, y, w, h, min_w, min_h;
  } cases[] = {
      {"main window", main_window_options(), 96, true, false, true, true, 0, 0, 1180, 720, 860, 560},
      {"main window at 144 dpi", main_window_options(), 144, true, false, true, true, 0, 0, 1770, 1080, 1290, 840},
      {"fence", fence_window_options("a1b2c3d4"), 96, false, true, false, false, 120, 80, 340, 280, 200, 40},
      // Fences live in screen pixels: the stored geometry is placed as is.
      {"fence at 144 dpi", fence_window_options("a1b2c3d4"), 144, false, true, false, false, 120, 80, 340, 280, 200,
       40},
  };
  for (const auto& c : cases) {
    auto p = native_window_params(c.options, c.dpi);
    EXPECT_EQ((p.style & WS_CAPTION) == WS_CAPTION, c.caption) << c.name;
    EXPECT_EQ((p.style & WS_THICKFRAME) != 0, c.caption) << c.name;
    EXPECT_EQ((p.style & WS_POPUP) != 0, c.popup) << c.name;
    EXPECT_EQ(p.style & WS_VISIBLE, 0u) << c.name << ": shown only once created";
    EXPECT_EQ(p.show, c.show) << c.name;
    EXPECT_EQ(p.centred, c.centred) << c.name;
    if (!c.centred) {
      EXPECT_EQ(p.x, c.x) << c.name;
      EXPECT_EQ(p.y, c.y) << c.name;
    }
    EXPECT_EQ(p.width, c.w) << c.name;
    EXPECT_EQ(p.height, c.h) << c.name;
    EXPECT_EQ(p.min_width, c.min_w) << c.name;
    EXPECT_EQ(p.min_height, c.min_h) << c.name;
    EXPECT_EQ(p.title, widen(c.options.title)) << c.name;
    EXPECT_EQ(p.background, RGB(0x0d, 0x0f, 0x14)) << c.name;
  }
  WindowOptions fixed = main_window_options();
  fixed.resizable = false;
  fixed.on_top = true;
  auto p = native_window_params(fixed, 96);
  EXPECT_EQ(p.style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);
  EXPECT_NE(p.ex_style & WS_EX_TOPMOST, 0u);
}

TEST(ParseHexColor, ReadsPageColours) {
  struct Case {
    const char* text;
    COLORREF color;
  } cases[] = {
      {"#0d0f14", RGB(0x0d, 0x0f, 0x14)}, {"#4F8CFF", RGB(0x4f, 0x8c, 0xff)}, {"#fff", RGB(255, 255, 255)},
      {"#abc", RGB(0xaa, 0xbb, 0xcc)},    {"0d0f14", RGB(0, 0, 0)},            {"#0d0f1", RGB(0, 0, 0)},
      {"#0g0f14", RGB(0, 0, 0)},          {"", RGB(0, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.color) << c.text;
}

TEST(DialogFilters, SplitNameAndPatterns) {
  auto f = dialog_filters({"All files (*.*)", "Images (*.png;*.jpg)", "*.txt", "Nothing ()"});
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].name, L"All files");
  EXPECT_EQ(f[0].patterns, L"*.*");
  EXPECT_EQ(f[1].name, L"Images");
  EXPECT_EQ(f[1].patterns, L"*.png;*.jpg");
  EXPECT_EQ(f[2].name, L"*.txt");
  EXPECT_EQ(f[2].patterns, L"*.txt");
}

TEST(NavigationAllowed, KeepsPagesInPlace) {
  struct Case {
    const wchar_t* uri;
    bool allowed;
  } cases[] = {
      {L"about:blank", true},
      {L"data:text/html;charset=utf-8;base64,PGh0bWw+", true},
      {L"DATA:text/html,x", true},
      {L"file:///C:/Users/me/Desktop/report.pdf", false},
      {L"https://example.com/", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << narrow(c.uri);
}

// The runtime announced per user, and the stand-in loader's behaviour, for
// one test; both are taken away again afterwards.
class Host : public ::testing::Test {
 protected:
  void SetUp() override { SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", L"hold"); }
  void TearDown() override {
    SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", nullptr);
    announce_runtime(false);
  }
  static void announce_runtime(bool installed) {
    if (!installed) {
      RegDeleteKeyExW(HKEY_CURRENT_USER, kWebView2ClientKey, KEY_WOW64_64KEY, 0);
      return;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kWebView2ClientKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t pv[] = L"120.0.2210.91";
    RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(pv), sizeof(pv));
    RegCloseKey(key);
  }
  static std::string bridge() { return "window.quillet = {};"; }

  TempDir profile_;
};

TEST_F(Host, WithoutTheRuntimeNoWindowIsMade) {
  announce_runtime(false);
  Win32WebViewHost host(bridge());
  try {
    host.create_window(main_window_options());
    FAIL() << "a window without a runtime";
  } catch (const WebViewUnavailable& e) {
    EXPECT_EQ(e.reason, WebViewUnavailable::Reason::not_installed);
    EXPECT_NE(std::string(e.what()).find("WebView2 Runtime"), std::string::npos) << e.what();
  }
  EXPECT_EQ(FindWindowW(L"QuilletWebViewWindow", nullptr), nullptr);
  // run() refuses the same way: nothing is left waiting on a loop.
  EXPECT_THROW(host.run({profile_.str(), "", false}, [] {}), WebViewUnavailable);
}

// Without the loader the installed runtime's own browser library is asked;
// where that is missing too, the program cannot start its browser.
TEST_F(Host, WithoutTheLoaderOrTheRuntimesLibraryTheBrowserCannotStart) {
  announce_runtime(true);
  std::wstring loader = webview2_loader_path();
  ASSERT_FALSE(loader.empty()) << "the stand-in loader must sit beside the test";
  std::wstring away = loader + L".away";
  ASSERT_TRUE(MoveFileW(loader.c_str(), away.c_str()));
  {
    Win32WebViewHost host(bridge());
    host.create_window(main_window_options());
    try {
      host.run({profile_.str(), "", false}, [] {});
      ADD_FAILURE() << "a browser without a loader or a runtime library";
    } catch (const WebViewUnavailable& e) {
      EXPECT_EQ(e.reason, WebViewUnavailable::Reason::cannot_start);
      EXPECT_NE(std::string(e.what()).find("EmbeddedBrowserWebView.dll"), std::string::npos) << e.what();
    }
  }
  MoveFileW(away.c_str(), loader.c_str());
}

TEST(RuntimeLibrary, LiesInTheVersionsFolderOfTheRuntime) {
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\u\\AppData\\Local");
  SetEnvironmentVariableW(L"ProgramFiles(x86)", L"C:\\Program Files (x86)");
  struct Case {
    InstalledRuntime runtime;
    const wchar_t* dll;
  } cases[] = {
      {{"120.0.2210.91", "HKLM", HKEY_LOCAL_MACHINE, "D:\\Edge\\Application"},
       L"D:\\Edge\\Application\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {{"1.2.3.4", "HKCU", HKEY_CURRENT_USER, "D:\\Edge\\Application\\"},
       L"D:\\Edge\\Application\\1.2.3.4\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {{"1.2.3.4", "HKLM", HKEY_LOCAL_MACHINE, ""},
       L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\1.2.3.4\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {{"1.2.3.4", "HKCU", HKEY_CURRENT_USER, ""},
       L"C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\1.2.3.4\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(embedded_browser_dll_path(c.runtime), c.dll) << c.runtime.found_in;
}

// A stand-in runtime library (the stand-in loader's code under the runtime's
// name, in a version folder beside this test) is loaded from the folder the
// registry names and handed the profile folder.
TEST(RuntimeLibrary, CreatesTheEnvironmentWhenNoLoaderIsBesideTheProgram) {
  const std::string application = platform::executable_dir() + "\\runtime";
  auto handler = Callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          wv2::ICoreWebView2Environment*>::make(wv2::IID_EnvironmentCompletedHandler,
                                                                [](HRESULT, wv2::ICoreWebView2Environment*) {
                                                                  return S_OK;
                                                                });
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", L"refuse");
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_ENTRY", nullptr);
  const std::string refused = start_environment_through_runtime(
      {"120.0.2210.91", "HKCU", HKEY_CURRENT_USER, application}, L"C:\\profile here", handler.get());
  EXPECT_NE(refused.find("could not be created"), std::string::npos) << refused;
  wchar_t buf[MAX_PATH] = {};
  GetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_ENTRY", buf, MAX_PATH);
  EXPECT_EQ(std::wstring(buf), L"runtime");
  GetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_PROFILE", buf, MAX_PATH);
  EXPECT_EQ(std::wstring(buf), L"C:\\profile here");

  const std::string missing = start_environment_through_runtime(
      {"9.9.9.9", "HKCU", HKEY_CURRENT_USER, application}, L"C:\\profile here", handler.get());
  EXPECT_NE(missing.find("could not be loaded"), std::string::npos) << missing;
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", nullptr);
}

TEST_F(Host, MakesTheMainAndFenceWindowsAsAsked) {
  announce_runtime(true);
  Win32WebViewHost host(bridge());
  WindowId main = host.create_window(main_window_options());
  HWND main_hwnd = host.native_window(main);
  ASSERT_TRUE(main_hwnd);
  EXPECT_TRUE(IsWindowVisible(main_hwnd));
  wchar_t title[64] = {};
  GetWindowTextW(main_hwnd, title, 64);
  EXPECT_STREQ(title, L"Quillet");
  EXPECT_EQ(GetWindowLongW(main_hwnd, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  RECT r{};
  GetWindowRect(main_hwnd, &r);
  EXPECT_EQ(r.right - r.left, 1180);
  EXPECT_EQ(r.bottom - r.top, 720);
  MINMAXINFO info{};
  SendMessageW(main_hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 860);
  EXPECT_EQ(info.ptMinTrackSize.y, 560);

  // Fence windows come from other threads (the start-up thread, bridge
  // calls): the caller waits for the window while the UI thread pumps.
  std::atomic<WindowId> fence{0};
  std::thread starter([&] { fence = host.create_window(fence_window_options("a1b2c3d4")); });
  ASSERT_TRUE(pump_until([&] { return fence.load() != 0; }, 5000));
  starter.join();
  // The fence layer finds the window by its title alone.
  HWND fence_hwnd = FindWindowW(nullptr, L"QuilletFence_a1b2c3d4");
  ASSERT_TRUE(fence_hwnd);
  EXPECT_EQ(fence_hwnd, host.native_window(fence));
  EXPECT_FALSE(IsWindowVisible(fence_hwnd));
  LONG style = GetWindowLongW(fence_hwnd, GWL_STYLE);
  EXPECT_NE(style & WS_POPUP, 0);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME), 0);
  GetWindowRect(fence_hwnd, &r);
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(r.right - r.left, 340);
  EXPECT_EQ(r.bottom - r.top, 280);
  SendMessageW(fence_hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 200);
  EXPECT_EQ(info.ptMinTrackSize.y, 40);

  // Closing the main window asks first; refusing keeps it.
  int asked = 0;
  host.on_closing(main, [&] {
    ++asked;
    host.hide(main);
    return false;
  });
  SendMessageW(main_hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(IsWindow(main_hwnd));
  EXPECT_FALSE(IsWindowVisible(main_hwnd));
  host.show(main);
  EXPECT_TRUE(pump_until([&] { return IsWindowVisible(main_hwnd) != 0; }, 2000));

  host.destroy(fence);
  EXPECT_FALSE(IsWindow(fence_hwnd));
  EXPECT_EQ(FindWindowW(nullptr, L"QuilletFence_a1b2c3d4"), nullptr);
}

TEST_F(Host, RunsUntilQuitAndStartsTheStartCallbackOnItsOwnThread) {
  announce_runtime(true);
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_CALLS", nullptr);
  Win32WebViewHost host(bridge());
  host.create_window(main_window_options());
  std::atomic<DWORD> started_on{0};
  std::string profile = profile_.str() + "/webview2_data";
  host.run({profile, "", false}, [&] {
    // Windows made once the loop runs share the one environment.
    host.create_window(fence_window_options("e5f6a7b8"));
    started_on = GetCurrentThreadId();
    host.quit();
  });
  EXPECT_NE(started_on.load(), 0u);
  EXPECT_NE(started_on.load(), GetCurrentThreadId());
  wchar_t given[MAX_PATH] = {}, calls[16] = {};
  GetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_PROFILE", given, MAX_PATH);
  GetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2_CALLS", calls, 16);
  std::wstring expected = widen(profile);
  for (auto& c : expected)
    if (c == L'/') c = L'\\';
  EXPECT_EQ(std::wstring(given), expected);
  EXPECT_STREQ(calls, L"1");
}

TEST_F(Host, AFailedBrowserStartEndsTheLoopAsUnavailable) {
  struct Case {
    const wchar_t* mode;
    const char* name;
  } cases[] = {{L"refuse", "the loader refuses"}, {L"fail", "the environment fails later"}};
  for (const auto& c : cases) {
    announce_runtime(true);
    SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", c.mode);
    Win32WebViewHost host(bridge());
    host.create_window(main_window_options());
    try {
      host.run({profile_.str(), "", false}, [] {});
      ADD_FAILURE() << c.name << ": the loop ran on";
    } catch (const WebViewUnavailable& e) {
      EXPECT_EQ(e.reason, WebViewUnavailable::Reason::cannot_start) << c.name;
    }
  }
}

// Log-off while the program runs: the session-end handler (the quit sequence)
// runs once and the loop ends.
TEST_F(Host, TheSessionsEndRunsTheShutdownOnceAndEndsTheLoop) {
  announce_runtime(true);
  Win32WebViewHost host(bridge());
  host.create_window(main_window_options());
  std::atomic<int> shutdowns{0};
  host.on_session_end([&] { ++shutdowns; });
  host.run({profile_.str(), "", false}, [&] {
    // As the system does: every top-level window of the process is asked.
    DWORD pid = GetCurrentProcessId();
    EnumWindows(
        [](HWND h, LPARAM lparam) -> BOOL {
          DWORD owner = 0;
          GetWindowThreadProcessId(h, &owner);
          wchar_t cls[64] = {};
          GetClassNameW(h, cls, 64);
          // Wine's own helper windows of the process are left out: some
          // answer only after a long wait.
          if (owner != static_cast<DWORD>(lparam) || wcsncmp(cls, L"Quillet", 7) != 0) return TRUE;
          DWORD_PTR result = 0;
          SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &result);
          SendMessageTimeoutW(h, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &result);
          return TRUE;
        },
        static_cast<LPARAM>(pid));
  });
  EXPECT_EQ(shutdowns.load(), 1);
}

}  // namespace
}  // namespace quillet::win32

namespace quillet::win32 {
namespace {

// The shell's file dialog of this process, once it is up.
HWND wait_for_dialog(int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    struct Found {
      DWORD pid;
      HWND box = nullptr;
    } found{GetCurrentProcessId()};
    EnumWindows(
        [](HWND h, LPARAM lparam) -> BOOL {
          auto* f = reinterpret_cast<Found*>(lparam);
          DWORD owner = 0;
          GetWindowThreadProcessId(h, &owner);
          wchar_t cls[32] = {};
          GetClassNameW(h, cls, 32);
          if (owner == f->pid && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(h)) {
            f->box = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found.box) return found.box;
    Sleep(50);
  }
  return nullptr;
}

// The pickers block only their caller: the dialog runs on a thread of its
// own, and cancelling it answers "nothing chosen".
TEST(FileDialog, CancellingAnswersNothingForBothKinds) {
  Win32WebViewHost host("window.quillet = {};");
  struct Case {
    DialogKind kind;
    bool multiple;
    const char* name;
  } cases[] = {{DialogKind::open_file, true, "files"}, {DialogKind::folder, false, "folder"}};
  for (const auto& c : cases) {
    std::atomic<int> state{0};  // 1: nothing chosen, 2: something, 3: failed
    std::thread worker([&] {
      try {
        auto chosen = host.file_dialog(c.kind, c.multiple, {"All files (*.*)"});
        state = chosen ? 2 : 1;
      } catch (const std::exception&) {
        state = 3;
      }
    });
    HWND dialog = wait_for_dialog(15000);
    EXPECT_TRUE(dialog) << c.name;
    if (dialog) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    for (int i = 0; i < 200 && state == 0; ++i) Sleep(50);
    if (state == 0 && !dialog) {
      worker.detach();
      FAIL() << c.name << ": no dialog and no answer";
    }
    worker.join();
    EXPECT_EQ(state.load(), 1) << c.name;
  }
}

// Choosing in the dialog gives the chosen paths back, in full.
TEST(FileDialog, ChoosingGivesThePathsBack) {
  Win32WebViewHost host("window.quillet = {};");
  TempDir dir;
  // Typed as a user would, with backslashes; a name outside the ANSI code
  // page: the paths come back as UTF-8.
  std::string base = dir.str();
  std::replace(base.begin(), base.end(), '/', '\\');
  std::string path = base + "\\桌面 report.txt";
  std::ofstream(fs::path(std::u8string(path.begin(), path.end())), std::ios::binary) << "x";
  struct Case {
    DialogKind kind;
    std::string typed, expected;
  } cases[] = {{DialogKind::open_file, path, path}, {DialogKind::folder, base, base}};
  for (const auto& c : cases) {
    std::optional<std::vector<std::string>> chosen;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      try {
        chosen = host.file_dialog(c.kind, c.kind == DialogKind::open_file, {"All files (*.*)"});
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      done = true;
    });
    HWND dialog = wait_for_dialog(15000);
    ASSERT_TRUE(dialog);
    HWND edit = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND h, LPARAM lparam) -> BOOL {
          wchar_t cls[16] = {};
          GetClassNameW(h, cls, 16);
          if (_wcsicmp(cls, L"Edit") != 0 || !IsWindowVisible(h)) return TRUE;
          *reinterpret_cast<HWND*>(lparam) = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&edit));
    ASSERT_TRUE(edit) << "no file name box";
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(c.typed).c_str()), SMTO_BLOCK, 5000,
                        nullptr);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 200 && !done; ++i) Sleep(50);
    if (!done) {
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      worker.join();
      FAIL() << c.typed << ": the dialog did not take the typed name";
    }
    worker.join();
    ASSERT_TRUE(chosen) << c.typed;
    ASSERT_EQ(chosen->size(), 1u) << c.typed;
    EXPECT_EQ(fs::path(std::u8string(chosen->front().begin(), chosen->front().end())),
              fs::path(std::u8string(c.expected.begin(), c.expected.end())));
  }
}

// ---- With the stand-in loader's pretend browser -------------------------------

// The pretend browser's record of calls, one per line.
std::vector<std::string> browser_log() {
  using LogFn = int (*)(char*, int);
  auto log = reinterpret_cast<LogFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "fake_browser_log")));
  if (!log) return {};
  std::string text(static_cast<std::size_t>(log(nullptr, 0)), '\0');
  log(text.data(), static_cast<int>(text.size()));
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size() && text[i]; ++i)
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return lines;
}

std::vector<std::string> lines_starting(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : browser_log())
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

bool wait_for(const std::function<bool()>& done, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

template <typename Fn>
Fn browser_entry(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), name)));
}

TEST_F(Host, PagesTalkToTheProgramThroughTheBrowser) {
  announce_runtime(true);
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", L"browser");
  Win32WebViewHost host("BRIDGE-SHIM");
  const DWORD ui_thread = GetCurrentThreadId();
  std::mutex calls_mu;
  std::vector<std::pair<std::string, DWORD>> calls;
  host.set_dispatcher([&](const std::string& name, const Json& args) -> BridgeReply {
    {
      std::lock_guard lock(calls_mu);
      calls.push_back({name, GetCurrentThreadId()});
    }
    if (name == "slow") {
      Sleep(400);
      return {true, Json("slow done"), ""};
    }
    if (name == "echo") return {true, args, ""};
    if (name == "refuse") return {false, Json(), "nope"};
    throw std::runtime_error("boom in " + name);
  });
  WindowOptions main = main_window_options();
  main.html = "<p>main</p>";
  host.create_window(main);
  WindowId fence = 0;
  bool flow_done = false;
  host.run({profile_.str(), "", false}, [&] {
    auto posts = browser_entry<void (*)(int, const wchar_t*)>("fake_browser_page_posts");
    auto navigates = browser_entry<void (*)(int, const wchar_t*)>("fake_browser_page_navigates");
    auto crashes = browser_entry<void (*)(int)>("fake_browser_page_crashes");
    auto finish = [&] { host.quit(); };
    if (!posts || !wait_for([] { return !lines_starting("view 1 Navigate ").empty(); })) return finish();
    WindowOptions f = fence_window_options("a1b2c3d4");
    f.html = "<p>fence</p>";
    fence = host.create_window(f);
    if (!wait_for([] { return !lines_starting("view 2 Navigate ").empty(); })) return finish();

    posts(1, LR"({"id":1,"name":"slow","args":[]})");
    posts(1, LR"({"id":2,"name":"echo","args":[1,"桌面"]})");
    posts(1, LR"({"id":3,"name":"explode"})");
    posts(1, LR"({"id":4,"name":"refuse","args":[]})");
    posts(1, LR"({"id":5,"args":[]})");
    posts(1, L"not a call");
    if (!wait_for([] { return lines_starting("view 1 Post ").size() >= 5; })) return finish();

    for (int i = 0; i < 30; ++i) host.evaluate_js(fence, "s" + std::to_string(i));
    if (!wait_for([] { return lines_starting("view 2 Execute ").size() >= 30; })) return finish();

    navigates(1, L"file:///C:/Users/me/Desktop/report.pdf");
    navigates(1, L"about:blank#top");
    crashes(2);
    if (!wait_for([] { return lines_starting("view 2 Navigate ").size() >= 2 && lines_starting("view 1 WentTo ").size() >= 1; }))
      return finish();
    flow_done = true;
    finish();
  });
  ASSERT_TRUE(flow_done) << "the browser flow did not complete";

  // Each window got its page after the scripts that must run before it, and
  // the browser's settings and colour; its own page load was never refused.
  for (const char* view : {"view 1 ", "view 2 "}) {
    std::vector<std::string> mine = lines_starting(view);
    auto at = [&](const std::string& what) {
      return std::find_if(mine.begin(), mine.end(), [&](const std::string& l) { return l.rfind(what, 0) == 0; }) -
             mine.begin();
    };
    EXPECT_LT(at("AddScript BRIDGE-SHIM"), at("Navigate ")) << view;
    EXPECT_LT(at("Background ff0d0f14"), static_cast<long>(mine.size())) << view;
    EXPECT_LT(at("Setting WebMessage=1"), static_cast<long>(mine.size())) << view;
    EXPECT_LT(at("Setting ContextMenus=0"), static_cast<long>(mine.size())) << view;
    EXPECT_EQ(at("NavigateRefused"), static_cast<long>(mine.size())) << view;
  }
  EXPECT_EQ(lines_starting("view 1 AddScript ").size(), 1u);  // the main page keeps text selection
  EXPECT_EQ(lines_starting("view 2 AddScript ").size(), 2u);  // the fence page does not
  EXPECT_EQ(lines_starting("view 2 Bounds "), std::vector<std::string>{"340x280"});
  EXPECT_EQ(lines_starting("view 1 For "), std::vector<std::string>{"Quillet"});
  EXPECT_EQ(lines_starting("view 2 For "), std::vector<std::string>{"QuilletFence_a1b2c3d4"});

  // Every answerable call got exactly one answer; the slow one did not hold
  // up the others, which ran on worker threads.
  std::map<int, Json> replies;
  std::vector<int> order;
  for (const auto& text : lines_starting("view 1 Post ")) {
    Json r = Json::parse(text);
    order.push_back(r["id"].get<int>());
    EXPECT_TRUE(replies.emplace(r["id"].get<int>(), r).second) << text;
  }
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[1], (Json{{"id", 1}, {"ok", true}, {"result", "slow done"}}));
  EXPECT_EQ(replies[2], (Json{{"id", 2}, {"ok", true}, {"result", Json::array({1, "桌面"})}}));
  EXPECT_EQ(replies[3]["ok"], false);
  EXPECT_EQ(replies[3]["error"], "boom in explode");
  EXPECT_EQ(replies[4], (Json{{"id", 4}, {"ok", false}, {"error", "nope"}}));
  EXPECT_EQ(replies[5]["ok"], false);
  EXPECT_NE(replies[5]["error"].get<std::string>().find("no operation name"), std::string::npos);
  EXPECT_EQ(order.back(), 1) << "the slow call held the others up";
  {
    std::lock_guard lock(calls_mu);
    EXPECT_EQ(calls.size(), 4u);
    for (const auto& [name, thread] : calls) EXPECT_NE(thread, ui_thread) << name;
  }

  // Scripts reach the page in the order they were evaluated.
  std::vector<std::string> scripts = lines_starting("view 2 Execute ");
  ASSERT_EQ(scripts.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(scripts[i], "s" + std::to_string(i));

  // A dropped file cannot replace the page; the page's own anchors can move.
  EXPECT_EQ(lines_starting("view 1 Refused "), std::vector<std::string>{"file:///C:/Users/me/Desktop/report.pdf"});
  EXPECT_EQ(lines_starting("view 1 WentTo "), std::vector<std::string>{"about:blank#top"});
  // A crashed page process gets its page again.
  EXPECT_EQ(lines_starting("view 2 Navigate "), (std::vector<std::string>{"<p>fence</p>", "<p>fence</p>"}));
}

std::int64_t as_handle(HWND h) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(h)); }

// Where a line of one view's record first appears; the record's size when it
// never does.
std::size_t position(const std::vector<std::string>& lines, const std::string& start) {
  return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }) -
         lines.begin();
}

// Explorer drops files on a fence page; the page posts their File objects and
// the program gets the paths on the desktop, with the fence's window, never
// as a bridge call.
TEST_F(Host, FilesDroppedOnAPageReachTheDropSinkWithTheirWindow) {
  announce_runtime(true);
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", L"browser");
  Win32WebViewHost host("BRIDGE-SHIM");
  const DWORD ui_thread = GetCurrentThreadId();
  struct Drop {
    std::int64_t window;
    std::vector<std::string> paths;
    DWORD thread;
  };
  std::mutex mu;
  std::vector<Drop> drops;
  std::vector<std::string> calls;
  host.set_dispatcher([&](const std::string& name, const Json&) -> BridgeReply {
    std::lock_guard lock(mu);
    calls.push_back(name);
    return {true, Json(), ""};
  });
  host.set_file_drop_sink([&](std::int64_t window, const std::vector<std::string>& paths) {
    std::lock_guard lock(mu);
    drops.push_back({window, paths, GetCurrentThreadId()});
  });
  WindowId main = host.create_window(main_window_options());
  WindowId fence = 0;
  bool flow_done = false;
  host.run({profile_.str(), "", false}, [&] {
    auto posts = browser_entry<void (*)(int, const wchar_t*, const wchar_t*)>("fake_browser_page_posts_objects");
    auto finish = [&] { host.quit(); };
    if (!posts || !wait_for([] { return !lines_starting("view 1 Loaded").empty(); })) return finish();
    fence = host.create_window(fence_window_options("a1b2c3d4"));
    if (!wait_for([] { return !lines_starting("view 2 Loaded").empty(); })) return finish();

    const wchar_t* drop = LR"({"quilletDrop":true})";
    posts(2, drop, L"C:\\Users\\ana\\Desktop\\季度報告.xlsx|C:\\Users\\ana\\Desktop\\Projects");
    // Nothing to deliver: no objects, objects that are no files, a runtime
    // that cannot post objects.
    posts(2, drop, L"");
    posts(2, drop, L"*|*");
    posts(2, drop, nullptr);
    // A directory handle beside a file: the file alone goes on.
    posts(2, drop, L"*|D:\\共享\\notes.txt");
    // The page of the main window, last: once its drop is in, every post
    // before it has been handled.
    posts(1, drop, L"C:\\Users\\ana\\Desktop\\a.txt");
    if (!wait_for([&] {
          std::lock_guard lock(mu);
          return std::any_of(drops.begin(), drops.end(),
                             [&](const Drop& d) { return d.window == host.native_handle(main); });
        }))
      return finish();
    Sleep(200);  // a stray delivery from the empty posts would be in by now
    flow_done = true;
    finish();
  });
  ASSERT_TRUE(flow_done) << "the browser flow did not complete";

  std::lock_guard lock(mu);
  EXPECT_TRUE(calls.empty()) << "a drop reached the dispatcher: " << calls.front();
  const std::int64_t fence_window = host.native_handle(fence);
  const std::int64_t main_window = host.native_handle(main);
  ASSERT_NE(fence_window, 0);
  EXPECT_EQ(fence_window, as_handle(FindWindowW(nullptr, L"QuilletFence_a1b2c3d4")));
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> got;
  for (const auto& d : drops) {
    got.push_back({d.window, d.paths});
    EXPECT_NE(d.thread, ui_thread) << "the drop sink ran on the UI thread";
  }
  std::sort(got.begin(), got.end());
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> expected = {
      {fence_window, {"C:\\Users\\ana\\Desktop\\季度報告.xlsx", "C:\\Users\\ana\\Desktop\\Projects"}},
      {fence_window, {"D:\\共享\\notes.txt"}},
      {main_window, {"C:\\Users\\ana\\Desktop\\a.txt"}},
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// Scripts evaluated while the browser is still making a window's view are
// kept and run in order once its page is in; a window that goes first takes
// its scripts with it.
TEST_F(Host, ScriptsEvaluatedBeforeThePageRunInOrderOnceItIsIn) {
  announce_runtime(true);
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", L"browser");
  Win32WebViewHost host("BRIDGE-SHIM");
  host.create_window(main_window_options());
  bool flow_done = false;
  host.run({profile_.str(), "", false}, [&] {
    auto hold = browser_entry<void (*)(int)>("fake_browser_hold_views");
    auto finish = [&] { host.quit(); };
    if (!hold || !wait_for([] { return !lines_starting("view 1 Loaded").empty(); })) return finish();

    hold(1);
    WindowId fence = host.create_window(fence_window_options("a1b2c3d4"));
    for (const char* s : {"q1", "q2", "q3"}) host.evaluate_js(fence, s);
    WindowId gone = host.create_window(fence_window_options("e5f6a7b8"));
    host.evaluate_js(gone, "g1");
    host.destroy(gone);
    // Waits for the UI thread (the window is gone: nothing is set), so
    // everything above is done before the views are made.
    host.on_closing(gone, [] { return true; });
    hold(0);
    host.evaluate_js(fence, "q4");  // before or after the page is in: after q3 either way
    if (!wait_for([] { return lines_starting("view 2 Execute ").size() >= 4 && !lines_starting("view 3 Close").empty(); }))
      return finish();
    flow_done = true;
    finish();
  });
  ASSERT_TRUE(flow_done) << "the browser flow did not complete: " << ::testing::PrintToString(browser_log());

  std::vector<std::string> fence = lines_starting("view 2 ");
  EXPECT_EQ(lines_starting("view 2 Execute "), (std::vector<std::string>{"q1", "q2", "q3", "q4"}));
  EXPECT_LT(position(fence, "Loaded"), position(fence, "Execute q1")) << "a script ran before the page was in";
  EXPECT_TRUE(lines_starting("view 3 Execute ").empty()) << "a destroyed window's script ran";
}

// A fence is a child of the desktop window; when Explorer goes, the system
// destroys the fence's window with it. The host forgets that window as if it
// had been closed, and later calls naming it do nothing.
TEST_F(Host, AWindowDestroyedWithItsParentIsForgotten) {
  announce_runtime(true);
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", L"browser");
  Win32WebViewHost host("BRIDGE-SHIM");
  WindowId fence = host.create_window(fence_window_options("a1b2c3d4"));
  HWND fence_hwnd = host.native_window(fence);
  ASSERT_TRUE(fence_hwnd);
  EXPECT_EQ(host.native_handle(fence), as_handle(fence_hwnd));
  bool flow_done = false;
  host.run({profile_.str(), "", false}, [&] {
    auto finish = [&] { host.quit(); };
    if (!wait_for([] { return !lines_starting("view 1 Loaded").empty(); })) return finish();
    // The desktop window stand-in lives on another thread, as Explorer's
    // lives in another process.
    Window desktop = quillet::testing::top_level(L"QuilletTestDesktop", L"desktop", 0, 0, 800, 600, 0);
    if (!desktop) return finish();
    LONG style = GetWindowLongW(fence_hwnd, GWL_STYLE);
    SetWindowLongW(fence_hwnd, GWL_STYLE, (style & ~WS_POPUP) | WS_CHILD);
    SetParent(fence_hwnd, desktop.get());
    if (GetParent(fence_hwnd) != desktop.get()) return finish();
    desktop.reset();
    if (!pump_until([&] { return !IsWindow(fence_hwnd) && !lines_starting("view 1 Close").empty(); }, 5000))
      return finish();
    if (host.native_handle(fence) != 0) return finish();
    host.evaluate_js(fence, "late");
    host.show(fence);
    host.hide(fence);
    host.destroy(fence);
    host.on_closing(fence, [] { return true; });  // waits for the UI thread: every call above is done
    flow_done = true;
    finish();
  });
  ASSERT_TRUE(flow_done) << "the window was not forgotten: " << ::testing::PrintToString(browser_log());
  EXPECT_EQ(host.native_handle(fence), 0);
  EXPECT_EQ(host.native_window(fence), nullptr);
  EXPECT_EQ(lines_starting("view 1 Close").size(), 1u) << "the web view was let go twice";
  EXPECT_TRUE(lines_starting("view 1 Execute ").empty());
}

// Moved onto a monitor of another scale, a window takes the rectangle the
// system suggests and its page is drawn at the new scale.
TEST_F(Host, AWindowFollowsItsMonitorsScale) {
  announce_runtime(true);
  SetEnvironmentVariableW(L"QUILLET_FAKE_WEBVIEW2", L"browser");
  Win32WebViewHost host("BRIDGE-SHIM");
  WindowId main = host.create_window(main_window_options());
  WindowId fence = host.create_window(fence_window_options("a1b2c3d4"));
  struct Case {
    const char* name;
    WindowId window;
    const char* view;
    UINT dpi;
    RECT suggested;
    const char* scale;
  } cases[] = {
      {"main window", main, "view 1 ", 144, {100, 50, 1000, 650}, "1.50"},
      {"fence", fence, "view 2 ", 120, {300, 200, 725, 550}, "1.25"},
  };
  std::vector<RECT> taken;
  bool flow_done = false;
  host.run({profile_.str(), "", false}, [&] {
    auto finish = [&] { host.quit(); };
    if (!wait_for([] { return lines_starting("view 1 Loaded").size() + lines_starting("view 2 Loaded").size() == 2; }))
      return finish();
    for (const auto& c : cases) {
      HWND h = host.native_window(c.window);
      RECT suggested = c.suggested;
      SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi), reinterpret_cast<LPARAM>(&suggested));
      RECT r{};
      GetWindowRect(h, &r);
      taken.push_back(r);
    }
    flow_done = true;
    finish();
  });
  ASSERT_TRUE(flow_done) << "the browser flow did not complete";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(taken[i].left, c.suggested.left) << c.name;
    EXPECT_EQ(taken[i].top, c.suggested.top) << c.name;
    EXPECT_EQ(taken[i].right, c.suggested.right) << c.name;
    EXPECT_EQ(taken[i].bottom, c.suggested.bottom) << c.name;
    EXPECT_EQ(lines_starting(std::string(c.view) + "Scale "), std::vector<std::string>{c.scale}) << c.name;
  }
  // The fence has no frame: its web view fills the new size.
  EXPECT_EQ(lines_starting("view 2 Bounds ").back(), "425x350");
}

// The loader reads the manifest with id 1 for the process: without it, the
// system would stretch the program's windows as bitmaps on a scaled monitor.
TEST(ProgramManifest, DeclaresPerMonitorAwareness) {
  const std::wstring exe = widen(platform::executable_dir()) + L"\\..\\quillet.exe";
  Module program(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(program) << narrow(exe) << " could not be read";
  HRSRC found = FindResourceW(program.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(found) << "no application manifest";
  HGLOBAL loaded = LoadResource(program.get(), found);
  ASSERT_TRUE(loaded);
  std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(program.get(), found));
  for (const char* wanted : {"<dpiAwareness", "PerMonitorV2", "<dpiAware", "true/pm"})
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
}

}  // namespace
}  // namespace quillet::win32
