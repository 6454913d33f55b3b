// A QuilletApp over recording fakes in a fresh data folder.
#pragma once

#include <memory>
#include <string>

#include "core/quillet_app.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"

namespace quillet::testing {

// Each harness owns a fresh temporary folder and one Recorder that every fake from make() shares,
// so tests read back what the app asked of the platform.
struct AppHarness {
  TempDir dir;
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();

  // The data folder is the harness folder, so a second make() starts an app over the files and
  // recorder the first one left.
  std::unique_ptr<QuilletApp> make(QueueTable queues = {}, EventTable events = {}, bool with_tray = false) {
    return std::make_unique<QuilletApp>(fake_platform(rec, with_tray), fake_resources(), dir.str(),
                                        std::move(queues), std::move(events));
  }
  // Wraps the given value under a "fences" key before writing fences.json.
  void write_fences(const Json& fences) const { dir.write("fences.json", Json{{"fences", fences}}.dump()); }
  Json read_json(const std::string& name) const { return Json::parse(dir.read(name)); }
};

}  // namespace quillet::testing
