// Finding command-line tools on Windows and making an installed one visible:
// the executable search with the current folder and PATHEXT, the install
// candidates, the probe folders, this process's PATH and the user's Path in
// the registry with its broadcast.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "platform/tool_search.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/user_path_win32.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;

// Sets (or, with nullopt, removes) a variable for one test and puts the old
// value back afterwards, in the C runtime's copy and the system's alike.
class ScopedEnv {
 public:
  ScopedEnv(const std::wstring& name, std::optional<std::wstring> value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::wstring>& value) {
    _wputenv((name_ + L"=" + value.value_or(L"")).c_str());
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  std::wstring name_;
  std::optional<std::wstring> old_;
};

class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

void touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << "x";
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(fs::path(win32::widen(a)), fs::path(win32::widen(b)), ec);
}

TEST(FindOnPath, CurrentFolderFirstThenPathWithPathext) {
  TempDir root;
  const std::string cur = root.file("cur"), p1 = root.file("p1"), p2 = root.file("p 2");
  touch(cur + "/tool.cmd");
  touch(p1 + "/tool.exe");
  touch(p1 + "/only.bat");
  touch(p1 + "/both.exe");
  touch(p1 + "/both.cmd");
  touch(p1 + "/noext");
  touch(p1 + "/script.ps1");
  fs::create_directories(p1 + "/dir.exe");
  touch(p2 + "/quoted.exe");
  ScopedEnv path(L"PATH", win32::widen(p1 + ";;\"" + p2 + "\""));
  ScopedEnv pathext(L"PATHEXT", L".COM;.CMD;.EXE;.BAT");
  ScopedCurrentDir in(cur);

  struct Case {
    std::string name, want;  // want empty: not found
  };
  const Case cases[] = {
      {"tool", cur + "/tool.cmd"},           // the current folder wins over PATH
      {"only", p1 + "/only.bat"},
      {"both", p1 + "/both.cmd"},            // PATHEXT's order, not the folder's
      {"both.exe", p1 + "/both.exe"},        // an executable extension: only as given
      {"ONLY.BAT", p1 + "/only.bat"},        // in any letter case
      {"noext", ""},                         // Windows runs nothing without an extension
      {"script", ""},                        // .ps1 is not in PATHEXT
      {"dir", ""},                           // a folder is not a program
      {"quoted", p2 + "/quoted.exe"},        // a quoted PATH entry with a blank
      {p1 + "/tool", p1 + "/tool.exe"},      // a path is looked up there only
      {p2 + "\\quoted.EXE", p2 + "/quoted.exe"},
      {"missing", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string found = find_on_path(c.name);
    if (c.want.empty()) {
      EXPECT_EQ(found, "");
    } else {
      EXPECT_TRUE(same_file(found, c.want)) << found;
      EXPECT_TRUE(is_runnable_file(found));
    }
  }
  EXPECT_FALSE(is_runnable_file(p1 + "/dir.exe"));
  EXPECT_FALSE(is_runnable_file(""));
}

TEST(FindOnPath, DefaultExtensionsWithoutPathext) {
  TempDir root;
  touch(root.file("bin/tool.bat"));
  ScopedEnv path(L"PATH", win32::widen(root.file("bin")));
  ScopedEnv pathext(L"PATHEXT", std::nullopt);
  EXPECT_TRUE(same_file(find_on_path("tool"), root.file("bin/tool.bat")));
}

TEST(ToolSearch, ClaudeCandidatesInOrderLeavingOutUnsetBases) {
  struct Case {
    const char* name;
    std::optional<std::wstring> local, roaming, programs;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"all set",
       L"C:\\L",
       L"C:\\R",
       L"C:\\P",
       {"C:\\H\\.local\\bin\\claude.exe", "C:\\H\\.local\\bin\\claude.cmd", "C:\\L\\Programs\\claude\\claude.exe",
        "C:\\L\\Programs\\claude\\claude.cmd", "C:\\R\\npm\\claude.cmd", "C:\\R\\npm\\claude.ps1",
        "C:\\P\\nodejs\\claude.cmd"}},
      {"none set",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"C:\\H\\.local\\bin\\claude.exe", "C:\\H\\.local\\bin\\claude.cmd"}},
      {"only roaming",
       std::nullopt,
       L"C:\\R",
       std::nullopt,
       {"C:\\H\\.local\\bin\\claude.exe", "C:\\H\\.local\\bin\\claude.cmd", "C:\\R\\npm\\claude.cmd",
        "C:\\R\\npm\\claude.ps1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home(L"USERPROFILE", L"C:\\H");
    ScopedEnv local(L"LOCALAPPDATA", c.local);
    ScopedEnv roaming(L"APPDATA", c.roaming);
    ScopedEnv programs(L"ProgramFiles", c.programs);
    EXPECT_EQ(claude_install_candidates(), c.want);
    EXPECT_EQ(claude_exe_names(), (std::vector<std::string>{"claude", "claude.cmd", "claude.exe"}));
    std::vector<std::string> bins{"C:\\H\\.local\\bin"};
    if (c.local) bins.push_back("C:\\L\\Programs\\claude");
    EXPECT_EQ(claude_install_bin_dirs(), bins);
  }
}

TEST(ToolSearch, HomeIsUserprofileElseHomeDriveAndPath) {
  {
    ScopedEnv profile(L"USERPROFILE", L"C:\\Users\\mei");
    EXPECT_EQ(home_dir(), "C:\\Users\\mei");
  }
  ScopedEnv profile(L"USERPROFILE", std::nullopt);
  ScopedEnv drive(L"HOMEDRIVE", L"D:");
  ScopedEnv path(L"HOMEPATH", L"\\Users\\中文");
  EXPECT_EQ(home_dir(), "D:\\Users\\中文");
}

TEST(ToolSearch, ProbeFoldersSkipUnsetVariablesAndNamesGetExe) {
  {
    ScopedEnv local(L"LOCALAPPDATA", L"C:\\L");
    ScopedEnv programs(L"ProgramFiles", L"C:\\P");
    ScopedEnv home(L"USERPROFILE", L"C:\\H");
    ScopedEnv data(L"ProgramData", L"C:\\D");
    EXPECT_EQ(tool_probe_dirs(),
              (std::vector<std::string>{"C:\\L\\Android\\Sdk\\platform-tools", "C:\\P\\Android\\android-sdk\\platform-tools",
                                        "C:\\H\\scoop\\shims", "C:\\D\\chocolatey\\bin",
                                        "C:\\L\\Microsoft\\WinGet\\Links"}));
    ScopedEnv no_local(L"LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(tool_probe_dirs(), (std::vector<std::string>{"C:\\P\\Android\\android-sdk\\platform-tools",
                                                            "C:\\H\\scoop\\shims", "C:\\D\\chocolatey\\bin"}));
  }
  const std::pair<std::string, std::string> names[] = {
      {"adb", "adb.exe"}, {"x.CMD", "x.CMD"}, {"y.bat", "y.bat"}, {"z.Exe", "z.Exe"}, {"w.ps1", "w.ps1.exe"}};
  for (const auto& [name, file] : names) EXPECT_EQ(tool_probe_file_name(name), file) << name;
}

