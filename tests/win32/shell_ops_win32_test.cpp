// The shell-operations library on Windows against the real clipboard, the
// real Recycle Bin (the shell's confirmation answered by a watching thread)
// and the Properties call.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/temp_dir.h"
#include "gui_objects.h"
#include "platform/clipboard_blocks.h"
#include "platform/shell_ops.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;
using win32::narrow;
using win32::widen;

// The same name gives the same format id each time, so registering it again on each call is
// harmless.
UINT drop_effect_format() { return RegisterClipboardFormatW(L"Preferred DropEffect"); }

// Makes 50 tries, 10 ms apart (about half a second), because another thread or program may hold
// the clipboard; gives false if it is still busy after that.
bool open_clipboard() {
  for (int i = 0; i < 50; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return false;
}

// The raw bytes stored under `format`, or nothing.
std::optional<std::string> clipboard_block(UINT format) {
  // A busy clipboard gives nothing, just as an absent format does.
  if (!open_clipboard()) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE h = GetClipboardData(format)) {
    if (const void* p = GlobalLock(h)) {
      out = std::string(static_cast<const char*>(p), GlobalSize(h));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

// Replaces the clipboard's content with these blocks, as another program would.
void set_clipboard(const std::vector<std::pair<UINT, std::string>>& blocks) {
  // A failed ASSERT here returns only from this helper; the calling test carries on.
  ASSERT_TRUE(open_clipboard());
  // Drops every earlier format, so only the blocks given here remain.
  EmptyClipboard();
  for (const auto& [format, bytes] : blocks) {
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    // The system takes the memory only when the call succeeds; on failure it is freed here.
    if (!SetClipboardData(format, h)) GlobalFree(h);
  }
  CloseClipboard();
}

// CF_TEXT data carries its terminating NUL, so the comparisons include it.
std::string text_block(const std::string& text) { return text + std::string(1, '\0'); }

// Resolves against the current folder and tidies the path: "sub\\..\\a.txt" becomes root +
// "\\a.txt" even though "sub" does not exist.
std::string full_path(const std::string& p) { return narrow(fs::absolute(fs::path(widen(p))).lexically_normal().wstring()); }

class ShellOpsWin32 : public ::testing::Test {
 protected:
  // The folder in the shell's own spelling, which the clipboard blocks carry.
  std::string root() const { return narrow(fs::path(widen(dir_.str())).make_preferred().wstring()); }
  // Creates any missing parent folders and writes the content in binary. Returns the path in
  // backslash spelling under root().
  std::string make_file(const std::string& name, const std::string& content = "x") {
    const fs::path p = fs::path(widen(root())) / widen(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return narrow(p.wstring());
  }

  TempDir dir_;
  std::unique_ptr<ShellOps> ops_ = make_shell_ops();
};

TEST_F(ShellOpsWin32, CopyAndCutPutTheShellsBlocksOnTheClipboard) {
  const std::string a = make_file("a.txt");
  const std::string c = make_file("\xE6\xA1\x8C\xE9\x9D\xA2 notes.txt");  // 桌面 notes.txt
  // Relative names are taken from the current folder, tidied up.
  const std::wstring old_cwd = fs::current_path().wstring();
  // The current folder moves to root() so relative entries resolve there; it is set back at the
  // end of the test.
  SetCurrentDirectoryW(widen(root()).c_str());
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool cut;
    std::vector<std::string> listed;
    std::uint32_t effect;
  };
  // Empty entries are dropped from the list. The drop effect is 1 for a copy and 2 for a cut.
  // Entries are listed whether or not they exist.
  const std::vector<Case> cases = {
      {"three entries, the middle one empty", {a, "", c}, false, {a, c}, 1},
      {"a cut", {a}, true, {a}, 2},
      {"a relative path", {"sub\\..\\a.txt"}, false, {full_path(root() + "\\a.txt")}, 1},
      {"forward slashes", {root() + "/./a.txt"}, true, {a}, 2},
      {"a folder with a trailing separator", {root() + "\\"}, false, {full_path(root())}, 1},
      {"a path that does not exist is listed all the same", {root() + "\\gone.txt"}, false,
       {root() + "\\gone.txt"}, 1},
  };
  for (const auto& cs : cases) {
    ASSERT_TRUE(ops_->copy_files(cs.paths, cs.cut)) << cs.name;
    EXPECT_EQ(clipboard_block(CF_HDROP), clipboard::file_list_block(cs.listed)) << cs.name;
    std::string effect(4, '\0');
    // The effect is a 32-bit little-endian value: 2 becomes the bytes 02 00 00 00.
    for (int i = 0; i < 4; ++i) effect[i] = static_cast<char>((cs.effect >> (8 * i)) & 0xff);
    EXPECT_EQ(clipboard_block(drop_effect_format()), effect) << cs.name;
  }
  SetCurrentDirectoryW(old_cwd.c_str());
}

TEST_F(ShellOpsWin32, NothingToCopyLeavesTheClipboardAlone) {
  // None of these holds a non-empty path, so copy_files must return false and the earlier text
  // must survive.
  const std::vector<std::vector<std::string>> inputs = {{}, {""}, {"", ""}};
  for (const auto& paths : inputs) {
    set_clipboard({{CF_TEXT, text_block("keep me")}});
    EXPECT_FALSE(ops_->copy_files(paths, false)) << paths.size() << " empty entries";
    EXPECT_EQ(clipboard_block(CF_TEXT), text_block("keep me")) << paths.size() << " empty entries";
  }
}

TEST_F(ShellOpsWin32, PasteReadsFileListsAndTheirEffect) {
  const std::string a = make_file("a.txt");
  const std::string b = make_file("folder\\\xE6\xA1\x8C\xE9\x9D\xA2.txt");
  const std::string list = clipboard::file_list_block({a, b});
  // The header of a well-formed list is reused to build the malformed blocks below.
  const std::string header = list.substr(0, clipboard::kDropFilesHeaderSize);
  // The name in UTF-16LE with no terminator at all.
  const std::string unterminated = clipboard::utf16le_from_utf8(a);
  auto effect = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<UINT, std::string>> blocks;
    std::vector<std::string> files;
    bool cut;
  };
  // Only an effect of exactly 2 counts as a cut; 3, a missing effect, or a 2-byte effect too short
  // to read all count as a copy. Replacing the header's first four bytes (the offset to the names)
  // with 255 points past the block. A name with one NUL but no closing NUL for the list is
  // rejected whole. No malformed block yields a partial list.
  const std::vector<Case> cases = {
      {"a copy", {{CF_HDROP, list}, {drop_effect_format(), effect(1)}}, {a, b}, false},
      {"a cut", {{CF_HDROP, list}, {drop_effect_format(), effect(2)}}, {a, b}, true},
      {"move and copy together count as a copy", {{CF_HDROP, list}, {drop_effect_format(), effect(3)}}, {a, b}, false},
      {"no drop effect: a copy", {{CF_HDROP, list}}, {a, b}, false},
      {"a drop effect cut short: a copy", {{CF_HDROP, list}, {drop_effect_format(), std::string("\2\0", 2)}}, {a, b},
       false},
      {"only text", {{CF_TEXT, text_block(a)}}, {}, false},
      {"an empty file list", {{CF_HDROP, header + std::string(4, '\0')}}, {}, false},
      {"a list that never ends is not read past its end",
       {{CF_HDROP, header + clipboard::utf16le_from_utf8(a)}, {drop_effect_format(), effect(1)}}, {}, false},
      {"a list offset past the block", {{CF_HDROP, std::string("\xff\0\0\0", 4) + header.substr(4) + unterminated}},
       {}, false},
      {"a list whose last name lacks the second NUL", {{CF_HDROP, header + unterminated + std::string(2, '\0')}}, {},
       false},
  };
  for (const auto& c : cases) {
    set_clipboard(c.blocks);
    // paste_files gives the paths and whether they were cut.
    auto [files, cut] = ops_->paste_files();
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_EQ(cut, c.cut) << c.name;
  }
}

TEST_F(ShellOpsWin32, CopiedFilesPasteBackAsTheyWereCopied) {
  const std::string a = make_file("a.txt");
  const std::string b = make_file("b c.txt");
  const std::wstring old_cwd = fs::current_path().wstring();
  SetCurrentDirectoryW(widen(root()).c_str());
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool cut;
    std::vector<std::string> pasted;
  };
  // The cut case reverses the order to show that the order is kept.
  const std::vector<Case> cases = {
      {"copy", {a, b}, false, {a, b}},
      {"cut", {b, a}, true, {b, a}},
      {"relative names come back absolute", {"a.txt", ".\\b c.txt"}, false, {a, b}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ops_->copy_files(c.paths, c.cut)) << c.name;
    auto [files, cut] = ops_->paste_files();
    EXPECT_EQ(files, c.pasted) << c.name;
    EXPECT_EQ(cut, c.cut) << c.name;
  }
  SetCurrentDirectoryW(old_cwd.c_str());
  // Another instance (another part of the program) reads the same list.
  auto other = make_shell_ops();
  ASSERT_TRUE(ops_->copy_files({a}, true));
  EXPECT_EQ(other->paste_files(), (std::pair<std::vector<std::string>, bool>{{a}, true}));
}

TEST_F(ShellOpsWin32, AClipboardHeldElsewhereGivesUpAfterItsRetries) {
  const std::string a = make_file("a.txt");
  ASSERT_TRUE(ops_->copy_files({a}, false));
  std::atomic<bool> holding{false};
  // The holder opens the clipboard and keeps it for 600 ms, so the calls below find it busy.
  std::thread holder([&] {
    if (!open_clipboard()) return;
    holding = true;
    Sleep(600);
    CloseClipboard();
  });
  while (!holding) Sleep(1);
  // A busy clipboard gives an empty list that is not a cut.
  EXPECT_EQ(ops_->paste_files(), (std::pair<std::vector<std::string>, bool>{{}, false}));
  EXPECT_FALSE(ops_->copy_files({a}, true));
  holder.join();
  // Once the clipboard is released, the earlier copy of a (not a cut) is still there.
  EXPECT_EQ(ops_->paste_files(), (std::pair<std::vector<std::string>, bool>{{a}, false}))
      << "the failed cut changed nothing";
}

// Another program on the clipboard: this test program started again, which
// checks or replaces the clipboard with the plain system calls and exits.
// Under CTest on its own it has nothing to do.
TEST(ShellOpsOtherProgram, ActsOnTheClipboard) {
  // Both variables are set by run_other_program; without both the test skips.
  const char* mode = std::getenv("QUILLET_CLIPBOARD_CHILD");
  const char* path = std::getenv("QUILLET_CLIPBOARD_PATH");
  if (!mode || !path) GTEST_SKIP() << "started by ShellOpsWin32.OtherProgramsShareTheFileList";
  const std::string effect_move("\2\0\0\0", 4), effect_copy("\1\0\0\0", 4);
  // "expect-cut" only checks the clipboard; any other mode replaces it with a copy of path.
  if (std::string(mode) == "expect-cut") {
    EXPECT_EQ(clipboard_block(CF_HDROP), clipboard::file_list_block({path}));
    EXPECT_EQ(clipboard_block(drop_effect_format()), effect_move);
  } else {
    set_clipboard({{CF_HDROP, clipboard::file_list_block({path})}, {drop_effect_format(), effect_copy}});
  }
}

// Runs this program's ShellOpsOtherProgram test as a child; its exit code.
DWORD run_other_program(const std::string& mode, const std::string& path) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The child inherits these variables. They are cleared right after it starts, so this process's
  // own run of ShellOpsOtherProgram still skips.
  SetEnvironmentVariableW(L"QUILLET_CLIPBOARD_CHILD", widen(mode).c_str());
  SetEnvironmentVariableW(L"QUILLET_CLIPBOARD_PATH", widen(path).c_str());
  // The filter limits the child to the one test that acts on the clipboard.
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=ShellOpsOtherProgram.*";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"QUILLET_CLIPBOARD_CHILD", nullptr);
  SetEnvironmentVariableW(L"QUILLET_CLIPBOARD_PATH", nullptr);
  // 1000, 1001 and 1002 mark a failed start, a timeout and an unread exit code, none of them 0.
  if (!started) return 1000;
  win32::KernelHandle process(pi.hProcess), thread(pi.hThread);
  // The child gets 60000 ms; after that it is ended and the timeout code returned.
  if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1001);
    return 1001;
  }
  // Stays 1002 if the exit code cannot be read.
  DWORD code = 1002;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

