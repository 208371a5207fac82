// Throughput of the image side of a render: the Targa writer with and
// without packets, the image loop of each sampling mode around a ray
// source that costs nothing, and the image-map lookup.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/settings.h"
#include "image/targa.h"
#include "render/camera.h"

using namespace vx;

namespace {

std::string bench_file(const char* leaf) {
  return (std::filesystem::temp_directory_path() / leaf).string();
}

// A picture with flat stretches and detail, so both packet kinds occur.
Vec pattern(int x, int y) {
  // Squares of 32 by 32 pixels alternate like a chessboard. Pixel (0, 0) sums to 0 and is flat.
  // Pixel (40, 0) sums to 1 and gets detail that changes from one pixel to the next.
  if ((x / 32 + y / 32) % 2 == 0) return Vec{0.2, 0.4, 0.6};
  return Vec{(x % 7) / 7.0, (y % 5) / 5.0, ((x * y) % 11) / 11.0};
}

class FlatSource final : public EyeRaySource {
 public:
  Vec trace(const Vec& direction, int column, int row) override {
    benchmark::DoNotOptimize(direction);
    // A negative index would make the remainders in pattern, and so the colour, negative, hence
    // the clamp to 0.
    return pattern(column < 0 ? 0 : column, row < 0 ? 0 : row);
  }
};

void BM_TargaPutColor(benchmark::State& state) {
  const bool rle = state.range(0) != 0;
  const int bits = static_cast<int>(state.range(1));
  const std::string path = bench_file("vextrel_bench_put.tga");
  for (auto _ : state) {
    // Declared inside the loop so that each iteration starts from the same size and depth,
    // whatever OpenTarga does to its arguments.
    int w = 512, h = 512, col, row, d = 32;
    auto out = OpenTarga(path, w, h, false, rle, bits, col, row, d);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) TargaPutColor(*out, pattern(x, y));
    // Closing is part of the timed work.
    CloseTarga(std::move(out));
  }
  state.SetItemsProcessed(state.iterations() * 512 * 512);
  std::remove(path.c_str());
}
BENCHMARK(BM_TargaPutColor)->Args({0, 24})->Args({1, 24})->Args({1, 16})->Args({1, 32})
    ->Unit(benchmark::kMillisecond);

void BM_ImageLoop(benchmark::State& state) {
  // The settings are global, so they are copied here and put back below. Without that, benchmarks
  // that run later would inherit this sampling mode.
  const RenderSettings saved = g_settings;
  g_settings.antialias = static_cast<int16_t>(state.range(0));
  g_settings.max_samples = 4;
  const std::string path = bench_file("vextrel_bench_loop.tga");
  FlatSource source;
  for (auto _ : state) RayTraceImageWith(source, path, 256, 256, false, 24, true, 32);
  state.SetItemsProcessed(state.iterations() * 256 * 256);
  g_settings = saved;
  std::remove(path.c_str());
}
BENCHMARK(BM_ImageLoop)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_LookupImageColor(benchmark::State& state) {
  const std::string path = bench_file("vextrel_bench_map.tga");
  {
    // The block ends the writer's lifetime before the file is read back.
    int w = 256, h = 256, col, row, d = 32;
    auto out = OpenTarga(path, w, h, false, true, 24, col, row, d);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) TargaPutColor(*out, pattern(x, y));
  }
  const auto image = read_targa_image(path);
  double u = 0.1;
  Vec c;
  for (auto _ : state) {
    // Steps by the golden ratio's fraction to scatter the lookups: u goes 0.718, 1.336, 1.954 and
    // so on, soon leaving 0..1.
    u += 0.618033988749;
    benchmark::DoNotOptimize(lookup_image_color(*image, u, u * 1.7, true, c));
  }
  state.SetItemsProcessed(state.iterations());
  std::remove(path.c_str());
}
BENCHMARK(BM_LookupImageColor);

}  // namespace

BENCHMARK_MAIN();
