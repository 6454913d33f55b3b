// What the desktop services cost a bridge call: a copy and paste through the
// clipboard (the GTK thread and the X server in the path), moving a file to the
// trash, and the wallpaper shrink a main page waits for at start.
// Needs a display: scripts/with-desktop.sh build/bin/desktop_services_bench
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakes/desktop_env.h"
#include "fakes/temp_dir.h"
#include "platform/linux/system_integration_linux.h"
#include "platform/shell_ops.h"

namespace {

using quillet::testing::TempDir;

void BM_CopyThenPaste(benchmark::State& state) {
  auto shell = quillet::make_shell_ops();
  std::vector<std::string> paths;
  for (int i = 0; i < state.range(0); ++i) paths.push_back("/tmp/quillet-bench/file " + std::to_string(i) + ".txt");
  for (auto _ : state) {
    if (!shell->copy_files(paths, true)) state.SkipWithError("no clipboard (no display?)");
    auto pasted = shell->paste_files();
    benchmark::DoNotOptimize(pasted);
  }
}
BENCHMARK(BM_CopyThenPaste)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_TrashOneFile(benchmark::State& state) {
  // Inside the throw-away home set up in main, so the trash is its own.
  auto dir = quillet::testing::DesktopEnv::home() / "bench";
  std::filesystem::create_directories(dir);
  auto shell = quillet::make_shell_ops();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string file = (dir / ("f" + std::to_string(n++))).string();
    std::ofstream(file) << "x";
    state.ResumeTiming();
    if (!shell->delete_to_recycle({file})) state.SkipWithError("trash refused");
  }
}
BENCHMARK(BM_TrashOneFile)->Unit(benchmark::kMicrosecond);

void BM_WallpaperShrink(benchmark::State& state) {
  TempDir dir;
  std::string path = dir.file("wall.jpg");
  int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
  GdkPixbuf* img = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(img, 0x336699ff);
  gdk_pixbuf_save(img, path.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
  g_object_unref(img);
  quillet::LinuxSystemIntegration sys;
  for (auto _ : state) benchmark::DoNotOptimize(sys.shrink_to_jpeg(path, 1920, 1080, 82));
}
BENCHMARK(BM_WallpaperShrink)->Arg(1600)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // GLib reads the user's folders once per process: the throw-away home must
  // be in place before anything touches GLib, or the trash would be the user's.
  quillet::testing::DesktopEnv::init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quillet::testing::DesktopEnv::cleanup();
  return 0;
}
