// The icon library on Linux: the shared caching extractor over the desktop's
// icon theme.
#include "icons/cached_icon_extractor.h"
#include "platform/linux/icon_source_linux.h"

namespace quillet {

std::unique_ptr<IconExtractor> make_icon_extractor(const std::string& cache_dir) {
  return icons::make_cached_icon_extractor(cache_dir, make_linux_icon_source());
}

}  // namespace quillet
