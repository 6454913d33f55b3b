// Opening items through the Windows shell: the default action on real files
// of a throw-away Wine session, and the Explorer command that selects an item.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes/temp_dir.h"
#include "platform/shell_launcher.h"
#include "platform/win32/shell_launcher_win32.h"
#include "platform/win32/wide_text.h"
#include "opened_window.h"

namespace quillet {
namespace {

using quillet::testing::TempDir;

// Each case pairs an input with the exact command expected. The path is made absolute and
// normalised, forward slashes become backslashes and dot segments are resolved. The result goes
// inside quotes after "/select,", so a comma or space in a name stays part of the path. For
// example "C:\\a\\..\\b\\.\\c.txt" comes out as "C:\\b\\c.txt".
TEST(ExplorerSelectCommand, QuotesTheFullNormalisedPath) {
  struct Case {
    const char* path;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"C:\\Users\\me\\Desktop\\notes.txt", L"explorer /select,\"C:\\Users\\me\\Desktop\\notes.txt\""},
      {"C:\\Users\\me\\Desktop\\my notes, v2.txt", L"explorer /select,\"C:\\Users\\me\\Desktop\\my notes, v2.txt\""},
      {"C:/Vantrel/Quillet/store/a b", L"explorer /select,\"C:\\Vantrel\\Quillet\\store\\a b\""},
      {"C:\\a\\..\\b\\.\\c.txt", L"explorer /select,\"C:\\b\\c.txt\""},
      {"D:\\桌面\\筆記 1.txt", L"explorer /select,\"D:\\桌面\\筆記 1.txt\""},
      {"\\\\server\\share\\report.docx", L"explorer /select,\"\\\\server\\share\\report.docx\""},
      // No Windows file name holds a quote; one could break out of the quotes.
      {"C:\\a\" /root,\"C:\\b", L""},
      {"", L""},
  };
  // An input holding a quote, or an empty one, must give an empty command rather than a partly
  // quoted one.
  for (const auto& c : cases) EXPECT_EQ(win32::explorer_select_command(c.path), c.expected) << c.path;
}

TEST(ShellLauncher, OpensAFileWithItsApplication) {
  auto launcher = make_shell_launcher();
  TempDir dir;
  dir.write("launch quillet.txt", "hello");
  // No value means success; failures come back as text, as the last test checks.
  EXPECT_EQ(launcher->open_path(dir.file("launch quillet.txt")), std::nullopt);
  HWND editor = quillet::testing::wait_for_editor_showing(L"launch quillet", 20000);
  ASSERT_NE(editor, nullptr) << "no window showed the file";
  // The window is closed so it does not stay open for later tests.
  quillet::testing::close_window(editor);
}

TEST(ShellLauncher, ShowsTheItemsFolderInExplorer) {
  auto launcher = make_shell_launcher();
  TempDir dir;
  dir.write("pick me, please.txt", "x");
  EXPECT_EQ(launcher->show_in_folder(dir.file("pick me, please.txt")), std::nullopt);
  // The Explorer window is found by its class and by the last component of the temp folder's path.
  std::wstring folder = std::filesystem::path(dir.str()).filename().wstring();
  HWND explorer = quillet::testing::wait_for_window(L"ExplorerWClass", folder, 20000);
  ASSERT_NE(explorer, nullptr) << "Explorer did not show the folder";
  quillet::testing::close_window(explorer);
}

TEST(ShellLauncher, FailuresComeBackAsReadableText) {
  auto launcher = make_shell_launcher();
  TempDir dir;
  const std::string missing = dir.file("gone.txt");
  struct Case {
    const char* what;
    std::optional<std::string> result;
    std::string names;
  };
  // The three launcher calls run while the array is built, each once, before any check.
  const Case cases[] = {
      {"missing file", launcher->open_path(missing), missing},
      {"unknown address", launcher->open_url("quillet-no-such-scheme:x"), "quillet-no-such-scheme:x"},
      {"path with a quote", launcher->show_in_folder("C:\\a\"b"), "C:\\a\"b"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.result.has_value()) << c.what;
    EXPECT_NE(c.result->find(c.names), std::string::npos) << c.what << ": " << *c.result;
    // The "+ 12" asks for a reason beyond the name alone: for the 6-character "C:\\a\"b" the text
    // must be longer than 18 characters.
    EXPECT_GT(c.result->size(), c.names.size() + 12) << c.what << ": no reason in " << *c.result;
  }
}

}  // namespace
}  // namespace quillet
