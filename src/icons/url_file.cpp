/*
 * Reads the icon reference out of a .url shortcut's text, expands %NAME% references against the
 * process environment, and turns arbitrary bytes into valid UTF-8. parse_url_icon walks the text
 * line by line using trim, starts_with_nocase and parse_index. expand_env_refs looks up each name
 * through env_value, which on Windows reads the wide environment and converts the result to UTF-8.
 * Nothing is shared between calls.
 */
#include "icons/url_file.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillet::icons {

namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only s is lowered, so the prefix must be written in lower case.
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

int parse_index(std::string_view text) {
  // from_chars rejects a leading '+', so it is stripped here. "+2" gives 2 and "-1" gives -1,
  // while "2x" or an out-of-range number gives 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// An environment variable's value as UTF-8. Windows keeps the narrow
// environment in the ANSI code page, where a user name in Chinese turns into
// question marks; its wide form is read there instead.
std::optional<std::string> env_value(const std::string& name) {
#ifdef _WIN32
  // The first call only measures the wide length; the second does the conversion.
  const int wn = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (wn <= 0) return std::nullopt;
  std::wstring wname(static_cast<std::size_t>(wn), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wname.data(), wn);
  const wchar_t* value = _wgetenv(wname.c_str());
  if (!value) return std::nullopt;
  // A length of -1 makes the count include the closing NUL, which pop_back removes below.
  const int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
  // A set variable whose value fails to convert yields an empty string rather than nullopt, so its
  // reference is replaced by nothing.
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the closing NUL
  return out;
#else
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace

std::optional<UrlIcon> parse_url_icon(std::string_view text) {
  std::optional<std::string> icon_file;
  int index = 0;
  while (!text.empty()) {
    auto eol = text.find_first_of("\r\n");
    std::string_view line = trim(text.substr(0, eol));
    // A "\r\n" pair leaves an empty line in between, and that line matches no key.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // The key must be followed directly by '=', so "IconFile = x" is not matched.
    if (starts_with_nocase(line, "iconfile=")) {
      icon_file = std::string(trim(line.substr(line.find('=') + 1)));
    } else if (starts_with_nocase(line, "iconindex=")) {
      index = parse_index(trim(line.substr(line.find('=') + 1)));
    }
  }
  // An IconFile with an empty value counts as no icon.
  if (!icon_file || icon_file->empty()) return std::nullopt;
  return UrlIcon{*icon_file, index};
}

std::string expand_env_refs(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto open = text.find('%');
    auto close = open == std::string_view::npos ? open : text.find('%', open + 1);
    // A percent sign with no partner, as in "100% done", ends the scan, and the rest is copied
    // unchanged.
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    std::string name(text.substr(open + 1, close - open - 1));
    const auto value = name.empty() ? std::nullopt : env_value(name);
    if (value) {
      out += *value;
    } else {
      // An unset or empty name keeps the whole reference, both signs included, and scanning
      // resumes after it. With X unset, "%X%Y%" stays "%X%Y%".
      out.append(text.substr(open, close - open + 1));
    }
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

std::string utf8_with_replacement(std::string_view bytes) {
  static constexpr std::string_view kReplacement("\xEF\xBF\xBD");
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // The sequence length is read from the lead byte's high bits; continuation bytes and F8 to FF
    // give 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
    if (ok && len > 1) {
      // Reject overlong forms, surrogates and values past U+10FFFF.
      auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // C0 and C1 could only encode values below 0x80.
      if (len == 2) ok = b >= 0xC2;
      if (len == 3) ok = !(b == 0xE0 && c1 < 0xA0) && !(b == 0xED && c1 >= 0xA0);
      // b <= 0xF4 is needed because F5 to F7 pass the four-byte lead test.
      if (len == 4) ok = !(b == 0xF0 && c1 < 0x90) && !(b == 0xF4 && c1 >= 0x90) && b <= 0xF4;
    }
    if (!ok) {
      out.append(kReplacement);
      // Only the lead byte is replaced and decoding resynchronises at the next byte, so a
      // truncated three-byte sequence becomes one U+FFFD per byte.
      ++i;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace quillet::icons
