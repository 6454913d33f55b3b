// The Linux desktop host measured for real, inside an X session
// (scripts/with-desktop.sh build/bin/host_bench):
//  - a page's bridge call and its reply, timed in the page;
//  - a 2 MB result, timed in the page including parsing;
//  - the real program with 10 fences: time from start until every fence is
//    on screen, and the memory (PSS) of the program and its web processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "fakes/temp_dir.h"
#include "platform/linux/webview_gtk.h"
#include "x_probe.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A host running its loop on a thread of its own, with one page whose timings
// come back through the "report" operation.
class HostFixture {
 public:
  HostFixture() {
    std::promise<void> ready;
    auto up = ready.get_future();
    ui_ = std::thread([this, &ready] {
      host_ = std::make_unique<GtkWebViewHost>(read_file(QUILLET_BRIDGE_JS));
      host_->set_dispatcher([this](const std::string& name, const Json& args) {
        BridgeReply r;
        if (name == "ping") r.result = Json{{"ok", true}};
        else if (name == "big") r.result = Json{{"ok", true}, {"text", big_}};
        else if (name == "report") report(args.empty() ? Json() : args[0]);
        return r;
      });
      host_->run(RunOptions{dir_.file("profile"), "", false}, [this, &ready] {
        window_ = host_->create_window(page());
        wait_report();  // the page is up
        ready.set_value();
      });
    });
    up.wait();
  }
  ~HostFixture() {
    host_->quit();
    ui_.join();
  }
  // Milliseconds the page measured for one run of `fn` (a page function).
  double measure(const std::string& fn) {
    host_->evaluate_js(window_, fn + "()");
    return wait_report().get<double>();
  }

 private:
  static WindowOptions page() {
    WindowOptions o;
    o.title = "bench";
    o.width = 400;
    o.height = 300;
    o.html = R"(<!doctype html><script>
      const api = window.quillet.api;
      async function rt() { const t = performance.now(); await api.ping(); api.report(performance.now() - t); }
      async function big() {
        const t = performance.now(); const r = await api.big();
        const n = r.text.length; api.report(performance.now() - t + (n ? 0 : 1e9));
      }
      api.report(0);
    </script>)";
    return o;
  }
  void report(Json j) {
    std::lock_guard lock(mu_);
    reports_.push_back(std::move(j));
    cv_.notify_all();
  }
  Json wait_report() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return !reports_.empty(); });
    if (reports_.empty()) return Json(-1.0);
    Json j = reports_.front();
    reports_.erase(reports_.begin());
    return j;
  }

  testing::TempDir dir_;
  std::string big_ = std::string(2 * 1024 * 1024, 'x');
  std::unique_ptr<GtkWebViewHost> host_;
  WindowId window_ = 0;
  std::thread ui_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> reports_;
};

HostFixture& fixture() {
  static HostFixture f;
  return f;
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) state.SetIterationTime(f.measure("rt") / 1000.0);
}
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_Bridge2MBResult(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) state.SetIterationTime(f.measure("big") / 1000.0);
}
BENCHMARK(BM_Bridge2MBResult)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Proportional set size of a process, in kB.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::ifstream children("/proc/" + std::to_string(out[i]) + "/task/" + std::to_string(out[i]) + "/children");
    pid_t c;
    while (children >> c) out.push_back(c);
  }
  return out;
}

void BM_ProgramWithTenFences(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("home"));
    Json fences = Json::array();
    for (int i = 0; i < 10; ++i) {
      char id[9];
      std::snprintf(id, sizeof id, "b%07d", i);
      fences.push_back({{"id", id}, {"title", id}, {"x", 40 + 180 * (i % 5)}, {"y", 60 + 300 * (i / 5)},
                        {"w", 170}, {"h", 280}, {"items", Json::array()}});
    }
    std::ofstream(dir.file("data/fences.json")) << Json{{"fences", fences}}.dump();
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", dir.file("home").c_str(), 1);
      freopen("/dev/null", "w", stdout);
      std::string data = dir.file("data");
      execl(QUILLET_EXE, QUILLET_EXE, "--data-dir", data.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    bool all = false;
    while (!all && std::chrono::steady_clock::now() - start < 60s) {
      all = true;
      for (const auto& f : fences) {
        auto w = testing::find_window("QuilletFence_" + f["id"].get<std::string>());
        if (!w || !w->viewable) {
          all = false;
          break;
        }
      }
      if (!all) std::this_thread::sleep_for(20ms);
    }
    double shown_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(3s);  // pages loaded and painted
    long total = 0;
    int web_processes = 0;
    for (pid_t p : descendants(pid)) {
      total += pss_kb(p);
      std::string comm;
      std::ifstream("/proc/" + std::to_string(p) + "/comm") >> comm;
      if (comm.rfind("WebKitWebProces", 0) == 0) ++web_processes;
    }
    state.counters["web_processes"] = web_processes;
    state.SetIterationTime(shown_ms / 1000.0);
    state.counters["all_fences_shown_ms"] = all ? shown_ms : -1;
    state.counters["pss_total_MB"] = total / 1024.0;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_ProgramWithTenFences)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