TEST_F(ShellOpsWin32, OtherProgramsShareTheFileList) {
  const std::string a = make_file("a.txt");
  const std::string b = make_file("b.txt");
  ASSERT_TRUE(ops_->copy_files({a}, true));
  // Exit code 0 means every check in the child passed.
  EXPECT_EQ(run_other_program("expect-cut", a), 0u) << "the other program did not read our cut";
  // What an exited program left behind is still there to paste, and taking
  // the clipboard from our owner window did not wait on it.
  EXPECT_EQ(run_other_program("copy", b), 0u);
  // The child's copy of b has replaced our cut of a and is still readable after the child has
  // exited.
  EXPECT_EQ(ops_->paste_files(), (std::pair<std::vector<std::string>, bool>{{b}, false}));
}

// Presses a button of every confirmation the shell shows this process until
// stopped, and counts them.
class DialogAnswerer {
 public:
  // thread_ is declared last, so stop_ and answered_ are initialised before run() first reads
  // them.
  explicit DialogAnswerer(int button) : button_(button), thread_([this] { run(); }) {}
  // Stops and joins, so the thread never outlives the object it reads.
  ~DialogAnswerer() {
    stop_ = true;
    thread_.join();
  }
  int answered() const { return answered_; }

 private:
  void run() {
    // Looks over every top-level window every 20 ms until stopped.
    while (!stop_) {
      EnumWindows(
          [](HWND w, LPARAM self) -> BOOL {
            // The LPARAM carries this object through the callback, which captures nothing.
            static_cast<DialogAnswerer*>(reinterpret_cast<void*>(self))->answer(w);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(this));
      Sleep(20);
    }
  }
  void answer(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t cls[32] = {};
    GetClassNameW(w, cls, 32);
    // Only visible standard dialog windows ("#32770") of this process count.
    if (pid != GetCurrentProcessId() || !IsWindowVisible(w) || std::wstring(cls) != L"#32770") return;
    // A dialog without a control of that ID is neither pressed nor counted.
    HWND button = GetDlgItem(w, button_);
    if (!button) return;
    ++answered_;
    // Posted, so this thread does not wait on the dialog's own thread.
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    // One answer a dialog: wait for it to close before looking again.
    for (int i = 0; i < 300 && IsWindow(w) && IsWindowVisible(w); ++i) Sleep(10);
  }

  const int button_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// Where Wine puts what is recycled (the freedesktop trash); empty on Windows.
std::string trash_files_dir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"XDG_DATA_HOME", buf, MAX_PATH);
  // Unset, too long, or not a Unix absolute path gives an empty result, which turns off the bin
  // check.
  if (n == 0 || n >= MAX_PATH || buf[0] != L'/') return {};
  std::wstring unix_path(buf, n);
  for (auto& c : unix_path) {
    if (c == L'/') c = L'\\';
  }
  // For example, XDG_DATA_HOME=/data gives "Z:\\data\\Trash\\files".
  return narrow(L"Z:" + unix_path + L"\\Trash\\files");
}

