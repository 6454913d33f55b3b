// Moving and copying the user's files on Windows never replaces anything:
// an occupied destination (in any letter case) is refused, folders and
// Unicode names move whole, a move across volumes goes through its staging
// names and leaves none behind, and an interrupted one is settled.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "fakes/temp_dir.h"
#include "platform/fs.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;

// Builds the path from UTF-8 bytes through std::u8string, so names such as 報告 2024.txt are read as
// UTF-8 and not in the narrow code page that a plain std::string would use.
fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Creates the missing parent folders first, so a test can name a file several folders deep that do
// not exist yet.
void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(u8path(path).parent_path());
  // The stream is a temporary, so the bytes are written and the file is closed by the end of this
  // statement.
  std::ofstream(u8path(path), std::ios::binary) << bytes;
}

std::string get(const std::string& path) {
  std::ifstream in(u8path(path), std::ios::binary);
  // A file that cannot be opened reads as "<absent>", so an expectation shows a missing file apart
  // from an empty one.
  if (!in) return "<absent>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(u8path(path).wstring().c_str()); }

// ORs onto the current attributes, so adding hidden to a read-only file keeps it read-only.
void add_attributes(const std::string& path, DWORD extra) {
  SetFileAttributesW(u8path(path).wstring().c_str(), attributes(path) | extra);
}

// Nothing of a move's own staging names is left in `dir`.
void expect_no_staging(const std::string& dir) {
  // The error_code form means a folder that does not exist gives an empty loop instead of
  // throwing.
  std::error_code ec;
  // rfind with position 0 matches only at the start of the name: ".quillet-incoming-Album" is
  // reported, "Album" and "x.quillet-" are not.
  for (const auto& e : fs::directory_iterator(u8path(dir), ec))
    EXPECT_EQ(e.path().filename().wstring().rfind(L".quillet-", 0), std::wstring::npos) << e.path().string();
}

// Removes a tree that may hold read-only files, which Windows will not delete.
void remove_tree(const std::string& path) {
  // Errors are swallowed, so removing a path that is already gone is quiet.
  std::error_code ec;
  // Every entry is set back to normal attributes first, because remove_all cannot delete read-only
  // files.
  for (const auto& e : fs::recursive_directory_iterator(u8path(path), ec))
    SetFileAttributesW(e.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(u8path(path), ec);
}

using Operation = std::function<void(const std::string&, const std::string&)>;
// keeps_source is true only for the copy, whose source stays; takes_folders is false only for the
// copy, which the tests expect to refuse folders.
struct Op {
  const char* name;
  Operation run;
  bool keeps_source;
  bool takes_folders;
};
// Every NoReplace test below loops over all three operations.
const Op kOps[] = {
    {"rename_no_replace", rename_no_replace, false, true},
    {"move_no_replace", move_no_replace, false, true},
    {"copy_file_no_replace", copy_file_no_replace, true, false},
};

// Occupancy ignores letter case, a folder counts as occupied, and a path under a missing folder
// reads as free rather than throwing.
TEST(NoReplace, NamesFollowWindowsRules) {
  TempDir dir;
  put(dir.file("a.txt"), "A");
  EXPECT_TRUE(path_names_ignore_case());
  EXPECT_TRUE(path_occupied(dir.file("a.txt")));
  EXPECT_TRUE(path_occupied(dir.file("A.TXT")));  // one name, whatever the case
  EXPECT_TRUE(path_occupied(dir.str()));
  EXPECT_FALSE(path_occupied(dir.file("b.txt")));
  EXPECT_FALSE(path_occupied(dir.file("missing/b.txt")));
}

TEST(NoReplace, OccupiedDestinationsAreRefusedAndBothSidesKept) {
  struct Case {
    const char* name;
    const char* taken;  // what already lies in the destination folder; "x/" is a folder
    const char* dest;
  };
  // The last case has the same name on both sides, checking that the refusal also holds for
  // non-ASCII names.
  const Case cases[] = {
      {"same name", "a.txt", "a.txt"},
      {"same name in other letter case", "a.txt", "A.TXT"},
      {"a folder of that name", "a.txt/", "a.txt"},
      {"Unicode name", "報告 2024.txt", "報告 2024.txt"},
  };
  for (const auto& op : kOps)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ": " + c.name);
      TempDir dir;
      const std::string src = dir.file("src/" + std::string(c.dest));
      put(src, "mine");
      std::string taken = c.taken;
      // A trailing slash marks a folder; it gets an inner subfolder so the folder in the way is
      // not empty.
      if (taken.back() == '/') {
        fs::create_directories(u8path(dir.file("dst/" + taken.substr(0, taken.size() - 1) + "/inner")));
      } else {
        put(dir.file("dst/" + taken), "theirs");
      }
      const std::string dest = dir.file("dst/" + std::string(c.dest));
      // Returning normally means the destination was overwritten, which fails the case; refusal
      // must come as std::runtime_error.
      try {
        op.run(src, dest);
        ADD_FAILURE() << "replaced " << dest;
      } catch (const std::runtime_error& e) {
        // The message has to name the destination folder, e.g. ".../dst", so a user can see where
        // the conflict lies.
        EXPECT_NE(std::string(e.what()).find(dir.file("dst")), std::string::npos) << e.what();
      }
      EXPECT_EQ(get(src), "mine");
      // A folder in the way has no contents to compare; only a file's bytes are checked.
      if (taken.back() != '/') {
        EXPECT_EQ(get(dir.file("dst/" + taken)), "theirs");
      }
      expect_no_staging(dir.file("dst"));
    }
}

