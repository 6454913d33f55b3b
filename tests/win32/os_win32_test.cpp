// The file primitives the store's atomic writes rest on, where the program
// finds itself, how it compares places and fits names, and how it hears that
// it should end, on real Windows files and consoles.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "platform/fs.h"
#include "platform/system_paths.h"
#include "platform/termination.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "folder_link.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;
using namespace quillet::testing::win32_links;

fs::path from_u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string to_u8(const fs::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}
std::string slurp(const std::string& path) {
  std::ifstream in(from_u8(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Names the store really writes: plain, with spaces, and in Chinese (the
// conversion must not go through the ANSI code page).
const char* const kNames[] = {"fences.json", "my settings.json", "桌面 設定.json"};

TEST(WriteNewFileSynced, WritesTheBytesUnchanged) {
  TempDir dir;
  // Text-mode translation would turn \n into \r\n or stop at the NUL.
  const std::string bytes = std::string("a\nb\r\nc\0d", 8) + std::string(70000, 'x');
  for (const char* name : kNames) {
    const std::string path = to_u8(fs::path(dir.str()) / from_u8(name));
    write_new_file_synced(path, bytes);
    EXPECT_EQ(slurp(path), bytes) << name;
  }
}

TEST(WriteNewFileSynced, NeverOverwritesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.file("fences.json");
  dir.write("fences.json", "keep me");
  try {
    write_new_file_synced(path, "new");
    FAIL() << "an existing file was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("fences.json"), std::string::npos) << e.what();
  }
  EXPECT_EQ(dir.read("fences.json"), "keep me");
}

TEST(ReplaceFileDurably, ReplacesTheTargetAndRemovesTheSource) {
  for (const char* name : kNames) {
    TempDir dir;
    const std::string target = to_u8(fs::path(dir.str()) / from_u8(name));
    const std::string tmp = target + ".tmp";
    write_new_file_synced(target, "old");
    write_new_file_synced(tmp, "new");
    replace_file_durably(tmp, target);
    EXPECT_EQ(slurp(target), "new") << name;
    EXPECT_FALSE(fs::exists(from_u8(tmp))) << name;
  }
}

TEST(ReplaceFileDurably, MissingSourceThrowsAndKeepsTheTarget) {
  TempDir dir;
  dir.write("fences.json", "old");
  EXPECT_THROW(replace_file_durably(dir.file("gone.tmp"), dir.file("fences.json")), std::runtime_error);
  EXPECT_EQ(dir.read("fences.json"), "old");
}

TEST(RemoveFileQuietly, RemovesAndIgnoresWhatIsNotThere) {
  TempDir dir;
  dir.write("a.tmp", "x");
  remove_file_quietly(dir.file("a.tmp"));
  EXPECT_FALSE(fs::exists(dir.file("a.tmp")));
  remove_file_quietly(dir.file("a.tmp"));
  remove_file_quietly(dir.file("no/such/folder/b.tmp"));
}

TEST(SystemPaths, FindsTheRunningProgram) {
  EXPECT_EQ(default_app_dir(), "C:/Vantrel/Quillet");
  EXPECT_EQ(executable_name(), "quillet_os_win32_tests.exe");
  EXPECT_TRUE(fs::exists(from_u8(executable_dir()) / from_u8(executable_name()))) << executable_dir();
}

TEST(SystemPaths, GuiProcessGetsItsIdentityAndDpiAwareness) {
  prepare_gui_process();

  using GetAppIdFn = HRESULT(WINAPI*)(PWSTR*);
  auto get_app_id = reinterpret_cast<GetAppIdFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"shell32.dll"), "GetCurrentProcessExplicitAppUserModelID")));
  ASSERT_NE(get_app_id, nullptr);
  PWSTR id = nullptr;
  // Wine accepts the id but cannot report it back (E_NOTIMPL); Windows can.
  HRESULT hr = get_app_id(&id);
  if (hr != E_NOTIMPL) {
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(std::wstring(id), L"vantrel.quillet.app");
    CoTaskMemFree(id);
  }

  using GetAwarenessFn = HRESULT(WINAPI*)(HANDLE, int*);
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  ASSERT_NE(shcore, nullptr);
  auto get_awareness =
      reinterpret_cast<GetAwarenessFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetProcessDpiAwareness")));
  ASSERT_NE(get_awareness, nullptr);
  int awareness = -1;
  ASSERT_EQ(get_awareness(nullptr, &awareness), S_OK);
  EXPECT_EQ(awareness, 2);
  FreeLibrary(shcore);

  // A second call (the host may have set things up already) must be harmless.
  prepare_gui_process();
}

// ---- Places and names ------------------------------------------------------------

