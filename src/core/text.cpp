/*
 * Converts and checks text that pages and the clipboard send. strip_blanks trims ASCII and Unicode
 * blanks by matching their UTF-8 bytes at both ends. id_text, display_text and whole_number turn
 * JSON arguments into text or numbers and throw invalid_argument naming the argument when it
 * cannot be used. valid_utf8 and printable_utf8 share one strict sequence check, and
 * html_attribute escapes text for a quoted attribute.
 */
#include "core/text.h"

#include <stdexcept>

namespace quillet {

namespace {

// Length of the blank starting at `i`, or 0 when the character there is not blank.
std::size_t blank_at(const std::string& s, std::size_t i) {
  // Bytes past the end read as 0, which is never a blank or lead byte, so a cut-off sequence at
  // the end is just not blank.
  auto u = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned char c = u(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  if (c == 0xc2 && (u(i + 1) == 0x85 || u(i + 1) == 0xa0)) return 2;
  if (c == 0xe1 && u(i + 1) == 0x9a && u(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && u(i + 1) == 0x80) {
    unsigned char d = u(i + 2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;  // U+2000..200A, 2028/9, 202F
  }
  if (c == 0xe2 && u(i + 1) == 0x81 && u(i + 2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Start of the last character before `end` (UTF-8 aware).
std::size_t char_start_before(const std::string& s, std::size_t end) {
  // Needs end > 0; it walks back over continuation bytes and stops at index 0 at the latest.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return i;
}

}  // namespace

// The front pass runs first and the back pass may not cross it. At the back, a character is blank
// only when the blank found at its start covers it exactly up to end. For example, " ab" preceded
// by U+3000 keeps begin at 3 after the three-byte blank, end goes from 6 to 5, and the result is
// "ab".
std::string strip_blanks(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = blank_at(text, begin);
    if (!n) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = char_start_before(text, end);
    if (start < begin || blank_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string id_text(const Json& v) {
  if (v.is_null()) return "";
  return v.is_string() ? v.get<std::string>() : to_text(v);
}

// Anything truthy that is not text, a number or a boolean (a list or a record) is refused, naming
// what.
std::string display_text(const Json& v, const char* what) {
  if (!truthy(v)) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number() || v.is_boolean()) return to_text(v);
  throw std::invalid_argument(std::string(what) + " must be text");
}

std::int64_t whole_number(const Json& v, const char* what) {
  auto n = to_int(v);
  // Whatever to_int cannot turn into a number is refused, naming what.
  if (!n) throw std::invalid_argument(std::string(what) + " must be a number");
  return *n;
}

}  // namespace quillet

namespace quillet {

namespace {

// Length of the well-formed UTF-8 sequence starting at `i`, or 0.
std::size_t utf8_sequence_at(const std::string& s, std::size_t i) {
  // The same bounds guard as in blank_at: a read past the end gives 0, which fails the
  // continuation check, so a cut-off sequence gives 0.
  auto u = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  auto cont = [&](std::size_t k) { return (u(k) & 0xc0) == 0x80; };
  unsigned char c = u(i);
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 are left out because they could only start overlong two-byte forms.
  if (c >= 0xc2 && c <= 0xdf) return cont(i + 1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    unsigned char d = u(i + 1);
    if (c == 0xe0 && d < 0xa0) return 0;  // overlong
    if (c == 0xed && d > 0x9f) return 0;  // surrogates
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    unsigned char d = u(i + 1);
    if (c == 0xf0 && d < 0x90) return 0;  // overlong
    if (c == 0xf4 && d > 0x8f) return 0;  // past U+10FFFF
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

// C1 controls appear in UTF-8 as C2 followed by 80–9F. Bytes outside valid UTF-8 are not counted
// here, so this check does not replace valid_utf8. Example: "a\tb" gives true.
bool has_control_chars(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return true;
    }
  }
  return false;
}

// Empty text counts as well formed.
bool valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence_at(text, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string printable_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // After a bad byte only that byte is replaced and checking restarts at the next one. A cut-off
  // E2 82 at the end gives two U+FFFD: E2 lacks its third byte, and 82 alone is no lead byte.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence_at(text, i);
    if (n) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

// Works byte by byte; every byte of a multi-byte UTF-8 character is 0x80 or above and never
// matches these cases, so such characters pass through unchanged.
std::string html_attribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace quillet
