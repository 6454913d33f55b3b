// The main page's picture of all fences: each fence's record, how many items
// it holds and how many of those are missing on the disk.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/fences/fence_store.h"
#include "core/json.h"

namespace quillet {

class Overview {
 public:
  explicit Overview(const FenceStore& fences) : fences_(fences) {}

  // "seq" grows with every call so the page can drop a picture older than
  // one it already drew.
  Json state();

 private:
  const FenceStore& fences_;
  std::atomic<std::int64_t> seq_{0};
};

}  // namespace quillet
