#include "core/save_outcome.h"

namespace quillet {

namespace {

thread_local SaveOutcomeScope* g_scope = nullptr;

}  // namespace

SaveOutcomeScope::SaveOutcomeScope() : outer_(g_scope) { g_scope = this; }

SaveOutcomeScope::~SaveOutcomeScope() { g_scope = outer_; }

std::optional<SaveFailure> SaveOutcomeScope::failure() const { return fences_ ? fences_ : settings_; }

void note_save(const std::string& file, const std::optional<std::string>& error) {
  // Every enclosing call hears it too: the outermost answer is the one the
  // user sees.
  for (SaveOutcomeScope* scope = g_scope; scope; scope = scope->outer_) {
    auto& slot = file == "settings.json" ? scope->settings_ : scope->fences_;
    if (error) slot = SaveFailure{file, *error};
    else slot.reset();
  }
}

}  // namespace quillet
