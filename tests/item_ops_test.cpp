/*
 * Exercises the item calls a fence page makes against a real temporary desktop and a fake
 * platform: adding by path, drop, paste and picker, deleting, giving back, renaming, and the shell
 * actions. Desk builds a harness with one fence "f" on window 7. It points HOME, XDG_CONFIG_HOME
 * and the recorder's desktop list at temporary folders, then starts the app. Each test then makes
 * page calls and checks the record in memory, fences.json, the store folder under the data folder,
 * and the recorder's refresh scripts, launches and shell calls.
 */
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/app_harness.h"
#include "fakes/fence_records.h"
#include "fakes/bridge_calls.h"
#include "fakes/test_env.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::page_call;
using testing::TempDir;

// The script sent to a fence page when its items change. refreshes() counts it on window 7.
const char* kRefresh = "window.fenceRefresh && window.fenceRefresh()";

// A data folder, a desktop folder and a folder elsewhere on the disk, with a
// fence "f" that has a window (7). HOME points into the temporary folder too,
// so no path can ever reach the real desktop.
struct Desk {
  AppHarness h;
  TempDir desktop;
  TempDir elsewhere;
  TempDir home;
  // Declared last, so the app is destroyed first, while the folders it uses still exist.
  std::unique_ptr<QuilletApp> app;

  explicit Desk(const char* fences = R"([{"id":"f","title":"Docs"}])") {
    // Set before the app is made, so a give-back to the user's own desktop lands in home/Desktop,
    // as the GiveBack test checks.
    testing::set_home(home.str());
    testing::set_env("XDG_CONFIG_HOME", home.file(".config"));
    h.rec->desktop_dirs = {desktop.str()};
    h.write_fences(Json::parse(fences));
    app = h.make();
    app->fence_windows().set_window("f", 7);
  }
  // The fence's store folder under the data folder, or a file inside it when a name is given.
  std::string store(const std::string& name = "") const {
    std::string dir = h.dir.file("store/f");
    return name.empty() ? dir : dir + "/" + name;
  }
  Json items() const { return testing::fence_record(*app, "f")->at("items"); }
  // Read from disk, so tests can compare the save with the record.
  Json saved_items() const { return h.read_json("fences.json")["fences"][0]["items"]; }
  int refreshes() const { return testing::scripts_seen(*h.rec, 7, kRefresh, 0); }
  Json call(const char* op, Json args) { return page_call(*app, op, std::move(args)); }
};

