#include "core/json.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace quillet {

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary: return !v.empty();
    default: return false;
  }
}

namespace {

std::optional<std::int64_t> parse_decimal(const std::string& s) {
  std::size_t i = 0, n = s.size();
  while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  while (n > i && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= n) return std::nullopt;
  std::int64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Saturate instead of overflowing: a stored value this large is clamped by
    // the caller's own limits anyway.
    if (value > (kMax - d) / 10) value = kMax;
    else value = value * 10 + d;
  }
  return neg ? -value : value;
}

}  // namespace

std::optional<std::int64_t> to_int(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return static_cast<std::int64_t>(u > kMax ? kMax : u);
    }
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return std::nullopt;
      d = std::trunc(d);
      if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: return parse_decimal(v.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

std::string to_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return dump_line(v);
}

std::string dump_line(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& v) {
  return v.dump(2, ' ', false, Json::error_handler_t::strict);
}

std::string member_text(const Json& record, const char* key) {
  if (!record.is_object()) return {};
  auto f = record.find(key);
  return f == record.end() || !truthy(*f) ? std::string() : to_text(*f);
}

}  // namespace quillet
