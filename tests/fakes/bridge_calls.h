// Calling the application as a page does, by operation name with a JSON array
// of arguments, and waiting for what background threads hand to the fakes.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/quillet_app.h"
#include "fakes/fake_platform.h"

namespace quillet::testing {

// The result of a bridge call that must not fail unexpectedly.
inline Json page_call(QuilletApp& app, const std::string& name, Json args = Json::array()) {
  BridgeReply reply = app.call(name, args);
  EXPECT_TRUE(reply.ok) << name << " " << args.dump() << ": " << reply.error;
  return reply.result;
}

// How often `script` was evaluated in `window` once background threads had up
// to a second to deliver it (returns as soon as it was seen `at_least` times).
inline int scripts_seen(const Recorder& rec, WindowId window, const std::string& script, int at_least = 1) {
  int seen = 0;
  for (int tries = 0; tries < 100; ++tries) {
    seen = 0;
    for (const auto& [w, s] : rec.scripts_copy()) seen += (w == window && s == script);
    if (seen >= at_least) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return seen;
}

}  // namespace quillet::testing