// symlink_status does not follow links, so a dangling link still counts as present. The error code
// keeps a missing path from throwing.
bool on_disk(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A store folder that was never made also counts as empty.
bool store_is_empty(const Desk& d) {
  std::error_code ec;
  return !on_disk(d.store()) || fs::is_empty(d.store(), ec);
}

// Of the four sources only a.txt resolves. The missing path and the non-string entries are passed
// over without an error. The item gets the store path, type "file", an eight-character id and the
// desktop origin. The save matches the record, and the page is refreshed once.
TEST(AddItems, MovesResolvableDesktopItemsIntoTheStoreWithTheirOrigin) {
  Desk d;
  d.desktop.write("a.txt", "A");
  Json r = d.call("fence_add_items", Json::array({"f", Json::array({"/no/such/dir/gone.txt", "a.txt", 42, nullptr})}));
  EXPECT_EQ(r["added"], 1);
  EXPECT_TRUE(r.contains("overview"));
  ASSERT_EQ(d.items().size(), 1u);
  Json it = d.items()[0];
  EXPECT_EQ(it["name"], "a.txt");
  EXPECT_EQ(it["path"], d.store("a.txt"));
  EXPECT_EQ(it["type"], "file");
  EXPECT_EQ(it["origin"], d.desktop.file("a.txt"));
  EXPECT_EQ(it["id"].get<std::string>().size(), 8u);
  EXPECT_FALSE(on_disk(d.desktop.file("a.txt")));
  EXPECT_TRUE(on_disk(d.store("a.txt")));
  EXPECT_EQ(d.saved_items(), d.items());
  EXPECT_EQ(d.refreshes(), 1);

  // The file has left the desktop: the same name resolves to nothing now.
  EXPECT_EQ(d.call("fence_add_items", Json::array({"f", Json::array({"a.txt"})}))["added"], 0);
  // An unknown fence is not an error here.
  Json unknown = d.call("fence_add_items", Json::array({"nope", Json::array({"x"})}));
  EXPECT_EQ(unknown["ok"], true);
  EXPECT_EQ(unknown["added"], 0);
}

// The desktop, the desktop with a trailing slash, its parent, the data folder and the file system
// root must each add nothing in move or copy mode, and the desktop's file must stay.
TEST(AddItems, NeverTakesTheDesktopOrTheDataFolderItself) {
  Desk d;
  d.desktop.write("a.txt", "A");
  std::string parent = fs::path(d.desktop.str()).parent_path().string();
  for (const std::string& p : {d.desktop.str(), d.desktop.str() + "/", parent, d.h.dir.str(),
                              fs::path(d.desktop.str()).root_path().generic_string()}) {
    for (const char* mode : {"move", "copy"})
      EXPECT_EQ(d.app->item_store().add_paths("f", Json::array({p}), mode).added, 0) << p << " " << mode;
  }
  EXPECT_EQ(d.desktop.read("a.txt"), "A");
  EXPECT_TRUE(d.items().empty());
  // Referencing a folder moves nothing, so it stays allowed.
  EXPECT_EQ(d.app->item_store().add_paths("f", Json::array({d.desktop.str()}), "reference").added, 1);
}

// Adding the same path by reference twice adds it once. Adding it again by move keeps that
// record's id, moves the file into the store and sets the origin. A reference add to an unknown
// fence adds nothing.
TEST(AddItems, ReaddingAReferencedFileByMoveRewritesTheSameRecord) {
  Desk d;
  d.elsewhere.write("notes.md", "N");
  std::string src = d.elsewhere.file("notes.md");
  EXPECT_EQ(d.app->item_store().add_paths("f", Json::array({src}), "reference").added, 1);
  EXPECT_EQ(d.app->item_store().add_paths("f", Json::array({src}), "reference").added, 0);
  std::string id = d.items()[0]["id"];
  EXPECT_FALSE(d.items()[0].contains("origin"));

  EXPECT_EQ(d.app->item_store().add_paths("f", Json::array({src}), "move").added, 1);
  ASSERT_EQ(d.items().size(), 1u);
  EXPECT_EQ(d.items()[0]["id"], id);
  EXPECT_EQ(d.items()[0]["path"], d.store("notes.md"));
  EXPECT_EQ(d.items()[0]["origin"], src);
  EXPECT_FALSE(on_disk(src));
  EXPECT_EQ(d.saved_items(), d.items());
  EXPECT_EQ(d.app->item_store().add_paths("nope", Json::array({d.store("notes.md")}), "reference").added, 0);
}

// A dropped entry matches a desktop file by the last part of its name, and by size when the size
// is a number or numeric text. A match moves the file and records its origin. Otherwise the
// entry's base64 data is decoded into a new file in the store with no origin. With no usable data
// and no match, the drop is refused with an error. Entries with no usable name are skipped
// silently. Every case still refreshes the page once.
TEST(AddDropped, MatchesDesktopFilesByNameAndSizeOrWritesTheData) {
  struct Case {
    const char* name;
    Json entry;
    const char* stored_name;  // file in the store afterwards, "" for none
    const char* content;
    bool moved;    // came from the desktop (record has an origin)
    bool refused;  // the answer names it (ok false), rather than passing it over
  };
  const Case cases[] = {
      {"name and size match", Json{{"name", "a.txt"}, {"size", 3}, {"data", "eHl6"}}, "a.txt", "abc", true, false},
      {"size as text", Json{{"name", "C:\\Users\\me\\Desktop\\a.txt"}, {"size", "3"}}, "a.txt", "abc", true, false},
      {"no size", Json{{"name", "a.txt"}}, "a.txt", "abc", true, false},
      {"size not a number", Json{{"name", "a.txt"}, {"size", "big"}}, "a.txt", "abc", true, false},
      {"size differs: data written", Json{{"name", "a.txt"}, {"size", 4}, {"data", "eHl6"}}, "a.txt", "xyz", false,
       false},
      {"junk characters ignored", Json{{"name", "b.bin"}, {"data", "eH\nl6*"}}, "b.bin", "xyz", false, false},
      {"padding ends the data", Json{{"name", "b.bin"}, {"data", "eHk=eHl6"}}, "b.bin", "xy", false, false},
      {"empty data: empty file", Json{{"name", "new.txt"}, {"data", ""}}, "new.txt", "", false, false},
      // Without its content an unknown file would become an empty one.
      {"no data and not on the desktop", Json{{"name", "new.txt"}}, "", "", false, true},
      {"size differs and no data", Json{{"name", "a.txt"}, {"size", 4}}, "", "", false, true},
      {"bad padding", Json{{"name", "b.bin"}, {"data", "eHl"}}, "", "", false, true},
      {"data not text", Json{{"name", "b.bin"}, {"data", 12}}, "", "", false, true},
      {"lone character", Json{{"name", "b.bin"}, {"data", "eHl6e"}}, "", "", false, true},
      {"empty name skipped", Json{{"name", "dir/"}, {"data", "eHl6"}}, "", "", false, false},
      {"parent folder name skipped", Json{{"name", ".."}}, "", "", false, false},
      {"own folder name skipped", Json{{"name", "x/."}, {"data", "eHl6"}}, "", "", false, false},
      {"not a record", Json("a.txt"), "", "", false, false},
  };
  for (const auto& c : cases) {
    Desk d;
    d.desktop.write("a.txt", "abc");
    Json r = d.call("fence_add_dropped", Json::array({"f", Json::array({c.entry})}));
    EXPECT_EQ(r["ok"], !c.refused) << c.name;
    if (c.refused) {
      EXPECT_NE(r.value("error", ""), "") << c.name;
    }
    // An empty stored name marks the cases that add nothing.
    bool added = *c.stored_name != '\0';
    EXPECT_EQ(r["added"], added ? 1 : 0) << c.name;
    EXPECT_EQ(d.refreshes(), 1) << c.name;
    // The desktop a.txt must be gone exactly when the case moved it.
    EXPECT_EQ(on_disk(d.desktop.file("a.txt")), !c.moved) << c.name;
    if (!added) {
      EXPECT_TRUE(d.items().empty()) << c.name;
      // Refused and skipped entries must leave no partial file behind.
      EXPECT_TRUE(store_is_empty(d)) << c.name << ": nothing written to the store";
      continue;
    }
    ASSERT_EQ(d.items().size(), 1u) << c.name;
    Json it = d.items()[0];
    EXPECT_EQ(it["path"], d.store(c.stored_name)) << c.name;
    EXPECT_EQ(d.h.dir.read("store/f/" + std::string(c.stored_name)), c.content) << c.name;
    EXPECT_EQ(it.contains("origin"), c.moved) << c.name;
  }
}

// A drop that brings only a name: a folder is never made into a file, and a
// name that two desktop folders share is never settled by guessing.
TEST(AddDropped, FoldersAndNamesThatCannotBeToldApartAreNeverGuessed) {
  // twice.txt is 3 bytes on the user's desktop and 6 in the shared one, so a size of 6 picks the
  // shared file and 3 the user's. same.txt is 4 bytes in both, so its size settles nothing. A
  // folder flag must match a folder, and an entry without it must match a file.
  struct Case {
    const char* name;
    Json entry;
    const char* moved_from;  // "user" or "shared" desktop item now in the fence, "" for none
    const char* error_key;   // refusal expected, "" for none
  };
  const Case cases[] = {
      {"a desktop folder moves in", Json{{"name", "docs"}, {"folder", true}}, "user", ""},
      {"a folder not on the desktop", Json{{"name", "elsewhere"}, {"folder", true}}, "", "err.drop_not_found"},
      {"a folder named like a desktop file", Json{{"name", "a.txt"}, {"folder", true}}, "", "err.drop_not_found"},
      {"a file named like a desktop folder", Json{{"name", "docs"}}, "", "err.drop_not_found"},
      {"a name in both desktop folders", Json{{"name", "twice.txt"}}, "", "err.drop_ambiguous"},
      {"the same name and size in both", Json{{"name", "same.txt"}, {"size", 4}}, "", "err.drop_ambiguous"},
      {"the size tells them apart", Json{{"name", "twice.txt"}, {"size", 6}}, "shared", ""},
      {"...either way", Json{{"name", "twice.txt"}, {"size", 3}}, "user", ""},
  };
  for (const auto& c : cases) {
    Desk d;
    TempDir shared;
    // The shared folder is added after the fixture started. The drop must see the recorder's list
    // as it is when the drop arrives.
    d.h.rec->desktop_dirs = {d.desktop.str(), shared.str()};
    d.desktop.write("a.txt", "abc");
    fs::create_directories(d.desktop.file("docs"));
    d.desktop.write("docs/inside.txt", "in");
    d.desktop.write("twice.txt", "one");
    shared.write("twice.txt", "shared");
    d.desktop.write("same.txt", "mine");
    shared.write("same.txt", "ours");
    Json r = d.call("fence_add_dropped", Json::array({"f", Json::array({c.entry})}));
    const std::string name = c.entry["name"];
    if (*c.error_key) {
      EXPECT_EQ(r["ok"], false) << c.name;
      EXPECT_NE(r.value("error", "").find(name), std::string::npos) << c.name << ": " << r;
      // The error must be the translated text with the dropped name filled in.
      EXPECT_EQ(r.value("error", ""), d.app->tr(c.error_key, {{"name", name}})) << c.name;
    }
    if (!*c.moved_from) {
      EXPECT_EQ(r["added"], 0) << c.name;
      EXPECT_TRUE(store_is_empty(d)) << c.name << ": nothing made in the store";
      continue;
    }
    ASSERT_EQ(d.items().size(), 1u) << c.name;
    const std::string from = std::string(c.moved_from) == "user" ? d.desktop.file(name) : shared.file(name);
    EXPECT_EQ(d.items()[0]["origin"], from) << c.name;
    EXPECT_FALSE(on_disk(from)) << c.name;
  }
}

// r.txt is taken, so the first written file goes to "r (2).txt" and the empty one to "r (3).txt".
// The old file is untouched.
TEST(AddDropped, WrittenFilesTakeAFreeNameInTheStore) {
  Desk d;
  fs::create_directories(d.store());
  std::ofstream(d.store("r.txt")) << "old";
  Json r = d.call("fence_add_dropped", Json::array({"f", Json::array({Json{{"name", "r.txt"}, {"data", "bmV3"}},
                                                                      Json{{"name", "r.txt"}, {"data", ""}}})}));
  EXPECT_EQ(r["added"], 2);
  EXPECT_EQ(d.h.dir.read("store/f/r.txt"), "old");
  EXPECT_EQ(d.h.dir.read("store/f/r (2).txt"), "new");
  EXPECT_EQ(d.h.dir.read("store/f/r (3).txt"), "");
}

// A cut file or folder moves into the store with its origin, and a copied file is copied in
// without one. A copied folder is not copied but kept in place, so its path stays outside the
// store. An empty clipboard adds nothing and sends no refresh.
TEST(Paste, CutFilesAreMovedAndCopiedFilesCopied) {
  struct Case {
    const char* name;
    bool cut;
    bool folder;
    bool source_stays;
    bool in_store;
    bool has_origin;
  };
  const Case cases[] = {
      {"cut file", true, false, false, true, true},
      {"copied file", false, false, true, true, false},
      {"cut folder", true, true, false, true, true},
      {"copied folder stays where it is", false, true, true, false, false},
  };
  for (const auto& c : cases) {
    Desk d;
    std::string src = d.elsewhere.file("thing");
    if (c.folder) fs::create_directories(src + "/inner");
    else d.elsewhere.write("thing", "T");
    d.h.rec->clipboard = {src};
    d.h.rec->clipboard_cut = c.cut;
    Json r = d.call("fence_paste", Json::array({"f"}));
    EXPECT_EQ(r["added"], 1) << c.name;
    Json it = d.items()[0];
    EXPECT_EQ(on_disk(src), c.source_stays) << c.name;
    EXPECT_EQ(it["path"] == d.store("thing"), c.in_store) << c.name << " " << it;
    EXPECT_EQ(it.contains("origin"), c.has_origin) << c.name;
    EXPECT_EQ(it["type"], c.folder ? "folder" : "file") << c.name;
  }
  Desk empty;
  Json r = empty.call("fence_paste", Json::array({"f"}));
  EXPECT_EQ(r["added"], 0);
  EXPECT_EQ(empty.refreshes(), 0);
}

// Delete hands the referenced file to the fake recycle bin. The record goes when the bin takes the
// file or the file is already gone. When the bin refuses an existing file, the record stays, in
// memory and on disk, and the answer gives the refusal text, checked in both languages.
TEST(ItemDelete, TheRecordGoesOnlyWhenTheFileHasLeft) {
  struct Case {
    const char* name;
    bool file_exists;
    bool bin_accepts;
    bool record_kept;
  };
  const Case cases[] = {
      {"bin takes the file", true, true, false},
      {"file already gone", false, true, false},
      {"bin refuses an existing file", true, false, true},
  };
  for (const auto& c : cases) {
    for (const char* lang : {"en", "zh-Hant"}) {
      Desk d;
      page_call(*d.app, "set_language", Json::array({lang}));
      d.elsewhere.write("k.txt", "K");
      d.app->item_store().add_paths("f", Json::array({d.elsewhere.file("k.txt")}), "reference");
      if (!c.file_exists) fs::remove(d.elsewhere.file("k.txt"));
      // recycle_accepts decides what the fake bin answers.
      d.h.rec->recycle_accepts = c.bin_accepts;
      std::string id = d.items()[0]["id"];
      Json r = d.call("item_delete", Json::array({"f", id}));
      EXPECT_EQ(r["ok"], !c.record_kept) << c.name;
      EXPECT_EQ(d.items().size(), c.record_kept ? 1u : 0u) << c.name;
      EXPECT_EQ(d.saved_items().size(), c.record_kept ? 1u : 0u) << c.name;
      if (c.record_kept) {
        EXPECT_EQ(r["error"], std::string(lang) == "en"
                                  ? "The item could not be moved to the Recycle Bin, so it stays in the fence"
                                  : "無法將項目移到資源回收筒，項目仍保留在框中")
            << c.name;
        EXPECT_TRUE(on_disk(d.elsewhere.file("k.txt")));
      } else {
        EXPECT_TRUE(r.contains("overview")) << c.name;
      }
    }
  }
}

// Both ways of removing must give each file back. The moved file returns to its origin as "moved
// (2).txt", because another file now holds its name. The copy has no origin and goes to
// home/Desktop. The referenced file is left alone, and the store ends empty. fence_delete also
// answers the fence's title, empties the saved list and destroys window 7.
TEST(GiveBack, RemovingAnItemOrDeletingItsFenceReturnsTheFiles) {
  for (const char* how : {"fence_remove_item", "fence_delete"}) {
    Desk d;
    d.desktop.write("moved.txt", "M");
    d.elsewhere.write("copied.txt", "C");
    d.elsewhere.write("ref.txt", "R");
    d.app->item_store().add_paths("f", Json::array({d.desktop.file("moved.txt")}), "move");
    d.app->item_store().add_paths("f", Json::array({d.elsewhere.file("copied.txt")}), "copy");
    d.app->item_store().add_paths("f", Json::array({d.elsewhere.file("ref.txt")}), "reference");
    // Meanwhile another file took the moved item's place on the desktop.
    d.desktop.write("moved.txt", "other");
    ASSERT_EQ(d.items().size(), 3u);
    if (std::string(how) == "fence_delete") {
      Json r = d.call("fence_delete", Json::array({"f"}));
      EXPECT_EQ(r["title"], "Docs");
      EXPECT_TRUE(d.h.read_json("fences.json")["fences"].empty());
      EXPECT_EQ(d.h.rec->copy(d.h.rec->destroyed), std::vector<WindowId>{7});
    } else {
      for (const auto& it : d.items()) d.call("fence_remove_item", Json::array({"f", it["id"]}));
      EXPECT_TRUE(d.saved_items().empty());
    }
    EXPECT_EQ(d.desktop.read("moved.txt"), "other") << how;
    EXPECT_EQ(d.desktop.read("moved (2).txt"), "M") << how;
    // A copy has no origin: it goes to the user's own desktop folder.
    std::ifstream copied(d.home.file("Desktop/copied.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "C") << how;
    EXPECT_EQ(d.elsewhere.read("copied.txt"), "C") << how;
    EXPECT_EQ(d.elsewhere.read("ref.txt"), "R") << how;
    EXPECT_TRUE(fs::is_empty(d.store())) << how;
  }
  // Removing an unknown item from a known fence is not an error and still refreshes once.
  Desk d;
  Json r = d.call("fence_remove_item", Json::array({"f", "no-item"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(d.refreshes(), 1);
}

// Names are trimmed. A blank or null name falls back to the file name k.txt, a number is stored as
// its text, and the path never changes.
TEST(ItemRename, ChangesOnlyTheDisplayName) {
  struct Case {
    Json name;
    const char* expected;
  };
  const Case cases[] = {{"  Budget  ", "Budget"}, {"   ", "k.txt"}, {nullptr, "k.txt"}, {7, "7"}};
  for (const auto& c : cases) {
    Desk d;
    d.elsewhere.write("k.txt", "K");
    d.app->item_store().add_paths("f", Json::array({d.elsewhere.file("k.txt")}), "reference");
    std::string id = d.items()[0]["id"];
    // The answer must be exactly {"ok": true}, with nothing else in it.
    EXPECT_EQ(d.call("item_rename", Json::array({"f", id, c.name})), (Json{{"ok", true}})) << c.name;
    EXPECT_EQ(d.saved_items()[0]["name"], c.expected) << c.name;
    EXPECT_EQ(d.items()[0]["path"], d.elsewhere.file("k.txt"));
  }
}

// Each action reaches the launcher or the shell with the item's path. Showing the location opens
// the parent folder when the file is gone, and makes no call when the folder is gone too, yet
// still answers ok.
TEST(ItemActions, OpenLocateCopyCutAndProperties) {
  struct Case {
    const char* op;
    const char* setup;  // "file", "vanished" (folder remains), "nothing" (folder gone too)
    Json expected;
    const char* recorded;  // launcher or shell call, with the item's path or folder
  };
  const Case cases[] = {
      {"item_open", "file", Json{{"ok", true}}, "open FILE"},
      {"item_open_location", "file", Json{{"ok", true}}, "show FILE"},
      {"item_open_location", "vanished", Json{{"ok", true}}, "open DIR"},
      {"item_open_location", "nothing", Json{{"ok", true}}, ""},
      {"item_copy", "file", Json{{"ok", true}}, "copy FILE"},
      {"item_cut", "file", Json{{"ok", true}}, "cut FILE"},
      {"item_properties", "file", Json{{"ok", true}}, "properties FILE"},
  };
  for (const auto& c : cases) {
    Desk d;
    fs::create_directories(d.elsewhere.file("sub"));
    std::string file = d.elsewhere.file("sub") + "/k.txt";
    std::ofstream(file) << "K";
    d.app->item_store().add_paths("f", Json::array({file}), "reference");
    if (std::string(c.setup) != "file") fs::remove(file);
    if (std::string(c.setup) == "nothing") fs::remove_all(d.elsewhere.file("sub"));
    std::string id = d.items()[0]["id"];
    EXPECT_EQ(d.call(c.op, Json::array({"f", id})), c.expected) << c.op << " " << c.setup;
    std::string want = c.recorded;
    // FILE and DIR in the expected text are replaced by the real paths.
    if (auto at = want.find("FILE"); at != std::string::npos) want.replace(at, 4, file);
    if (auto at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, d.elsewhere.file("sub"));
    auto launches = d.h.rec->copy(d.h.rec->launches);
    auto shell = d.h.rec->copy(d.h.rec->shell_calls);
    // Launches and shell calls are joined, so each case expects at most one call across both
    // lists.
    launches.insert(launches.end(), shell.begin(), shell.end());
    EXPECT_EQ(launches, want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want})
        << c.op << " " << c.setup;
  }
}

// A launch error is passed through as the answer's error. Shell actions that fail answer ok false
// with no error text.
TEST(ItemActions, FailuresComeBackAsResults) {
  Desk d;
  d.elsewhere.write("k.txt", "K");
  d.app->item_store().add_paths("f", Json::array({d.elsewhere.file("k.txt")}), "reference");
  std::string id = d.items()[0]["id"];
  d.h.rec->launch_error = "No application is registered for this file";
  d.h.rec->shell_answer = false;
  for (const char* op : {"item_open", "item_open_location"})
    EXPECT_EQ(d.call(op, Json::array({"f", id})),
              (Json{{"ok", false}, {"error", "No application is registered for this file"}}))
        << op;
  for (const char* op : {"item_copy", "item_cut", "item_properties"})
    EXPECT_EQ(d.call(op, Json::array({"f", id})), (Json{{"ok", false}})) << op;
}

// Each call answers ok false with the translated text, and no dialog opens. item_rename and the
// fence-level calls report an unknown fence. The other item calls report the item even when the
// fence is unknown, as item_delete with "nope" shows.
TEST(ItemActions, UnknownFencesAndItemsInBothLanguages) {
  struct Case {
    const char* op;
    Json args;
    const char* key;
  };
  const Case cases[] = {
      {"item_open", Json::array({"f", "zz"}), "item"},
      {"item_open_location", Json::array({"nope", "zz"}), "item"},
      {"item_copy", Json::array({"f", "zz"}), "item"},
      {"item_cut", Json::array({"f"}), "item"},
      {"item_properties", Json::array({"f", "zz"}), "item"},
      {"item_delete", Json::array({"nope", "zz"}), "item"},
      {"item_delete", Json::array({"f", "zz"}), "item"},
      {"item_rename", Json::array({"f", "zz", "X"}), "item"},
      {"item_rename", Json::array({"nope", "zz", "X"}), "fence"},
      {"fence_remove_item", Json::array({"nope", "zz"}), "fence"},
      {"fence_paste", Json::array({"nope"}), "fence"},
      {"fence_add_dropped", Json::array({"nope", Json::array()}), "fence"},
      {"fence_add_via_picker", Json::array({"nope"}), "fence"},
      {"fence_add_folder_via_picker", Json::array({"nope"}), "fence"},
  };
  const std::map<std::string, std::map<std::string, std::string>> texts = {
      {"en", {{"item", "Item not found"}, {"fence", "Fence not found"}}},
      {"zh-Hant", {{"item", "找不到項目"}, {"fence", "找不到桌面框"}}},
  };
  for (const auto& [lang, text] : texts) {
    Desk d;
    page_call(*d.app, "set_language", Json::array({lang}));
    for (const auto& c : cases)
      EXPECT_EQ(d.call(c.op, c.args), (Json{{"ok", false}, {"error", text.at(c.key)}})) << c.op << " " << lang;
    EXPECT_TRUE(d.h.rec->copy(d.h.rec->dialogs).empty());
  }
}

// Paths chosen in a picker are moved in with an origin. A cancelled file picker adds nothing, and
// a dialog error comes back as the answer's error. Each case opens exactly one dialog, recorded
// with its kind, multiple flag and file types.
TEST(Pickers, ChosenPathsAreMovedInAndACancelAddsNothing) {
  struct Case {
    const char* op;
    std::optional<std::vector<std::string>> answer;
    const char* error;
    Json expected_added;
    const char* dialog;
  };
  const Case cases[] = {
      {"fence_add_via_picker", std::vector<std::string>{"DESK/a.txt", "DESK/b.txt"}, "", 2,
       "open multiple=1 types=All files (*.*);"},
      {"fence_add_via_picker", std::nullopt, "", 0, "open multiple=1 types=All files (*.*);"},
      {"fence_add_folder_via_picker", std::vector<std::string>{"DESK/dir"}, "", 1, "folder multiple=0 types="},
      {"fence_add_folder_via_picker", std::nullopt, "Dialog already open", nullptr, "folder multiple=0 types="},
  };
  for (const auto& c : cases) {
    Desk d;
    d.desktop.write("a.txt", "A");
    d.desktop.write("b.txt", "B");
    fs::create_directories(d.desktop.file("dir"));
    if (c.answer) {
      std::vector<std::string> paths;
      // substr(4) drops "DESK" and keeps the slash, so "DESK/a.txt" becomes the desktop path plus
      // "/a.txt".
      for (auto p : *c.answer) paths.push_back(d.desktop.str() + p.substr(4));
      d.h.rec->dialog_answer = paths;
    }
    // An empty error means the dialog succeeds. Only the last case sets one.
    d.h.rec->dialog_error = c.error;
    Json r = d.call(c.op, Json::array({"f"}));
    if (*c.error) {
      EXPECT_EQ(r, (Json{{"ok", false}, {"error", c.error}})) << c.op;
    } else {
      EXPECT_EQ(r["added"], c.expected_added) << c.op;
      for (const auto& it : d.items()) EXPECT_TRUE(it.contains("origin")) << c.op;
    }
    EXPECT_EQ(d.h.rec->copy(d.h.rec->dialogs), std::vector<std::string>{c.dialog}) << c.op;
  }
}

// Drops arrive on the UI thread and are carried out on a thread of their own,
// so the callback returns before the files move.
TEST(NativeDrop, AddsResolvableFilesAndRefreshesOnlyThen) {
  // The first drop names a missing file, the second a real one. Polling up to 200 times at 50 ms
  // waits at most 10 s for the item and a refresh. A further 200 ms leaves time for a second
  // refresh to appear if the empty drop had sent one.
  Desk d;
  DropCallback drop = d.h.rec->copy(d.h.rec->drop_cb);
  ASSERT_TRUE(drop);
  drop("f", {"/no/such/file.txt"});
  d.desktop.write("a.txt", "A");
  drop("f", {d.desktop.file("a.txt")});
  auto added = [&] { return d.items().size() == 1 && d.refreshes() >= 1; };
  for (int i = 0; i < 200 && !added(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(added());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong second refresh to show
  EXPECT_EQ(d.items().size(), 1u) << "the missing file adds nothing";
  EXPECT_EQ(d.items()[0]["origin"], d.desktop.file("a.txt"));
  EXPECT_EQ(d.refreshes(), 1) << "only the drop that added something refreshes the page";
}

}  // namespace
}  // namespace quillet
