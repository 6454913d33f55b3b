// An IconSource that hands out pictures set by the test and counts how often
// each strategy is asked, so tests see when extraction really happens.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "icons/icon_source.h"

namespace quillet::testing {

struct IconSourceScript {
  icons::RgbaImage jumbo;
  icons::RgbaImage large;
  icons::RgbaImage library;
  bool jumbo_throws = false;
  bool large_throws = false;

  std::atomic<int> jumbo_calls{0};
  std::atomic<int> large_calls{0};
  std::mutex mu;
  std::vector<std::pair<std::string, int>> library_calls;
};

class CountingIconSource : public icons::IconSource {
 public:
  explicit CountingIconSource(std::shared_ptr<IconSourceScript> script) : s_(std::move(script)) {}

  icons::RgbaImage jumbo_icon(const std::string&) override {
    ++s_->jumbo_calls;
    if (s_->jumbo_throws) throw std::runtime_error("jumbo failed");
    return s_->jumbo;
  }
  icons::RgbaImage large_icon(const std::string&) override {
    ++s_->large_calls;
    if (s_->large_throws) throw std::runtime_error("large failed");
    return s_->large;
  }
  icons::RgbaImage library_icon(const std::string& file, int index) override {
    std::lock_guard lock(s_->mu);
    s_->library_calls.emplace_back(file, index);
    return s_->library;
  }

 private:
  std::shared_ptr<IconSourceScript> s_;
};

}  // namespace quillet::testing
