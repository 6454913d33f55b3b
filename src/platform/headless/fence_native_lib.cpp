// The fence-window library where no native layer is built for the platform
// yet (Linux builds the X11 one): every operation answers its failure value.
#include "platform/headless/headless_services.h"

namespace quillet {

std::unique_ptr<FenceNative> make_fence_native() { return std::make_unique<NullFenceNative>(); }

}  // namespace quillet
