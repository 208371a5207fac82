#include "geom/embree_hierarchy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geom/slabs.h"
#include "geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

// The production hierarchy answers the same searches as the slab search:
// every case here asks both and compares hit for hit (distance, object,
// point and normal, exactly).

#define REQUIRE_PRODUCTION()                                             \
  do {                                                                   \
    if (!ProductionHierarchyBuilt()) GTEST_SKIP() << "built without it"; \
  } while (0)

void AddAxisSlabs() {
  store_slab_direction({1, 0, 0});
  store_slab_direction({0, 1, 0});
  store_slab_direction({0, 0, 1});
}

void ExpectSameHit(int fa, const Hit& a, int fb, const Hit& b, int k) {
  ASSERT_EQ(fa, fb) << k;
  if (!fa) return;
  EXPECT_EQ(a.t, b.t) << k;
  EXPECT_EQ(a.object, b.object) << k;
  EXPECT_EQ(a.point.x, b.point.x) << k;
  EXPECT_EQ(a.point.y, b.point.y) << k;
  EXPECT_EQ(a.point.z, b.point.z) << k;
  EXPECT_EQ(a.normal.x, b.normal.x) << k;
  EXPECT_EQ(a.normal.y, b.normal.y) << k;
  EXPECT_EQ(a.normal.z, b.normal.z) << k;
}

// The search with the production hierarchy and without it (over every
// object in list order, which resolves equal distances by list order).
struct BothSearches {
  int production, reference;
  Hit p, r;
};

BothSearches Search(TraceContext& ctx, const Ray& ray, double lo, double hi) {
  BothSearches b;
  b.production = Intersect(ctx, g_scene, ray, b.p, lo, hi);
  b.reference = IntersectWithoutSlabs(ctx, g_scene, ray, b.r, lo, hi);
  return b;
}

// Spheres and boxes scattered in a cube, a third of them scaled, rotated
// and moved.
void Scatter(int n, double spread, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < n; i++) {
    Vec c{u(rng) * spread, u(rng) * spread, u(rng) * spread};
    Object* o = i % 2 ? MakeSphere(New_Object(), c, 0.3 + std::fabs(u(rng)) * 2)
                      : MakeBox(New_Object(), c,
                                c + Vec(0.2 + std::fabs(u(rng)) * 3, 0.2 + std::fabs(u(rng)) * 3,
                                        0.2 + std::fabs(u(rng)) * 3));
    if (i % 3 == 0) {
      ScaleObject(o, {1 + std::fabs(u(rng)), 1 + std::fabs(u(rng)), 0.5 + std::fabs(u(rng))});
      RotateObject(o, {u(rng) * 180, u(rng) * 180, u(rng) * 180});
      TranslateObject(o, {u(rng) * 5, u(rng) * 5, u(rng) * 5});
    }
    store_object(o);
  }
}

// Random rays, half of them aimed at an object, some parallel to an axis,
// some from far away, some with a near far limit; both searches agree.
void ExpectAgreement(std::mt19937& rng, int rays, double spread, int objects) {
  TraceContext ctx(g_scene);
  std::uniform_real_distribution<double> u(-1, 1);
  int hits = 0;
  for (int k = 0; k < rays; k++) {
    const double reach = k % 4 == 3 ? 1000 * spread : 2 * spread;
    Vec origin{u(rng) * reach, u(rng) * reach, u(rng) * reach};
    Vec dir = Unit(Vec(u(rng), u(rng), u(rng)));
    if (k % 2) {
      const Object* o = g_scene.objects[rng() % objects];
      dir = Unit(o->bounds_corner + o->bounds_size * (0.5 + 0.4 * u(rng)) - origin);
    }
    if (k % 10 == 0) dir = Vec(0, 0, 1);
    const double hi = k % 5 == 0 ? spread : 1e6;
    const BothSearches b = Search(ctx, Ray{origin, dir}, 0.001, hi);
    ExpectSameHit(b.production, b.p, b.reference, b.r, k);
    hits += b.production;
  }
  EXPECT_GT(hits, rays / 8);
}

TEST(ProductionHierarchy, AgreesWithTheReferenceOnScatteredObjects) {
  REQUIRE_PRODUCTION();
  for (double spread : {40.0, 0.05, 5000.0}) {
    SCOPED_TRACE(spread);
    SceneTablesGuard tables(2048, 6, 400);
    std::mt19937 rng(2024);
    Scatter(300, spread, rng);
    ProductionHierarchyScope hierarchy(g_scene, true, 1);
    ASSERT_TRUE(hierarchy.built());
    ExpectAgreement(rng, 3000, spread, 300);
  }
}

