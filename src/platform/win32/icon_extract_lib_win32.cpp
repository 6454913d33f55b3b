// The icon library on Windows: the shared caching extractor over the shell's
// icons.
#include "icons/cached_icon_extractor.h"
#include "platform/win32/icon_source_win32.h"

namespace quillet {

std::unique_ptr<IconExtractor> make_icon_extractor(const std::string& cache_dir) {
  return icons::make_cached_icon_extractor(cache_dir, make_win32_icon_source());
}

}  // namespace quillet
