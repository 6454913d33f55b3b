// The shell library against real programs on the test desktop: xclip and a
// second clipboard owner as the other side of the clipboard, GIO's trash in
// the throw-away home, a fake file manager on the session bus.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <mutex>
#include <vector>

#include "fakes/child_process.h"
#include "fakes/desktop_env.h"
#include "fakes/fake_dbus_service.h"
#include "fakes/temp_dir.h"
#include "platform/linux/gtk_ui_thread.h"
#include "platform/shell_ops.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

// Reading through a separate xclip process shows the clipboard as any other program sees it.
std::string xclip_out(const std::string& target) {
  return run_program({"xclip", "-selection", "clipboard", "-o", "-t", target});
}

// xclip announces itself before its ownership has reached the X server; the
// clipboard is only really taken once a reader sees the target.
void wait_until_offered(const std::string& target) {
  // 100 checks 20 ms apart give about two seconds before giving up.
  for (int i = 0; i < 100; ++i) {
    std::string targets = xclip_out("TARGETS");
    // Targets are listed one per line, so including the newline avoids matching a longer target
    // that starts with the same text.
    if (targets.find(target + "\n") != std::string::npos) return;
    usleep(20000);
  }
  throw std::runtime_error("the clipboard never offered " + target);
}

// Another program holding the clipboard with one target, until the test ends.
std::unique_ptr<ChildProcess> xclip_owner(const std::string& target, const std::string& content) {
  auto p = std::make_unique<ChildProcess>(
      std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", target, "-i", "-verbose"}, content);
  // -verbose makes xclip print this line once it holds the selection; the wait that follows
  // confirms that readers can see it.
  if (!p->wait_for_output("Waiting for selection request")) throw std::runtime_error("xclip did not take the clipboard");
  wait_until_offered(target);
  return p;
}

// Arguments go in target, text pairs to the helper program. Readiness is checked on the first
// target only.
std::unique_ptr<ChildProcess> multi_owner(const std::vector<std::string>& target_text_pairs) {
  std::vector<std::string> argv{CLIP_OFFER_EXE};
  argv.insert(argv.end(), target_text_pairs.begin(), target_text_pairs.end());
  auto p = std::make_unique<ChildProcess>(argv);
  if (!p->wait_for_output("ready")) throw std::runtime_error("clip_offer did not take the clipboard");
  wait_until_offered(target_text_pairs[0]);
  return p;
}

class ShellOpsClipboard : public ::testing::Test {
 protected:
  // Each test gets a fresh shell object and a fresh temporary folder.
  std::unique_ptr<ShellOps> shell = make_shell_ops();
  TempDir dir;
};

TEST_F(ShellOpsClipboard, CopyAndCutOfferEveryFileManagerFormat) {
  fs::create_directories(dir.file("a b"));
  std::string first = dir.file("a b/é.txt");
  std::string second = dir.file("x.txt");
  // Percent-encodes the space and each UTF-8 byte of the file name.
  std::string first_uri = "file://" + dir.str() + "/a%20b/%C3%A9.txt";
  std::string second_uri = "file://" + dir.str() + "/x.txt";
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "copy");
    // The empty path in the middle must vanish from every format, not appear as an empty line.
    ASSERT_TRUE(shell->copy_files({first, "", second}, cut));
    EXPECT_EQ(xclip_out("x-special/gnome-copied-files"),
              std::string(cut ? "cut" : "copy") + "\n" + first_uri + "\n" + second_uri);
    EXPECT_EQ(xclip_out("text/uri-list"), first_uri + "\r\n" + second_uri + "\r\n");
    EXPECT_EQ(xclip_out("UTF8_STRING"), first + "\n" + second);
    std::string targets = xclip_out("TARGETS");
    // The cut marker target is offered only for a cut; for a copy it is absent altogether.
    if (cut) {
      EXPECT_EQ(xclip_out("application/x-kde-cutselection"), "1");
    } else {
      EXPECT_EQ(targets.find("application/x-kde-cutselection"), std::string::npos) << targets;
    }
  }
}

