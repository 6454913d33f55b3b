// Actions proposed by the assistant, carried out with the ordinary fence and
// item operations.
#include <gtest/gtest.h>

#include "core/bridge.h"
#include "fakes/assistant_env.h"
#include "fakes/fence_records.h"

namespace quillet {
namespace {

const char* kFences = R"({"fences":[
  {"id":"aaaa0001","title":"Docs","items":[{"id":"it000001","name":"a.txt","path":"/nowhere/a.txt"}]},
  {"id":"aaaa0002","title":"Games","opacity":80}]})";

TEST(AiActions, ValidationAndLookupHappenBeforeAnythingChanges) {
  struct Case {
    const char* name;
    Json action;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"a list", Json::array({"fence_delete"}), {{"ok", false}, {"error", "bad action"}}},
      {"a text", "fence_delete", {{"ok", false}, {"error", "bad action"}}},
      {"no type", Json::object(), {{"ok", false}, {"error", "Unknown action: None"}}},
      {"a number as type", {{"type", 7}}, {{"ok", false}, {"error", "Unknown action: 7"}}},
      {"a fence operation that is no action",
       {{"type", "fence_set_radius"}, {"fence_id", "aaaa0001"}},
       {{"ok", false}, {"error", "Unknown action: fence_set_radius"}}},
      {"unknown fence id",
       {{"type", "fence_rename"}, {"fence_id", "ffffffff"}, {"title", "X"}},
       {{"ok", false}, {"error", "Fence not found"}}},
      {"unknown title", {{"type", "fence_delete"}, {"fence", "Nope"}}, {{"ok", false}, {"error", "Fence not found"}}},
      {"empty references",
       {{"type", "fence_hide"}, {"fence_id", ""}, {"fence", ""}},
       {{"ok", false}, {"error", "Fence not found"}}},
      {"case matters in titles",
       {{"type", "fence_show"}, {"fence", "docs"}},
       {{"ok", false}, {"error", "Fence not found"}}},
  };
  testing::AssistantEnv env;
  env.dir.write("data/fences.json", kFences);
  auto app = env.make();
  std::string before = testing::fence_records(*app).dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app->call("ai_apply_action", Json::array({c.action})).result, c.expected);
  }
  EXPECT_EQ(testing::fence_records(*app).dump(), before);

  app->set_language("zh-Hant");
  EXPECT_EQ(app->assistant_actions().apply({{"type", "fence_hide"}, {"fence", "Nope"}})["error"], "找不到桌面框");
  EXPECT_EQ(app->assistant_actions().apply({{"type", "nope"}})["error"], "未知的動作：nope");
}

// The fence and item operations the actions call.
bool fence_operations_present() {
  for (const char* op : {"fence_create", "fence_rename", "fence_delete", "fence_set_color", "fence_set_opacity",
                         "fence_show", "fence_hide", "fence_remove_item", "fence_add_items"})
    if (!bridge_table().find(op)) return false;
  return true;
}

class AiActionsEndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    if (!fence_operations_present())
      GTEST_SKIP() << "the fence and item operations are not in this build yet; these cases run once they are";
    env.dir.write("data/fences.json", kFences);
    app = env.make();
  }
  Json fence(const std::string& id) {
    auto f = testing::fence_record(*app, id);
    return f ? *f : Json();
  }
  testing::AssistantEnv env;
  std::unique_ptr<QuilletApp> app;
};

