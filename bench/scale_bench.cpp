// What grows with the user's desktop, at 100, 1,000 and 10,000 entries: the
// desktop scan (sorted, summarised) and the snapshot the assistant sends with a
// message. Each run prints the time per entry ("time_per_entry"), so a cost that
// grows worse than linearly shows as a rising figure.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "core/desktop_scan.h"
#include "fakes/app_harness.h"

namespace quillet {
namespace {

// A desktop folder of `n` entries of every kind the scanner tells apart.
struct BigDesktop {
  testing::TempDir dir;
  explicit BigDesktop(int n) {
    static constexpr std::array<const char*, 8> kinds = {".pdf", ".docx",    ".png", ".mp3",
                                                         ".zip", ".desktop", ".txt", ""};
    for (int i = 0; i < n; ++i) {
      const char* ext = kinds[static_cast<std::size_t>(i) % kinds.size()];
      std::string name = "Entry " + std::to_string(n - i) + ext;
      if (*ext)
        dir.write(name, "x");
      else
        std::filesystem::create_directories(dir.file(name));
    }
  }
};

void per_entry(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["time_per_entry"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

void BM_ScanDesktop(benchmark::State& state) {
  BigDesktop desk(static_cast<int>(state.range(0)));
  FolderDesktopScanner scanner([&] { return std::vector<std::string>{desk.dir.str()}; });
  for (auto _ : state) {
    Json entries = scanner.scan_desktop(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(scanner.summarize(entries));
  }
  per_entry(state);
}
BENCHMARK(BM_ScanDesktop)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AssistantSnapshot(benchmark::State& state) {
  BigDesktop desk(static_cast<int>(state.range(0)));
  testing::AppHarness h;
  h.write_fences(Json::array({Json{{"id", "f1"}, {"title", "Docs"}}}));
  Platform p = testing::fake_platform(h.rec);
  std::string folder = desk.dir.str();
  p.make_scanner = [folder] {
    return std::make_unique<FolderDesktopScanner>([folder] { return std::vector<std::string>{folder}; });
  };
  auto app = std::make_unique<QuilletApp>(std::move(p), testing::fake_resources(), h.dir.str());
  for (auto _ : state) benchmark::DoNotOptimize(app->assistant().build_context());
  per_entry(state);
}
BENCHMARK(BM_AssistantSnapshot)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
