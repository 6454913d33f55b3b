// Placing desktop items in a fence's store and giving them back, on real files
// in a temporary home.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/items/item_names.h"
#include "item_store_support.h"
#include "fakes/fence_records.h"
#include "platform/fs.h"

namespace quillet {
namespace {

using namespace testing;

// Permission bits as Linux keeps them; Windows keeps only "read-only", which
// the standard library shows as the write bits.
unsigned mode_of(const std::string& path) { return static_cast<unsigned>(stdfs::status(path).permissions()) & 07777; }
// Sets the mode from an octal value through std::filesystem::permissions with its default replace
// option, so the given bits become the whole mode rather than being added to the old one.
void set_mode(const std::string& path, unsigned mode) { stdfs::permissions(path, static_cast<stdfs::perms>(mode)); }

// For each row, the path gives a name, the name splits into stem and extension, and the name is
// made unique against the row's taken names. The counter goes between stem and extension:
// "report.txt" with "report.txt" and "report (2).txt" taken becomes "report (3).txt".
TEST(ItemNames, NamesStemsExtensionsAndCounterNames) {
  struct Case {
    std::string path, name, stem, ext;
    std::vector<std::string> taken;  // names already in the folder; a trailing "/" makes a folder
    std::string unique;
  };
  // Edge rows: a trailing separator is dropped before the name is taken ("Photos.2024"). A leading
  // dot starts no extension (".profile", "..x"), so the counter goes at the end. A lone trailing
  // dot is an extension of its own. A drive root or an empty path yields an empty name.
  const Case cases[] = {
      {"/home/u/Desktop/report.txt", "report.txt", "report", ".txt", {"report.txt", "report (2).txt"},
       "report (3).txt"},
      {"C:\\Users\\me\\Desktop\\a.b.c", "a.b.c", "a.b", ".c", {}, "a.b.c"},
      {"/d/Photos.2024/", "Photos.2024", "Photos", ".2024", {"Photos.2024/"}, "Photos (2).2024"},
      {"folder.", "folder.", "folder", ".", {"folder."}, "folder (2)."},
      {"/d/.profile", ".profile", ".profile", "", {".profile"}, ".profile (2)"},
      {"..x", "..x", "..x", "", {}, "..x"},
      {"notes", "notes", "notes", "", {"notes", "notes (2)"}, "notes (3)"},
      {"C:notes.md", "notes.md", "notes", ".md", {}, "notes.md"},
      {"C:\\", "", "", "", {}, ""},
      {"", "", "", "", {}, ""},
      {"/d/dir\\\\//", "dir", "dir", "", {}, "dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(item_name(c.path), c.name);
    auto [stem, ext] = split_extension(c.name);
    EXPECT_EQ(stem, c.stem);
    EXPECT_EQ(ext, c.ext);
    // Rows with an empty name have nothing to make unique and list no taken names, so they stop
    // after the name checks.
    if (c.name.empty()) continue;
    // A fresh folder per row keeps one row's taken names from counting against the next.
    TempDir folder;
    for (auto t : c.taken) {
      // A taken folder blocks a name just as a file does; the "Photos.2024/" row depends on this.
      if (t.back() == '/') stdfs::create_directories(folder.file(t.substr(0, t.size() - 1)));
      else folder.write(t, "x");
    }
    EXPECT_EQ(unique_name(folder.str(), c.name), c.unique);
  }
}

// Each row checks whether two paths fold to the same key. Dot segments, doubled separators and
// trailing separators vanish, and letter case is ignored only when ignore_case is set.
TEST(ItemNames, FoldedFormsCompareNormalisedPaths) {
  struct Case {
    std::string a, b;
    bool ignore_case, same;
  };
  const Case cases[] = {
      {"/a/b/../c/./d/", "/a/c/d", false, true},
      {"/a//c/d", "/a/c/d", false, true},
      {"/a/C/d", "/a/c/d", false, false},  // Linux names differ by case
      {"/a/C/d", "/a/c/d", true, true},
      {"/a/c/d", "/a/c/dd", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(folded_path(c.a, c.ignore_case) == folded_path(c.b, c.ignore_case), c.same);
  }
#ifdef _WIN32
  // On Windows the folded form uses backslashes and drops the trailing separator, except on a bare
  // drive root, which keeps it.
  EXPECT_EQ(folded_path("C:/a/b/", false), "C:\\a\\b");
  EXPECT_EQ(folded_path("C:/", false), "C:\\");
#else
  // Elsewhere the folded form also uses backslashes, so it serves as a comparison key rather than
  // as a path to open.
  EXPECT_EQ(folded_path("/a/b/", false), "\\a\\b");
#endif
}

// fences.json is written in the constructor, before any make(), so the app starts with one fence
// "f1" that has no items.
struct PlacedWorld : DesktopWorld {
  PlacedWorld() { write_fences(Json::parse(R"([{"id":"f1","items":[]}])")); }
};

TEST(PlaceFile, MovesUnderAFreeCounterNameKeepingBytesAndTimes) {
  PlacedWorld w;
  auto app = w.make();
  std::string src = w.desktop + "/report.txt";
  write_file(src, "quarterly");
  set_mode(src, 0640);
  const unsigned mode_before = mode_of(src);
  const auto time_before = stdfs::last_write_time(src);
  // Taking the plain name and "(2)" forces the moved file onto "(3)". The checks below confirm
  // that both occupants keep their bytes.
  write_file(w.store("f1") + "/report.txt", "older");
  write_file(w.store("f1") + "/report (2).txt", "oldest");

  // place_file returns the path the item now lives at. For a move, the source must be gone
  // afterwards.
  std::string placed = app->item_store().place_file(src, "f1", "move");
  EXPECT_EQ(placed, w.store("f1") + "/report (3).txt");
  EXPECT_FALSE(occupied(src));
  EXPECT_EQ(read_file(placed), "quarterly");
  EXPECT_EQ(read_file(w.store("f1") + "/report.txt"), "older");
  EXPECT_EQ(mode_of(placed), mode_before);
  // The modification time and mode survive the move, so the file is not rewritten under a new
  // time.
  EXPECT_EQ(stdfs::last_write_time(placed), time_before);
}

// "reference" leaves the file where it is and returns its own path. Copies keep the source intact,
// and any mode name other than "move" and "reference" also copies.
TEST(PlaceFile, CopiesFilesAndReferencesWithoutTouchingTheStore) {
  PlacedWorld w;
  auto app = w.make();
  std::string src = w.desktop + "/a.txt";
  write_file(src, "alpha");
#ifdef _WIN32
  const unsigned mode = 0444;  // read-only, the one permission Windows keeps
#else
  const unsigned mode = 0600;
#endif
  set_mode(src, mode);
  const unsigned mode_before = mode_of(src);

  // "f2" is not a fence in fences.json, and referencing into it must not create its store folder.
  EXPECT_EQ(app->item_store().place_file(src, "f2", "reference"), src);
  EXPECT_FALSE(occupied(w.store("f2")));  // not even the folder

  // The store is empty, so the copy gets the plain name; the next copy, on the last line, gets "a
  // (2).txt".
  std::string copied = app->item_store().place_file(src, "f1", "copy");
  EXPECT_EQ(copied, w.store("f1") + "/a.txt");
  EXPECT_EQ(read_file(copied), "alpha");
  EXPECT_EQ(read_file(src), "alpha");
  EXPECT_EQ(mode_of(copied), mode_before);
  // Any unknown mode copies as well, under the next counter name.
  EXPECT_EQ(app->item_store().place_file(src, "f1", "duplicate"), w.store("f1") + "/a (2).txt");
}

// Each failing placement prints a "[fence] … failed for <path>: " line to stdout and returns a
// path the item can still use, usually the source itself.
TEST(PlaceFile, FailuresFallBackAndSayWhy) {
  PlacedWorld w;
  auto app = w.make();
  std::string folder = w.desktop + "/Photos.2024";
  write_file(folder + "/one.png", "png");
  std::string file = w.desktop + "/busy.txt";
  write_file(file, "busy");

  ::testing::internal::CaptureStdout();
  // A folder cannot be copied: the item keeps referring to it where it is.
  EXPECT_EQ(app->item_store().place_file(folder, "f1", "copy"), folder);
  // An id that would lead out of the store places nothing anywhere.
  EXPECT_EQ(app->item_store().place_file(file, "../escape", "move"), file);
  // A move that cannot be made safe (here: its journal cannot be written)
  // does not happen; a copy under the plain name stands in for it...
  stdfs::remove(w.data + "/moves.journal");
  // A directory at the journal's path makes the journal unwritable, so place_file refuses the move
  // and copies instead.
  stdfs::create_directories(w.data + "/moves.journal");
  // The fallback copy takes the plain store name while the desktop file stays. The second call
  // finds that name taken and falls back to referencing.
  EXPECT_EQ(app->item_store().place_file(file, "f1", "move"), w.store("f1") + "/busy.txt");
  // ...unless that name is taken, and then the file is referenced in place.
  EXPECT_EQ(app->item_store().place_file(file, "f1", "move"), file);
  // The log must name the failing source for both the copy and the move; the later checks prove
  // that nothing left the desktop.
  std::string log = ::testing::internal::GetCapturedStdout();

  EXPECT_NE(log.find("[fence] copy failed for " + folder + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("[fence] move failed for " + file + ": "), std::string::npos) << log;
  EXPECT_EQ(read_file(file), "busy");
  EXPECT_EQ(read_file(w.store("f1") + "/busy.txt"), "busy");
  EXPECT_TRUE(occupied(folder + "/one.png"));
  // The "../escape" id must create nothing at either level above the store.
  EXPECT_FALSE(occupied(w.data + "/escape"));
  EXPECT_FALSE(occupied(w.root.file("escape")));
}

// On another volume a rename cannot move the item, so move_no_replace has to copy the whole tree
// across and remove the source. The copy must keep mode and modification time.
TEST(PlaceFile, MovesFoldersAndFilesAcrossVolumesWhole) {
  // /dev/shm is a memory file system on Linux; the temporary folder usually
  // lies on the disk.
#ifdef _WIN32
  // Wine shows the Linux root as Z:, another volume than the C: drive that
  // holds the temporary folder.
  if (!stdfs::is_directory("Z:/dev/shm")) GTEST_SKIP() << "no second volume to move across";
  // The process id in the folder name keeps concurrent test runs from sharing a folder on the
  // shared volume.
  std::string shm = "Z:/dev/shm/quillet-test-" + std::to_string(GetCurrentProcessId());
#else
  struct stat a {}, b {};
  // Equal device numbers mean /dev/shm and the temporary folder share a file system, so no
  // cross-volume move could be tested.
  if (::stat("/dev/shm", &a) != 0 || ::stat(stdfs::temp_directory_path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second volume to move across";
  std::string shm = "/dev/shm/quillet-test-" + std::to_string(::getpid());
#endif
  TempDir disk;
  stdfs::create_directories(shm);
  std::string tree = shm + "/Album";
  write_file(tree + "/a.jpg", "jpeg-bytes");
  write_file(tree + "/deep/b.txt", "bee");
  set_mode(tree + "/a.jpg", 0604);
  const unsigned mode_before = mode_of(tree + "/a.jpg");
  // Twenty years back, so a copy that stamped the current time would fail the time check below.
  const auto old_time = stdfs::last_write_time(tree + "/a.jpg") - std::chrono::hours(24 * 365 * 20);
  stdfs::last_write_time(tree + "/a.jpg", old_time);

  platform::move_no_replace(tree, disk.file("Album"));
  EXPECT_FALSE(occupied(tree));
  EXPECT_EQ(read_file(disk.file("Album/a.jpg")), "jpeg-bytes");
  EXPECT_EQ(read_file(disk.file("Album/deep/b.txt")), "bee");
  EXPECT_EQ(mode_of(disk.file("Album/a.jpg")), mode_before);
  EXPECT_EQ(stdfs::last_write_time(disk.file("Album/a.jpg")), old_time);

  // Back across, refusing to land on an existing file.
  write_file(shm + "/Album", "someone else's");
  // A file already at the destination makes the move throw. The existing file and the source tree
  // stay untouched.
  EXPECT_THROW(platform::move_no_replace(disk.file("Album"), shm + "/Album"), std::runtime_error);
  EXPECT_EQ(read_file(shm + "/Album"), "someone else's");
  EXPECT_EQ(read_file(disk.file("Album/deep/b.txt")), "bee");
  // rfind(…, 0) is a prefix test: no ".quillet-" staging entry may remain in the shared folder
  // after the refused move.
  for (const auto& e : stdfs::directory_iterator(shm))
    EXPECT_EQ(e.path().filename().string().rfind(".quillet-", 0), std::string::npos) << e.path();
  // The shared folder lies outside TempDir, so it is removed by hand.
  stdfs::remove_all(shm);
}

// The staging names are ".quillet-incoming-<name>" beside the destination and
// ".quillet-outgoing-<name>" beside the source. An incoming file with no outgoing one is a partial
// copy and is dropped. When both exist, the copy is finished: incoming takes the final name unless
// that name is taken, and then outgoing goes back to the source.
TEST(MoveRecovery, InterruptedMovesEndWholeInOnePlace) {
  // What a crash can leave of a move from src to dst, and what must come of it.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;  // file -> bytes
    std::vector<std::pair<std::string, std::string>> after;   // file -> bytes, "" = absent
  };
  const Case cases[] = {
      {"copy unfinished", {{"src/a.txt", "A"}, {"dst/.quillet-incoming-a.txt", "A-partial"}},
       {{"src/a.txt", "A"}, {"dst/.quillet-incoming-a.txt", ""}, {"dst/a.txt", ""}}},
      {"copy complete, source set aside", {{"src/.quillet-outgoing-a.txt", "A"}, {"dst/.quillet-incoming-a.txt", "A"}},
       {{"dst/a.txt", "A"}, {"src/.quillet-outgoing-a.txt", ""}, {"dst/.quillet-incoming-a.txt", ""}, {"src/a.txt", ""}}},
      {"copy in place, source not yet deleted", {{"src/.quillet-outgoing-a.txt", "A"}, {"dst/a.txt", "A"}},
       {{"dst/a.txt", "A"}, {"src/.quillet-outgoing-a.txt", ""}, {"src/a.txt", ""}}},
      {"destination taken meanwhile",
       {{"src/.quillet-outgoing-a.txt", "A"}, {"dst/.quillet-incoming-a.txt", "A"}, {"dst/a.txt", "B"}},
       {{"src/a.txt", "A"}, {"dst/a.txt", "B"}, {"src/.quillet-outgoing-a.txt", ""}, {"dst/.quillet-incoming-a.txt", ""}}},
      {"nothing started", {{"src/a.txt", "A"}}, {{"src/a.txt", "A"}, {"dst/a.txt", ""}}},
      {"someone else's file at the destination", {{"src/a.txt", "A"}, {"dst/a.txt", "B"}},
       {{"src/a.txt", "A"}, {"dst/a.txt", "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own folder so the leftovers of one scenario cannot affect the next.
    TempDir dir;
    stdfs::create_directories(dir.file("src"));
    stdfs::create_directories(dir.file("dst"));
    for (const auto& [f, bytes] : c.before) write_file(dir.file(f), bytes);
    // Recovery is handed only the two final paths; it must find the staging names from them.
    platform::finish_interrupted_move(dir.file("src/a.txt"), dir.file("dst/a.txt"));
    for (const auto& [f, bytes] : c.after) {
      // An empty expected value means the path must not exist at all.
      if (bytes.empty()) {
        EXPECT_FALSE(occupied(dir.file(f))) << f;
      } else {
        EXPECT_EQ(read_file(dir.file(f)), bytes) << f;
      }
    }
  }
#ifndef _WIN32
  // A link-then-unlink fallback that stopped between its two steps (Linux
  // file systems without a no-replace rename; Windows moves never link).
  TempDir dir;
  write_file(dir.file("a.txt"), "A");
  // A hard link leaves one file under both names, the state after the link step and before the
  // unlink. Recovery must drop the source name and keep the destination.
  ASSERT_EQ(::link(dir.file("a.txt").c_str(), dir.file("b.txt").c_str()), 0);
  platform::finish_interrupted_move(dir.file("a.txt"), dir.file("b.txt"));
  EXPECT_FALSE(occupied(dir.file("a.txt")));
  EXPECT_EQ(read_file(dir.file("b.txt")), "A");
#endif
}

// Items with an origin are hidden into the store when the app starts and put back at exit, but
// only where the target path is free. Neither pass overwrites anything or edits a record.
TEST(Passes, HideAtStartAndRestoreAtExitLeaveOccupiedPlacesAlone) {
  DesktopWorld w;
  std::string s = w.store("f1");
  write_file(w.desktop + "/moved.txt", "moved");           // goes into the store
  write_file(w.desktop + "/Tools.lnk", "shortcut");         // shortcuts move like any file
  // Both the desktop and the store hold "twice.txt", so neither pass may move it.
  write_file(w.desktop + "/twice.txt", "desktop copy");     // store path already taken
  write_file(s + "/twice.txt", "store copy");
  write_file(s + "/copied.txt", "copied");                  // no origin: never moved
  // i4 has no origin and is never moved by these passes; i5 exists in neither place.
  w.write_fences(Json::array({Json{{"id", "f1"},
                                   {"items", Json::array({
                                                 Json{{"id", "i1"}, {"path", s + "/moved.txt"}, {"origin", w.desktop + "/moved.txt"}},
                                                 Json{{"id", "i2"}, {"path", s + "/Tools.lnk"}, {"origin", w.desktop + "/Tools.lnk"}},
                                                 Json{{"id", "i3"}, {"path", s + "/twice.txt"}, {"origin", w.desktop + "/twice.txt"}},
                                                 Json{{"id", "i4"}, {"path", s + "/copied.txt"}},
                                                 Json{{"id", "i5"}, {"path", s + "/lost.txt"}, {"origin", w.desktop + "/lost.txt"}},
                                             })}}}));
  // Construction runs the start pass; the checks right after it see its result.
  auto app = w.make();
  EXPECT_EQ(read_file(s + "/moved.txt"), "moved");
  EXPECT_FALSE(occupied(w.desktop + "/moved.txt"));
  EXPECT_EQ(read_file(s + "/Tools.lnk"), "shortcut");
  EXPECT_EQ(read_file(w.desktop + "/twice.txt"), "desktop copy");
  EXPECT_EQ(read_file(s + "/twice.txt"), "store copy");

  // While the program runs, someone puts a new Tools.lnk on the desktop.
  write_file(w.desktop + "/Tools.lnk", "new shortcut");
  std::vector<std::string> lines;
  // The callback gets one line per item with an origin, in record order. i4 has no origin and
  // produces no line.
  app->item_store().restore_to_desktop([&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(read_file(w.desktop + "/moved.txt"), "moved");
  EXPECT_FALSE(occupied(s + "/moved.txt"));
  EXPECT_EQ(read_file(w.desktop + "/Tools.lnk"), "new shortcut");
  EXPECT_EQ(read_file(s + "/Tools.lnk"), "shortcut");
  EXPECT_EQ(read_file(s + "/copied.txt"), "copied");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "moved back: " + s + "/moved.txt -> " + w.desktop + "/moved.txt",
                       "left in the store: " + s + "/Tools.lnk (" + w.desktop + "/Tools.lnk is taken)",
                       "left in the store: " + s + "/twice.txt (" + w.desktop + "/twice.txt is taken)",
                       "missing: " + s + "/lost.txt",
                   }));
  // Neither pass changes a record.
  EXPECT_EQ(fence_records(*app)[0]["items"].size(), 5u);
}

// give_back returns one item to the desktop. A moved item goes to its origin and a copied one to
// its own name, with a counter name when that spot is taken. A referenced desktop file, or a file
// that is gone, stays as it is.
TEST(RestoreOne, GivesItemsBackBesideWhateverTookTheirPlace) {
  struct Case {
    const char* name;
    std::string path_in_store;  // "" = the item is a referenced desktop file
    bool with_origin;
    bool origin_taken;
    bool file_exists;
    std::string expect_at;      // relative to the desktop; "" = stays where it is
  };
  const Case cases[] = {
      {"moved item", "a.txt", true, false, true, "a.txt"},
      {"moved item, place taken", "a.txt", true, true, true, "a (2).txt"},
      {"copied item", "a.txt", false, false, true, "a.txt"},
      {"copied item, name taken", "a.txt", false, true, true, "a (2).txt"},
      {"referenced file", "", false, false, true, ""},
      {"file gone", "a.txt", true, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopWorld w;
    // An empty path_in_store makes the item's path the desktop file itself, the referenced case.
    std::string path = c.path_in_store.empty() ? w.desktop + "/a.txt" : w.store("f1") + "/" + c.path_in_store;
    Json item = {{"id", "i1"}, {"path", path}};
    if (c.with_origin) item["origin"] = w.desktop + "/a.txt";
    w.write_fences(Json::array({Json{{"id", "f1"}, {"items", Json::array({item})}}}));
    // The files are written after make(), so nothing exists while the app starts and only
    // give_back below can move them.
    auto app = w.make();
    if (c.file_exists) write_file(path, "item");
    if (c.origin_taken) write_file(w.desktop + "/a.txt", "newcomer");

    // The item is rebuilt from the same record given to fences.json, with the app's record
    // defaults.
    app->item_store().give_back(*Item::from_json(item, app->record_defaults()));
    // After saving, no move may remain unfinished in the journal, whatever the case did.
    app->item_store().save_after_moves();

    // With no expected place, the file is still exactly where it started, or still absent.
    if (c.expect_at.empty()) {
      EXPECT_EQ(occupied(path), c.file_exists);
    } else {
      EXPECT_EQ(read_file(w.desktop + "/" + c.expect_at), "item");
      EXPECT_FALSE(occupied(path));
    }
    if (c.origin_taken) {
      EXPECT_EQ(read_file(w.desktop + "/a.txt"), "newcomer");
    }
    EXPECT_TRUE(app->item_store().journal().unfinished().empty());
  }
}

// A journal that cannot be read or written blocks every move. The start pass, the exit pass and
// give_back each log why, and all files stay where they are.
TEST(Passes, NothingMovesWhileTheJournalCannotBeWrittenAndEachPassSaysWhy) {
  DesktopWorld w;
  std::string s = w.store("f1");
  write_file(w.desktop + "/in.txt", "in");  // the start pass would hide it
  write_file(s + "/out.txt", "out");        // the exit pass would restore it
  write_file(s + "/copied.txt", "copied");  // removing it would restore it
  w.write_fences(Json::array({Json{{"id", "f1"},
                                   {"items", Json::array({
                                                 Json{{"id", "i1"}, {"path", s + "/in.txt"}, {"origin", w.desktop + "/in.txt"}},
                                                 Json{{"id", "i2"}, {"path", s + "/out.txt"}, {"origin", w.desktop + "/out.txt"}},
                                                 Json{{"id", "i3"}, {"path", s + "/copied.txt"}},
                                             })}}}));
  stdfs::create_directories(w.data + "/moves.journal");  // neither readable nor writable as a file

  ::testing::internal::CaptureStdout();
  // The start pass runs here and must fail to hide in.txt.
  auto app = w.make();
  app->item_store().restore_to_desktop();
  // items[2] is i3, the copied item, which give_back would otherwise move onto the desktop.
  app->item_store().give_back(app->fence_store().all()[0].items[2]);
  std::string log = ::testing::internal::GetCapturedStdout();

  // The unreadable journal is reported once and left on disk as it is.
  EXPECT_NE(log.find("[fence] move journal unreadable, kept as it is: "), std::string::npos) << log;
  EXPECT_NE(log.find("[fence] hide-on-start failed for " + w.desktop + "/in.txt: "), std::string::npos) << log;
  EXPECT_NE(log.find("[fence] restore-on-exit failed for " + s + "/out.txt: "), std::string::npos) << log;
  EXPECT_NE(log.find("[fence] restore item failed: "), std::string::npos) << log;
  EXPECT_EQ(read_file(w.desktop + "/in.txt"), "in");
  EXPECT_EQ(read_file(s + "/out.txt"), "out");
  EXPECT_EQ(read_file(s + "/copied.txt"), "copied");
  EXPECT_FALSE(occupied(s + "/in.txt"));
  EXPECT_FALSE(occupied(w.desktop + "/out.txt"));
  EXPECT_FALSE(occupied(w.desktop + "/copied.txt"));
}

// Six threads each move fifteen files all named "a.txt" into one store, 90 moves in all. Each must
// land under its own name with its own bytes.
TEST(PlaceFile, ConcurrentMovesOfTheSameNameNeverOverwriteEachOther) {
  PlacedWorld w;
  auto app = w.make();
  const int threads = 6, per_thread = 15;
  // Each source sits in its own folder, so all 90 can be named "a.txt" at once.
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < per_thread; ++i)
      write_file(w.root.file("src" + std::to_string(t) + "/" + std::to_string(i) + "/a.txt"),
                 std::to_string(t) + "/" + std::to_string(i));
  std::vector<std::thread> workers;
  std::vector<std::vector<std::string>> placed(threads);
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i)
        placed[t].push_back(app->item_store().place_file(
            w.root.file("src" + std::to_string(t) + "/" + std::to_string(i) + "/a.txt"), "f1", "move"));
      // save_after_moves also runs from every thread at once.
      app->item_store().save_after_moves();
    });
  for (auto& th : workers) th.join();
  std::set<std::string> distinct;
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < per_thread; ++i) {
      EXPECT_EQ(read_file(placed[t][i]), std::to_string(t) + "/" + std::to_string(i));
      // Every result starts with the store path followed by "/a", which covers "a.txt" and each "a
      // (n).txt".
      EXPECT_EQ(placed[t][i].rfind(w.store("f1") + "/a", 0), 0u) << placed[t][i];
      distinct.insert(placed[t][i]);
    }
  // 90 distinct paths prove that no two moves shared a name.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_TRUE(app->item_store().journal().unfinished().empty());
}

// An existing path is returned unchanged. A missing or foreign path falls back to its bare name,
// looked up in the desktop folders in order. Empty strings, numbers and null give no result.
TEST(Resolve, FindsDesktopItemsByBareNameAndStalePath) {
  DesktopWorld w;
  write_file(w.public_desktop + "/a.txt", "public");
  write_file(w.desktop + "/both.txt", "mine");
  write_file(w.public_desktop + "/both.txt", "public");
  write_file(w.root.file("elsewhere/x.txt"), "x");
  auto app = w.make();
  struct Case {
    Json input;
    std::optional<std::string> expect;
  };
  const Case cases[] = {
      {w.root.file("elsewhere/x.txt"), w.root.file("elsewhere/x.txt")},
      {w.root.file("moved-away/a.txt"), w.public_desktop + "/a.txt"},
      {"C:\\Users\\me\\Desktop\\a.txt", w.public_desktop + "/a.txt"},
      {"a.txt", w.public_desktop + "/a.txt"},
      {"both.txt", w.desktop + "/both.txt"},  // the first desktop folder wins
      {"nowhere.txt", std::nullopt},
      {"", std::nullopt},
      {42, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    // resolve_input_path takes raw JSON, so non-string inputs are part of its contract.
    EXPECT_EQ(app->item_store().resolve_input_path(c.input), c.expect);
  }
}

// With duplicate item ids, the first in record order wins; an unknown fence or item id gives no
// path.
TEST(ItemPath, FindsTheFirstItemWithThatId) {
  DesktopWorld w;
  w.write_fences(Json::parse(R"([{"id":"f1","items":[{"id":"i1","path":"/p/one"},{"id":"i1","path":"/p/two"}]}])"));
  auto app = w.make();
  EXPECT_EQ(app->item_store().item_path("f1", "i1"), std::optional<std::string>("/p/one"));
  EXPECT_EQ(app->item_store().item_path("f1", "nope"), std::nullopt);
  EXPECT_EQ(app->item_store().item_path("nope", "i1"), std::nullopt);
}

}  // namespace
}  // namespace quillet
