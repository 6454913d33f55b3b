/*
 * Collects the licence texts of the components shipped beside the program and labels each with a
 * licence family. third_party_licenses lists the metadata folders under the module's "licenses"
 * folder in byte order and splits each folder name into component and version. For each folder,
 * read_license_file gathers the licence files, reads them as repaired UTF-8 and joins them into
 * one label line and one body, and classify_license names the family from the body. Folders with
 * no licence file are left out, and a file that cannot be read throws out of the whole listing.
 */
#include "core/system/licenses.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "core/paths.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetadataSuffix = ".dist-info";

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The cast to unsigned char keeps bytes of 0x80 and above from reaching toupper as negative
// values, which the C library does not allow.
std::string upper_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Case-insensitive: any name starting with LICENSE or LICENCE counts ("License.md",
// "LICENCE-MIT"), but NOTICE must be the whole name, so "NOTICE.txt" is not picked up.
bool is_license_name(const std::string& name) {
  std::string up = upper_ascii(name);
  return up.rfind("LICENSE", 0) == 0 || up.rfind("LICENCE", 0) == 0 || up == "NOTICE";
}

// UTF-8 with every undecodable byte replaced by U+FFFD.
std::string valid_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = b(i);
    // Length from the lead byte; a stray continuation byte (10xxxxxx) or a byte of 0xF8 and above
    // gives 0, and that byte is replaced.
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence that would run past the end is rejected before any of its trailing bytes are
    // read.
    bool ok = len > 0 && i + len <= in.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; ok && k < len; ++k) {
      ok = (b(i + k) & 0xC0) == 0x80;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (ok && len > 1) {
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to
      // 0, below the two-byte minimum 0x80, so C0 is replaced; then 80 has length 0 and is
      // replaced too, giving two U+FFFD.
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(in, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped on failure, so decoding picks up again at the next byte and valid
      // text after a bad byte is kept.
      ++i;
    }
  }
  return out;
}

// Throws when the file cannot be opened or the read fails. Only trailing white space is cut, so
// leading indentation is kept, and a file of nothing but white space gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read licence file " + utf8_path(p));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read licence file " + utf8_path(p));
  std::string text = valid_utf8(ss.str());
  auto end = text.find_last_not_of(" \t\r\n\v\f");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> read_license_file(const std::string& dirpath) {
  struct Found {
    std::string sub, name;
    fs::path path;
  };
  std::vector<Found> found;
  // The folder itself is searched first, then its "licenses" subfolder; either may be missing
  // without error.
  for (std::string sub : {"", "licenses"}) {
    fs::path dir = sub.empty() ? fs_path(dirpath) : fs_path(dirpath) / sub;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = utf8_path(entry.path().filename());
      if (entry.is_regular_file() && is_license_name(name)) found.push_back({sub, name, entry.path()});
    }
  }
  if (found.empty()) return std::nullopt;
  // Order: files in the folder itself before those in "licenses", names without a dot before names
  // with one, then by bytes. For example, LICENSE, NOTICE and LICENSE.txt sort as LICENSE, NOTICE,
  // LICENSE.txt, then any licenses/... files.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    auto key = [](const Found& f) {
      return std::make_tuple(!f.sub.empty(), f.name.find('.') != std::string::npos, std::cref(f.name));
    };
    return key(a) < key(b);
  });
  std::string line;
  for (int i = 0; i < 60; ++i) line += "\xE2\x94\x80";  // U+2500
  std::string labels, body;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    std::string text = read_text(f.path);
    std::string label = f.sub.empty() ? f.name : f.sub + "/" + f.name;
    labels += (i ? " · " : "") + label;
    // A single file's text stands alone; with several, each gets a header of a 60-character rule,
    // its label indented by two spaces and another rule, and the parts are separated by a blank
    // line.
    std::string part = found.size() == 1 ? text : line + "\n  " + label + "\n" + line + "\n" + text;
    body += (i ? "\n\n" : "") + part;
  }
  return std::make_pair(labels, body);
}

// Only the first 6000 characters are searched, in lower case, and the first matching rule wins, so
// the order matters: LGPL and AGPL texts also mention the GNU General Public License and are
// checked before GPL, and the bare "mit license" and "bsd" phrases come last because they match
// broadly.
std::string classify_license(const std::string& text) {
  // The first 6000 characters, not bytes: count UTF-8 lead bytes.
  std::size_t end = 0, chars = 0;
  while (end < text.size() && chars < 6000) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  std::string t = lower_ascii(text.substr(0, end));
  auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
  if (has("apache license")) return "Apache-2.0";
  if (has("gnu lesser general public") || has("lesser general public license")) return "LGPL";
  if (has("gnu affero general public")) return "AGPL";
  if (has("gnu general public license")) return "GPL";
  if (has("mozilla public license")) return "MPL-2.0";
  if (has("python software foundation") && has("license")) return "PSF";
  if (has("permission is hereby granted, free of charge")) return "MIT";
  if (has("permission to use, copy, modify, and") && has("distribute")) return "ISC";
  if (has("redistribution and use in source and binary forms"))
    return has("neither the name") ? "BSD-3-Clause" : "BSD-2-Clause";
  if (has("this is free and unencumbered software released into the public domain")) return "Unlicense";
  if (has("mit license")) return "MIT";
  if (has("bsd")) return "BSD";
  return "Other";
}

// Returns an empty item list when module_dir is empty or has no "licenses" folder. The folder is
// read afresh on every call.
Json third_party_licenses(const std::string& module_dir) {
  Json items = Json::array();
  if (module_dir.empty()) return Json{{"items", items}};
  fs::path root = fs_path(join_path(module_dir, "licenses"));
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Json{{"items", items}};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(utf8_path(entry.path().filename()));
  // Byte order of UTF-8 is code-point order.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // Anything not ending in ".dist-info" is ignored, files included.
    if (!ends_with(name, kMetadataSuffix)) continue;
    std::string base = name.substr(0, name.size() - kMetadataSuffix.size());
    std::string component = base, version;
    // Splits at the last dash: "foo_bar-1.2.3.dist-info" gives component "foo_bar" and version
    // "1.2.3"; a name with no dash keeps the whole base as the component with an empty version.
    if (auto dash = base.rfind('-'); dash != std::string::npos) {
      component = base.substr(0, dash);
      version = base.substr(dash + 1);
    }
    auto license = read_license_file(utf8_path(root / fs_path(name)));
    if (!license) continue;
    items.push_back(Json{{"name", component},
                         {"version", version},
                         {"license_file", license->first},
                         {"body", license->second},
                         {"license_type", classify_license(license->second)}});
  }
  return Json{{"items", items}};
}

}  // namespace quillet