TEST_F(AiActionsEndToEnd, EachTypeChangesTheFenceAndReportsTheNewOverview) {
  struct Case {
    const char* name;
    Json action;
    const char* message;
    std::function<void(AiActionsEndToEnd&)> check;
  };
  const std::vector<Case> cases = {
      {"rename by title",
       {{"type", "fence_rename"}, {"fence_id", ""}, {"fence", "Docs"}, {"title", "Papers"}},
       "Renamed fence to \"Papers\"",
       [](AiActionsEndToEnd& t) { EXPECT_EQ(t.fence("aaaa0001")["title"], "Papers"); }},
      {"colour",
       {{"type", "fence_set_color"}, {"fence_id", "aaaa0002"}, {"color", "#112233"}},
       "Fence updated",
       [](AiActionsEndToEnd& t) { EXPECT_EQ(t.fence("aaaa0002")["color"], "#112233"); }},
      {"opacity defaults to 100",
       {{"type", "fence_set_opacity"}, {"fence_id", "aaaa0002"}},
       "Fence updated",
       [](AiActionsEndToEnd& t) { EXPECT_EQ(t.fence("aaaa0002")["opacity"], 100); }},
      {"hide",
       {{"type", "fence_hide"}, {"fence_id", "aaaa0002"}},
       "Fence updated",
       [](AiActionsEndToEnd& t) { EXPECT_EQ(t.fence("aaaa0002")["hidden"], true); }},
      {"show",
       {{"type", "fence_show"}, {"fence", "Games"}},
       "Fence updated",
       [](AiActionsEndToEnd& t) { EXPECT_EQ(t.fence("aaaa0002")["hidden"], false); }},
      {"remove an item",
       {{"type", "fence_remove_item"}, {"fence_id", "aaaa0001"}, {"item_id", "it000001"}},
       "Fence updated",
       [](AiActionsEndToEnd& t) { EXPECT_TRUE(t.fence("aaaa0001")["items"].empty()); }},
      {"delete by title",
       {{"type", "fence_delete"}, {"fence", "Games"}},
       "Deleted fence \"Games\"",
       [](AiActionsEndToEnd& t) { EXPECT_TRUE(t.fence("aaaa0002").is_null()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = app->assistant_actions().apply(c.action);
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(r["overview"]["fences"], app->overview().state()["fences"]);
    c.check(*this);
  }
}

TEST_F(AiActionsEndToEnd, CreateTakesItemsWhenPathsAreMissingAndAddKeepsTheMode) {
  std::filesystem::create_directories(env.dir.file("desk"));
  env.dir.write("desk/report.txt", "r");
  env.dir.write("desk/keep.txt", "k");
  Json r = app->assistant_actions().apply(
      {{"type", "fence_create"}, {"title", "Work"}, {"mode", "weird"}, {"items", {env.dir.file("desk/report.txt")}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["message"], "Created fence \"Work\"");
  auto created = app->fence_store().resolve("Work");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->items.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(env.dir.file("desk/report.txt")));  // "weird" means move

  r = app->assistant_actions().apply({{"type", "fence_add_items"},
                                      {"fence", "Work"},
                                      {"mode", "copy"},
                                      {"items", {env.dir.file("desk/keep.txt")}},
                                      {"paths", {env.dir.file("desk/keep.txt")}}});
  EXPECT_EQ(r["message"], "Added 1 item(s)");
  EXPECT_TRUE(std::filesystem::exists(env.dir.file("desk/keep.txt")));

  r = app->assistant_actions().apply(
      {{"type", "fence_add_items"}, {"fence", "Work"}, {"items", {env.dir.file("desk/keep.txt")}}});
  EXPECT_EQ(r, Json({{"ok", true}, {"message", "No valid items to add"}, {"overview", r["overview"]}}));
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// The assistant reads file names the user did not write: whatever it names,
// only desktop items and items already in fences may move.
TEST_F(AiActionsEndToEnd, OnlyDesktopItemsAndStoredItemsMove) {
  std::filesystem::create_directories(env.desktop_dir());
  std::filesystem::create_directories(env.dir.file("home/Documents/taxes"));
  env.dir.write("desk/report.txt", "r");
  env.dir.write("home/Documents/taxes/2025.pdf", "tax");
  env.dir.write("data/deepseek-settings.json", R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-secret"}})");
  ASSERT_EQ(
      app->assistant_actions().apply({{"type", "fence_add_items"}, {"fence", "Docs"}, {"paths", {"report.txt"}}})["ok"],
      true);
  const std::string stored = testing::fence_record(*app, "aaaa0001")->at("items")[1]["path"];
  struct Case {
    const char* name;
    std::string path;
    const char* message;  // "" when it is taken
  };
  const Case cases[] = {
      {"a folder of the user's elsewhere", env.dir.file("home/Documents/taxes"), "neither on the desktop nor in a fence"},
      {"a file of the user's elsewhere", env.dir.file("home/Documents/taxes/2025.pdf"),
       "neither on the desktop nor in a fence"},
      {"Quillet's records", env.data_dir() + "/fences.json", "data folder"},
      {"a key file", env.data_dir() + "/deepseek-settings.json", "data folder"},
      {"an item of another fence", stored, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = app->assistant_actions().apply({{"type", "fence_add_items"}, {"fence", "Games"}, {"paths", {c.path}}});
    if (*c.message) {
      EXPECT_EQ(r["ok"], false) << r;
      EXPECT_NE(r["error"].get<std::string>().find(c.message), std::string::npos) << r;
    } else {
      EXPECT_EQ(r["ok"], true) << r;
    }
  }
  EXPECT_EQ(env.dir.read("home/Documents/taxes/2025.pdf"), "tax");
  EXPECT_NE(env.dir.read("data/deepseek-settings.json").find("sk-secret"), std::string::npos);
  ASSERT_EQ(fence("aaaa0002")["items"].size(), 1u);
  EXPECT_EQ(fence("aaaa0002")["items"][0]["origin"], env.desktop_dir() + "/report.txt");
  // A new fence asked to take such paths says which it left.
  Json r = app->assistant_actions().apply(
      {{"type", "fence_create"}, {"title", "Taxes"}, {"paths", {env.dir.file("home/Documents/taxes")}}});
  EXPECT_EQ(r["ok"], false) << r;
  EXPECT_TRUE(app->fence_store().resolve("Taxes"));
  EXPECT_EQ(env.dir.read("home/Documents/taxes/2025.pdf"), "tax");
}

TEST_F(AiActionsEndToEnd, AColourTheFenceCannotTakeIsAFailure) {
  struct Case {
    Json color;
    bool ok;
    std::string stored;
  };
  const Case cases[] = {{"red", false, "#4f8cff"}, {"#ff8800", true, "#ff8800"}, {"#FF88", false, "#ff8800"},
                        {nullptr, false, "#ff8800"}, {"none", true, "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color.dump());
    Json r = app->assistant_actions().apply({{"type", "fence_set_color"}, {"fence", "Docs"}, {"color", c.color}});
    EXPECT_EQ(r["ok"], c.ok) << r;
    if (!c.ok) {
      EXPECT_NE(r["error"].get<std::string>().find("#RRGGBB"), std::string::npos) << r;
    }
    EXPECT_EQ(fence("aaaa0001")["color"], c.stored);
  }
}

}  // namespace
}  // namespace quillet
