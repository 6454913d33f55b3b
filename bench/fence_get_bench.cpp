// What a fence page waits for after every change: fence_get of a fence with
// 100 to 2,000 items, each a real file, icons served from a warm memory cache.
// "time_per_item" shows how the cost grows with the fence.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>

#include "core/model/ids.h"
#include "fakes/app_harness.h"

namespace quillet {
namespace {

// A warm cache: every icon was extracted before and is answered from memory,
// a data URI of the size a 96 x 96 PNG gives.
class WarmIconCache : public IconExtractor {
 public:
  std::string get_data_uri(const std::string& path) override {
    std::lock_guard lock(mu_);
    auto it = cache_.find(path);
    if (it != cache_.end()) return it->second;
    return cache_[path] = "data:image/png;base64," + std::string(12000, 'A');
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> cache_;
};

void BM_FenceGet(benchmark::State& state) {
  testing::TempDir data;
  testing::TempDir desktop;
  Json items = Json::array();
  for (int i = 0; i < state.range(0); ++i) {
    std::string name = "Quarterly report " + std::to_string(i) + ".pdf";
    desktop.write(name, "x");
    items.push_back(Json{{"id", new_id()}, {"name", name}, {"path", desktop.file(name)}, {"type", "file"}});
  }
  data.write("fences.json", Json{{"fences", Json::array({Json{{"id", "f1"}, {"title", "Docs"}, {"items", items}}})}}.dump());
  auto rec = std::make_shared<testing::Recorder>();
  Platform platform = testing::fake_platform(rec);
  platform.make_icons = [](const std::string&) { return std::make_unique<WarmIconCache>(); };
  QuilletApp app(std::move(platform), testing::fake_resources(), data.str());
  app.call("fence_get", Json::array({"f1"}));  // warm the cache
  for (auto _ : state) {
    BridgeReply reply = app.call("fence_get", Json::array({"f1"}));
    benchmark::DoNotOptimize(reply);
  }
  state.counters["time_per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_FenceGet)->Arg(100)->Arg(200)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
