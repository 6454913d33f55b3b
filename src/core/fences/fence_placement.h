// Keeping fences reachable when the monitors change: a fence whose title bar
// is on no present monitor is shown inside one, while its record keeps the
// place the user chose, so it goes back there when that monitor returns.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fence_native.h"

namespace quillet {

// Whether enough of the title bar (the top `title_h` pixels) lies in one of
// the work areas for the user to take hold of it.
bool title_bar_reachable(const Rect& fence, const std::vector<Rect>& work_areas, int title_h);

// Where to show a fence stored at `stored`: there, when its title bar can be
// reached; otherwise the same size moved into the work area nearest to it.
// No work areas known: where it is stored.
Rect reachable_place(const Rect& stored, const std::vector<Rect>& work_areas, int title_h);

// Fences shown somewhere other than their records say because their place is
// off every monitor. While a fence stays where it was put, that place is
// never saved over the stored one.
class DisplacedFences {
 public:
  void set(const std::string& fence_id, const Rect& shown);
  void clear(const std::string& fence_id);
  std::optional<Rect> shown_at(const std::string& fence_id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Rect> shown_;
};

}  // namespace quillet
