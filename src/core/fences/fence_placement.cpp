#include "core/fences/fence_placement.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace quillet {

namespace {

// The part of the title bar that must show: enough to grab and drag it.
constexpr int kGrip = 48;

long long overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

long long area_overlap(const Rect& a, const Rect& b) {
  return overlap(a.x, a.x + a.w, b.x, b.x + b.w) * overlap(a.y, a.y + a.h, b.y, b.y + b.h);
}

// Squared distance between the centres, to pick a monitor for a fence that
// overlaps none.
long long centre_distance(const Rect& a, const Rect& b) {
  long long dx = (2LL * a.x + a.w) - (2LL * b.x + b.w);
  long long dy = (2LL * a.y + a.h) - (2LL * b.y + b.h);
  return dx * dx + dy * dy;
}

int clamp_into(int pos, int size, int lo, int room) {
  if (size >= room) return lo;
  return std::clamp(pos, lo, lo + room - size);
}

}  // namespace

bool title_bar_reachable(const Rect& fence, const std::vector<Rect>& work_areas, int title_h) {
  const int need_w = std::min(fence.w, kGrip);
  const int need_h = std::max(1, std::min(fence.h, title_h) / 2);
  for (const auto& a : work_areas)
    if (overlap(fence.x, fence.x + fence.w, a.x, a.x + a.w) >= need_w &&
        overlap(fence.y, fence.y + title_h, a.y, a.y + a.h) >= need_h)
      return true;
  return false;
}

Rect reachable_place(const Rect& stored, const std::vector<Rect>& work_areas, int title_h) {
  if (work_areas.empty() || title_bar_reachable(stored, work_areas, title_h)) return stored;
  const Rect* best = &work_areas.front();
  long long best_overlap = -1, best_distance = LLONG_MAX;
  for (const auto& a : work_areas) {
    long long o = area_overlap(stored, a), d = centre_distance(stored, a);
    if (o > best_overlap || (o == best_overlap && d < best_distance)) {
      best = &a;
      best_overlap = o;
      best_distance = d;
    }
  }
  Rect placed = stored;
  placed.x = clamp_into(stored.x, stored.w, best->x, best->w);
  // Only the title bar has to fit: a tall fence may run below the monitor.
  placed.y = clamp_into(stored.y, std::min(stored.h, title_h), best->y, best->h);
  return placed;
}

void DisplacedFences::set(const std::string& fence_id, const Rect& shown) {
  std::lock_guard lock(mu_);
  shown_[fence_id] = shown;
}

void DisplacedFences::clear(const std::string& fence_id) {
  std::lock_guard lock(mu_);
  shown_.erase(fence_id);
}

std::optional<Rect> DisplacedFences::shown_at(const std::string& fence_id) const {
  std::lock_guard lock(mu_);
  auto it = shown_.find(fence_id);
  if (it == shown_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quillet
