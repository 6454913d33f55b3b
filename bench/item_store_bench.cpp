// What the move journal costs a user's add and remove on the disk: one item
// moved into a fence and back, records saved each time, against the bare
// renames the same round trip needs without a journal.
#include <cstdio>
#include <fstream>

#include <benchmark/benchmark.h>

#include "fakes/app_harness.h"

namespace quillet {
namespace {

void BM_AddAndRemoveOneItem(benchmark::State& state) {
  testing::AppHarness h;
  h.write_fences(Json::parse(R"([{"id":"f1","items":[]}])"));
  auto app = h.make();
  // Outside the data folder: an item whose origin lies inside it goes back
  // to the desktop instead, and the loop would time a failing add.
  testing::TempDir desk;
  std::string src = desk.file("desk-a.txt");
  std::ofstream(src) << "item";
  for (auto _ : state) {
    std::string placed = app->item_store().place_file(src, "f1", "move");
    const Item item{"i1", "desk-a.txt", placed, "file", src};
    app->fence_store().update("f1", [&](Fence& f) { f.items.push_back(item); });
    app->item_store().save_after_moves();
    app->item_store().give_back(item);
    app->fence_store().update("f1", [&](Fence& f) { f.items.clear(); });
    app->item_store().save_after_moves();
  }
}
BENCHMARK(BM_AddAndRemoveOneItem)->Unit(benchmark::kMillisecond);

void BM_BareRenameRoundTrip(benchmark::State& state) {
  testing::TempDir dir;
  std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  std::ofstream(a) << "item";
  for (auto _ : state) {
    std::rename(a.c_str(), b.c_str());
    std::rename(b.c_str(), a.c_str());
  }
}
BENCHMARK(BM_BareRenameRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