// Objects without finite bounds (the default box) are tried on every ray
// beside the tree, and ties between them and the tree go by list order.
TEST(ProductionHierarchy, UnboundedObjectsBesideTheTree) {
  REQUIRE_PRODUCTION();
  SceneTablesGuard tables(2048, 6, 400);
  std::mt19937 rng(5);
  Scatter(100, 20, rng);
  // A huge sphere the rays start inside, and a box reset to the default
  // bounds of shapes without any, in the middle of the others.
  store_object(MakeSphere(New_Object(), {0, 0, 0}, 200000));
  Object* slab = MakeBox(New_Object(), {-30, -0.5, -30}, {30, 0.5, 30});
  SetObjectBounds(slab, kDefaultBox);
  store_object(slab);
  ProductionHierarchyScope hierarchy(g_scene, true, 2);
  ASSERT_TRUE(hierarchy.built());
  ExpectAgreement(rng, 2000, 20, 100);
}

// Two objects with exactly the same surface: the one earlier in the list
// is the hit, through either search, with or without a slab tree, and
// whichever of the two is the larger.
TEST(ProductionHierarchy, CoincidentFacesGoToTheEarlierObject) {
  REQUIRE_PRODUCTION();
  for (int order = 0; order < 2; order++) {
    SceneTablesGuard tables;
    Object* small = MakeBox(New_Object(), {-1, -1, 5}, {1, 1, 6});
    Object* large = MakeBox(New_Object(), {-3, -3, 5}, {3, 3, 9});
    Object* first = order == 0 ? small : large;
    store_object(first);
    store_object(order == 0 ? large : small);
    // Others around them, so that the tree has levels.
    std::mt19937 rng(9);
    Scatter(40, 30, rng);
    TraceContext ctx(g_scene);
    std::uniform_real_distribution<double> u(-0.9, 0.9);
    ProductionHierarchyScope hierarchy(g_scene, true, 1);
    ASSERT_TRUE(hierarchy.built());
    int on_faces = 0;
    for (int k = 0; k < 200; k++) {
      const Ray ray{{u(rng), u(rng), -2}, {0, 0, 1}};
      const BothSearches b = Search(ctx, ray, 0.001, 1e6);
      ASSERT_EQ(b.production, 1) << k;
      ExpectSameHit(b.production, b.p, b.reference, b.r, k);
      if (b.p.t == 7.0) {
        EXPECT_EQ(b.p.object, first) << k;
        on_faces++;
      }
    }
    EXPECT_GT(on_faces, 150);
  }
}

// Spheres out of the way, so that a small scene still gets a tree (a
// handful of objects is tried on every ray without one).
void AddBystanders() {
  for (int i = 0; i < 10; i++) store_object(MakeSphere(New_Object(), {50.0 + 3 * i, 50, 50}, 1));
}

TEST(ProductionHierarchy, NearestHitWithinLimits) {
  REQUIRE_PRODUCTION();
  for (bool tree : {false, true}) {
    SCOPED_TRACE(tree);
    SceneTablesGuard tables;
    store_object(MakeSphere(New_Object(), {0, 0, 10}, 1));
    store_object(MakeSphere(New_Object(), {0, 0, 20}, 1));
    if (tree) AddBystanders();
    ProductionHierarchyScope hierarchy(g_scene, true, 1);
    ASSERT_TRUE(hierarchy.built());
    TraceContext ctx(g_scene);
    Hit hit;
    const Ray ray = MakeRay({0, 0, 0}, {0, 0, 1});
    ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 1e6), 1);
    EXPECT_EQ(hit.t, 9);
    ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 10), 1);
    EXPECT_EQ(hit.t, 9);
    ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 9.5, 1e6), 1);
    EXPECT_EQ(hit.t, 11);
    // A hit at exactly a limit is dropped.
    EXPECT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 9), 0);
    ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 9, 1e6), 1);
    EXPECT_EQ(hit.t, 11);
    // Behind the origin and beside the spheres: nothing.
    EXPECT_EQ(Intersect(ctx, g_scene, MakeRay({0, 0, 0}, {0, 0, -1}), hit, 0.001, 1e6), 0);
    EXPECT_EQ(Intersect(ctx, g_scene, MakeRay({5, 0, 0}, {0, 0, 1}), hit, 0.001, 1e6), 0);
    // A ray starting inside the near sphere leaves it first.
    ASSERT_EQ(Intersect(ctx, g_scene, MakeRay({0, 0, 10}, {0, 0, 1}), hit, 0.001, 1e6), 1);
    EXPECT_EQ(hit.t, 1);
    // The slab search's counters are left alone.
    EXPECT_EQ(ctx.stats.queue_resets, 0u);
    EXPECT_EQ(ctx.stats.bound_checks, 0u);
  }
}

