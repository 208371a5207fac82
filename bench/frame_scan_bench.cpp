// The walk over a scene's objects that each frame takes before it renders
// (ScanScene: the random draws, the shadow first-hit test, the deepest
// nesting), on blocks of 100,000 and 1,000,000 textured spheres read from
// generated scene text and grouped by the bounding hierarchy, as the frame
// loop leaves them. The scene is read once per size; only the walk is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/settings.h"
#include "driver/run.h"
#include "geom/slabs.h"
#include "render/camera.h"
#include "scene/tables.h"
#include "shade/scene.h"

using namespace vx;

namespace {

std::string write_block(int count) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "vextrel_bench_block.vx").string();
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "define ball surface { color <0.3, 0.7, 0.4> ambient 0.15 diffuse 0.75 }\n");
  std::fprintf(f, "bounding_slab <1, 0, 0>\nbounding_slab <0, 1, 0>\nbounding_slab <0, 0, 1>\n");
  const int side = count == 1000000 ? 100 : 10;
  const int rest = count / (side * side);
  for (int i = 0; i < rest; ++i)
    for (int j = 0; j < side; ++j)
      for (int k = 0; k < side; ++k)
        std::fprintf(f, "object { sphere <%g, %g, %g>, 0.3 texture { ball } }\n", i * 0.9,
                     j * 0.9, k * 0.9);
  std::fclose(f);
  return path;
}

void BM_ScanScene(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = write_block(count);
  g_settings.max_primitives = static_cast<uint32_t>(2 * count);
  allocate_scene_tables();
  open_and_parse(path);
  BuildBoundingSlabs(g_scene, 0);
  capture_trace_settings(g_scene, g_settings);
  for (auto _ : state) benchmark::DoNotOptimize(ScanScene(g_scene));
  state.SetItemsProcessed(state.iterations() * count);
  release_scene();
  std::filesystem::remove(path);
}
BENCHMARK(BM_ScanScene)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
