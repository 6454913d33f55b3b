// The host side of the page bridge: what the page posts, and what goes back.
#include <gtest/gtest.h>

#include "platform/win32/webview2_bridge.h"

namespace quillet::win32 {
namespace {

// A well-formed id is returned even when the request is refused, so the page can still be
// answered; ids that are absent, null or objects give no id at all.
TEST(ParseBridgeMessage, ReadsCallsAndNamesWhatIsWrong) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Json> id;        // answerable
    const char* op;                // null: no request
    Json args;
    const char* error;             // part of the error text
  } cases[] = {
      {"call with arguments", R"({"id":7,"name":"fence_rename","args":["a1b2c3d4","Work"]})", Json(7),
       "fence_rename", Json::array({"a1b2c3d4", "Work"}), ""},
      {"call without arguments", R"({"id":1,"name":"get_initial_state"})", Json(1), "get_initial_state",
       Json::array(), ""},
      {"null arguments", R"({"id":2,"name":"get_images","args":null})", Json(2), "get_images", Json::array(), ""},
      {"nested arguments kept", R"({"id":3,"name":"fence_add_dropped","args":["x",[{"name":"a.txt","size":3}]]})",
       Json(3), "fence_add_dropped", Json::parse(R"(["x",[{"name":"a.txt","size":3}]])"), ""},
      {"text id", R"({"id":"k9","name":"claude_status","args":[]})", Json("k9"), "claude_status", Json::array(),
       ""},
      {"unicode", R"({"id":4,"name":"fence_rename","args":["a","桌面 檔案"]})", Json(4), "fence_rename",
       Json::array({"a", "桌面 檔案"}), ""},
      {"posted as a JSON string", R"("{\"id\":5,\"name\":\"get_images\",\"args\":[]}")", Json(5), "get_images",
       Json::array(), ""},
      {"arguments not a list", R"({"id":8,"name":"fence_show","args":{"id":"x"}})", Json(8), nullptr, Json(),
       "not a list"},
      {"arguments a string", R"({"id":9,"name":"fence_show","args":"x"})", Json(9), nullptr, Json(), "not a list"},
      {"no name", R"({"id":10,"args":[]})", Json(10), nullptr, Json(), "no operation name"},
      {"empty name", R"({"id":11,"name":"","args":[]})", Json(11), nullptr, Json(), "no operation name"},
      {"name not text", R"({"id":12,"name":5,"args":[]})", Json(12), nullptr, Json(), "no operation name"},
      {"no id", R"({"name":"fence_show","args":[]})", std::nullopt, nullptr, Json(), "no id"},
      {"null id", R"({"id":null,"name":"fence_show","args":[]})", std::nullopt, nullptr, Json(), "no id"},
      {"object id", R"({"id":{},"name":"fence_show","args":[]})", std::nullopt, nullptr, Json(), "no id"},
      {"not JSON", "{id:1,name:", std::nullopt, nullptr, Json(), "not JSON"},
      {"empty", "", std::nullopt, nullptr, Json(), "not JSON"},
      {"a list", "[1,2]", std::nullopt, nullptr, Json(), "not an object"},
      {"a string that is not a call", R"("hello")", std::nullopt, nullptr, Json(), "not JSON"},
  };
  // Only the cases with an operation check the whole request; the other cases only check that
  // their expected phrase appears in the error text.
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    EXPECT_EQ(parsed.id, c.id) << c.name;
    if (c.op) {
      ASSERT_TRUE(parsed.request) << c.name << ": " << parsed.error;
      EXPECT_EQ(parsed.request->name, c.op) << c.name;
      EXPECT_EQ(parsed.request->args, c.args) << c.name;
      // The request carries the same id that was parsed, so a reply built from it matches the
      // page's call.
      EXPECT_EQ(parsed.request->id, *c.id) << c.name;
    } else {
      EXPECT_FALSE(parsed.request) << c.name;
      // find on an empty phrase always succeeds, which is why the successful cases can use an
      // empty error.
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.name << ": " << parsed.error;
    }
  }
}