TEST(ProductionHierarchy, ShadowQueryPassesNonCasters) {
  REQUIRE_PRODUCTION();
  SceneTablesGuard tables;
  Object* glass = MakeSphere(New_Object(), {0, 0, 5}, 1);
  glass->shading_flags = 15;
  store_object(glass);
  store_object(MakeSphere(New_Object(), {0, 0, 10}, 1));
  AddBystanders();
  ProductionHierarchyScope hierarchy(g_scene, true, 1);
  TraceContext ctx(g_scene);
  Hit hit;
  const Ray ray = MakeRay({0, 0, 0}, {0, 0, 1});
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 1e6), 1);
  EXPECT_EQ(hit.t, 4);
  ctx.shadow_query = true;
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 1e6), 1);
  EXPECT_EQ(hit.t, 9);
  g_scene.shadow_any_hit = true;
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 1e6), 1);
  EXPECT_EQ(hit.t, 9);
  g_scene.shadow_any_hit = false;
}

// A shadow search that may stop at its first blocker finds a hit exactly
// when the nearest-hit search does, never nearer than the nearest.
TEST(ProductionHierarchy, ShadowSearchStopsAtTheFirstBlocker) {
  REQUIRE_PRODUCTION();
  SceneTablesGuard tables(2048, 6, 400);
  std::mt19937 rng(11);
  Scatter(250, 30, rng);
  store_object(MakeSphere(New_Object(), {0, 0, 0}, 300000));  // beside the tree
  g_scene.objects[250]->shading_flags = 15;                   // but casts no shadow
  ProductionHierarchyScope hierarchy(g_scene, true, 1);
  TraceContext ctx(g_scene);
  ctx.shadow_query = true;
  std::uniform_real_distribution<double> u(-1, 1);
  int hits = 0;
  for (int k = 0; k < 600; k++) {
    const Ray ray{{u(rng) * 50, u(rng) * 50, -60}, Unit(Vec(u(rng) * 0.3, u(rng) * 0.3, 1))};
    Hit hn, hf, hr;
    g_scene.shadow_any_hit = false;
    const int fn = Intersect(ctx, g_scene, ray, hn, 0.001, 1e6);
    const int fr = IntersectWithoutSlabs(ctx, g_scene, ray, hr, 0.001, 1e6);
    ExpectSameHit(fn, hn, fr, hr, k);
    g_scene.shadow_any_hit = true;
    const int ff = Intersect(ctx, g_scene, ray, hf, 0.001, 1e6);
    ASSERT_EQ(fn, ff) << k;
    if (ff) {
      EXPECT_GE(hf.t, hn.t) << k;
      hits++;
    }
  }
  g_scene.shadow_any_hit = false;
  EXPECT_GT(hits, 50);
}

// The build's thread count changes nothing, and a slab tree built after
// the hierarchy (or none) does not disturb it.
TEST(ProductionHierarchy, SameHitsForAnyBuildThreads) {
  REQUIRE_PRODUCTION();
  SceneTablesGuard tables(4096, 6, 400);
  std::mt19937 rng(31);
  Scatter(1500, 30, rng);
  std::vector<Ray> rays;
  std::uniform_real_distribution<double> u(-1, 1);
  for (int k = 0; k < 800; k++)
    rays.push_back(Ray{{u(rng) * 60, u(rng) * 60, u(rng) * 60}, Unit(Vec(u(rng), u(rng), u(rng)))});
  std::vector<Hit> first;
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    ProductionHierarchyScope hierarchy(g_scene, true, threads);
    ASSERT_TRUE(hierarchy.built());
    TraceContext ctx(g_scene);
    for (size_t k = 0; k < rays.size(); k++) {
      Hit h;
      h.t = -1;
      Intersect(ctx, g_scene, rays[k], h, 0.001, 1e6);
      if (first.size() < rays.size()) {
        first.push_back(h);
      } else {
        ExpectSameHit(1, h, 1, first[k], static_cast<int>(k));
      }
    }
  }
}

TEST(ProductionHierarchy, ReleasedWithTheScope) {
  SceneTablesGuard tables;
  AddAxisSlabs();
  store_object(MakeSphere(New_Object(), {0, 0, 10}, 1));
  {
    ProductionHierarchyScope hierarchy(g_scene, true, 1);
    EXPECT_EQ(hierarchy.built(), ProductionHierarchyBuilt());
    EXPECT_EQ(g_scene.production != nullptr, ProductionHierarchyBuilt());
  }
  EXPECT_EQ(g_scene.production, nullptr);
  // Not asked for: not built.
  ProductionHierarchyScope none(g_scene, false, 1);
  EXPECT_FALSE(none.built());
  EXPECT_EQ(g_scene.production, nullptr);
}

TEST(ProductionHierarchy, EmptySceneFindsNothing) {
  REQUIRE_PRODUCTION();
  SceneTablesGuard tables;
  ProductionHierarchyScope hierarchy(g_scene, true, 1);
  ASSERT_TRUE(hierarchy.built());
  TraceContext ctx(g_scene);
  Hit hit;
  EXPECT_EQ(Intersect(ctx, g_scene, MakeRay({0, 0, 0}, {0, 0, 1}), hit, 0.001, 1e6), 0);
}

}  // namespace