TEST_F(ShellOpsWin32, RecycleMovesExistingItemsToTheBinAfterTheConfirmation) {
  struct Case {
    const char* name;
    std::vector<std::string> create;  // files made before the call
    std::vector<std::string> given;   // names passed ("" stays empty)
    int button;
    bool result;
    bool gone;
    int dialogs;
  };
  // The dialogs column counts the confirmations pressed. When only missing or no paths are given,
  // no dialog appears and the call returns false. "gone" holds for missing names because they
  // never existed.
  const std::vector<Case> cases = {
      {"one file, confirmed", {"one.txt"}, {"one.txt"}, IDYES, true, true, 1},
      {"a folder with content", {"box\\inner.txt"}, {"box"}, IDYES, true, true, 1},
      {"an existing and a missing file", {"two.txt"}, {"two.txt", "never.txt", ""}, IDYES, true, true, 1},
      {"only missing files: no dialog", {}, {"never.txt", "nor.txt"}, IDYES, false, true, 0},
      {"nothing at all", {}, {}, IDYES, false, true, 0},
      {"the user says no", {"kept.txt"}, {"kept.txt"}, IDNO, false, false, 1},
  };
  const std::string trash = trash_files_dir();
  for (const auto& c : cases) {
    for (const auto& f : c.create) make_file(f);
    std::vector<std::string> given;
    // Empty names stay empty, so the call itself sees an empty entry.
    for (const auto& g : c.given) given.push_back(g.empty() ? "" : root() + "\\" + g);
    // A new answerer for each case, so its count covers only this call.
    DialogAnswerer answerer(c.button);
    EXPECT_EQ(ops_->delete_to_recycle(given), c.result) << c.name;
    EXPECT_EQ(answerer.answered(), c.dialogs) << c.name;
    for (const auto& g : c.given) {
      if (g.empty()) continue;
      const fs::path p = fs::path(widen(root())) / widen(g);
      if (c.gone) {
        EXPECT_FALSE(fs::exists(p)) << c.name << ": " << g;
      } else {
        EXPECT_TRUE(fs::exists(p)) << c.name << ": " << g;
      }
      // The bin is checked only after success, when a bin folder is known, and only for names that
      // were created.
      if (c.result && !trash.empty() && g.find("never") == std::string::npos) {
        EXPECT_TRUE(fs::exists(fs::path(widen(trash)) / widen(g))) << c.name << ": " << g << " is not in the bin";
      }
    }
  }
}

