// The shell's file operations on Windows (see shell_ops.h): CF_HDROP and
// "Preferred DropEffect" on the clipboard, the Recycle Bin, the Properties
// dialog. The object keeps a hidden clipboard-owner window on a thread of its
// own for as long as it lives.
#pragma once

#include <memory>

#include "platform/shell_ops.h"

namespace quillet {

std::unique_ptr<ShellOps> make_win32_shell_ops();

}  // namespace quillet
