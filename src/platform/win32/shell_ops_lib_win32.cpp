// The shell-operations library on Windows.
#include "platform/win32/shell_ops_win32.h"

namespace quillet {

std::unique_ptr<ShellOps> make_shell_ops() { return make_win32_shell_ops(); }

}  // namespace quillet
