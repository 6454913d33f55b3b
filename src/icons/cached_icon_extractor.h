// The icon extractor written once for every platform: a path in, a 96 x 96 PNG
// data URI out, through a memory table, a disk cache of PNG files and the
// platform's IconSource, with drawn placeholders when nothing shows.
//
// Cache key: lower-case hex MD5 of "v3|<absolute, normalised, case-folded
// path>|<modification time in whole seconds>". A changed file gets a new key;
// old cache files are left where they are. get_data_uri is safe from any
// thread; two calls for the same new file may both extract, and each writes
// the cache file under a temporary name and renames it into place, so a reader
// never sees half a file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "icons/icon_source.h"
#include "icons/rgba_image.h"
#include "platform/icon_extractor.h"

namespace quillet::icons {

class CachedIconExtractor : public IconExtractor {
 public:
  static constexpr const char* CACHE_VERSION = "v3";
  static constexpr int ICON_PX = 96;

  // Creates `cache_dir` (and its parents) when missing, ignoring failures: a
  // cache that cannot be written only costs extraction time.
  CachedIconExtractor(std::string cache_dir, std::unique_ptr<IconSource> source);

  std::string get_data_uri(const std::string& path) override;

  const std::string& cache_dir() const { return cache_dir_; }

 private:
  std::string _get_data_uri(const std::string& path);
  RgbaImage _extract_image(const std::string& p);
  RgbaImage _extract_url_icon(const std::string& p);
  RgbaImage _extract_from_iconfile(const std::string& icon_file, int idx);
  std::string _png_file_to_uri(const std::string& path);
  void _write_cache_file(const std::string& file, const std::string& png);
  std::string _fallback(const std::string& kind);

  // "v3|<absolute, case-folded path>|<mtime>" digested; `p` is normalised.
  std::string _cache_key(const std::filesystem::path& p);

  const std::string cache_dir_;
  const std::unique_ptr<IconSource> source_;

  std::mutex mem_mu_;
  std::unordered_map<std::string, std::string> _mem;
  std::mutex fallback_mu_;
  std::unordered_map<std::string, std::string> _fallback_cache;
};

// Builds the extractor over a platform icon source; what each platform's
// make_icon_extractor returns.
std::unique_ptr<IconExtractor> make_cached_icon_extractor(const std::string& cache_dir,
                                                          std::unique_ptr<IconSource> source);

}  // namespace quillet::icons
