// The fence records as fences.json holds them, for tests that compare what
// the program keeps with what they wrote or expect on disk.
#pragma once

#include <optional>
#include <string>

#include "core/quillet_app.h"

namespace quillet::testing {

inline Json fence_records(const QuilletApp& app) { return app.fence_store().to_json()["fences"]; }

inline std::optional<Json> fence_record(const QuilletApp& app, const std::string& fence_id) {
  auto f = app.fence_store().find(fence_id);
  if (!f) return std::nullopt;
  return f->to_json();
}

}  // namespace quillet::testing
