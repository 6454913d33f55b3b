// The shell's file and folder pickers (IFileOpenDialog). The dialog runs on a
// thread of its own in a single-threaded apartment, as it requires; the
// caller waits for the user, the UI thread never does.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/web_view_host.h"

namespace quillet::win32 {

// The chosen paths (UTF-8), or nothing when the user cancels; throws when the
// dialog cannot be shown. `owner` may be null.
std::optional<std::vector<std::string>> show_file_dialog(HWND owner, DialogKind kind, bool allow_multiple,
                                                         const std::vector<std::string>& file_types);

}  // namespace quillet::win32
