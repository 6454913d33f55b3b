// Native events on fence windows: files dropped from the shell, wheel turns and
// clicks elsewhere. They arrive on the hook thread or a window's own thread.
// The handlers arrive with the fence operations; until then events are ignored.
#include "core/quillet_app.h"

namespace quillet {

void QuilletApp::_on_native_drop(const std::string&, const std::vector<std::string>&) {}

void QuilletApp::_on_fence_wheel(const std::string&, int) {}

void QuilletApp::_on_global_mouse_down(const std::optional<std::string>&) {}

}  // namespace quillet