TEST_F(ShellOpsClipboard, RelativePathsArriveAbsolute) {
  std::string cwd = fs::current_path().string();
  // The path is made absolute against the working folder and normalized, so sub/.. disappears
  // without sub having to exist.
  ASSERT_TRUE(shell->copy_files({"sub/../rel.txt"}, false));
  EXPECT_EQ(xclip_out("UTF8_STRING"), cwd + "/rel.txt");
}

// With nothing usable, copy_files returns false and does not take the clipboard, so the other
// program's text survives.
TEST_F(ShellOpsClipboard, NothingUsableLeavesTheClipboardAlone) {
  auto owner = xclip_owner("UTF8_STRING", "keep me");
  EXPECT_FALSE(shell->copy_files({}, false));
  EXPECT_FALSE(shell->copy_files({"", ""}, true));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "keep me");
}

TEST_F(ShellOpsClipboard, PasteReadsWhatOtherProgramsOffer) {
  struct Case {
    const char* name;
    std::vector<std::string> offer;  // target, text, target, text...
    std::vector<std::string> paths;
    bool cut;
  };
  // Covers CRLF line ends, the cut marker as 1 and as 0, skipped comment and non-local lines, a
  // localhost host, and plain text that gives no paths.
  const Case cases[] = {
      {"gnome cut", {"x-special/gnome-copied-files", "cut\nfile:///tmp/x%20y\nfile:///tmp/z"}, {"/tmp/x y", "/tmp/z"}, true},
      {"gnome copy with CRLF", {"x-special/gnome-copied-files", "copy\r\nfile:///tmp/z\r\n"}, {"/tmp/z"}, false},
      {"kde cut", {"text/uri-list", "file:///tmp/a\r\nfile:///tmp/b\r\n", "application/x-kde-cutselection", "1"},
       {"/tmp/a", "/tmp/b"}, true},
      {"kde copy", {"text/uri-list", "file:///tmp/a\r\n", "application/x-kde-cutselection", "0"}, {"/tmp/a"}, false},
      {"plain uri list, remote and comment lines skipped",
       {"text/uri-list", "# from a browser\r\nfile:///tmp/a\r\nhttp://example.org/b\r\nfile://elsewhere/c\r\n"},
       {"/tmp/a"}, false},
      {"localhost uri", {"text/uri-list", "file://localhost/tmp/%E6%A1%8C\n"}, {"/tmp/桌"}, false},
      {"text only", {"UTF8_STRING", "/etc/hostname"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A single pair goes through plain xclip; more pairs need the helper that offers several
    // targets.
    auto owner = c.offer.size() == 2 ? xclip_owner(c.offer[0], c.offer[1]) : multi_owner(c.offer);
    auto [paths, cut] = shell->paste_files();
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(cut, c.cut);
  }
}

TEST_F(ShellOpsClipboard, AnOwnerThatNeverAnswersCostsTheCallerNotTheUiThread) {
  auto owner = xclip_owner("x-special/gnome-copied-files", "copy\nfile:///tmp/a");
  // The paused owner never answers, so the paste must give up with nothing while the UI thread
  // stays usable.
  owner->pause(true);
  std::atomic<bool> ui_ran{false};
  std::thread probe([&] {
    // While the paste waits, the UI thread keeps serving other work.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Runs half a second into the paste; the test requires this call to return true while the
    // paste is still waiting.
    ui_ran = gtk_ui::run_sync([] {});
  });
  auto started = std::chrono::steady_clock::now();
  auto [paths, cut] = shell->paste_files();
  auto waited = std::chrono::steady_clock::now() - started;
  probe.join();
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(cut);
  EXPECT_TRUE(ui_ran);
  // Only requires the paste to give up within 10 seconds.
  EXPECT_LT(waited, std::chrono::seconds(10));
  owner->pause(false);
}

TEST_F(ShellOpsClipboard, OwnCutPastesBackAsCut) {
  std::string a = dir.file("one.txt"), b = dir.file("二.txt");
  // Pasting what this object copied itself returns the same paths and the same cut flag, for both
  // a cut and a copy.
  for (bool cut : {true, false}) {
    ASSERT_TRUE(shell->copy_files({a, b}, cut));
    auto [paths, was_cut] = shell->paste_files();
    EXPECT_EQ(paths, (std::vector<std::string>{a, b}));
    EXPECT_EQ(was_cut, cut);
  }
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShellOpsTrash, FilesAndFoldersGoToTheHomeTrash) {
  fs::path desk = DesktopEnv::home() / "Desktop";
  fs::create_directories(desk / "folder");
  std::ofstream(desk / "note.txt") << "x";
  std::ofstream(desk / "folder" / "inner.txt") << "y";
  auto shell = make_shell_ops();
  // The empty and missing entries do not make the call fail when the other entries reached the
  // trash.
  EXPECT_TRUE(shell->delete_to_recycle({(desk / "note.txt").string(), "", (desk / "folder").string(),
                                        (desk / "missing.txt").string()}));
  EXPECT_FALSE(fs::exists(desk / "note.txt"));
  EXPECT_FALSE(fs::exists(desk / "folder"));
  // GIO's home trash sits in the data home, with the items under files and one .trashinfo per item
  // under info.
  fs::path trash = fs::path(DesktopEnv::data_home()) / "Trash";
  EXPECT_EQ(read_file(trash / "files" / "note.txt"), "x");
  EXPECT_EQ(read_file(trash / "files" / "folder" / "inner.txt"), "y");
  std::string info = read_file(trash / "info" / "note.txt.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path=" + (desk / "note.txt").string()), std::string::npos) << info;
  EXPECT_TRUE(fs::exists(trash / "info" / "folder.trashinfo"));
}

TEST(ShellOpsTrash, NothingThatExistsIsNoSuccess) {
  auto shell = make_shell_ops();
  // An empty list, or a list of only empty and missing paths, counts as failure.
  EXPECT_FALSE(shell->delete_to_recycle({}));
  EXPECT_FALSE(shell->delete_to_recycle({"", (DesktopEnv::home() / "nope.txt").string()}));
}

TEST(ShellOpsTrash, FilesystemWithoutTrashAnswersFalseAndKeepsTheFile) {
  struct stat shm {}, home {};
  // Comparing st_dev tells whether /dev/shm lies on a different filesystem from the home; if it
  // does not, the test would prove nothing and is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(DesktopEnv::home().c_str(), &home) != 0 || shm.st_dev == home.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a filesystem of its own";
  // The process id keeps parallel runs from sharing one file.
  fs::path file = fs::path("/dev/shm") / ("quillet-no-trash-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << "z";
  auto shell = make_shell_ops();
  EXPECT_FALSE(shell->delete_to_recycle({file.string()}));
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);
}

// The fake file manager publishes this interface; the test expects only ShowItemProperties to be
// called.
constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

TEST(ShellOpsProperties, AsksTheFileManagerForTheFileUri) {
  auto shell = make_shell_ops();
  TempDir dir;
  std::string path = dir.file("my file.txt");
  // With no owner of the name on the bus, the call reports false.
  EXPECT_FALSE(shell->show_properties(path)) << "no file manager on the bus yet";

  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  {
    // Leaving this block ends the fake service before the recorded calls are checked.
    FakeDBusService fm("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerXml,
                       [&](const std::string&, const std::string& method, GVariant* params) -> GVariant* {
                         GVariantIter* it = nullptr;
                         const gchar* startup = nullptr;
                         g_variant_get(params, "(as&s)", &it, &startup);
                         std::vector<std::string> uris;
                         const gchar* u = nullptr;
                         while (g_variant_iter_next(it, "&s", &u)) uris.emplace_back(u);
                         g_variant_iter_free(it);
                         std::lock_guard lock(mu);
                         calls.emplace_back(method, uris);
                         return nullptr;
                       });
    EXPECT_TRUE(shell->show_properties(path));
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "ShowItemProperties");
  // Expects exactly one call, naming the item by a file URI with the space percent-encoded.
  EXPECT_EQ(calls[0].second, (std::vector<std::string>{"file://" + dir.str() + "/my%20file.txt"}));
}

}  // namespace
}  // namespace quillet::testing
