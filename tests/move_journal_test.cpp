// A crash between moving a user's file and saving the records about it: the
// next start settles every open move so each file is either on the desktop or
// in a fence's records, and nothing is overwritten.
#include <gtest/gtest.h>

#include "item_store_support.h"
#include "fakes/fence_records.h"
#include "platform/fs.h"

namespace quillet {
namespace {

using namespace testing;

// Returns the stored items of the fence with that id, or null when the fence is absent, which is
// how a deleted fence shows up.
Json items_of(const Json& fences, const std::string& fence_id) {
  for (const auto& f : fences)
    if (f["id"] == fence_id) return f["items"];
  return nullptr;
}

TEST(MoveJournal, AStartAfterACrashSettlesEveryOpenMove) {
  struct Case {
    const char* name;
    Json start_items;                                 // the fence's items before the crash ("DESK" = desktop)
    std::function<void(QuilletApp&, DesktopWorld&)> crash;  // what ran before the process died
    bool keep_fence;                                  // false: the fence was deleted meanwhile
    std::string expect_on_desktop;                    // bytes at desktop/a.txt ("" = absent)
    std::string expect_in_store;                      // bytes at store/f1/a.txt ("" = absent)
    std::vector<std::string> expect_item_paths;       // the fence's records afterwards ("STORE/a.txt")
    std::string expect_log;
  };
  // Moves desktop/a.txt into f1's store under item id new1 without adding a record or saving, so
  // its journal entry is still open when the process dies.
  auto add = [](QuilletApp& app, DesktopWorld& w) { app.item_store().place_file(w.desktop + "/a.txt", "f1", "move", "new1"); };
  // Traced outcomes on restart: an unrecorded move into a kept fence gains the record STORE/a.txt.
  // With the fence deleted, the file returns to the desktop, unless a new file took that place, in
  // which case it stays in the store untouched. An unsaved give_back is finished by dropping the
  // record. An unsaved transfer to f2 leaves f1's record pointing at the file in f2's store.
  const Case cases[] = {
      {"added, not saved", Json::array(), add, true, "", "item", {"STORE/a.txt"}, "[fence] journal: recorded "},
      {"added and saved",
       Json::array(),
       [](QuilletApp& app, DesktopWorld& w) {
         std::string p = app.item_store().place_file(w.desktop + "/a.txt", "f1", "move", "new1");
         app.fence_store().update(
             "f1", [&](Fence& f) { f.items.push_back(Item{"new1", "a.txt", p, "file", w.desktop + "/a.txt"}); });
         // An ASSERT inside the lambda only returns from the lambda, so the row's later checks
         // still run.
         ASSERT_TRUE(app.item_store().save_after_moves());
         EXPECT_TRUE(app.item_store().journal().unfinished().empty());
       },
       true, "", "item", {"STORE/a.txt"}, ""},
      {"referenced file moved in, not saved", Json::array({Json{{"id", "ref1"}, {"path", "DESK"}}}), add, true, "",
       "item", {"STORE/a.txt"}, "[fence] journal: recorded "},
      {"added, fence deleted before the save", Json::array(), add, false, "item", "", {}, "[fence] journal: moved "},
      {"added, fence deleted and the desktop place retaken", Json::array(),
       [](QuilletApp& app, DesktopWorld& w) {
         app.item_store().place_file(w.desktop + "/a.txt", "f1", "move", "new1");
         write_file(w.desktop + "/a.txt", "newcomer");
       },
       false, "newcomer", "item", {}, "[fence] journal: left "},
      {"removed, not saved", Json::array({Json{{"id", "i1"}, {"path", "STORE"}, {"origin", "DESK"}}}),
       [](QuilletApp& app, DesktopWorld&) { app.item_store().give_back(app.fence_store().all()[0].items[0]); }, true,
       "item", "", {}, "[fence] journal: finished taking "},
      {"moved on to another fence, not saved", Json::array({Json{{"id", "i1"}, {"path", "STORE"}, {"origin", "DESK"}}}),
       [](QuilletApp& app, DesktopWorld& w) { app.item_store().move_into_store(w.store("f1") + "/a.txt", "f2", "transfer", "i1"); },
       true, "", "", {"STORE2/a.txt"}, " is now where fence f1 shows it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopWorld w;
    std::string desk = w.desktop + "/a.txt", store = w.store("f1") + "/a.txt";
    Json items = c.start_items;
    bool starts_in_store = false;
    // Placeholders become real paths: STORE is f1's store, DESK is the desktop, and any origin is
    // set to the desktop file.
    for (auto& it : items) {
      if (it["path"] == "STORE") {
        it["path"] = store;
        starts_in_store = true;
      }
      if (it["path"] == "DESK") it["path"] = desk;
      if (it.contains("origin")) it["origin"] = desk;
    }
    // The file's one copy starts where the records put it, holding the bytes "item".
    write_file(starts_in_store ? store : desk, "item");
    w.write_fences(Json::array({Json{{"id", "f1"}, {"items", items}}, Json{{"id", "f2"}, {"items", Json::array()}}}));
    {
      // Leaving this scope destroys the app without shutdown, so only what was already on disk,
      // the journal included, reaches the next start.
      auto app = w.make();  // the process that dies: no shutdown, no save
      c.crash(*app, w);
    }
    // Rewriting fences.json without f1 makes the fence appear deleted before the next start.
    if (!c.keep_fence) w.write_fences(Json::array({Json{{"id", "f2"}, {"items", Json::array()}}}));

    ::testing::internal::CaptureStdout();
    // Recovery logs to standard output during construction, so capture wraps the second make.
    auto app = w.make();
    std::string log = ::testing::internal::GetCapturedStdout();
    // An empty expected log is found in any output, so a row with nothing to report passes here.
    EXPECT_NE(log.find(c.expect_log), std::string::npos) << log;
    EXPECT_EQ(c.expect_on_desktop.empty() ? "" : read_file(desk), c.expect_on_desktop);
    EXPECT_EQ(occupied(desk), !c.expect_on_desktop.empty());
    EXPECT_EQ(c.expect_in_store.empty() ? "" : read_file(store), c.expect_in_store);
    EXPECT_EQ(occupied(store), !c.expect_in_store.empty());
    // What the start taught the records is on the disk before the journal forgets.
    Json records = items_of(w.fences_on_disk(), "f1");
    std::vector<std::string> paths;
    if (records.is_array())
      for (const auto& it : records) {
        std::string p = it["path"];
        // Real paths are mapped back to the placeholder names so rows can compare without knowing
        // the temporary folders.
        paths.push_back(p == store ? "STORE/a.txt" : p == w.store("f2") + "/a.txt" ? "STORE2/a.txt" : p);
        if (p == store) {
          EXPECT_EQ(it["origin"], desk);
        }
      }
    EXPECT_EQ(paths, c.expect_item_paths);
    // A start must leave no open moves behind.
    EXPECT_TRUE(app->item_store().journal().unfinished().empty());
  }
}

TEST(MoveJournal, AdoptedItemsKeepTheIdTheyWereGivenOrTheirOldRecord) {
  DesktopWorld w;
  write_file(w.desktop + "/a.txt", "a");
  write_file(w.desktop + "/b.txt", "b");
  w.write_fences(Json::parse(R"([{"id":"f1","items":[{"id":"ref1","path":")" + w.desktop + R"(/b.txt"}]}])"));
  {
    auto app = w.make();
    // a.txt arrives with the id given1. b.txt gets no id, but it already has the reference record
    // ref1 pointing at its desktop place.
    app->item_store().place_file(w.desktop + "/a.txt", "f1", "move", "given1");
    app->item_store().place_file(w.desktop + "/b.txt", "f1", "move");
  }
  auto app = w.make();
  Json items = items_of(w.fences_on_disk(), "f1");
  ASSERT_EQ(items.size(), 2u);
  // The old record keeps its place and id, now pointing into the store with its desktop origin,
  // and the new item is appended after it.
  EXPECT_EQ(items[0]["id"], "ref1");
  EXPECT_EQ(items[0]["path"], w.store("f1") + "/b.txt");
  EXPECT_EQ(items[0]["origin"], w.desktop + "/b.txt");
  EXPECT_EQ(items[1]["id"], "given1");
  EXPECT_EQ(items[1]["name"], "a.txt");
}

TEST(MoveJournal, TornLinesAndLeftoversAreIgnored) {
  DesktopWorld w;
  // A line torn by a crash mid-write, then a finished move's pair of lines.
  write_file(w.data + "/moves.journal",
             "\n{\"op\":\"intent\",\"ticket\":\"t1\",\"kind\":\"add\",\"src\":\"/x\",\"dst\":\"/y\","
             "\n{\"op\":\"intent\",\"ticket\":\"t2\",\"kind\":\"add\",\"src\":\"/a\",\"dst\":\"/b\",\"fence\":\"f\","
             "\"item\":\"\"}\n\n{\"op\":\"done\",\"ticket\":\"t2\"}\n{\"op\":\"int");
  // Loading skips the torn first line and the trailing fragment, and the t2 intent is closed by
  // its done line, so nothing is open.
  MoveJournal journal(w.data + "/moves.journal");
  EXPECT_TRUE(journal.unfinished().empty());
  // begin returns the ticket the entry is filed under, which the checks below match against the
  // open entry.
  std::string t = journal.begin({"", "add", "/c", "/d", "f", "i"});
  auto open = journal.unfinished();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].ticket, t);
  EXPECT_EQ(open[0].src, "/c");
  EXPECT_EQ(open[0].dst, "/d");
  EXPECT_EQ(open[0].fence_id, "f");
  EXPECT_EQ(open[0].item_id, "i");
  // Held tickets belong to the thread that moved.
  journal.hold(t);
  // settle_held on another thread leaves the held ticket open. On the thread that held it, the
  // same call settles it.
  std::thread([&] { journal.settle_held(); }).join();
  EXPECT_EQ(journal.unfinished().size(), 1u);
  journal.settle_held();
  EXPECT_TRUE(journal.unfinished().empty());
}

}  // namespace
}  // namespace quillet