TEST(NoReplace, FreeDestinationsReceiveFilesAndFoldersWhole) {
  struct Case {
    const char* name;
    bool folder;
  };
  // Cases mix files and folders with Unicode names and a folder whose name has a dot, so an
  // extension-like name is not taken as a file.
  const Case cases[] = {{"notes.txt", false}, {"相片 2024", true}, {"Ünïcødé 名稱.md", false}, {"Photos.2024", true}};
  for (const auto& op : kOps)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ": " + c.name);
      TempDir dir;
      const std::string src = dir.file("src/" + std::string(c.name));
      const std::string dest = dir.file("dst/" + std::string(c.name));
      if (c.folder) {
        put(src + "/one.png", "png");
        put(src + "/deep/two.txt", "two");
      } else {
        put(src, "data");
      }
      fs::create_directories(u8path(dir.file("dst")));
      // The copy refuses a folder: it must throw, create nothing at the destination and leave the
      // source tree untouched.
      if (c.folder && !op.takes_folders) {
        EXPECT_THROW(op.run(src, dest), std::runtime_error);
        EXPECT_FALSE(path_occupied(dest));
        EXPECT_EQ(get(src + "/deep/two.txt"), "two");
        expect_no_staging(dir.file("dst"));
        continue;
      }
      op.run(src, dest);
      if (c.folder) {
        EXPECT_EQ(get(dest + "/one.png"), "png");
        EXPECT_EQ(get(dest + "/deep/two.txt"), "two");
      } else {
        EXPECT_EQ(get(dest), "data");
      }
      // Moves leave the source name free; the copy keeps it.
      EXPECT_EQ(path_occupied(src), op.keeps_source);
      expect_no_staging(dir.file("dst"));
      expect_no_staging(dir.file("src"));
    }
}

// Each operation must throw for a source that does not exist and must not create the destination.
TEST(NoReplace, MissingSourcesThrow) {
  for (const auto& op : kOps) {
    TempDir dir;
    EXPECT_THROW(op.run(dir.file("gone.txt"), dir.file("b.txt")), std::runtime_error) << op.name;
    EXPECT_FALSE(path_occupied(dir.file("b.txt"))) << op.name;
  }
}

