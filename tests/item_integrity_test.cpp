// The user's files under hostile inputs and sequences: items moved between
// fences, give-backs that fail, names that differ only in case or cannot be
// stored, links to the desktop, damaged state files, and requests that arrive
// while the program is closing. Each test shows one way a file could be lost,
// stranded or clobbered, on real files in a temporary home.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <thread>

#include <gtest/gtest.h>

#include "fakes/bridge_calls.h"
#include "fakes/fence_records.h"
#include "item_store_support.h"
#include "platform/fs.h"

namespace quillet {
namespace {

using namespace testing;

// Two fences, "f1" and "f2", over the temporary desktop.
struct TwoFences : DesktopWorld {
  // Both fences start with no items, and each test adds what it needs.
  TwoFences() { write_fences(Json::parse(R"([{"id":"f1","title":"One"},{"id":"f2","title":"Two"}])")); }
  // Reads items from the app's records in memory, not from disk. Returns JSON null when no fence
  // has that id.
  Json items(const QuilletApp& app, const std::string& fence_id) const {
    for (const auto& f : fence_records(app))
      if (f["id"] == fence_id) return f["items"];
    return nullptr;
  }
};

// A short form of page_call, so the cases read like the page's own requests.
Json call(QuilletApp& app, const std::string& op, Json args) { return page_call(app, op, std::move(args)); }

// The prefix check includes a trailing slash, so "/data/store2" does not count as under
// "/data/store".
bool under(const std::string& path, const std::string& dir) { return path.rfind(dir + "/", 0) == 0; }

// The file first moves from the desktop into f1's store, and each case then names that stored path
// as a source for f2. In every case the same record, with its id and desktop origin, must leave f1
// and arrive in f2's store. At shutdown the file must land on the desktop, not at its old store
// path.
TEST(StoreSources, AnItemOfAnotherFenceMovesWithItsRecordAndKeepsItsOrigin) {
  // Every way a stored item's own path can come back as a source.
  struct Case {
    const char* name;
    // Returns the call's answer so "ok" can be checked. The drop gives no answer, so its case
    // returns an ok of its own.
    std::function<Json(QuilletApp&, TwoFences&, const std::string& stored)> add_to_f2;
  };
  const Case cases[] = {
      {"added by path",
       [](QuilletApp& app, TwoFences&, const std::string& stored) {
         return call(app, "fence_add_items", Json::array({"f2", Json::array({stored})}));
       }},
      {"cut in one fence, pasted into the other",
       [](QuilletApp& app, TwoFences& w, const std::string& stored) {
         // The cut takes the item's id. The clipboard is then filled by hand with the stored path
         // and the cut flag set, so the paste moves the file.
         std::string item_id = w.items(app, "f1")[0]["id"];
         EXPECT_EQ(call(app, "item_cut", Json::array({"f1", item_id}))["ok"], true);
         w.rec->clipboard = {stored};
         w.rec->clipboard_cut = true;
         return call(app, "fence_paste", Json::array({"f2"}));
       }},
      {"the assistant naming it by reference",
       [](QuilletApp& app, TwoFences&, const std::string& stored) {
         // In "reference" mode an outside file would stay where it is. Here the source is already
         // in a store, and it is still expected to move with its record.
         return call(app, "ai_apply_action",
                     Json::array({Json{{"type", "fence_add_items"}, {"fence_id", "f2"}, {"mode", "reference"},
                                       {"paths", Json::array({stored})}}}));
       }},
      {"dropped on the other fence's window",
       [](QuilletApp& app, TwoFences&, const std::string& stored) {
         // on_native_drop is called directly, not through the recorder's drop callback.
         app.item_ops().on_native_drop("f2", {stored});
         return Json{{"ok", true}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFences w;
    write_file(w.desktop + "/report.txt", "quarterly");
    auto app = w.make();
    // "report.txt" is a bare name, which resolves against the desktop.
    ASSERT_EQ(call(*app, "fence_add_items", Json::array({"f1", Json::array({"report.txt"})}))["added"], 1);
    Json before = w.items(*app, "f1")[0];
    std::string stored = before["path"];

    EXPECT_EQ(c.add_to_f2(*app, w, stored)["ok"], true);
    ASSERT_EQ(w.items(*app, "f1").size(), 0u);
    ASSERT_EQ(w.items(*app, "f2").size(), 1u);
    Json after = w.items(*app, "f2")[0];
    EXPECT_EQ(after["id"], before["id"]);
    EXPECT_EQ(after["origin"], w.desktop + "/report.txt");
    EXPECT_TRUE(under(after["path"], w.store("f2"))) << after;
    EXPECT_EQ(read_file(after["path"]), "quarterly");
    // The old store path must be free, so the file was moved and not copied.
    EXPECT_FALSE(occupied(stored));
    // Index 1 is f2, in the order the fences were written.
    EXPECT_EQ(w.fences_on_disk()[1]["items"], w.items(*app, "f2"));

    // At exit it goes back to the desktop, not "back" into the store.
    app->shutdown();
    EXPECT_EQ(read_file(w.desktop + "/report.txt"), "quarterly");
    EXPECT_FALSE(occupied(after["path"]));
  }
}

// Within the data folder only paths in the store are accepted as sources. fences.json, the
// journal, the store folder and a fence's store folder are refused with an error naming the data
// folder. A file in the store that no record names is accepted. Its origin becomes the desktop
// path with its file name, never a path inside the store.
TEST(StoreSources, PathsInsideTheDataFolderAreNeverRecordedAsOrigins) {
  TwoFences w;
  write_file(w.desktop + "/a.txt", "A");
  auto app = w.make();
  ASSERT_EQ(call(*app, "fence_add_items", Json::array({"f1", Json::array({"a.txt"})}))["added"], 1);
  std::string stored = w.items(*app, "f1")[0]["path"];
  // A file in the store that no record names, as a crash between writing a
  // dropped file and saving its record leaves one.
  const std::string stray = w.store("f1") + "/stray.txt";
  write_file(stray, "found in the store");

  struct Case {
    const char* name;
    const char* fence;
    std::string path;
    const char* mode;
    bool ok;
  };
  const Case cases[] = {
      {"its own fence again", "f1", stored, "move", true},
      {"fences.json", "f2", w.data + "/fences.json", "move", false},
      {"the journal, by reference", "f2", w.data + "/moves.journal", "reference", false},
      {"the store itself", "f2", w.data + "/store", "move", false},
      {"a fence's store folder", "f2", w.store("f1"), "move", false},
      {"a stray file in the store", "f2", stray, "move", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // add_by_action sends the assistant's fence_add_items action with the given mode and one path.
    Json r = add_by_action(*app, c.fence, c.mode, c.path);
    EXPECT_EQ(r["ok"], c.ok) << r;
    if (!c.ok) {
      EXPECT_NE(r["error"].get<std::string>().find("data folder"), std::string::npos) << r;
    }
  }
  // Adding f1's own stored item to f1 again leaves one item, not two.
  EXPECT_EQ(w.items(*app, "f1").size(), 1u);
  for (const auto& f : fence_records(*app))
    for (const auto& it : f["items"])
      if (it.contains("origin")) {
        EXPECT_FALSE(under(it["origin"], w.data)) << it;
      }
  // The stray file went to the other fence with a place on the desktop to go back to.
  Json f2 = w.items(*app, "f2");
  ASSERT_EQ(f2.size(), 1u);
  EXPECT_EQ(f2[0]["origin"], w.desktop + "/stray.txt");
  app->shutdown();
  EXPECT_EQ(read_file(w.desktop + "/stray.txt"), "found in the store");
  EXPECT_EQ(read_file(w.desktop + "/a.txt"), "A");
}

// A record whose origin points into another fence's store is rewritten at start to the desktop
// path with the same file name, and fences.json is saved that way. The file sits at that old
// origin in f1's store, and at start it must be moved to the record's path in f2's store.
TEST(StoreSources, OlderRecordsWithAnOriginInTheStoreAreMendedAtStart) {
  // What an earlier build wrote after a paste between fences, and where its
  // exit pass left the file: at the "origin" inside the store.
  TwoFences w;
  write_file(w.store("f1") + "/a.txt", "A");
  w.write_fences(Json::array({Json{{"id", "f1"}, {"items", Json::array()}},
                              Json{{"id", "f2"},
                                   {"items", Json::array({Json{{"id", "i1"},
                                                               {"path", w.store("f2") + "/a.txt"},
                                                               {"origin", w.store("f1") + "/a.txt"}}})}}}));
  auto app = w.make();
  Json it = w.items(*app, "f2")[0];
  EXPECT_EQ(it["origin"], w.desktop + "/a.txt");
  EXPECT_EQ(read_file(w.store("f2") + "/a.txt"), "A");
  EXPECT_EQ(w.fences_on_disk()[1]["items"][0]["origin"], w.desktop + "/a.txt");
  EXPECT_TRUE(w.items(*app, "f1").empty());  // nothing was left behind to gather
  app->shutdown();
  EXPECT_EQ(read_file(w.desktop + "/a.txt"), "A");
}

// Something in the way of every give-back: the desktop folder's place taken
// by a file (no permission can lift that, not even an administrator's).
void block_desktop(const DesktopWorld& w) {
  // The real desktop is moved aside and a plain file is written at its path, so every give-back
  // into the desktop folder fails.
  stdfs::rename(w.desktop, w.root.file("desktop-aside"));
  write_file(w.desktop, "not a folder");
}
void unblock_desktop(const DesktopWorld& w) {
  // The steps run in reverse: the file goes first, so the rename back has a free place.
  stdfs::remove(w.desktop);
  stdfs::rename(w.root.file("desktop-aside"), w.desktop);
}

// While the desktop is blocked, both a single removal and a fence delete must fail. Both records
// must stay, in memory and on disk, and both files must stay in the store. The removal's error
// names a.txt in either language. Once the desktop is back, deleting the fence returns both files.
TEST(GiveBack, AnItemThatCannotGoBackKeepsItsRecordAndTheCallSaysWhy) {
  for (const char* lang : {"en", "zh-Hant"}) {
    SCOPED_TRACE(lang);
    TwoFences w;
    write_file(w.desktop + "/a.txt", "A");
    write_file(w.desktop + "/b.txt", "B");
    auto app = w.make();
    call(*app, "set_language", Json::array({lang}));
    call(*app, "fence_add_items", Json::array({"f1", Json::array({"a.txt", "b.txt"})}));
    Json items = w.items(*app, "f1");
    ASSERT_EQ(items.size(), 2u);
    block_desktop(w);

    Json r = call(*app, "fence_remove_item", Json::array({"f1", items[0]["id"]}));
    EXPECT_EQ(r["ok"], false);
    // Only the file name is looked for, so the check holds for either language's text.
    EXPECT_EQ(r["error"].get<std::string>().find("a.txt") != std::string::npos, true) << r;
    r = call(*app, "fence_delete", Json::array({"f1"}));
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_EQ(w.items(*app, "f1").size(), 2u);
    EXPECT_EQ(w.fences_on_disk()[0]["items"].size(), 2u);
    for (const auto& it : w.items(*app, "f1")) EXPECT_TRUE(occupied(it["path"]));

    unblock_desktop(w);
    EXPECT_EQ(call(*app, "fence_delete", Json::array({"f1"}))["ok"], true);
    EXPECT_EQ(read_file(w.desktop + "/a.txt"), "A");
    EXPECT_EQ(read_file(w.desktop + "/b.txt"), "B");
  }
#ifndef _WIN32
  // A read-only desktop, for users without the power to write anywhere.
  if (::geteuid() == 0) return;
  TwoFences w;
  write_file(w.desktop + "/a.txt", "A");
  auto app = w.make();
  call(*app, "fence_add_items", Json::array({"f1", Json::array({"a.txt"})}));
  // Read and search permission only: the desktop can be listed, but nothing can be created in it.
  // The root user is skipped above because root can write regardless.
  stdfs::permissions(w.desktop, stdfs::perms::owner_read | stdfs::perms::owner_exec);
  Json item = w.items(*app, "f1")[0];
  EXPECT_EQ(call(*app, "fence_remove_item", Json::array({"f1", item["id"]}))["ok"], false);
  EXPECT_EQ(w.items(*app, "f1").size(), 1u);
  // Full permission is restored so the temporary folder can be removed afterwards.
  stdfs::permissions(w.desktop, stdfs::perms::owner_all);
#endif
}

// The name is as long as the file system allows. With its place taken, the give-back uses a " (2)"
// name and shortens the stem to fit.
TEST(GiveBack, LongNamesGetAShortenedCounterNameWhenTheirPlaceIsTaken) {
  TwoFences w;
  auto app = w.make();
  const std::size_t limit = platform::max_name_length(w.desktop);
  // ASCII, so the limit is the same in bytes and in UTF-16 units.
  const std::string name = std::string(limit - 4, 'n') + ".txt";
  write_file(w.desktop + "/" + name, "the long one");
  call(*app, "fence_add_items", Json::array({"f1", Json::array({name})}));
  Json item = w.items(*app, "f1")[0];
  // Another file takes the name while the item is in the store.
  write_file(w.desktop + "/" + name, "a newcomer in its place");

  EXPECT_EQ(call(*app, "fence_remove_item", Json::array({"f1", item["id"]}))["ok"], true);
  // With a limit of L, the name was L-4 n's plus ".txt", L in all. The counter name is L-8 n's
  // plus " (2).txt", which is again L.
  const std::string counter = std::string(limit - 8, 'n') + " (2).txt";
  EXPECT_EQ(read_file(w.desktop + "/" + counter), "the long one");
  EXPECT_EQ(read_file(w.desktop + "/" + name), "a newcomer in its place");
  EXPECT_TRUE(w.items(*app, "f1").empty());
}

// platform::path_names_ignore_case decides whether two spellings that differ only in case are one
// item. When it is true only one file exists and the second spelling adds nothing. Otherwise two
// files are written and each is its own item. Moving both then gives one or two items, and
// shutdown returns each to its own name.
TEST(Identity, NamesAreTheSameItemExactlyWhenTheFileSystemSaysSo) {
  TwoFences w;
  write_file(w.root.file("elsewhere/Report.txt"), "R");
  const bool same_file = platform::path_names_ignore_case();
  if (!same_file) write_file(w.root.file("elsewhere/report.txt"), "r");
  auto app = w.make();
  EXPECT_EQ(app->item_store().add_paths("f1", Json::array({w.root.file("elsewhere/Report.txt")}), "reference").added, 1);
  // The other spelling is the same file on Windows, a second file on Linux.
  EXPECT_EQ(app->item_store().add_paths("f1", Json::array({w.root.file("elsewhere/report.txt")}), "reference").added,
            same_file ? 0 : 1);
  // Both move into the store, each under its own name, and come back.
  EXPECT_EQ(app->item_store().add_paths("f1",
                                     Json::array({w.root.file("elsewhere/Report.txt"),
                                                  w.root.file("elsewhere/report.txt")}),
                                     "move").added,
            same_file ? 1 : 2);
  EXPECT_EQ(w.items(*app, "f1").size(), same_file ? 1u : 2u);
  app->shutdown();
  EXPECT_EQ(read_file(w.root.file("elsewhere/Report.txt")), "R");
  if (!same_file) {
    EXPECT_EQ(read_file(w.root.file("elsewhere/report.txt")), "r");
  }
}

// Skipped where names ignore case, since both files cannot exist there. Both are added by bare
// name, and "report.txt" must not be taken for the already stored "Report.txt".
TEST(Identity, BareCaseTwinsOnTheDesktopAreTwoItems) {
  if (platform::path_names_ignore_case()) GTEST_SKIP() << "one file on this platform";
  TwoFences w;
  write_file(w.desktop + "/Report.txt", "upper");
  write_file(w.desktop + "/report.txt", "lower");
  auto app = w.make();
  EXPECT_EQ(call(*app, "fence_add_items", Json::array({"f1", Json::array({"Report.txt"})}))["added"], 1);
  EXPECT_EQ(call(*app, "fence_add_items", Json::array({"f1", Json::array({"report.txt"})}))["added"], 1);
  // The second add really moved the lowercase file off the desktop.
  EXPECT_FALSE(occupied(w.desktop + "/report.txt"));
  app->shutdown();
  EXPECT_EQ(read_file(w.desktop + "/Report.txt"), "upper");
  EXPECT_EQ(read_file(w.desktop + "/report.txt"), "lower");
}

#ifndef _WIN32
// HOME, the desktop list and the data folder are all given as link paths, while the sources use
// the real paths behind them. The desktop, its parent, the data folder, the desktop with a
// trailing "." and the temp root must all be refused in move and copy mode, whichever spelling
// reaches them.
TEST(Identity, TheDesktopReachedThroughALinkIsStillTheDesktop) {
  // HOME is a link to the real home, and the data folder a link too.
  TempDir root;
  const std::string real_home = root.file("real-home"), link_home = root.file("home");
  const std::string real_data = root.file("real-data"), link_data = root.file("data");
  stdfs::create_directories(real_home + "/Desktop");
  stdfs::create_directories(real_data);
  stdfs::create_directory_symlink(real_home, link_home);
  stdfs::create_directory_symlink(real_data, link_data);
  set_home(link_home);
  set_env("XDG_CONFIG_HOME", root.file("config"));
  write_file(real_home + "/Desktop/a.txt", "A");
  stdfs::create_symlink(real_home, real_home + "/Desktop/home-link");
  // Two bare fences are written straight into the real data folder, and the app is given only the
  // link path.
  std::ofstream(real_data + "/fences.json") << R"({"fences":[{"id":"f1"},{"id":"f2"}]})";
  auto rec = std::make_shared<Recorder>();
  rec->desktop_dirs = {link_home + "/Desktop"};
  // The app is built by hand instead of through a world, so it knows only the linked paths.
  auto app = std::make_unique<QuilletApp>(fake_platform(rec), fake_resources(), link_data);

  for (const std::string& p : {real_home + "/Desktop", real_home, real_data, real_home + "/Desktop/.", root.str()})
    for (const char* mode : {"move", "copy"}) {
      Json r = add_by_action(*app, "f1", mode, p);
      EXPECT_EQ(r["ok"], false) << p << " " << mode << r;
    }
  EXPECT_EQ(read_file(real_home + "/Desktop/a.txt"), "A");

  // A link on the desktop is an item like any other: it moves, its target stays.
  EXPECT_EQ(app->item_store().add_paths("f1", Json::array({real_home + "/Desktop/home-link"}), "move").added, 1);
  // Moving the link must not follow it. The desktop, which lies inside the link's target, is still
  // a folder.
  EXPECT_TRUE(stdfs::is_directory(real_home + "/Desktop"));
  // A stored item named by its real path is still the stored item.
  EXPECT_EQ(app->item_store().add_paths("f1", Json::array({real_home + "/Desktop/a.txt"}), "move").added, 1);
  Json items = fence_record(*app, "f1")->at("items");
  // Index 1, because the link was added first.
  std::string stored = items[1]["path"];
  // Swaps the link data folder prefix for the real one and keeps the rest of the stored path.
  std::string real_stored = real_data + stored.substr(link_data.size());
  EXPECT_EQ(app->item_store().add_paths("f2", Json::array({real_stored}), "move").added, 1);
  Json moved = fence_record(*app, "f2")->at("items")[0];
  // The origin stays the desktop path, even though the source given was a store path.
  EXPECT_EQ(moved["origin"], real_home + "/Desktop/a.txt");
  app->shutdown();
  EXPECT_EQ(read_file(real_home + "/Desktop/a.txt"), "A");
  EXPECT_TRUE(stdfs::is_symlink(real_home + "/Desktop/home-link"));
}
#endif

// Each case damages fences.json or settings.json. At start the unreadable file is kept as a
// ".bad-" copy with its bytes unchanged, and a line is logged. Both files are then readable JSON,
// and get_recovery_notes mentions the damage. When fences.json was lost, the file the store still
// holds is gathered into a fence titled "Recovered" with a desktop origin, and it goes back to the
// desktop at shutdown.
TEST(DamagedFiles, AnUnreadableFileIsKeptAsideAndWhatTheStoreHoldsIsFoundAgain) {
  struct Case {
    const char* name;
    const char* fences_json;  // nullptr: leave as written by the world
    const char* settings_json;
  };
  const Case cases[] = {
      {"a stray comma", R"({"fences":[{"id":"f1","items":[]},]})", nullptr},
      {"a list at the top", R"([{"id":"f1"}])", nullptr},
      {"fences that are not a list", R"({"fences":{"id":"f1"}})", nullptr},
      {"settings with a stray comma", nullptr, R"({"language":"zh-Hant",})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFences w;
    write_file(w.store("f1") + "/kept.txt", "kept in the store");
    // When there is no damaged fences text, a valid file is written, so only settings.json is
    // damaged.
    if (c.fences_json) write_file(w.data + "/fences.json", c.fences_json);
    else w.write_fences(Json::parse(R"([{"id":"f1","items":[]}])"));
    if (c.settings_json) write_file(w.data + "/settings.json", c.settings_json);

    ::testing::internal::CaptureStdout();
    auto app = w.make();
    // Only a look, as a read-only command-line call would take.
    call(*app, "get_overview_state", Json::array());
    app->shutdown();
    std::string log = ::testing::internal::GetCapturedStdout();

    const char* damaged = c.fences_json ? "fences.json" : "settings.json";
    std::vector<std::string> kept;
    for (const auto& e : stdfs::directory_iterator(w.data))
      if (e.path().filename().string().rfind(std::string(damaged) + ".bad-", 0) == 0) kept.push_back(e.path().string());
    ASSERT_EQ(kept.size(), 1u) << log;
    EXPECT_EQ(read_file(kept[0]), c.fences_json ? c.fences_json : c.settings_json);
    EXPECT_NE(log.find("kept the unreadable " + std::string(damaged) + " as "), std::string::npos) << log;
    EXPECT_TRUE(Json::accept(read_file(w.data + "/fences.json")));
    EXPECT_TRUE(Json::accept(read_file(w.data + "/settings.json")));
    std::string notes;
    const Json answer = call(*app, "get_recovery_notes", Json::array());
    for (const auto& n : answer["notes"]) notes += n.get<std::string>() + "\n";
    EXPECT_NE(notes.find(std::string(damaged) + " could not be read"), std::string::npos) << notes << log;

    // Whatever no record names any more was gathered, and goes back at exit.
    if (c.fences_json) {
      EXPECT_EQ(read_file(w.desktop + "/kept.txt"), "kept in the store");
      Json fences = w.fences_on_disk();
      ASSERT_EQ(fences.size(), 1u);
      EXPECT_EQ(fences[0]["title"], "Recovered");
      EXPECT_EQ(fences[0]["items"][0]["origin"], w.desktop + "/kept.txt");
      // The title is looked for between curly quotes.
      EXPECT_NE(notes.find("“Recovered”"), std::string::npos) << notes;
    }
  }
}

// A folder standing at fences.json makes every save fail. fence_create still creates the fence and
// reports its id, but answers ok false with an error naming the file. A read-only look carries no
// error, and the failure is logged. Once the folder is gone, the next change saves all three
// fences, including the one created while saving failed.
TEST(DamagedFiles, ASaveThatFailsIsReportedByTheCallThatChangedSomething) {
  TwoFences w;
  auto app = w.make();
  // Nothing can replace a folder standing where fences.json belongs.
  stdfs::remove(w.data + "/fences.json");
  stdfs::create_directories(w.data + "/fences.json/in-the-way");
  ::testing::internal::CaptureStdout();
  Json r = call(*app, "fence_create", Json::array({Json{{"title", "New"}}}));
  Json look = call(*app, "get_overview_state", Json::array());
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("fences.json"), std::string::npos) << r;
  EXPECT_TRUE(r.contains("id"));  // what the call did is still reported
  EXPECT_FALSE(look.contains("error"));
  EXPECT_NE(log.find("save_fences:"), std::string::npos);
  stdfs::remove_all(w.data + "/fences.json");
  EXPECT_EQ(call(*app, "fence_rename", Json::array({"f1", "Saved"}))["ok"], true);
  EXPECT_EQ(w.fences_on_disk().size(), 3u);
}

// Each bad name is tried through an add by path, a drop with data, and a rename, in both
// languages. Each call must answer ok false with the translated err.bad_name. The valid "a" in the
// same add stays on the desktop, so the whole request is refused before any file moves.
TEST(BadNames, ControlCharactersAreRefusedBeforeAnythingMoves) {
  TwoFences w;
  write_file(w.desktop + "/a", "A");
  auto app = w.make();
  // The length argument keeps the embedded NUL. Built from the literal alone, the string would
  // stop after "a".
  for (const std::string& bad : {std::string("a\0b", 3), std::string("a\nb"), std::string("a\x7f"),
                                std::string("a\xc2\x85"), std::string("\t")}) {
    SCOPED_TRACE(Json(bad).dump());
    for (const char* lang : {"en", "zh-Hant"}) {
      call(*app, "set_language", Json::array({lang}));
      const Json results[] = {
          call(*app, "fence_add_items", Json::array({"f1", Json::array({"a", bad})})),
          call(*app, "fence_add_dropped", Json::array({"f1", Json::array({Json{{"name", bad}, {"data", "QQ=="}}})})),
          call(*app, "item_rename", Json::array({"f1", "x", bad})),
      };
      for (const auto& r : results) {
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"], app->tr("err.bad_name")) << r;
      }
    }
  }
  EXPECT_EQ(read_file(w.desktop + "/a"), "A");
  EXPECT_TRUE(w.items(*app, "f1").empty());
}

#ifndef _WIN32
// The drop brings one name that is not UTF-8 and one valid name, and only tea.txt is added. The
// paste of the bad name is refused and leaves the file where it is. Saving still works afterwards.
TEST(BadNames, NamesThatAreNotUtf8AreRefusedAndSavesKeepWorking) {
  TwoFences w;
  const std::string latin1 = w.desktop + "/caf\xe9.txt";
  write_file(latin1, "coffee");
  write_file(w.desktop + "/tea.txt", "tea");
  auto app = w.make();
  // The shell hands over whatever bytes the name has.
  app->item_ops().on_native_drop("f1", {latin1, w.desktop + "/tea.txt"});
  w.rec->clipboard = {latin1};
  w.rec->clipboard_cut = true;
  Json r = call(*app, "fence_paste", Json::array({"f1"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("caf\xef\xbf\xbd.txt"), std::string::npos) << r;
  EXPECT_EQ(read_file(latin1), "coffee");
  ASSERT_EQ(w.items(*app, "f1").size(), 1u);
  EXPECT_EQ(w.fences_on_disk()[0]["items"].size(), 1u);
  EXPECT_EQ(call(*app, "fence_rename", Json::array({"f1", "Still saving"}))["ok"], true);
  // An empty journal shows that no move was left half done by the refused names.
  EXPECT_TRUE(app->item_store().journal().unfinished().empty());
}
#endif

// After shutdown, every call that could move a file answers err.stopping, and a native drop moves
// nothing. The second part starts an add of 300 files on another thread and shuts down 20 ms
// later. Every file must then be back on the desktop with its content, whether it had moved or
// not.
TEST(Closing, NothingMovesOnceShutdownHasBegunAndRunningMovesFinishFirst) {
  TwoFences w;
  write_file(w.desktop + "/late.txt", "late");
  auto app = w.make();
  app->shutdown();
  const Json refusals[] = {
      call(*app, "fence_add_items", Json::array({"f1", Json::array({"late.txt"})})),
      call(*app, "fence_add_dropped", Json::array({"f1", Json::array({Json{{"name", "late.txt"}}})})),
      call(*app, "fence_delete", Json::array({"f1"})),
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_EQ(r["error"], app->tr("err.stopping"));
  }
  app->item_ops().on_native_drop("f1", {w.desktop + "/late.txt"});
  EXPECT_EQ(read_file(w.desktop + "/late.txt"), "late");
  EXPECT_FALSE(occupied(w.store("f1") + "/late.txt"));

  // A long add that is running when the session ends: whatever it moved is
  // back on the desktop when shutdown returns.
  TwoFences busy;
  Json names = Json::array();
  for (int i = 0; i < 300; ++i) {
    write_file(busy.desktop + "/f" + std::to_string(i) + ".txt", std::to_string(i));
    names.push_back("f" + std::to_string(i) + ".txt");
  }
  auto app2 = busy.make();
  // The answer is ignored, since the add may be cut short.
  std::thread adder([&] { app2->call("fence_add_items", Json::array({"f1", names})); });
  // The sleep gives the add time to start. If it has not started, shutdown refuses it and the
  // files never leave.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  app2->shutdown();
  adder.join();
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(read_file(busy.desktop + "/f" + std::to_string(i) + ".txt"), std::to_string(i)) << i;
}

}  // namespace
}  // namespace quillet
