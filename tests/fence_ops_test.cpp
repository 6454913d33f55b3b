/*
 * Exercises the fence operations the page calls by name. Each test writes a fences.json into an
 * AppHarness folder, makes the app, calls an operation and checks both the JSON answer and the
 * file on disk. fence_windows() ties a fence id to a host window id (set_window) or to a native
 * handle (set_handle). The recorder h.rec collects native calls, hidden windows, scripts and
 * destroyed windows, so a test can see which side was told. page_call returns the answer as JSON;
 * app->call returns the BridgeReply with its ok flag and error text.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "fakes/app_harness.h"
#include "fakes/fence_records.h"
#include "fakes/bridge_calls.h"

namespace quillet {
namespace {

using testing::AppHarness;
using testing::page_call;

// Reads the file back from disk, so each check also proves the change was saved. i is the fence's
// place in the "fences" array.
Json stored_fence(const AppHarness& h, std::size_t i = 0) { return h.read_json("fences.json")["fences"][i]; }

TEST(FenceCreate, NewFencesStepDiagonallyAndStartOverAfterSix) {
  AppHarness h;
  auto app = h.make();
  // Each new fence steps 34 px right and down from 220,150: the sixth lands at 220 + 5 × 34 = 390
  // and 150 + 5 × 34 = 320. The seventh starts over at 220,150.
  const std::pair<int, int> expected[] = {{220, 150}, {254, 184}, {288, 218}, {322, 252},
                                          {356, 286}, {390, 320}, {220, 150}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    Json r = page_call(*app, "fence_create");
    ASSERT_EQ(r["ok"], true);
    Json f = stored_fence(h, i);
    EXPECT_EQ(f["id"], r["id"]);
    EXPECT_EQ(f["x"], expected[i].first) << "fence " << i;
    EXPECT_EQ(f["y"], expected[i].second) << "fence " << i;
    // The overview returned with each answer lists every fence created so far.
    EXPECT_EQ(r["overview"]["fences"].size(), i + 1);
  }
}

TEST(FenceCreate, PayloadValuesAreConvertedAndClamped) {
  struct Case {
    const char* name;
    const char* payload;
    const char* expected;  // fields of the stored record
  };
  // The expected text lists only the fields to check. A blank title gets the default, w 100 rises
  // to 200, h 10 to 120, opacity 0 to 20, and radius 99 falls to 40.
  const Case cases[] = {
      {"no payload", "null",
       R"({"title":"New Fence","x":220,"y":150,"w":340,"h":280,"color":"#4f8cff","opacity":100,"radius":12,
           "rolled":false,"hidden":false,"items":[]})"},
      {"blank title and tiny sizes", R"({"title":"   ","w":100,"h":10,"opacity":0,"radius":99})",
       R"({"title":"New Fence","w":200,"h":120,"opacity":20,"radius":40})"},
      {"title trimmed, ideographic space too", R"({"title":"\u3000 Work \t"})", R"({"title":"Work"})"},
      {"numbers sent as text", R"({"x":"12","y":"-5","opacity":"55"})",
       R"({"x":12,"y":-5,"opacity":55})"},
      {"fractions dropped", R"({"x":10.9,"w":450.7})", R"({"x":10,"w":450})"},
      {"colour kept unchecked", R"({"color":"teal"})", R"({"color":"teal"})"},
      {"empty colour gives the default", R"({"color":""})", R"({"color":"#4f8cff"})"},
      {"null position gives the default", R"({"x":null})", R"({"x":220})"},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case, so every created fence is the first and gets the default
    // position.
    AppHarness h;
    auto app = h.make();
    Json r = page_call(*app, "fence_create", Json::array({Json::parse(c.payload)}));
    ASSERT_EQ(r["ok"], true) << c.name;
    Json f = stored_fence(h);
    Json expected = Json::parse(c.expected);
    // Only the listed keys are compared; the record's other fields are not checked here.
    for (auto& [key, value] : expected.items()) EXPECT_EQ(f[key], value) << c.name << " " << key;
    EXPECT_EQ(r["title"], f["title"]) << c.name;
    // Ids are expected to be 8 characters long.
    EXPECT_EQ(f["id"].get<std::string>().size(), 8u) << c.name;
  }
}

TEST(FenceCreate, DefaultTitleFollowsTheLanguage) {
  AppHarness h;
  auto app = h.make();
  page_call(*app, "set_language", Json::array({"zh-Hant"}));
  EXPECT_EQ(page_call(*app, "fence_create", Json::array({Json{{"title", ""}}}))["title"], "新框");
}

TEST(FenceOps, WrongKindsOfValuesAreRefusedWithoutChangingTheRecord) {
  struct Case {
    const char* op;
    Json value;
  };
  const Case cases[] = {
      {"fence_set_opacity", "half"},
      {"fence_set_opacity", nullptr},
      {"fence_set_radius", Json::array({1})},
      {"fence_rename", Json::object({{"t", 1}})},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.write_fences(Json::parse(R"([{"id":"f1","title":"Docs","opacity":60,"radius":8}])"));
    auto app = h.make();
    // A snapshot of the in-memory record, compared after the refused call.
    Json before = *testing::fence_record(*app, "f1");
    BridgeReply reply = app->call(c.op, Json::array({"f1", c.value}));
    EXPECT_FALSE(reply.ok) << c.op << " " << c.value;
    EXPECT_FALSE(reply.error.empty()) << c.op;
    // A refused call must leave the record equal to the snapshot.
    EXPECT_EQ(*testing::fence_record(*app, "f1"), before) << c.op;
  }
  AppHarness h;
  auto app = h.make();
  // fence_create refuses a payload that is an array, a width given as non-numeric text, and
  // "400.5". Whole numbers sent as text are accepted, and a JSON number like 450.7 is cut to 450.
  EXPECT_FALSE(app->call("fence_create", Json::array({Json::array({1})})).ok);
  EXPECT_FALSE(app->call("fence_create", Json::array({Json{{"w", "wide"}}})).ok);
  EXPECT_FALSE(app->call("fence_create", Json::array({Json{{"w", "400.5"}}})).ok);
  // None of the refused payloads may leave a record behind.
  EXPECT_TRUE(testing::fence_records(*app).empty());
}

TEST(FenceOps, SettersStoreAndAnswerTheResultingValue) {
  struct Case {
    const char* op;
    Json value;
    const char* field;
    Json expected;
  };
  // The colour setter keeps "none" and #RRGGBB as given. A short hex, a name, a trailing space and
  // a bare number still answer ok but leave #123456 in place. Opacity is held between 20 and 100
  // and radius between 0 and 40; fractions are cut, and true counts as 1.
  const Case cases[] = {
      {"fence_rename", "", "title", "New Fence"},
      {"fence_rename", nullptr, "title", "New Fence"},
      {"fence_rename", "  Games ", "title", "Games"},
      {"fence_rename", 2024, "title", "2024"},
      {"fence_set_title", "Work", "title", "Work"},
      {"fence_set_color", "none", "color", "none"},
      {"fence_set_color", "#A0B1C2", "color", "#A0B1C2"},
      {"fence_set_color", "#a0b1c", "color", "#123456"},
      {"fence_set_color", "red", "color", "#123456"},
      {"fence_set_color", "#a0b1c2 ", "color", "#123456"},
      {"fence_set_color", 123456, "color", "#123456"},
      {"fence_set_opacity", 150, "opacity", 100},
      {"fence_set_opacity", -3, "opacity", 20},
      {"fence_set_opacity", "45", "opacity", 45},
      {"fence_set_opacity", 66.9, "opacity", 66},
      {"fence_set_radius", -5, "radius", 0},
      {"fence_set_radius", 41, "radius", 40},
      {"fence_set_radius", true, "radius", 1},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.write_fences(Json::parse(R"([{"id":"f1","title":"Docs","color":"#123456"}])"));
    auto app = h.make();
    // A host window for f1, so the refresh script sent to window 7 can be counted.
    app->fence_windows().set_window("f1", 7);
    std::string before = h.dir.read("fences.json");
    // Only the rejected colours expect the stored #123456. Every other case expects a different
    // value, so it counts as a change.
    bool changes = c.expected != "#123456";
    Json r = page_call(*app, c.op, Json::array({"f1", c.value}));
    EXPECT_EQ(r["ok"], true) << c.op << " " << c.value;
    EXPECT_EQ(r[c.field], c.expected) << c.op << " " << c.value;
    EXPECT_EQ(testing::fence_record(*app, "f1")->at(c.field), c.expected) << c.op << " " << c.value;
    EXPECT_TRUE(r.contains("overview")) << c.op;
    if (changes) {
      EXPECT_EQ(stored_fence(h)[c.field], c.expected) << c.op << " " << c.value;
    } else {
      // An unchanged value must leave the file byte for byte as it was, not merely equal in
      // content.
      EXPECT_EQ(h.dir.read("fences.json"), before) << c.op << " " << c.value;
    }
    // Refreshes are evaluated on the calling thread: counted at once.
    int refreshes = testing::scripts_seen(*h.rec, 7, "window.fenceRefresh && window.fenceRefresh()", 0);
    // Each change asks the fence's page to redraw once; an unchanged value asks for nothing.
    EXPECT_EQ(refreshes, changes ? 1 : 0) << c.op << " " << c.value;
  }
}

TEST(FenceOps, UnknownFenceIsReportedInTheInterfaceLanguageAndChangesNothing) {
  // Each operation gets the unknown id "nope", plus a null id for a setter and no id at all for
  // fence_get.
  const std::pair<const char*, Json> calls[] = {
      {"fence_rename", Json::array({"nope", "X"})},   {"fence_set_title", Json::array({"nope", "X"})},
      {"fence_delete", Json::array({"nope"})},        {"fence_set_color", Json::array({"nope", "none"})},
      {"fence_set_opacity", Json::array({"nope", 50})}, {"fence_set_radius", Json::array({"nope", 5})},
      {"fence_show", Json::array({"nope"})},          {"fence_hide", Json::array({"nope"})},
      {"fence_focus", Json::array({"nope"})},         {"fence_toggle_rolled", Json::array({"nope"})},
      {"fence_get", Json::array({"nope"})},           {"fence_request_hide", Json::array({"nope"})},
      {"fence_set_opacity", Json::array({nullptr, 50})}, {"fence_get", Json::array()},
  };
  for (const char* lang : {"en", "zh-Hant"}) {
    AppHarness h;
    h.write_fences(Json::parse(R"([{"id":"f1","title":"Docs"}])"));
    auto app = h.make();
    page_call(*app, "set_language", Json::array({lang}));
    std::string before = h.dir.read("fences.json");
    for (const auto& [op, args] : calls) {
      Json r = page_call(*app, op, args);
      // The answer holds exactly ok and the translated error: no overview and no other field.
      EXPECT_EQ(r, (Json{{"ok", false}, {"error", std::string(lang) == "en" ? "Fence not found" : "找不到桌面框"}}))
          << op << " " << lang;
    }
    EXPECT_EQ(h.dir.read("fences.json"), before);
  }
}

TEST(FenceToggleAll, HidesEverythingWhileAnyIsVisibleThenShowsEverything) {
  AppHarness h;
  // Only a is visible. a has a native handle, b has a host window, and c has neither.
  h.write_fences(Json::parse(R"([{"id":"a"},{"id":"b","hidden":true},{"id":"c","hidden":true}])"));
  auto app = h.make();
  app->fence_windows().set_handle("a", 70);
  app->fence_windows().set_window("b", 8);
  auto hidden_flags = [&] {
    std::vector<bool> out;
    Json doc = h.read_json("fences.json");
    for (const auto& f : doc["fences"]) out.push_back(f["hidden"]);
    return out;
  };
  // Because a was visible, every fence gets hidden. b and c were hidden already.
  Json first = page_call(*app, "fence_toggle_all");
  EXPECT_EQ(hidden_flags(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(first["overview"]["all_hidden"], true);
  auto native = h.rec->copy(h.rec->native_calls);
  // a is hidden through its native handle, 70.
  EXPECT_NE(std::find(native.begin(), native.end(), "hide 70"), native.end());
  // Only b's host window, 8, is reported. a has no host window id, and c has no window at all.
  EXPECT_EQ(h.rec->copy(h.rec->hidden_windows), std::vector<WindowId>{8});

  // With nothing visible now, the same call shows all three.
  Json second = page_call(*app, "fence_toggle_all");
  EXPECT_EQ(hidden_flags(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(second["overview"]["all_hidden"], false);

  AppHarness empty;
  auto none = empty.make();
  // With no fences the toggle still answers ok, with an empty overview.
  Json r = page_call(*none, "fence_toggle_all");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["overview"]["fences"], Json::array());
}

TEST(FenceFocus, ShowsAHiddenFenceAndRaisesItsWindow) {
  AppHarness h;
  h.write_fences(Json::parse(R"([{"id":"a","hidden":true}])"));
  auto app = h.make();
  app->fence_windows().set_handle("a", 70);
  // The answer holds only ok, without an overview.
  EXPECT_EQ(page_call(*app, "fence_focus", Json::array({"a"})), (Json{{"ok", true}}));
  EXPECT_EQ(stored_fence(h)["hidden"], false);
  auto native = h.rec->copy(h.rec->native_calls);
  // Raising the window is the last native call, made after it is shown.
  EXPECT_EQ(native.back(), "raise_in_parent 70");
}

TEST(FenceToggleRolled, RollsTheWindowToItsTitleBarAndBackToTheStoredHeight) {
  struct Case {
    int dpi;
    const char* rolled_call;
  };
  // The rolled height itself belongs to the window layer; here it must be asked
  // for the handle and the unrolled height must come from the record.
  for (const auto& c : {Case{96, "move_resize 70 10 20 300"}, Case{144, "move_resize 70 10 20 450"}}) {
    AppHarness h;
    h.write_fences(Json::parse(R"([{"id":"a","w":300,"h":260}])"));
    auto app = h.make();
    app->fence_windows().set_handle("a", 70);
    // The live height, 390, differs from the stored 260, so the test can tell which value the
    // unrolled size comes from.
    h.rec->rects[70] = Rect{10, 20, c.dpi == 96 ? 300 : 450, 390};
    h.rec->dpi[70] = c.dpi;
    EXPECT_EQ(page_call(*app, "fence_toggle_rolled", Json::array({"a"})), (Json{{"ok", true}, {"rolled", true}}));
    std::string rolled = h.rec->copy(h.rec->native_calls).back();
    EXPECT_EQ(rolled.rfind(c.rolled_call, 0), 0u) << rolled;
    // The final number must equal what the window layer reports for handle 70.
    EXPECT_EQ(rolled, std::string(c.rolled_call) + " " + std::to_string(app->fence_windows().rolled_height(70)));
    EXPECT_EQ(stored_fence(h)["rolled"], true);
    // Rolling keeps the stored height at 260, so unrolling can restore it.
    EXPECT_EQ(stored_fence(h)["h"], 260);

    EXPECT_EQ(page_call(*app, "fence_toggle_rolled", Json::array({"a"}))["rolled"], false);
    // Unrolling uses the stored 260, not the live 390 or a height scaled by the DPI.
    EXPECT_EQ(h.rec->copy(h.rec->native_calls).back(), std::string(c.rolled_call) + " 260");
  }
}

TEST(FenceToggleRolled, WithoutAWindowOnlyFlipsAndSaves) {
  AppHarness h;
  h.write_fences(Json::parse(R"([{"id":"a","rolled":true}])"));
  auto app = h.make();
  EXPECT_EQ(page_call(*app, "fence_toggle_rolled", Json::array({"a"}))["rolled"], false);
  EXPECT_EQ(stored_fence(h)["rolled"], false);
  // Without a handle, no native call is made at all.
  EXPECT_TRUE(h.rec->copy(h.rec->native_calls).empty());
}

// The fence layer hides the native window; the host hears of it too, so a
// late notice of an earlier show cannot make it bring the window back.
TEST(FenceHide, HidesTheNativeWindowAndTellsTheHost) {
  AppHarness h;
  h.write_fences(Json::parse(R"([{"id":"a"},{"id":"b"},{"id":"c"}])"));
  auto app = h.make();
  app->fence_windows().set_window("a", 7);
  app->fence_windows().set_handle("a", 70);
  app->fence_windows().set_window("b", 8);
  // a has both a host window and a handle, b has only a host window, and c has neither. All three
  // still answer ok.
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(page_call(*app, "fence_request_hide", Json::array({id}))["ok"], true);
  // Only a's handle gets the native hide.
  EXPECT_EQ(h.rec->copy(h.rec->native_calls), std::vector<std::string>{"hide 70"});
  // The host hears of every fence that has a host window (7 and 8); c has none.
  EXPECT_EQ(h.rec->copy(h.rec->hidden_windows), (std::vector<WindowId>{7, 8}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stored_fence(h, i)["hidden"], true);
  // Hidden, not destroyed: the windows stay registered for showing again.
  EXPECT_EQ(app->fence_windows().window("a"), 7);
  EXPECT_TRUE(h.rec->copy(h.rec->destroyed).empty());
}

TEST(FenceGet, PageRecordWithIconsAndMissingItems) {
  AppHarness h;
  // a.txt exists on disk, gone.txt is never written, and i3 points at the test folder itself.
  h.dir.write("a.txt", "a");
  Json fences = Json::parse(R"([{"id":"f","title":"Docs","color":"none","opacity":70,"radius":3,"rolled":true,
                                 "hidden":true,"x":5,"y":6,"w":300,"h":200}])");
  fences[0]["items"] = Json::array({Json{{"id", "i1"}, {"name", "A"}, {"path", h.dir.file("a.txt")}},
                                    Json{{"id", "i2"}, {"name", "gone"}, {"path", h.dir.file("gone.txt")}},
                                    Json{{"id", "i3"}, {"name", "dir"}, {"path", h.dir.str()}}});
  h.write_fences(fences);
  auto app = h.make();
  page_call(*app, "set_language", Json::array({"zh-Hant"}));
  Json page = page_call(*app, "fence_get", Json::array({"f"}))["fence"];
  std::vector<std::string> keys;
  for (auto& [k, v] : page.items()) keys.push_back(k);
  // The key order is fixed. Stored fields such as hidden, w and h do not appear in the page
  // record.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "color", "opacity", "radius", "rolled", "x", "y", "title_h",
                                            "lang", "items"}));
  EXPECT_EQ(page["title_h"], 40);
  EXPECT_EQ(page["lang"], "zh-Hant");
  EXPECT_EQ(page["rolled"], true);
  ASSERT_EQ(page["items"].size(), 3u);
  const std::pair<const char*, bool> expected[] = {{"i1", false}, {"i2", true}, {"i3", false}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& it = page["items"][i];
    std::vector<std::string> item_keys;
    for (auto& [k, v] : it.items()) item_keys.push_back(k);
    EXPECT_EQ(item_keys, (std::vector<std::string>{"id", "name", "type", "path", "icon", "missing"}));
    EXPECT_EQ(it["id"], expected[i].first);
    // Only the item whose file is absent is marked missing.
    EXPECT_EQ(it["missing"], expected[i].second) << it["id"];
    // Every item gets a PNG data URL as its icon, even a missing one.
    EXPECT_EQ(it["icon"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  }
  // A path to a directory is typed as a folder.
  EXPECT_EQ(page["items"][2]["type"], "folder");
}

}  // namespace
}  // namespace quillet
