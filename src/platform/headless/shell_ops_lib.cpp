// The shell-operations library. Until the desktop forms are built the
// clipboard reads empty and every operation reports failure.
#include "platform/headless/headless_services.h"

namespace quillet {

std::unique_ptr<ShellOps> make_shell_ops() { return std::make_unique<NullShellOps>(); }

}  // namespace quillet
