// The file primitives the store's atomic writes rest on, and where the program
// finds itself, on real Windows files.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "fakes/temp_dir.h"
#include "platform/fs.h"
#include "platform/system_paths.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;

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

}  // namespace
}  // namespace quillet::platform
