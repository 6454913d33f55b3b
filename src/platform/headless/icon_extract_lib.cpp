// The icon library. Until extraction is built every path shows a blank icon.
#include "platform/headless/headless_services.h"

namespace quillet {

std::unique_ptr<IconExtractor> make_icon_extractor(const std::string&) {
  return std::make_unique<PlaceholderIconExtractor>();
}

}  // namespace quillet
