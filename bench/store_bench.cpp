// Saving and loading a large desktop: 50 or 200 fences of 40 items each.
#include <benchmark/benchmark.h>

#include "core/model/ids.h"
#include "fakes/app_harness.h"

namespace quillet {
namespace {

// Builds `count` fences of 40 items each, so the 200-fence run holds 8,000 items; every fence and
// item gets a fresh id from new_id on each call.
Json big_desktop(int count) {
  Json fences = Json::array();
  for (int f = 0; f < count; ++f) {
    Json items = Json::array();
    for (int i = 0; i < 40; ++i) {
      // Paths are plain strings: no file is written, so the benchmarks time only the records, with
      // a store path under the fence's folder and a desktop origin.
      items.push_back(Json{{"id", new_id()},
                           {"name", "Quarterly report " + std::to_string(i) + ".pdf"},
                           {"path", "/home/user/.local/share/Vantrel/Quillet/store/f" + std::to_string(f) +
                                        "/Quarterly report " + std::to_string(i) + ".pdf"},
                           {"type", "file"},
                           {"origin", "/home/user/Desktop/Quarterly report " + std::to_string(i) + ".pdf"}});
    }
    fences.push_back(Json{{"id", new_id()}, {"title", "Fence " + std::to_string(f)}, {"items", items}});
  }
  return fences;
}

void BM_SaveFences(benchmark::State& state) {
  testing::AppHarness h;
  h.write_fences(big_desktop(static_cast<int>(state.range(0))));
  auto app = h.make();
  // Nothing changes between iterations, so each save writes the same records again.
  for (auto _ : state) app->fence_store().save();
}
BENCHMARK(BM_SaveFences)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_LoadFences(benchmark::State& state) {
  testing::AppHarness h;
  h.write_fences(big_desktop(static_cast<int>(state.range(0))));
  auto app = h.make();
  // Saved once before timing, so every load reads the file as save writes it.
  app->fence_store().save();
  for (auto _ : state) {
    app->fence_store().load(app->record_defaults());
    // Using the loaded size keeps the load from being optimised away.
    benchmark::DoNotOptimize(app->fence_store().size());
  }
}
BENCHMARK(BM_LoadFences)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
