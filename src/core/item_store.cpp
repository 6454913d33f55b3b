// Moving desktop items into the store at start and back at exit. The rules for
// placing and restoring files arrive with the item store; until then nothing is
// ever moved, so there is nothing to move back.
#include "core/quillet_app.h"

namespace quillet {

void QuilletApp::_hide_items_into_fences() {}

void QuilletApp::_restore_items_to_desktop() {}

}  // namespace quillet
