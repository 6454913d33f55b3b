// Icons for fence items: a path in, a 96 x 96 PNG data URI out
// ("data:image/png;base64,..."), never empty and never an error: a drawn
// placeholder when nothing better can be had. Safe to call from any thread.
#pragma once

#include <memory>
#include <string>

namespace quillet {

class IconExtractor {
 public:
  virtual ~IconExtractor() = default;
  virtual std::string get_data_uri(const std::string& path) = 0;
};

// The platform's implementation, from the icon library; `cache_dir` holds the
// disk cache.
std::unique_ptr<IconExtractor> make_icon_extractor(const std::string& cache_dir);

}  // namespace quillet