TEST(NoReplace, CopiesKeepReadOnlyAndTimesAndShowTheCopy) {
  TempDir dir;
  put(dir.file("a.txt"), "A");
  // Four hundred days back is far from the copy's own time, so a copy that did not keep the time
  // would fail the comparison.
  const auto when = fs::last_write_time(u8path(dir.file("a.txt"))) - std::chrono::hours(24 * 400);
  fs::last_write_time(u8path(dir.file("a.txt")), when);
  add_attributes(dir.file("a.txt"), FILE_ATTRIBUTE_READONLY);
  copy_file_no_replace(dir.file("a.txt"), dir.file("b.txt"));
  EXPECT_EQ(get(dir.file("b.txt")), "A");
  EXPECT_TRUE(attributes(dir.file("b.txt")) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(attributes(dir.file("b.txt")) & FILE_ATTRIBUTE_HIDDEN);  // the staging copy was hidden
  EXPECT_EQ(fs::last_write_time(u8path(dir.file("b.txt"))), when);
  // Read-only is cleared from both files so they can be deleted afterwards.
  SetFileAttributesW(u8path(dir.file("a.txt")).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(u8path(dir.file("b.txt")).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Wine shows the Linux root as Z:, where /dev/shm is a memory file system: a
// volume other than the C: drive that holds the temporary folder, so the
// system refuses a plain rename between them and the staged copy runs.
TEST(NoReplace, MovesAcrossVolumesGoThroughStagingAndLeaveNoneBehind) {
  const std::string other_root = "Z:/dev/shm";
  if (!fs::is_directory(other_root)) GTEST_SKIP() << "no second volume to move across";
  // The process id in the name keeps separate test processes out of each other's folder.
  const std::string other = other_root + "/quillet-moves-" + std::to_string(GetCurrentProcessId());
  fs::create_directories(other);
  TempDir here;
  put(here.file("probe"), "p");
  // A plain MoveFileExW without the copy flag works only within one volume, so success here means
  // there is no cross-volume case to test.
  if (MoveFileExW(u8path(here.file("probe")).wstring().c_str(), u8path(other + "/probe").wstring().c_str(), 0)) {
    remove_tree(other);
    GTEST_SKIP() << "both folders lie on one volume here";
  }
  // Failure must be specifically ERROR_NOT_SAME_DEVICE, proving the two folders really lie on
  // different volumes.
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));

  struct Case {
    const char* name;
    bool folder;
  };
  const Case cases[] = {{"Album 相簿", true}, {"report.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = here.file(c.name), there = other + "/" + c.name;
    if (c.folder) {
      put(src + "/a.jpg", "jpeg");
      put(src + "/deep/locked.txt", "locked");
      // A read-only file deep inside checks that the staged move can still delete the set-aside
      // source and keeps the attribute on the copy.
      add_attributes(src + "/deep/locked.txt", FILE_ATTRIBUTE_READONLY);
    } else {
      put(src, "report");
    }
    // Out and back again; on the way back the name is first taken, in
    // another letter case.
    move_no_replace(src, there);
    EXPECT_FALSE(path_occupied(src));  // the set-aside source is gone, read-only files and all
    EXPECT_FALSE(attributes(there) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(get(c.folder ? there + "/a.jpg" : there), c.folder ? "jpeg" : "report");
    if (c.folder) {
      EXPECT_TRUE(attributes(there + "/deep/locked.txt") & FILE_ATTRIBUTE_READONLY);
    }
    expect_no_staging(other);
    expect_no_staging(here.str());

    // Uppercases only ASCII letters: "report.txt" becomes "REPORT.TXT", and the bytes of 相簿, all
    // at or above 0x80, are left as they are.
    std::string upper = c.name;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    put(here.file(upper), "someone else's");
    // The refused move back must leave both the occupying file and the moved item in place.
    EXPECT_THROW(move_no_replace(there, src), std::runtime_error);
    EXPECT_EQ(get(here.file(upper)), "someone else's");
    EXPECT_TRUE(path_occupied(there));
    // Once the name is freed the same move back must succeed.
    remove_tree(here.file(upper));
    move_no_replace(there, src);
    EXPECT_FALSE(path_occupied(there));
    EXPECT_EQ(get(c.folder ? src + "/deep/locked.txt" : src), c.folder ? "locked" : "report");
    expect_no_staging(other);
    expect_no_staging(here.str());
    remove_tree(src);
  }
  remove_tree(other);
}

TEST(InterruptedMove, FoldersEndWholeInOnePlace) {
  // What a crash can leave of a folder's move from src\Album to dst\Album.
  struct Case {
    const char* name;
    std::vector<std::string> before;  // folders given by one file inside each
    std::string whole_at;             // where the folder must end up
    std::vector<std::string> gone;
  };
  // Each case lists the folders left on disk, where the whole folder must end up, and which names
  // must be gone; e.g. with both staging names present the copy is complete, so dst/Album wins and
  // both staging folders go.
  const Case cases[] = {
      {"copy unfinished", {"src/Album/x", "dst/.quillet-incoming-Album/x"}, "src/Album", {"dst/.quillet-incoming-Album", "dst/Album"}},
      {"copy complete, source set aside",
       {"src/.quillet-outgoing-Album/x", "dst/.quillet-incoming-Album/x"},
       "dst/Album",
       {"src/.quillet-outgoing-Album", "dst/.quillet-incoming-Album", "src/Album"}},
      {"copy in place, set-aside source left", {"src/.quillet-outgoing-Album/x", "dst/Album/x"}, "dst/Album",
       {"src/.quillet-outgoing-Album"}},
      {"source set aside, copy lost", {"src/.quillet-outgoing-Album/x"}, "src/Album", {"src/.quillet-outgoing-Album"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(u8path(dir.file("src")));
    fs::create_directories(u8path(dir.file("dst")));
    // Each listed folder is created by writing its one file x, marked read-only.
    for (const auto& f : c.before) {
      put(dir.file(f), "whole");
      add_attributes(dir.file(f), FILE_ATTRIBUTE_READONLY);  // must not stop the clean-up
    }
    // The copy is hidden while it is staged, and shown once in place.
    if (path_occupied(dir.file("dst/.quillet-incoming-Album")))
      add_attributes(dir.file("dst/.quillet-incoming-Album"), FILE_ATTRIBUTE_HIDDEN);
    // The call is given the move's real source and destination names, not the staging names; it
    // must work out the staging state itself.
    finish_interrupted_move(dir.file("src/Album"), dir.file("dst/Album"));
    EXPECT_EQ(get(dir.file(c.whole_at + "/x")), "whole");
    // The staged copy was hidden, so ending in place must show it again.
    EXPECT_FALSE(attributes(dir.file(c.whole_at)) & FILE_ATTRIBUTE_HIDDEN);
    for (const auto& g : c.gone) EXPECT_FALSE(path_occupied(dir.file(g))) << g;
    // Read-only files stay behind after the clean-up, so the trees are removed with their
    // attributes cleared first.
    remove_tree(dir.str() + "/src");
    remove_tree(dir.str() + "/dst");
  }
}

TEST(AppendDurably, CreatesThenAppendsWithoutTranslation) {
  TempDir dir;
  const std::string path = dir.file("日誌.journal");
  append_durably(path, "one\n");
  // The explicit length 11 keeps the embedded NUL that a plain literal would cut: "two\r\n" is 5
  // bytes, the NUL 1, "three" 5.
  append_durably(path, std::string("two\r\n\0three", 11));
  // The result must be the first write's 4 bytes plus those 11, 15 in all, with \r\n and the NUL
  // kept unchanged.
  EXPECT_EQ(get(path), std::string("one\ntwo\r\n\0three", 15));
  // A missing parent folder is not created: the append throws instead.
  EXPECT_THROW(append_durably(dir.file("missing/x.journal"), "x"), std::runtime_error);
}

}  // namespace
}  // namespace quillet::platform
