// What a script waits for when it talks to the running program: one request
// through the control channel to an owner of the data folder and its answer,
// the operation itself being a look at the overview. Run the whole command
// line against a running program too (see the README):
//   farm-bench or hyperfine 'build/bin/quillet --call get_overview_state'
#include <benchmark/benchmark.h>

#include "core/control_protocol.h"
#include "fakes/app_harness.h"

namespace quillet {
namespace {

void BM_ControlRoundTrip(benchmark::State& state) {
  testing::AppHarness h;
  h.write_fences(Json::parse(R"([{"id":"f1","title":"Docs"},{"id":"f2","title":"Pictures"}])"));
  auto app = h.make();
  app->serve_control_channel();
  const std::string request = control_request("get_overview_state", Json::array());
  for (auto _ : state) {
    auto answer = platform::send_control_request(app->APP_DIR, request);
    if (!answer) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ControlRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
