/*
 * Turns a file path into a PNG data URI through three layers. The first is an in-memory map keyed
 * by a hash of the cache version, the case-folded absolute path and the modification time; the
 * second is a PNG file named by that key in the cache directory. The last is a fresh extraction
 * from the IconSource (a .url's target, then jumbo, then large icons), finished to ICON_PX and
 * written through a temporary file and a rename. Failures fall back to placeholders drawn once per
 * kind, and a fixed blank PNG is the last resort. mem_mu_ and fallback_mu_ guard the two maps
 * only; extraction runs without a lock, so concurrent requests for one icon may each extract it.
 */
#include "icons/cached_icon_extractor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "icons/data_uri.h"
#include "icons/ico_file.h"
#include "icons/image_codec.h"
#include "icons/placeholder.h"
#include "icons/url_file.h"
#include "icons/utf8_path.h"

namespace quillet::icons {

namespace fs = std::filesystem;

namespace {

// Last resort when even drawing a placeholder fails: a transparent 96 x 96 PNG.
constexpr const char* kBlankIcon =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAGAAAABgCAYAAADimHc4AAAAO0lEQVR42u3BMQEAAADCoPVPbQ"
    "hfoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAgNcAkGAAAXyEu2cAAAAASUVORK5CYII=";

// Each character of s is lower-cased and compared with the suffix as given, so the suffix must be
// written in lower case: "A.URL" matches ".url".
bool ends_with_nocase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Drops "." and ".." parts, doubled and trailing separators, and uses the
// platform's separator, without consulting the file system.
fs::path normalise(const fs::path& p) {
  fs::path n = p.lexically_normal().make_preferred();
  // lexically_normal keeps a trailing separator as an empty file name, and this drops it. For
  // example, "C:/a/b/../c/" becomes "C:\a\c" on Windows, while a bare root such as "C:\" has no
  // relative part and stays as it is.
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

long long mtime_seconds(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  // A time that cannot be read counts as 0; the key changes once the time can be read again.
  if (ec) return 0;
  auto since_epoch = std::chrono::file_clock::to_sys(t).time_since_epoch();
  // Whole seconds, so two changes within one second give the same key and the older icon is kept.
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::string random_suffix() {
  // One generator per thread, so threads never share its state; 64 random bits give the 16 hex
  // digits, low nibble first.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  auto v = rng();
  for (char& c : s) {
    c = kHex[v & 0xf];
    v >>= 4;
  }
  return s;
}

}  // namespace

CachedIconExtractor::CachedIconExtractor(std::string cache_dir, std::unique_ptr<IconSource> source)
    : cache_dir_(std::move(cache_dir)), source_(std::move(source)) {
  std::error_code ec;
  // Errors are ignored here; if the folder cannot be made, cache writes later fail quietly and
  // icons are still returned.
  fs::create_directories(u8_to_path(cache_dir_), ec);
}

// Any exception from lookup or extraction turns into the "file" placeholder, so callers always get
// an image.
std::string CachedIconExtractor::get_data_uri(const std::string& path) {
  try {
    return _get_data_uri(path);
  } catch (...) {
    return _fallback("file");
  }
}

std::string CachedIconExtractor::_cache_key(const fs::path& p) {
  // fold_case makes paths that differ only in letter case share one key where the source folds
  // them. The cache version in the hash lets a change of format replace every old cache file.
  std::string absolute = source_->fold_case(path_to_u8(normalise(fs::absolute(p))));
  return md5_hex(std::string(CACHE_VERSION) + "|" + absolute + "|" + std::to_string(mtime_seconds(p)));
}

std::string CachedIconExtractor::_get_data_uri(const std::string& path) {
  // Checked in order: empty path, missing file, memory, cache file, extraction. A blank extraction
  // returns a placeholder without storing it under the key, so the next request tries to extract
  // again.
  if (path.empty()) return _fallback("file");
  const fs::path p = normalise(u8_to_path(path));
  std::error_code ec;
  if (!fs::exists(p, ec)) return _fallback("missing");

  const std::string key = _cache_key(p);
  {
    std::lock_guard lock(mem_mu_);
    if (auto it = _mem.find(key); it != _mem.end()) return it->second;
  }

  const std::string cache_file = path_to_u8(u8_to_path(cache_dir_) / (key + ".png"));
  if (fs::is_regular_file(u8_to_path(cache_file), ec)) {
    std::string uri = _png_file_to_uri(cache_file);
    // An empty URI means the cache file was unusable; extraction runs and writes over it.
    if (!uri.empty()) {
      std::lock_guard lock(mem_mu_);
      _mem[key] = uri;
      return uri;
    }
  }

  RgbaImage img = finalize_icon(_extract_image(path_to_u8(p)), ICON_PX);
  if (!nonblank(img)) return _fallback(fs::is_directory(p, ec) ? "folder" : "file");

  const std::string png = encode_png(img);
  // The file is written before the memory entry is added; a failed write is ignored and the URI is
  // still returned.
  _write_cache_file(cache_file, png);
  std::string uri = data_uri("image/png", png);
  std::lock_guard lock(mem_mu_);
  _mem[key] = uri;
  return uri;
}

RgbaImage CachedIconExtractor::_extract_image(const std::string& p) {
  if (ends_with_nocase(p, ".url")) {
    RgbaImage img = _extract_url_icon(p);
    if (nonblank(img)) return img;
  }
  RgbaImage big;
  try {
    // Exceptions from jumbo_icon are swallowed, but those from large_icon reach get_data_uri and
    // give the "file" placeholder.
    big = source_->jumbo_icon(p);
  } catch (...) {
    // nothing to log: the next source is tried, and the placeholder shows when none has a picture
    big = {};
  }
  if (nonblank(big)) return big;
  RgbaImage large = source_->large_icon(p);
  if (nonblank(large)) return large;
  // When neither icon is nonblank, big is returned if it has any pixels, else large; the caller
  // then shows a placeholder.
  return big.empty() ? large : big;
}

RgbaImage CachedIconExtractor::_extract_url_icon(const std::string& p) {
  auto bytes = read_file_bytes(p);
  // Every failure returns an empty image so the caller moves on to the shell's own icons for the
  // .url file.
  if (!bytes) return {};
  auto icon = parse_url_icon(utf8_with_replacement(*bytes));
  if (!icon) return {};
  std::string icon_file = expand_env_refs(icon->icon_file);
  std::error_code ec;
  // Environment references in the icon path are expanded first; the result must be an existing
  // regular file.
  if (!fs::is_regular_file(u8_to_path(icon_file), ec)) return {};
  return _extract_from_iconfile(icon_file, icon->index);
}

RgbaImage CachedIconExtractor::_extract_from_iconfile(const std::string& icon_file, int idx) {
  if (ends_with_nocase(icon_file, ".ico")) {
    auto bytes = read_file_bytes(icon_file);
    RgbaImage img = bytes ? decode_largest_ico_picture(*bytes) : RgbaImage{};
    // Some files named .ico hold a single picture of another format.
    if (img.empty() && bytes) img = decode_image(*bytes);
    if (!img.empty()) return img;
  }
  try {
    // Other files, and .ico files that decoded to nothing, are read as icon libraries at the index
    // given; a failure gives an empty image.
    return source_->library_icon(icon_file, idx);
  } catch (...) {
    return {};
  }
}

std::string CachedIconExtractor::_png_file_to_uri(const std::string& path) {
  auto bytes = read_file_bytes(path);
  // A file cut short (a crash while it was written) is no icon; treating it as
  // absent lets a fresh extraction replace it instead of showing it forever.
  if (!bytes || !looks_like_complete_png(*bytes)) return "";
  return data_uri("image/png", *bytes);
}

void CachedIconExtractor::_write_cache_file(const std::string& file, const std::string& png) {
  const fs::path target = u8_to_path(file);
  fs::path temp = target;
  // The temporary file sits beside the target with a random part, so concurrent writers do not
  // share it and the rename stays within one folder.
  temp += "." + random_suffix() + ".tmp";
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // Closed before the check so errors while flushing count as a failed write; the partial
    // temporary file is then removed.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return;
    }
  }
  // The rename replaces any existing file, so readers see either the old file or the whole new
  // one, never a half-written one; if it fails, the temporary file is removed.
  fs::rename(temp, target, ec);
  if (ec) fs::remove(temp, ec);
}

std::string CachedIconExtractor::_fallback(const std::string& kind) {
  try {
    {
      std::lock_guard lock(fallback_mu_);
      // Placeholders are drawn once per kind and reused.
      if (auto it = _fallback_cache.find(kind); it != _fallback_cache.end()) return it->second;
    }
    RgbaImage img = draw_placeholder(kind, ICON_PX);
    std::string uri = data_uri("image/png", encode_png(img));
    std::lock_guard lock(fallback_mu_);
    // emplace keeps an entry another thread may have added in the meantime, so every caller gets
    // the same string for a kind.
    return _fallback_cache.emplace(kind, std::move(uri)).first->second;
  } catch (...) {
    // Drawing or encoding failed; the fixed blank PNG needs no work and cannot fail.
    return kBlankIcon;
  }
}

std::unique_ptr<IconExtractor> make_cached_icon_extractor(const std::string& cache_dir,
                                                          std::unique_ptr<IconSource> source) {
  return std::make_unique<CachedIconExtractor>(cache_dir, std::move(source));
}

}  // namespace quillet::icons
