// Cost of the kinds' render operations, the work the scan converter asks of
// every object once per frame: polygons handed to a converter that only
// counts them. The 1000-sphere grid is the scene of the threads benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "expr/expr.h"
#include "geom/scan.h"
#include "prims/blob.h"
#include "prims/box.h"
#include "prims/function_surface.h"
#include "prims/polygon.h"
#include "prims/sphere.h"

using namespace vx;

namespace {

struct CountingScan final : ScanContext {
  long polygons = 0;
  double sum = 0;
  void render_polygon(const Object*, ScanPolygon& poly, const CsgNode*) override {
    polygons++;
    sum += poly.v[0].f[kScanWorldX];
  }
};

void render_all(benchmark::State& state, const std::vector<Object*>& objects) {
  CountingScan scan;
  for (auto _ : state) {
    for (const Object* o : objects) o->procs->render(o, scan, nullptr, 0);
    benchmark::DoNotOptimize(scan.sum);
  }
  state.counters["polygons"] = benchmark::Counter(static_cast<double>(scan.polygons) /
                                                  static_cast<double>(state.iterations()));
  for (Object* o : objects) Free_Object(o);
}

// 10 x 10 x 10 spheres at the default 16 by 8 steps, each moved into place.
void BM_SphereGrid(benchmark::State& state) {
  std::vector<Object*> objects;
  for (int i = 0; i < 10; i++)
    for (int j = 0; j < 10; j++)
      for (int k = 0; k < 10; k++) {
        Object* s = MakeSphere(New_Object(), {0, 0, 0}, 0.4);
        TranslateObject(s, {i - 4.5, j - 4.5, k - 4.5});
        objects.push_back(s);
      }
  render_all(state, objects);
}
BENCHMARK(BM_SphereGrid)->Unit(benchmark::kMillisecond);

// Marching cubes at the default 20 x 20 x 20 cells.
void BM_BlobDefault(benchmark::State& state) {
  std::vector<Object*> objects = {MakeBlob(
      New_Object(), 0.5,
      {BlobComponentSpec{0, {-1, 0, 0}, {}, 1, 1.2}, BlobComponentSpec{0, {1, 0, 0}, {}, 1, 1.2},
       BlobComponentSpec{1, {-1, 0, 0}, {0, 1.5, 0}, 1, 0.6}},
      kVieta)};
  render_all(state, objects);
}
BENCHMARK(BM_BlobDefault)->Unit(benchmark::kMillisecond);

void BM_FunctionSphere64(benchmark::State& state) {
  ExprNode* sum = make_number(-1);
  for (int16_t v : {kExprVarX, kExprVarY, kExprVarZ})
    sum = make_node(
        kExprPlus, sum,
        make_node(kExprTimes, make_node(v, nullptr, nullptr), make_node(v, nullptr, nullptr)));
  Object* f = MakeFunction(New_Object(), sum);
  SetBoundingObject(f, MakeBox(New_Object(), {-1.2, -1.2, -1.2}, {1.2, 1.2, 1.2}));
  f->u_steps = 64;
  f->v_steps = 64;
  render_all(state, {f});
}
BENCHMARK(BM_FunctionSphere64)->Unit(benchmark::kMillisecond);

// A concave outline of 1000 points, cut into its even-odd pieces.
void BM_StarPolygon(benchmark::State& state) {
  std::vector<Vec> pts;
  for (int i = 0; i < 1000; i++) {
    const double a = 2 * M_PI * i / 1000, r = i % 2 ? 0.5 : 1.0;
    pts.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  render_all(state, {MakePolygon(New_Object(), pts)});
}
BENCHMARK(BM_StarPolygon)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
