#include <gtest/gtest.h>

#include "core/bridge.h"
#include "fakes/app_harness.h"

namespace quillet {
namespace {

using testing::AppHarness;

TEST(Bridge, CallsByNameAndTurnsFailuresIntoErrors) {
  AppHarness h;
  auto app = h.make();
  struct Case {
    const char* name;
    Json args;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {"get_overview_state", Json::array(), true, ""},
      {"get_overview_state", nullptr, true, ""},
      {"set_language", Json::array({"zh-Hant"}), true, ""},
      {"set_language", Json::array(), true, ""},
      {"no_such_operation", Json::array(), false, "Unknown operation: no_such_operation"},
      {"_save_fences", Json::array(), false, "Unknown operation"},
      {"get_overview_state", Json::object({{"a", 1}}), false, "must be a JSON array"},
  };
  for (const auto& c : cases) {
    BridgeReply reply = app->call(c.name, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.name << " " << c.args;
    EXPECT_NE(reply.error.find(c.error_part), std::string::npos) << reply.error;
  }
  EXPECT_EQ(app->call("set_language", Json::array({"zh-Hant"})).result["language"], "zh-Hant");
}

TEST(Bridge, TableHoldsOnlyPublicNames) {
  for (const auto& name : bridge_table().names()) EXPECT_NE(name.front(), '_') << name;
  EXPECT_TRUE(bridge_table().find("set_language"));
  EXPECT_TRUE(bridge_table().find("get_overview_state"));
}

}  // namespace
}  // namespace quillet
