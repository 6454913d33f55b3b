// The Linux desktop host measured for real, inside an X session
// (scripts/with-desktop.sh build/bin/host_bench):
//  - a page's bridge call and its reply, timed in the page;
//  - a 2 MB result, timed in the page including parsing;
//  - the real program with 10 and with 200 fences: time from start until
//    every fence is on screen, and the memory (PSS) of the program and its
//    web and network processes.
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

// The real program over a data folder of `count` empty fences, from its
// start until every fence window is on screen.
class Program {
 public:
  Program(int count, bool background) {
    std::filesystem::create_directories(dir_.file("data"));
    std::filesystem::create_directories(dir_.file("home"));
    for (int i = 0; i < count; ++i) {
      char id[9];
      std::snprintf(id, sizeof id, "b%07d", i);
      ids_.push_back(id);
      fences_.push_back({{"id", id},
                         {"title", id},
                         {"x", 40 + 180 * (i % 10)},
                         {"y", 60 + 300 * (i / 10 % 3)},
                         {"w", 170},
                         {"h", 280},
                         {"items", Json::array()}});
    }
    std::ofstream(dir_.file("data/fences.json")) << Json{{"fences", fences_}}.dump();
    auto start = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", dir_.file("home").c_str(), 1);
      freopen("/dev/null", "w", stdout);
      std::string data = dir_.file("data");
      execl(QUILLET_EXE, QUILLET_EXE, "--data-dir", data.c_str(), background ? "--background" : nullptr,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    bool all = false;
    while (!all && std::chrono::steady_clock::now() - start < 60s) {
      all = true;
      for (const auto& id : ids_) {
        auto w = testing::find_window("QuilletFence_" + id);
        if (!w || !w->viewable) {
          all = false;
          break;
        }
      }
      if (!all) std::this_thread::sleep_for(20ms);
    }
    if (all) shown_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  ~Program() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // -1 when not every fence came up within a minute.
  double shown_ms() const { return shown_ms_; }

 private:
  testing::TempDir dir_;
  Json fences_ = Json::array();
  std::vector<std::string> ids_;
  pid_t pid_ = -1;
  double shown_ms_ = -1;
};

void BM_ProgramWithFences(benchmark::State& state) {
  for (auto _ : state) {
    Program program(static_cast<int>(state.range(0)), false);
    std::this_thread::sleep_for(3s);  // pages loaded and painted
    long total = 0;
    int web_processes = 0;
    for (pid_t p : descendants(program.pid())) {
      const long kb = pss_kb(p);
      total += kb;
      std::string comm;
      std::ifstream("/proc/" + std::to_string(p) + "/comm") >> comm;
      if (comm.rfind("WebKitWebProces", 0) == 0) ++web_processes;
      // Which process holds the memory: the program, its web or its network process.
      const std::string part = p == program.pid()                      ? "pss_program_MB"
                               : comm.rfind("WebKitWebProces", 0) == 0 ? "pss_web_MB"
                               : comm.rfind("WebKitNetworkPr", 0) == 0 ? "pss_network_MB"
                                                                       : "pss_other_MB";
      state.counters[part] = state.counters[part] + kb / 1024.0;
    }
    state.counters["web_processes"] = web_processes;
    state.SetIterationTime(std::max(program.shown_ms(), 0.0) / 1000.0);
    state.counters["all_fences_shown_ms"] = program.shown_ms();
    state.counters["pss_total_MB"] = total / 1024.0;
  }
}
BENCHMARK(BM_ProgramWithFences)->Arg(10)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Clock ticks a process has used so far, user and system.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

// The X server of this session: started beside us by the desktop script.
pid_t x_server() {
  for (pid_t up = getppid(); up > 1;) {
    for (pid_t p : descendants(up)) {
      std::string comm;
      std::ifstream("/proc/" + std::to_string(p) + "/comm") >> comm;
      if (comm == "Xvfb" || comm == "Xorg") return p;
    }
    std::ifstream stat("/proc/" + std::to_string(up) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) break;
    std::istringstream fields(text.substr(close + 2));
    std::string state_letter;
    fields >> state_letter >> up;
  }
  return 0;
}

// A desktop left alone for 30 s with 10 fences, the main window open (0) or
// closed to the tray (1): the CPU the program, its web processes and the X
// server use meanwhile, in percent of one core.
void BM_IdleCpu(benchmark::State& state) {
  const long hz = sysconf(_SC_CLK_TCK);
  const pid_t x = x_server();
  for (auto _ : state) {
    Program program(10, state.range(0) == 1);
    std::this_thread::sleep_for(10s);  // pages loaded, start-up work done
    auto ticks = [&] {
      long sum = 0;
      for (pid_t p : descendants(program.pid())) sum += cpu_ticks(p);
      return sum;
    };
    const long before = ticks(), x_before = x ? cpu_ticks(x) : 0;
    const auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(30s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const double program_pct = 100.0 * static_cast<double>(ticks() - before) / static_cast<double>(hz) / seconds;
    const double x_pct =
        x ? 100.0 * static_cast<double>(cpu_ticks(x) - x_before) / static_cast<double>(hz) / seconds : -1;
    state.counters["cpu_program_pct"] = program_pct;
    state.counters["cpu_x_server_pct"] = x_pct;
    state.counters["cpu_total_pct"] = program_pct + std::max(x_pct, 0.0);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
