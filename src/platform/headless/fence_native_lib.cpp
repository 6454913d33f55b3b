// The fence-window library. The X11 layer arrives with the desktop host; until
// then every operation answers its failure value.
#include "platform/headless/headless_services.h"

namespace quillet {

std::unique_ptr<FenceNative> make_fence_native() { return std::make_unique<NullFenceNative>(); }

}  // namespace quillet
