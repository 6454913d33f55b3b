/*
 * Helpers around the Json type: loose readings of a value as truth, integer or text, and a compact
 * serializer. dump_line builds its text through append_compact, which writes objects, arrays and
 * strings itself and passes other values to the library. If any string is not valid UTF-8, it
 * falls back to the library's dump with replacement. member_text combines truthy and to_text to
 * read one field of a record.
 */
#include "core/json.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "core/json_plain_bytes.h"
#include "core/utf8.h"

namespace quillet {

// Null, false, zero, the empty string and empty containers are false; any other type also counts
// as false.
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

// Trims ASCII whitespace and takes one optional sign, then digits only: "  -42 " gives -42, while
// "", "+" and "1 2" give none.
std::optional<std::int64_t> int_from_text(std::string_view s) {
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
  // A saturated negative gives -INT64_MAX, not INT64_MIN: "-99999999999999999999" yields
  // -9223372036854775807.
  return neg ? -value : value;
}

std::optional<std::int64_t> to_int(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // Unsigned values above INT64_MAX clamp to it.
      return static_cast<std::int64_t>(u > kMax ? kMax : u);
    }
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return std::nullopt;
      d = std::trunc(d);
      // 9.2e18 lies below 2^63 (about 9.223e18), so every cast below stays in range, and values
      // from there up clamp. trunc goes toward zero, so -2.7 gives -2.
      if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string:
      return int_from_text(v.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

std::string to_text(const Json& v) {
  // Strings come back without quotes; anything else as compact JSON, so 5 gives "5".
  if (v.is_string()) return v.get<std::string>();
  return dump_line(v);
}

bool append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* run = p;
    // Bytes up to plain_run_end are copied unchanged, and the rest of the loop handles the single
    // byte found there.
    p = plain_run_end(p, end);
    out.append(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;
    if (*p >= 0x80) {
      const std::size_t n = utf8_sequence_length(p, end);
      // An invalid sequence abandons the whole output; out is left half written, and dump_line
      // discards it.
      if (n == 0) return false;
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    switch (*p) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[*p >> 4];
        out += kHex[*p & 0xF];
    }
    ++p;
  }
  out += '"';
  return true;
}

namespace {

// Compact JSON as the library writes it, strings through the word-at-a-time
// writer: bridge replies carry megabytes of icons and text. False at the
// first string that is not UTF-8.
bool append_compact(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (!append_json_string(out, it.key())) return false;
        out += ':';
        if (!append_compact(out, it.value())) return false;
      }
      out += '}';
      return true;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!append_compact(out, e)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::string:
      return append_json_string(out, v.get_ref<const std::string&>());
    default:
      // Numbers, booleans and null go through the library's own dump.
      out += v.dump();
      return true;
  }
}

}  // namespace

std::string dump_line(const Json& v) {
  std::string out;
  if (append_compact(out, v)) return out;
  // Not UTF-8 somewhere: the library replaces what it cannot read.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& v) {
  // The strict handler makes invalid UTF-8 an error instead of replacing it as dump_line does.
  return v.dump(2, ' ', false, Json::error_handler_t::strict);
}

std::string member_text(const Json& record, const char* key) {
  if (!record.is_object()) return {};
  auto f = record.find(key);
  // A falsy member (0, "", false, null) gives "" just like a missing one; {"n":5} with key "n"
  // gives "5".
  return f == record.end() || !truthy(*f) ? std::string() : to_text(*f);
}

}  // namespace quillet