TEST(ToolSearch, InstallAndSignInGoThroughPowerShell) {
  // The system's own PowerShell by its full path: never one that happens to
  // lie in the current folder.
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  const std::string powershell = win32::narrow(std::wstring(sys, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
  auto install = claude_install_command();
  ASSERT_EQ(install.size(), 6u);
  EXPECT_EQ((std::vector<std::string>(install.begin(), install.begin() + 5)),
            (std::vector<std::string>{powershell, "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(install[5].rfind("irm https://", 0), 0u) << install[5];
  EXPECT_NE(install[5].find(" | iex"), std::string::npos) << install[5];
  // The CLI Quillet found, by its path, quoted for PowerShell.
  EXPECT_EQ(claude_login_command("C:\\Users\\O'Brien\\.claude\\local\\claude.exe"),
            (std::vector<std::string>{powershell, "-NoProfile", "-NoExit", "-Command",
                                      "& 'C:\\Users\\O''Brien\\.claude\\local\\claude.exe' login"}));
}

TEST(ProcessPath, AppendsMissingFoldersOnceWhateverTheirForm) {
  TempDir root;
  touch(root.file("new/fresh.exe"));
  ScopedEnv path(L"PATH", L"C:\\a;;C:\\B\\");
  ScopedEnv var(L"QUILLET_TEST_ROOT", win32::widen(root.str()));
  append_to_process_path({"c:\\A", "C:/b", "", "%QUILLET_TEST_ROOT%\\new", "C:\\a\\..\\a"});
  const std::wstring want = L"C:\\a;C:\\B\\;" + win32::widen(root.str()) + L"\\new";
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"PATH", buf, 4096);
  EXPECT_EQ(std::wstring(buf, n), want);
  EXPECT_EQ(std::wstring(_wgetenv(L"PATH")), want);  // the C runtime's copy too
  EXPECT_TRUE(same_file(find_on_path("fresh"), root.file("new/fresh.exe")));
  append_to_process_path({root.str() + "/new/"});
  n = GetEnvironmentVariableW(L"PATH", buf, 4096);
  EXPECT_EQ(std::wstring(buf, n), want);
}

// The user's Path under HKCU\Environment, saved before each case and put back
// afterwards exactly (value, type, or its absence).
class UserPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    ASSERT_NE(key_, nullptr);
    DWORD bytes = 0;
    if (RegQueryValueExW(key_, L"Path", nullptr, &saved_type_, nullptr, &bytes) == ERROR_SUCCESS) {
      saved_.resize(bytes);
      RegQueryValueExW(key_, L"Path", nullptr, &saved_type_, saved_.data(), &bytes);
      had_ = true;
    }
  }
  void TearDown() override {
    // The announcements go on after the call returns; let them end before
    // the next test (or the program's end) comes.
    EXPECT_TRUE(wait_for_path_broadcasts(30000));
    if (!key_) return;
    if (had_)
      RegSetValueExW(key_, L"Path", 0, saved_type_, saved_.data(), static_cast<DWORD>(saved_.size()));
    else
      RegDeleteValueW(key_, L"Path");
    RegCloseKey(key_);
  }
  void put(const std::wstring& value, DWORD type) {
    RegSetValueExW(key_, L"Path", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void clear() { RegDeleteValueW(key_, L"Path"); }
  std::pair<std::wstring, DWORD> get() {
    wchar_t buf[8192];
    DWORD bytes = sizeof buf, type = 0;
    if (RegQueryValueExW(key_, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) != ERROR_SUCCESS)
      return {L"<absent>", 0};
    std::wstring v(buf, bytes / sizeof(wchar_t));
    while (!v.empty() && v.back() == L'\0') v.pop_back();
    return {v, type};
  }

  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD saved_type_ = 0;
  std::vector<BYTE> saved_;
};

TEST_F(UserPathTest, AppendsEachFolderOnceIgnoringCaseAndForm) {
  struct Case {
    const char* name;
    std::optional<std::wstring> before;  // nullopt: no Path value at all
    std::vector<std::string> dirs;
    std::wstring after;
    DWORD type_after;  // REG_SZ kept shows that nothing was written
  };
  ScopedEnv var(L"QUILLET_TEST_HOME", L"C:\\Users\\mei");
  const Case cases[] = {
      {"no Path yet", std::nullopt, {"C:\\Users\\mei\\.local\\bin"}, L"C:\\Users\\mei\\.local\\bin", REG_EXPAND_SZ},
      {"empty Path", L"", {"C:\\Users\\mei\\.local\\bin"}, L"C:\\Users\\mei\\.local\\bin", REG_EXPAND_SZ},
      {"appended after the old value",
       L"C:\\tools",
       {"C:\\Users\\mei\\.local\\bin", "C:\\L\\Programs\\claude"},
       L"C:\\tools;C:\\Users\\mei\\.local\\bin;C:\\L\\Programs\\claude",
       REG_EXPAND_SZ},
      {"present in other letter case with a trailing separator",
       L"C:\\tools;c:\\USERS\\MEI\\.LOCAL\\BIN\\",
       {"C:\\Users\\mei\\.local\\bin"},
       L"C:\\tools;c:\\USERS\\MEI\\.LOCAL\\BIN\\",
       REG_SZ},
      {"present with forward slashes and a dot",
       L"C:/Users/mei/./.local/bin;;",
       {"C:\\Users\\mei\\.local\\bin"},
       L"C:/Users/mei/./.local/bin;;",
       REG_SZ},
      {"present as an expandable entry",
       L"%QUILLET_TEST_HOME%\\.local\\bin",
       {"C:\\Users\\mei\\.local\\bin"},
       L"%QUILLET_TEST_HOME%\\.local\\bin",
       REG_SZ},
      {"one present, one missing",
       L"C:\\Users\\mei\\.local\\bin",
       {"c:\\users\\mei\\.local\\bin", "C:\\L\\Programs\\claude"},
       L"C:\\Users\\mei\\.local\\bin;C:\\L\\Programs\\claude",
       REG_EXPAND_SZ},
      {"the same folder twice in one call", L"C:\\tools", {"C:\\x", "c:\\X\\"}, L"C:\\tools;C:\\x", REG_EXPAND_SZ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before)
      put(*c.before, REG_SZ);
    else
      clear();
    auto entries = add_to_user_path(c.dirs);
    EXPECT_EQ(get(), std::make_pair(c.after, c.type_after));
    // What comes back is the Path as it now stands, entry by entry.
    std::vector<std::string> want;
    std::string after = win32::narrow(c.after);
    std::size_t start = 0;
    while (start <= after.size()) {
      auto end = after.find(';', start);
      if (end == std::string::npos) end = after.size();
      if (end > start) want.push_back(after.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(entries, want);
    // A second run finds everything present and writes nothing.
    put(c.after, REG_SZ);
    add_to_user_path(c.dirs);
    EXPECT_EQ(get(), std::make_pair(c.after, static_cast<DWORD>(REG_SZ)));
  }
}

// Running programs learn of the change through WM_SETTINGCHANGE with
// "Environment", sent without holding up the caller.
TEST_F(UserPathTest, ChangeIsBroadcastWithoutBlockingTheCaller) {
  static bool heard = false;
  heard = false;
  WNDCLASSW wc{};
  wc.lpszClassName = L"QuilletSettingListener";
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_SETTINGCHANGE && lp && std::wstring(reinterpret_cast<const wchar_t*>(lp)) == L"Environment")
      heard = true;
    return DefWindowProcW(hwnd, msg, wp, lp);
  };
  RegisterClassW(&wc);
  HWND listener = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  wc.hInstance, nullptr);
  ASSERT_NE(listener, nullptr);
  put(L"C:\\tools", REG_SZ);
  // This thread owns a window and is not pumping during the call: a
  // broadcast made on it would deliver here only by waiting on ourselves.
  auto started = std::chrono::steady_clock::now();
  add_to_user_path({"C:\\fresh"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG msg;
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  EXPECT_TRUE(heard);
  DestroyWindow(listener);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace
}  // namespace quillet::platform
