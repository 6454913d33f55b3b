#include "core/json.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct IntCase {
  const char* name;
  Json input;
  std::optional<std::int64_t> expected;
};

TEST(JsonConversion, IntegersFromStoredAndPageValues) {
  const IntCase cases[] = {
      {"integer", 42, 42},
      {"negative", -7, -7},
      {"fraction truncates toward zero", 12.9, 12},
      {"negative fraction truncates toward zero", -3.7, -3},
      {"digit string", "340", 340},
      {"signed string with blanks", " -15 ", -15},
      {"true", true, 1},
      {"false", false, 0},
      {"fraction string has no integer", "12.5", std::nullopt},
      {"word", "wide", std::nullopt},
      {"empty string", "", std::nullopt},
      {"null", nullptr, std::nullopt},
      {"list", Json::array({1}), std::nullopt},
      {"huge fraction saturates", 1e300, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(to_int(c.input), c.expected) << c.name;
}

TEST(JsonConversion, Truthiness) {
  for (const Json& v : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
    EXPECT_FALSE(truthy(v)) << v.dump();
  for (const Json& v : {Json(true), Json(1), Json(-0.5), Json("0"), Json::array({0}), Json::object({{"a", 0}})})
    EXPECT_TRUE(truthy(v)) << v.dump();
}

TEST(JsonConversion, PrettyFormKeepsOrderAndNonAscii) {
  Json v = Json::object();
  v["zeta"] = "新框";
  v["alpha"] = Json::array();
  EXPECT_EQ(dump_pretty(v), "{\n  \"zeta\": \"新框\",\n  \"alpha\": []\n}");
}

}  // namespace
}  // namespace quillet