TEST_F(ShellOpsWin32, PropertiesAreAskedOfTheShell) {
  // Wine's shell shows no Properties dialog; the call must reach it and come
  // back without throwing, for existing and missing paths alike.
  const std::string a = make_file("a.txt");
  // Only the existing file's call is checked for true; for the other two, the test only checks
  // that they come back.
  EXPECT_TRUE(ops_->show_properties(a));
  ops_->show_properties(root() + "\\never.txt");
  ops_->show_properties("");
}

TEST_F(ShellOpsWin32, TwoThousandRoundTripsGiveBackEveryHandle) {
  const std::string a = make_file("a.txt");
  const std::string b = make_file("b.txt");
  // The first round trip sets up what the system keeps for good (the owner
  // window, the registered format).
  ASSERT_TRUE(ops_->copy_files({a, b}, false));
  ops_->paste_files();
  // The baseline is taken after the warm-up round trip.
  const auto before = testing::count_gui_objects();
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    // Alternates copy and cut, so each paste must also report the right effect.
    const bool cut = i % 2 == 1;
    if (!ops_->copy_files({a, b}, cut)) ++wrong;
    auto pasted = ops_->paste_files();
    // Any failed copy, wrong list or wrong effect adds to wrong.
    if (pasted.first != std::vector<std::string>{a, b} || pasted.second != cut) ++wrong;
  }
  // A few objects of slack for caches the system fills once per thread.
  constexpr long kSlack = 4;
  const auto after = testing::settled_gui_objects(before, kSlack);
  EXPECT_EQ(wrong, 0);
  // Leaked handles from 2000 round trips would far exceed the 4 objects of slack.
  EXPECT_LE(after.gdi, before.gdi + kSlack) << "GDI objects before " << before.gdi;
  EXPECT_LE(after.user, before.user + kSlack) << "USER objects before " << before.user;
}

}  // namespace
}  // namespace quillet
