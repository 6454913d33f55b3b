// One frameless web-view window per visible fence, embedded in the desktop, and
// the loop that keeps the records in step with where the windows really are.
// The windows arrive with the desktop host; until then no fence has a window.
#include "core/quillet_app.h"

namespace quillet {

void QuilletApp::_spawn_all_fences() {}

void QuilletApp::_layout_sync_loop() {}

}  // namespace quillet