// The current folder for relative paths, given back at the end (a folder
// that is someone's current folder cannot be deleted).
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) {
    wchar_t buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    saved_.assign(buf, n < MAX_PATH ? n : 0);
    SetCurrentDirectoryW(native(folder).c_str());
  }
  ~CurrentFolder() { SetCurrentDirectoryW(saved_.c_str()); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::wstring saved_;
};

struct PlaceCase {
  const char* name;
  std::string path;
  std::string want;  // below the resolved temporary folder
};

// The temporary folder as the system spells it (Windows may give it in short
// 8.3 names), in the form every expectation below is built on.
std::string resolved_base(const TempDir& dir) {
  const std::string probe = resolve_folders(dir.file("probe"));
  EXPECT_EQ(probe.substr(probe.size() - 6), "/probe");
  const std::string base = probe.substr(0, probe.size() - 6);
  EXPECT_TRUE(fs::equivalent(from_u8(base), from_u8(dir.str()))) << base;
  EXPECT_EQ(base.find('\\'), std::string::npos) << base;
  return base;
}

TEST(ResolveFolders, SpellsEachPlaceOneWay) {
  TempDir dir;
  fs::create_directories(from_u8(dir.file("Real/Inner")));
  const std::string base = resolved_base(dir);
  std::string lower_drive = dir.str();
  lower_drive[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower_drive[0])));
  const std::string drive = base.substr(0, 2);
  const PlaceCase cases[] = {
      {"plain", dir.file("Real/Inner/a.txt"), "/Real/Inner/a.txt"},
      {"dots and mixed separators", dir.str() + "\\Real\\.\\Inner\\..//Inner/./a.txt", "/Real/Inner/a.txt"},
      {"a trailing separator names the folder", dir.file("Real/Inner/"), "/Real/Inner"},
      // The system gives existing folders their stored case; the entry keeps its own.
      {"folders in other letter case", dir.file("REAL/inner/A.TXT"), "/Real/Inner/A.TXT"},
      {"a lower-case drive letter", lower_drive + "/Real/a.txt", "/Real/a.txt"},
      {"missing folders stay as written", dir.str() + "/Real/New Folder/深/a.txt", "/Real/New Folder/深/a.txt"},
      {"'..' out of a missing folder", dir.file("Real/gone/../Inner/a.txt"), "/Real/Inner/a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_folders(c.path), base + c.want) << c.name << ": " << c.path;

  EXPECT_EQ(resolve_folders(drive + "\\..\\"), drive + "/");
  CurrentFolder here(dir.str());
  EXPECT_EQ(resolve_folders("Real/./Inner/a.txt"), base + "/Real/Inner/a.txt");
}

TEST(ResolveFolders, FollowsFolderLinksAboveTheEntryOnly) {
  TempDir dir;
  fs::create_directories(from_u8(dir.file("Real/Inner")));
  FolderLink link(dir.file("Link"), dir.file("Real"));
  if (!link.made()) GTEST_SKIP() << "this system makes no folder link";
  const std::string base = resolved_base(dir);
  const PlaceCase cases[] = {
      {"a folder beyond the link", dir.file("Link/Inner/a.txt"), "/Real/Inner/a.txt"},
      {"an entry right inside the link", dir.file("Link/a.txt"), "/Real/a.txt"},
      {"a missing folder beyond the link", dir.file("Link/New/a.txt"), "/Real/New/a.txt"},
      {"the link in other letter case", dir.file("LINK/Inner"), "/Real/Inner"},
      // Moving the link moves the link, so it is kept as the entry.
      {"the link itself", dir.file("Link"), "/Link"},
      {"the link with a trailing separator", dir.file("Link/"), "/Link"},
      // Windows takes ".." by the spelling, not by where the link leads.
      {"'..' after the link", dir.file("Link/../a.txt"), "/a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_folders(c.path), base + c.want) << c.name << ": " << c.path;
}

TEST(NameLength, CountsUtf16Units) {
  struct Case {
    const char* name;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0},
      {"fences.json", 11},
      {"桌面 設定", 5},  // three bytes each, one unit each
      {"😀", 2},          // four bytes, a surrogate pair
      {"a😀中.txt", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(name_length(c.name), c.units) << c.name;
}

// A name of max_name_length units fits both the volume's limit on one name
// and what MAX_PATH leaves of the plain spelling after its folder, which is
// how the program's moves spell paths.
TEST(NameLength, LongestNameFitsTheVolumeAndThePathLimit) {
  TempDir dir;
  struct Case {
    std::string folder;
    std::size_t expect;
  };
  const std::size_t temp_units = native(dir.str()).size();
  const std::string deep = dir.str() + "/" + std::string(239 - temp_units, 'd');
  const Case cases[] = {
      {"C:/", 255},
      {dir.str(), std::min<std::size_t>(255, MAX_PATH - 1 - temp_units - 1)},
      {dir.str() + "/not/made/yet", std::min<std::size_t>(255, MAX_PATH - 1 - temp_units - 13 - 1)},
      {deep, MAX_PATH - 1 - 240 - 1},
      {deep + "/" + std::string(30, 'e'), 1},  // already past the limit: nothing fits
  };
  for (const auto& c : cases) EXPECT_EQ(max_name_length(c.folder), c.expect) << c.folder;
  EXPECT_EQ(max_name_length(""), max_name_length("."));

  for (const std::string& folder : {dir.str(), deep}) {
    SCOPED_TRACE(folder);
    fs::create_directories(from_u8(folder));
    const std::string name(max_name_length(folder), 'n');
    const std::string path = folder + "/" + name;
    write_new_file_synced(folder + "/source", "x");
    ASSERT_TRUE(MoveFileExW(win32::widen(folder + "/source").c_str(), win32::widen(path).c_str(), 0))
        << GetLastError();
    EXPECT_LE(win32::widen(path).size(), static_cast<std::size_t>(MAX_PATH - 1));
    EXPECT_TRUE(fs::exists(from_u8(path)));
  }
}

// ---- Requests to end the program ---------------------------------------------------

std::atomic<int> g_passed_on{0};

// Registered before any watch, so the system calls it only for what a watch
// lets through; it keeps the process alive, where the system's own handling
// would end it (under Wine with code 0, which CTest would count as a pass).
BOOL WINAPI take_passed_on(DWORD) {
  ++g_passed_on;
  return TRUE;
}

// This process alone on a console of its own, so a Ctrl+C it sends reaches no
// one else (CTest, the shell). Under Wine a program whose output goes to
// files has no console that carries the event at all.
class OwnConsole {
 public:
  OwnConsole() {
    for (int i = 0; i < 3; ++i) saved_[i] = GetStdHandle(kStd[i]);
    FreeConsole();
    ok_ = AllocConsole();
    // The new console takes over the standard handles; the C runtime still
    // writes to the saved ones, and so should everything else.
    for (int i = 0; i < 3; ++i) {
      own_[i] = GetStdHandle(kStd[i]);
      SetStdHandle(kStd[i], saved_[i]);
    }
    // A parent may have started us with Ctrl+C ignored (a new process group).
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(take_passed_on, TRUE);
    g_passed_on = 0;
  }
  ~OwnConsole() {
    SetConsoleCtrlHandler(take_passed_on, FALSE);
    // Wine's FreeConsole closes the standard handles that AllocConsole set:
    // they must be the console's again, not our output files.
    for (int i = 0; i < 3; ++i) SetStdHandle(kStd[i], own_[i]);
    FreeConsole();
    for (int i = 0; i < 3; ++i) SetStdHandle(kStd[i], saved_[i]);
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;

  bool ok() const { return ok_; }

 private:
  static constexpr DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved_[3] = {};
  HANDLE own_[3] = {};
  bool ok_ = false;
};

// Wine 8 delivers only Ctrl+C this way: GenerateConsoleCtrlEvent refuses
// Ctrl+Break, and closing the console ends the process without calling any
// handler.
TEST(TerminationWatch, CtrlCReachesTheWatchOnceWhileItLives) {
  OwnConsole console;
  if (!console.ok()) GTEST_SKIP() << "no console of our own";
  std::atomic<int> calls{0}, code{0};
  std::atomic<DWORD> thread{0};
  {
    TerminationWatch watch([&](int exit_code) {
      code = exit_code;
      thread = GetCurrentThreadId();
      ++calls;
    });
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    ASSERT_TRUE(eventually([&] { return calls > 0; }));
    EXPECT_EQ(code.load(), static_cast<int>(STATUS_CONTROL_C_EXIT));
    EXPECT_NE(thread.load(), GetCurrentThreadId());

    // Pressed again during the shutdown: taken, not passed on, not repeated.
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    Sleep(300);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(g_passed_on.load(), 0);
  }
  // Without a watch the request goes on its usual way.
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_TRUE(eventually([&] { return g_passed_on > 0; }));
  EXPECT_EQ(calls.load(), 1);
}

TEST(TerminationWatch, EndingTheWatchWaitsForTheRequestInProgress) {
  OwnConsole console;
  if (!console.ok()) GTEST_SKIP() << "no console of our own";
  std::atomic<bool> started{false}, finished{false};
  auto watch = std::make_unique<TerminationWatch>([&](int) {
    started = true;
    Sleep(300);
    finished = true;
    // Must stay on the system's thread; escaping it would end the process.
    throw std::runtime_error("the shutdown failed");
  });
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  watch.reset();
  EXPECT_TRUE(finished.load());

  // The request may also end the watch itself, as part of the shutdown it runs.
  std::atomic<bool> ended{false};
  watch = std::make_unique<TerminationWatch>([&](int) {
    watch.reset();
    ended = true;
  });
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_EQ(g_passed_on.load(), 0);
}

}  // namespace
}  // namespace quillet::platform
