// The Windows program end to end under Wine, which has no WebView2 runtime:
// started against a data folder whose fence holds a desktop file, it moves the
// file into its store as every start does, finds no runtime, puts the file
// back, tells the user in their language what to install, and ends with exit
// code 2 once the message is closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "fakes/temp_dir.h"
#include "platform/system_paths.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/webview2_runtime.h"

namespace quillet::win32 {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;

std::string exe_path() { return platform::executable_dir() + "\\quillet.exe"; }

fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string slurp(const std::string& path) {
  std::ifstream in(u8(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct MessageBoxFound {
  DWORD pid;
  HWND box = nullptr;
};

// A top-level dialog of the given process, as MessageBoxW makes.
HWND find_message_box(DWORD pid) {
  MessageBoxFound found{pid};
  EnumWindows(
      [](HWND h, LPARAM lparam) -> BOOL {
        auto* f = reinterpret_cast<MessageBoxFound*>(lparam);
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
  return found.box;
}

std::string window_texts(HWND box) {
  std::string all;
  EnumChildWindows(
      box,
      [](HWND h, LPARAM lparam) -> BOOL {
        wchar_t text[2048] = {};
        GetWindowTextW(h, text, 2048);
        *reinterpret_cast<std::string*>(lparam) += narrow(text) + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

TEST(QuilletExe, WithoutTheRuntimeItTellsTheUserAndPutsTheItemsBack) {
  RegDeleteKeyExW(HKEY_CURRENT_USER, kWebView2ClientKey, KEY_WOW64_64KEY, 0);
  ASSERT_FALSE(find_webview2_runtime()) << "this test needs a system without the runtime";
  struct Case {
    const char* language;
    std::string settings;
    const char* says;
  } cases[] = {
      {"en", R"({"language":"en"})", "needs the Microsoft Edge WebView2 Runtime"},
      {"zh-Hant", R"({"language":"zh-Hant"})", "需要 Microsoft Edge WebView2 Runtime"},
      {"unreadable settings", "{broken", "needs the Microsoft Edge WebView2 Runtime"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string data = dir.file("data"), desktop = dir.file("Desktop");
    fs::create_directories(u8(data));
    fs::create_directories(u8(desktop));
    std::string origin = desktop + "\\report.txt";
    std::string stored = data + "\\store\\a1b2c3d4\\report.txt";
    { std::ofstream(u8(origin), std::ios::binary) << "quarterly numbers"; }
    Json fences = {{"fences",
                    Json::array({{{"id", "a1b2c3d4"},
                                  {"title", "Work"},
                                  {"x", 40},
                                  {"y", 40},
                                  {"w", 340},
                                  {"h", 280},
                                  {"items", Json::array({{{"id", "0badf00d"},
                                                          {"name", "report.txt"},
                                                          {"type", "file"},
                                                          {"path", stored},
                                                          {"origin", origin}}})}}})}};
    { std::ofstream(u8(data + "\\fences.json"), std::ios::binary) << fences.dump(2); }
    { std::ofstream(u8(data + "\\settings.json"), std::ios::binary) << c.settings; }

    std::wstring command = L"\"" + widen(exe_path()) + L"\" --data-dir \"" + widen(data) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << error_text(GetLastError());
    KernelHandle process(pi.hProcess), thread(pi.hThread);

    HWND box = nullptr;
    for (int i = 0; i < 300 && !box; ++i) {
      if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) break;
      box = find_message_box(pi.dwProcessId);
      if (!box) Sleep(100);
    }
    ASSERT_TRUE(box) << c.language << ": no message before the program ended";
    std::string texts = window_texts(box);
    EXPECT_NE(texts.find(c.says), std::string::npos) << c.language << ": " << texts;
    EXPECT_NE(texts.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << texts;

    // The start gathered the item into the fence's store before it found no
    // runtime; while the user reads the message, the desktop is whole again.
    EXPECT_TRUE(fs::is_directory(u8(data + "\\store\\a1b2c3d4"))) << c.language << ": the start moved nothing";
    EXPECT_EQ(slurp(origin), "quarterly numbers") << c.language;
    EXPECT_FALSE(fs::exists(u8(stored))) << c.language;

    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0) << c.language << ": still running";
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 2u) << c.language;
    EXPECT_EQ(slurp(origin), "quarterly numbers") << c.language;
    EXPECT_FALSE(fs::exists(u8(stored))) << c.language;
  }
}

// What ships beside the program, and the icon the shell shows for it.
TEST(QuilletExe, CarriesItsIconAndHasItsResourcesBesideIt) {
  HMODULE exe = LoadLibraryExW(widen(exe_path()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(exe);
  EXPECT_TRUE(FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
  FreeLibrary(exe);
  std::string dir = platform::executable_dir();
  for (const char* part : {"html\\index.html", "html\\fence.html", "html\\bridge.js", "格式範本\\logo.ico",
                           "architecture", "licenses"})
    EXPECT_TRUE(fs::exists(u8(dir + "\\" + part))) << part;
}

}  // namespace
}  // namespace quillet::win32
