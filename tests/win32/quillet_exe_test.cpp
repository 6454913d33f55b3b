// The Windows program end to end under Wine, which has no WebView2 runtime:
// started against a data folder whose fence holds a desktop file, it moves the
// file into its store as every start does, finds no runtime, puts the file
// back, tells the user in their language what to install, and ends with exit
// code 2 once the message is closed. Beside a running owner of the data
// folder, `--call`, `--restore-desktop` and a second start go to the owner
// instead.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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

// ---- Beside a running owner ----------------------------------------------------

// A program run with its output in files; a message box it opens is noted,
// then closed so the program can end.
struct Outcome {
  std::optional<DWORD> code;  // none: still running when the wait ended
  std::string out, err;
  std::string box;  // the texts of a message box it showed
};

struct Started {
  KernelHandle process;
  DWORD pid = 0;
};

// Output goes to `out_file` and `err_file`. Its standard handles are the only
// inheritable ones, and this process lets go of them once the child has them.
Started start(const std::string& command_line, const std::string& out_file, const std::string& err_file) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto open = [&](const std::string& path) {
    return FileHandle(CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  FileHandle out = open(out_file), err = open(err_file);
  FileHandle in(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.get();
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  std::wstring command = widen(command_line);
  PROCESS_INFORMATION pi{};
  Started started;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return started;
  CloseHandle(pi.hThread);
  started.process.reset(pi.hProcess);
  started.pid = pi.dwProcessId;
  return started;
}

Outcome run_quillet(const std::string& args, const std::string& work, int seconds = 60) {
  static int count = 0;
  const std::string out = work + "/run" + std::to_string(++count) + ".out",
                    err = out.substr(0, out.size() - 4) + ".err";
  Outcome run;
  Started p = start("\"" + exe_path() + "\" " + args, out, err);
  if (!p.process) {
    run.err = "could not start quillet.exe: " + error_text(GetLastError());
    return run;
  }
  for (int i = 0; i < seconds * 10; ++i) {
    if (WaitForSingleObject(p.process.get(), 100) == WAIT_OBJECT_0) break;
    if (HWND box = find_message_box(p.pid)) {
      run.box += window_texts(box);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  DWORD code = 0;
  if (WaitForSingleObject(p.process.get(), 0) == WAIT_OBJECT_0 && GetExitCodeProcess(p.process.get(), &code)) {
    run.code = code;
  } else {
    TerminateProcess(p.process.get(), 99);
    WaitForSingleObject(p.process.get(), 10000);
  }
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

std::optional<Json> fence_titled(const std::string& fences_file, const std::string& title) {
  try {
    Json all = Json::parse(slurp(fences_file));
    for (const auto& f : all.at("fences"))
      if (f.value("title", "") == title) return f;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The stand-in owner: a QuilletApp over headless services that serves the
// channel (tests/win32/control_owner_standin.cpp). Killed when the test ends
// early.
class StandinOwner {
 public:
  StandinOwner(const std::string& data, const std::string& signals) : signals_(signals) {
    started_ = start("\"" + platform::executable_dir() + "\\quillet_control_owner_standin.exe\" \"" + data + "\" \"" +
                         signals + "\"",
                     signals + "/standin.out", signals + "/standin.err");
  }
  ~StandinOwner() {
    if (started_.process && WaitForSingleObject(started_.process.get(), 0) != WAIT_OBJECT_0) {
      TerminateProcess(started_.process.get(), 99);
      WaitForSingleObject(started_.process.get(), 10000);
    }
  }
  bool ready() const {
    for (int i = 0; i < 600 && started_.process; ++i) {
      if (fs::exists(u8(signals_ + "/ready"))) return true;
      if (WaitForSingleObject(started_.process.get(), 100) == WAIT_OBJECT_0) break;
    }
    return false;
  }
  // Its exit code once told to stop, or none when it did not stop.
  std::optional<DWORD> stop() {
    { std::ofstream(u8(signals_ + "/stop")) << "stop\n"; }
    DWORD code = 0;
    if (WaitForSingleObject(started_.process.get(), 30000) != WAIT_OBJECT_0) return std::nullopt;
    GetExitCodeProcess(started_.process.get(), &code);
    return code;
  }
  std::string log() const { return slurp(signals_ + "/standin.out") + slurp(signals_ + "/standin.err"); }

 private:
  std::string signals_;
  Started started_;
};

TEST(QuilletExe, BesideARunningOwnerEveryStartGoesToTheOwner) {
  TempDir dir;
  const std::string data = dir.file("data"), work = dir.file("work");
  fs::create_directories(u8(data));
  fs::create_directories(u8(work));
  StandinOwner owner(data, work);
  ASSERT_TRUE(owner.ready()) << owner.log();

  // A call runs in the owner, which answers it and saves.
  struct CallCase {
    std::string args;
    DWORD code;
    std::string says;  // on standard output when 0, else on standard error
  } calls[] = {
      {R"(fence_create "[{\"title\":\"Docs\"}]")", 0, R"("title":"Docs")"},
      {"no_such_operation", 1, "Unknown operation: no_such_operation"},
  };
  for (const auto& c : calls) {
    Outcome run = run_quillet("--data-dir \"" + data + "\" --call " + c.args, work);
    ASSERT_TRUE(run.code) << c.args << ": still running";
    EXPECT_EQ(*run.code, c.code) << c.args << "\n" << run.out << run.err;
    EXPECT_NE((c.code == 0 ? run.out : run.err).find(c.says), std::string::npos) << c.args << "\n"
                                                                                 << run.out << run.err;
    EXPECT_EQ(run.box, "") << c.args;
  }
  auto docs = fence_titled(data + "/fences.json", "Docs");
  ASSERT_TRUE(docs) << slurp(data + "/fences.json");

  // The owner holds the files; putting them back is its own job.
  Outcome restore = run_quillet("--data-dir \"" + data + "\" --restore-desktop", work);
  ASSERT_TRUE(restore.code) << "--restore-desktop still running";
  EXPECT_EQ(*restore.code, 1u) << restore.out << restore.err;
  EXPECT_NE(restore.err.find("Quillet is running with the data folder"), std::string::npos) << restore.err;

  // A second start shows the owner's window and ends, with no message about
  // a missing WebView2 (which only a start of its own would look for).
  const auto before = std::chrono::steady_clock::now();
  Outcome second = run_quillet("--data-dir \"" + data + "\"", work, 30);
  ASSERT_TRUE(second.code) << "the second start is still running";
  EXPECT_EQ(*second.code, 0u) << second.out << second.err;
  EXPECT_EQ(second.box, "") << "the second start showed a message instead of handing over";
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));
  EXPECT_NE(slurp(work + "/shown.log").find("show "), std::string::npos) << owner.log();
  EXPECT_NE(second.out.find("already running"), std::string::npos) << second.out << second.err;

  auto code = owner.stop();
  ASSERT_TRUE(code) << "the stand-in did not stop";
  EXPECT_EQ(*code, 0u) << owner.log();
  // What the owner saved last still has the fence the call made.
  auto saved = fence_titled(data + "/fences.json", "Docs");
  ASSERT_TRUE(saved) << slurp(data + "/fences.json");
  EXPECT_EQ(saved->value("id", ""), docs->value("id", ""));
}

}  // namespace
}  // namespace quillet::win32