// The drop message goes to the paths, never to the dispatcher; a bridge call
// that merely mentions the word is still a call.
TEST(IsFileDropMessage, TakesOnlyTheDropObject) {
  // Only a top-level object whose "quilletDrop" value is the boolean true counts; a JSON string
  // holding that object is refused, unlike in parse_bridge_message, which unwraps it.
  struct Case {
    const char* name;
    std::string text;
    bool drop;
  } cases[] = {
      {"the drop", R"({"quilletDrop":true})", true},
      {"the drop with spaces", R"({ "quilletDrop" : true })", true},
      {"flag off", R"({"quilletDrop":false})", false},
      {"flag not a boolean", R"({"quilletDrop":"true"})", false},
      {"a call naming it in its arguments", R"({"id":1,"name":"fence_rename","args":["a","quilletDrop"]})", false},
      {"a call with the key nested", R"({"id":2,"name":"x","args":[{"quilletDrop":true}]})", false},
      {"posted as a JSON string", R"("{\"quilletDrop\":true}")", false},
      {"not JSON", R"({"quilletDrop":tru)", false},
      {"an ordinary call", R"({"id":3,"name":"get_images","args":[]})", false},
      {"empty", "", false},
  };
  // Each text is checked on its own; the word appearing elsewhere, nested, or as a string value is
  // never a drop.
  for (const auto& c : cases) EXPECT_EQ(is_file_drop_message(c.text), c.drop) << c.name;
}

// The outer "ok" reports whether the call ran at all, so a refusal returned by the operation still
// travels as a result with "ok" true.
TEST(BuildBridgeReply, CarriesTheIdAndEitherResultOrError) {
  struct Case {
    const char* name;
    Json id;
    BridgeReply reply;
    Json expected;
  } cases[] = {
      {"record", Json(7), BridgeReply{true, Json{{"ok", true}, {"added", 2}}, ""},
       Json{{"id", 7}, {"ok", true}, {"result", {{"ok", true}, {"added", 2}}}}},
      {"refusal is still a result", Json(8), BridgeReply{true, Json{{"ok", false}, {"error", "Fence not found"}}, ""},
       Json{{"id", 8}, {"ok", true}, {"result", {{"ok", false}, {"error", "Fence not found"}}}}},
      {"null result", Json("k"), BridgeReply{true, Json(), ""}, Json{{"id", "k"}, {"ok", true}, {"result", nullptr}}},
      {"failure rejects", Json(9), BridgeReply{false, Json(), "disk full"},
       Json{{"id", 9}, {"ok", false}, {"error", "disk full"}}},
      {"failure without text", Json(10), BridgeReply{false, Json(), ""},
       Json{{"id", 10}, {"ok", false}, {"error", "bridge call failed"}}},
      {"unicode", Json(11), BridgeReply{true, Json("桌面"), ""}, Json{{"id", 11}, {"ok", true}, {"result", "桌面"}}},
  };
  // The reply is compared after parsing, so key order and spacing do not matter, but the raw text
  // must stay on one line.
  for (const auto& c : cases) {
    std::string text = build_bridge_reply(c.id, c.reply);
    EXPECT_EQ(Json::parse(text), c.expected) << c.name << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << c.name;
  }
}

// Text that is not valid UTF-8 (a file name read as bytes) still makes a
// reply the page can parse, rather than failing the call.
TEST(BuildBridgeReply, SurvivesInvalidUtf8) {
  // The literal is split so that "\xff" is not followed by the hex digit 'b', leaving the three
  // bytes 'a', 0xFF, 'b'.
  std::string text = build_bridge_reply(Json(1), BridgeReply{true, Json(std::string("a\xff" "b")), ""});
  // Only requires that the reply parses; how the invalid byte is written is not checked.
  EXPECT_NO_THROW(Json::parse(text));
}

}  // namespace
}  // namespace quillet::win32
