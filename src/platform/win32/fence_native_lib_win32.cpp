// The fence-window library on Windows.
#include "platform/win32/fence_native_win32.h"

namespace quillet {

std::unique_ptr<FenceNative> make_fence_native() { return std::make_unique<win32::Win32FenceNative>(); }

}  // namespace quillet
