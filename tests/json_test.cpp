/*
 * Checks the JSON helpers: the to_int and truthy conversions, the indented text from dump_pretty
 * and the one-line text from dump_line. Each table-driven test streams the row's name or dumped
 * value after the check, so a failure names the row that broke.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// A null expected value means to_int must report that the input holds no integer.
struct IntCase {
  const char* name;
  Json input;
  std::optional<std::int64_t> expected;
};

TEST(JsonConversion, IntegersFromStoredAndPageValues) {
  // Doubles truncate toward zero, so -3.7 gives -3, while the string "12.5" gives no integer at
  // all. 1e300 is beyond int64, and its row expects the result to clamp to the int64 maximum.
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

// Zero of either number kind, false, null and empty strings, arrays or objects are falsy. The
// string "0" and containers holding only a falsy element still count as truthy.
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
  // The expected text shows insertion order kept (zeta before alpha), a two-space indent, raw
  // non-ASCII characters and an empty array printed as [].
  EXPECT_EQ(dump_pretty(v), "{\n  \"zeta\": \"新框\",\n  \"alpha\": []\n}");
}

// Bridge replies and the control channel's answers go out through dump_line:
// its own string writer must give exactly the library's compact text, and
// whatever the library would have replaced must still come out replaced.
TEST(JsonConversion, OneLineFormIsTheLibrarysCompactText) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    Json value;
  } cases[] = {
      {"scalars", Json::array({nullptr, true, false, 0, -12, 18446744073709551615ull, 1.5, -0.0, 1e300})},
      {"nested, keys in order", Json{{"z", Json{{"b", Json::array({Json::object(), Json::array()})}}}, {"a", 1}}},
      {"every escape and a NUL", "q\" b\\ \b\f\n\r\t \x01\x1f\x7f /\0z"s},
      {"non-ASCII kept", Json{{"名", "新框 ✓ 😀 é"}}},
      {"long plain run", std::string(100000, 'x') + "\"" + std::string(7, 'y')},
      {"invalid UTF-8 in a value", Json{{"ok", true}, {"name", std::string("bad \xff\xfe byte")}}},
      {"invalid UTF-8 in a key", Json{{std::string("k\xc3"), 1}}},
      {"truncated sequence at the end", std::string("abc\xe6\x96")},
      {"surrogate half", std::string("\xed\xa0\x80")},
  };
  // The reference is the library's dump with indent -1 (compact), ensure_ascii false and the
  // replace handler, which puts U+FFFD in place of invalid UTF-8 instead of throwing.
  for (const auto& c : cases)
    EXPECT_EQ(dump_line(c.value), c.value.dump(-1, ' ', false, Json::error_handler_t::replace)) << c.name;
}

}  // namespace
}  // namespace quillet
