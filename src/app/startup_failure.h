// What the user is told when the program cannot show its windows at all.
#pragma once

#include <string>

#include "platform/web_view_host.h"

namespace quillet {

// The interface language stored in `<app_dir>/settings.json`, or "en" when
// there is none or it cannot be read.
std::string stored_language(const std::string& app_dir);

// The message for a web view that cannot run, in `language`, naming what to
// install.
std::string webview_unavailable_text(const WebViewUnavailable& failure, const std::string& language);

}  // namespace quillet
