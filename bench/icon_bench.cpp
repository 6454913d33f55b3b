// Icon extraction costs: a first call that must extract (cold), repeated calls
// answered from memory, the first call of a new process answered from the disk
// cache, and the pixel work plus PNG encoding that every extracted icon costs;
// and the wallpaper's shrink and JPEG encoding, from memory and from a file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "icons/data_uri.h"
#include "icons/image_codec.h"
#include "icons/rgba_image.h"
#include "platform/icon_extractor.h"

namespace {

using quillet::IconExtractor;
using quillet::icons::RgbaImage;

// A desktop's worth of typical items: folders, documents, a picture, a
// launcher, a shortcut, a script.
struct Desktop {
  quillet::testing::TempDir dir;
  std::vector<std::string> paths;

  Desktop() {
    namespace fs = std::filesystem;
    auto add = [&](const std::string& name, const std::string& content) {
      std::string p = dir.file(name);
      std::ofstream(p, std::ios::binary) << content;
      paths.push_back(p);
    };
    for (const char* folder : {"Projects", "Photos"}) {
      fs::create_directories(dir.file(folder));
      paths.push_back(dir.file(folder));
    }
    add("notes.txt", "notes\n");
    add("report.pdf", "%PDF-1.4\n");
    add("page.html", "<html></html>");
    add("data.csv", "a,b\n1,2\n");
    add("run.sh", "#!/bin/sh\n");
    RgbaImage photo(1200, 800);
    for (std::size_t i = 0; i < photo.pixels.size(); ++i) photo.pixels[i] = static_cast<std::uint8_t>(i * 7);
    add("photo.jpg", quillet::icons::encode_jpeg(photo, 85));
    add("editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=true\nIcon=accessories-text-editor\n");
    add("site.url", "[InternetShortcut]\nURL=https://example.org/\n");
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void run_all(IconExtractor& icons, benchmark::State& state) {
  for (const auto& p : desktop().paths) benchmark::DoNotOptimize(icons.get_data_uri(p));
  state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(desktop().paths.size()));
}

void BM_GetDataUriCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<quillet::testing::TempDir>();
    auto icons = quillet::make_icon_extractor(cache->str());
    state.ResumeTiming();
    run_all(*icons, state);
    state.PauseTiming();
    icons.reset();
    cache.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GetDataUriCold)->Unit(benchmark::kMillisecond);

void BM_GetDataUriWarmMemory(benchmark::State& state) {
  quillet::testing::TempDir cache;
  auto icons = quillet::make_icon_extractor(cache.str());
  for (const auto& p : desktop().paths) icons->get_data_uri(p);
  for (auto _ : state) run_all(*icons, state);
}
BENCHMARK(BM_GetDataUriWarmMemory)->Unit(benchmark::kMicrosecond);

void BM_GetDataUriWarmDisk(benchmark::State& state) {
  quillet::testing::TempDir cache;
  {
    auto filler = quillet::make_icon_extractor(cache.str());
    for (const auto& p : desktop().paths) filler->get_data_uri(p);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto icons = quillet::make_icon_extractor(cache.str());
    state.ResumeTiming();
    run_all(*icons, state);
    state.PauseTiming();
    icons.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GetDataUriWarmDisk)->Unit(benchmark::kMicrosecond);

// What every freshly extracted icon costs after the system hands it over: a
// 256 px picture with transparent margins trimmed, squared, scaled to 96 px
// and encoded as PNG.
void BM_FinalizeAndPng(benchmark::State& state) {
  RgbaImage icon(256, 256);
  for (int y = 20; y < 236; ++y) {
    for (int x = 8; x < 248; ++x) {
      std::uint8_t* p = icon.at(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = static_cast<std::uint8_t>(128 + (x + y) % 128);
    }
  }
  for (auto _ : state) {
    RgbaImage out = quillet::icons::finalize_icon(icon, 96);
    benchmark::DoNotOptimize(quillet::icons::encode_png(out));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FinalizeAndPng)->Unit(benchmark::kMicrosecond);

// The main window's wallpaper: a 4K picture shrunk to a 1920 x 1080 screen
// and encoded as JPEG, once per run.
void BM_WallpaperShrinkAndJpeg(benchmark::State& state) {
  RgbaImage wallpaper(3840, 2160);
  for (std::size_t i = 0; i < wallpaper.pixels.size(); ++i) wallpaper.pixels[i] = static_cast<std::uint8_t>(i % 251);
  for (auto _ : state) {
    RgbaImage fitted = quillet::icons::shrink_to_fit(wallpaper, 1920, 1080);
    benchmark::DoNotOptimize(quillet::icons::encode_jpeg(fitted, 82));
  }
}
BENCHMARK(BM_WallpaperShrinkAndJpeg)->Unit(benchmark::kMillisecond);

// The same from a 4K JPEG file, the way the program gets its wallpaper: read,
// decoded no larger than needed, shrunk and encoded. Smooth shading with fine
// detail over it, as photographs have, so the file is of a realistic size.
void BM_WallpaperFileShrinkAndJpeg(benchmark::State& state) {
  quillet::testing::TempDir dir;
  const std::string path = dir.file("wallpaper.jpg");
  {
    RgbaImage photo(3840, 2160);
    for (int y = 0; y < photo.height; ++y) {
      for (int x = 0; x < photo.width; ++x) {
        std::uint8_t* p = photo.at(x, y);
        p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
        p[1] = static_cast<std::uint8_t>(x * 255 / photo.width);
        p[2] = static_cast<std::uint8_t>((x / 7) ^ (y / 5));
        p[3] = 255;
      }
    }
    std::ofstream(path, std::ios::binary) << quillet::icons::encode_jpeg(photo, 90);
  }
  for (auto _ : state) benchmark::DoNotOptimize(quillet::icons::fitted_jpeg(path, 1920, 1080, 82));
}
BENCHMARK(BM_WallpaperFileShrinkAndJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
