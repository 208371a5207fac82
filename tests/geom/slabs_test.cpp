#include "geom/slabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

void AddAxisSlabs() {
  store_slab_direction({1, 0, 0});
  store_slab_direction({0, 1, 0});
  store_slab_direction({0, 0, 1});
}

TEST(Queue, PopsInKeyOrder) {
  TraceContext ctx(200, 1);
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-100, 100);
  std::vector<double> keys;
  for (int i = 0; i < 150; i++) {
    keys.push_back(std::floor(u(rng)));  // repeated keys too
    QueueInsert(ctx, keys.back(), nullptr);
  }
  EXPECT_EQ(ctx.stats.queue_inserts, 150u);
  EXPECT_EQ(ctx.stats.max_queue_size, 150u);
  std::sort(keys.begin(), keys.end());
  for (double k : keys) {
    double key;
    Object* obj;
    QueuePop(ctx, key, obj);
    EXPECT_EQ(key, k);
  }
  EXPECT_EQ(ctx.queue.count, 0);
}

TEST(Queue, OverflowEndsTheRun) {
  TraceContext ctx(2, 1);
  QueueInsert(ctx, 1.0, nullptr);
  FatalResult r = CatchFatal([&] { QueueInsert(ctx, 2.0, nullptr); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Exhausted priority queue space, 2 too small\n"
            "Set 'max_queue_size' in VEXTREL.INI to correct\n");
}

TEST(Queue, EmptyPopEndsTheRun) {
  TraceContext ctx(10, 1);
  double key;
  Object* obj;
  FatalResult r = CatchFatal([&] { QueuePop(ctx, key, obj); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "FATAL: priority queue is empty\n");
}

TEST(Queue, ZeroSizeQueueNeverStores) {
  TraceContext ctx(0, 0);
  FatalResult r = CatchFatal([&] { QueueInsert(ctx, 1.0, nullptr); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.err.rfind("Exhausted priority queue space, 0 too small\n", 0), 0u);
}

TEST(Boxes, IntersectUnionAndEmpty) {
  BoundsBox a{{0, 0, 0}, {2, 2, 2}}, b{{1, -1, 1}, {2, 2, 5}}, out;
  BoxIntersect(out, a, b);
  EXPECT_EQ(out.corner, Vec(1, 0, 1));
  EXPECT_EQ(out.size, Vec(1, 1, 1));
  BoxUnion(out, a, b);
  EXPECT_EQ(out.corner, Vec(0, -1, 0));
  EXPECT_EQ(out.size, Vec(3, 3, 6));
  BoundsBox far{{5, 5, 5}, {1, 1, 1}};
  BoxIntersect(out, a, far);
  EXPECT_EQ(out.corner, kEmptyBox.corner);
  EXPECT_EQ(out.size, Vec(0, 0, 0));
  // Touching boxes meet in a flat box, which is not empty.
  BoundsBox touch{{2, 0, 0}, {1, 1, 1}};
  BoxIntersect(out, a, touch);
  EXPECT_EQ(out.corner, Vec(2, 0, 0));
  EXPECT_EQ(out.size, Vec(0, 1, 1));
}

TEST(Boxes, ThroughForwardAndInverse) {
  Transform t;
  RotateTransform(t, {0, 0, M_PI / 4});
  BoundsBox box{{-1, -1, 0}, {2, 2, 1}};
  BoxThroughForward(box, t);
  double r = std::sqrt(2.0);
  EXPECT_NEAR(box.corner.x, -r, 1e-12);
  EXPECT_NEAR(box.corner.y, -r, 1e-12);
  EXPECT_NEAR(box.size.x, 2 * r, 1e-12);
  EXPECT_NEAR(box.size.z, 1, 1e-12);
  Transform s;
  ScaleTransform(s, {2, 4, 8});
  BoundsBox unit{{1, 1, 1}, {1, 1, 1}};
  BoxThroughInverse(unit, s);
  EXPECT_NEAR(unit.corner.x, 0.5, 1e-12);
  EXPECT_NEAR(unit.corner.y, 0.25, 1e-12);
  EXPECT_NEAR(unit.size.z, 0.125, 1e-12);
}

TEST(BoundingSlabs, TenObjectsMakeFifteenEntries) {
  SceneTablesGuard tables;
  AddAxisSlabs();
  for (int i = 0; i < 10; i++) store_object(MakeSphere(New_Object(), {i * 3.0, 0, 0}, 1));
  g_settings.status = 2;
  ::testing::internal::CaptureStdout();
  BuildBoundingSlabs(g_scene, g_settings.status);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_scene.object_count, 15u);
  EXPECT_EQ(out,
            "After adding bounding volumes, 15 prims\n"
            "Extent of scene: [-1, 28] [-1, 1] [-1, 1] \n");
  std::vector<int> children;
  for (int i = 10; i < 14; i++) {
    const Object* node = g_scene.objects[i];
    ASSERT_EQ(node->kind, kSlabNode);
    children.push_back((&KindDataOf<SlabNodeData>(node))->count);
  }
  EXPECT_EQ(children, (std::vector<int>{2, 3, 2, 3}));
  const Object* root = g_scene.objects[14];
  ASSERT_EQ(root->kind, kSlabNode);
  EXPECT_EQ((&KindDataOf<SlabNodeData>(root))->count, 4);
  // Every node encloses its children.
  for (int i = 10; i < 15; i++) {
    const Object* node = g_scene.objects[i];
    const auto* list = (&KindDataOf<SlabNodeData>(node));
    for (int c = 0; c < list->count; c++)
      for (int k = 0; k < 3; k++) {
        EXPECT_LE(node->slab_low[k], list->children[c]->slab_low[k]);
        EXPECT_GE(node->slab_high[k], list->children[c]->slab_high[k]);
      }
  }
}

TEST(BoundingSlabs, QuietWithoutStatus) {
  SceneTablesGuard tables;
  AddAxisSlabs();
  store_object(MakeSphere(New_Object(), {0, 0, 0}, 1));
  g_settings.status = 1;
  ::testing::internal::CaptureStdout();
  BuildBoundingSlabs(g_scene, g_settings.status);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // A single object still gets a node as root.
  ASSERT_EQ(g_scene.object_count, 2u);
  EXPECT_EQ(g_scene.objects[1]->kind, kSlabNode);
}

TEST(BoundingSlabs, TooManyPrimitivesEndsTheRunWithStatusOne) {
  SceneTablesGuard tables(10);
  AddAxisSlabs();
  for (int i = 0; i < 10; i++) store_object(MakeSphere(New_Object(), {i * 3.0, 0, 0}, 1));
  FatalResult r = CatchFatal([] { BuildBoundingSlabs(g_scene, g_settings.status); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "too many primitives, max is 10\n"
            "The scene needs 15: give -M 15, or the line \"max_primitives 15\" in vextrel.ini\n");
}

TEST(BoundingSlabs, TableSizeCountsEveryNodeTheBuildMakes) {
  // Against the build itself: the table holds exactly the predicted count.
  for (uint32_t n : {1u, 2u, 4u, 5u, 9u, 10u, 17u, 64u, 100u, 333u}) {
    SCOPED_TRACE(n);
    SceneTablesGuard tables(static_cast<uint32_t>(SlabTableSize(n)));
    AddAxisSlabs();
    for (uint32_t i = 0; i < n; i++) store_object(MakeSphere(New_Object(), {i * 3.0, 0, 0}, 1));
    BuildBoundingSlabs(g_scene, 0);
    EXPECT_EQ(g_scene.object_count, SlabTableSize(n));
  }
  EXPECT_EQ(SlabTableSize(10), 15u);
  EXPECT_EQ(SlabTableSize(1600), 2283u);
}

TEST(BoundingSlabs, SlabValuesFollowTransforms) {
  SceneTablesGuard tables;
  AddAxisSlabs();
  store_slab_direction(Unit({1, 1, 1}));
  Object* b = MakeBox(New_Object(), {-1, -1, -1}, {1, 1, 1});
  ScaleObject(b, {2, 1, 1});
  RotateObject(b, {0, 0, 90});
  TranslateObject(b, {10, 0, 0});
  store_object(b);
  BuildBoundingSlabs(g_scene, g_settings.status);
  EXPECT_NEAR(b->slab_low[0], 9, 1e-9);
  EXPECT_NEAR(b->slab_high[0], 11, 1e-9);
  EXPECT_NEAR(b->slab_low[1], -2, 1e-9);
  EXPECT_NEAR(b->slab_high[1], 2, 1e-9);
  EXPECT_NEAR(b->slab_low[2], -1, 1e-9);
  EXPECT_NEAR(b->slab_high[2], 1, 1e-9);
  EXPECT_NEAR(b->slab_low[3], (9 - 2 - 1) / std::sqrt(3.0), 1e-9);
  EXPECT_NEAR(b->slab_high[3], (11 + 2 + 1) / std::sqrt(3.0), 1e-9);
}

TEST(BoundingSlabs, ParallelRayIsNeverRejectedAndBehindIsNotQueued) {
  SceneTablesGuard tables;
  AddAxisSlabs();
  Object* s = MakeSphere(New_Object(), {0, 5, 0}, 1);
  store_object(s);
  BuildBoundingSlabs(g_scene, g_settings.status);
  TraceContext ctx(g_scene);
  // Along x at y = 0: parallel to the y and z slabs and outside the y slab.
  Ray ray = MakeRay({-10, 0, 0}, {1, 0, 0});
  SetupSlabRay(ctx, g_scene, ray);
  ctx.queue.count = 0;
  CheckSlabs(ctx, g_scene.slab_directions(), s, 1e6);
  EXPECT_EQ(ctx.queue.count, 1);
  EXPECT_EQ(ctx.stats.bounds_queued, 1u);
  // The sphere wholly behind the origin of a ray along +y.
  ctx.queue.count = 0;
  SetupSlabRay(ctx, g_scene, MakeRay({0, 10, 0}, {0, 1, 0}));
  CheckSlabs(ctx, g_scene.slab_directions(), s, 1e6);
  EXPECT_EQ(ctx.queue.count, 0);
  EXPECT_EQ(ctx.stats.bound_checks, 2u);
  // Beyond the far limit.
  SetupSlabRay(ctx, g_scene, MakeRay({0, -10, 0}, {0, 1, 0}));
  CheckSlabs(ctx, g_scene.slab_directions(), s, 5);
  EXPECT_EQ(ctx.queue.count, 0);
}

TEST(Intersect, WithoutSlabsQueueIsUnused) {
  SceneTablesGuard tables;
  store_object(MakeSphere(New_Object(), {0, 0, 10}, 1));
  store_object(MakeBox(New_Object(), {-1, -1, 4}, {1, 1, 5}));
  TraceContext ctx(g_scene);
  Hit hit;
  ASSERT_EQ(Intersect(ctx, g_scene, MakeRay({0, 0, 0}, {0, 0, 1}), hit, 0.001, 1e6), 1);
  EXPECT_NEAR(hit.t, 4, 1e-12);
  EXPECT_EQ(hit.object, g_scene.objects[1]);
  EXPECT_EQ(Intersect(ctx, g_scene, MakeRay({0, 0, 0}, {0, 0, -1}), hit, 0.001, 1e6), 0);
  EXPECT_EQ(ctx.stats.queue_inserts, 0u);
  EXPECT_EQ(ctx.stats.queue_resets, 0u);
  EXPECT_EQ(ctx.stats.bound_checks, 0u);
}

TEST(Intersect, NearestHitWithinLimits) {
  SceneTablesGuard tables;
  AddAxisSlabs();
  store_object(MakeSphere(New_Object(), {0, 0, 10}, 1));
  store_object(MakeSphere(New_Object(), {0, 0, 20}, 1));
  BuildBoundingSlabs(g_scene, g_settings.status);
  TraceContext ctx(g_scene);
  Hit hit;
  Ray ray = MakeRay({0, 0, 0}, {0, 0, 1});
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 1e6), 1);
  EXPECT_NEAR(hit.t, 9, 1e-12);
  // The far limit cuts everything but the first entry.
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 10), 1);
  EXPECT_NEAR(hit.t, 9, 1e-12);
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 9.5, 1e6), 1);
  EXPECT_NEAR(hit.t, 11, 1e-12);
  EXPECT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 9), 0);
  EXPECT_GT(ctx.stats.queue_resets, 0u);
}

// A random scene of spheres and boxes, some transformed: the slab search
// finds the same nearest hit as the plain search.
TEST(Intersect, SlabsAgreeWithThePlainSearch) {
  SceneTablesGuard tables(2048, 6, 400);
  AddAxisSlabs();
  store_slab_direction(Unit({1, 1, 0}));
  store_slab_direction(Unit({1, -1, 1}));
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 300; i++) {
    Vec c{u(rng) * 40, u(rng) * 40, u(rng) * 40};
    Object* o;
    if (i % 2)
      o = MakeSphere(New_Object(), c, 0.3 + std::fabs(u(rng)) * 2);
    else
      o = MakeBox(New_Object(), c, c + Vec(0.2 + std::fabs(u(rng)) * 3, 0.2 + std::fabs(u(rng)) * 3,
                                             0.2 + std::fabs(u(rng)) * 3));
    if (i % 3 == 0) {
      ScaleObject(o, {1 + std::fabs(u(rng)), 1 + std::fabs(u(rng)), 0.5 + std::fabs(u(rng))});
      RotateObject(o, {u(rng) * 180, u(rng) * 180, u(rng) * 180});
      TranslateObject(o, {u(rng) * 5, u(rng) * 5, u(rng) * 5});
    }
    store_object(o);
  }
  BuildBoundingSlabs(g_scene, g_settings.status);
  ASSERT_GT(g_scene.object_count, 300u);
  TraceContext ctx(g_scene);
  int hits = 0;
  for (int k = 0; k < 1500; k++) {
    Vec origin{u(rng) * 60, u(rng) * 60, u(rng) * 60};
    Vec dir = Unit(Vec(u(rng), u(rng), u(rng)));
    if (k % 2) {
      // Aimed at some object, so that most rays hit something.
      const Object* o = g_scene.objects[rng() % 300];
      dir = Unit(o->bounds_corner + o->bounds_size * 0.5 - origin);
    }
    if (k % 10 == 0) dir = Vec(0, 0, 1);  // rays parallel to slabs
    Ray ray{origin, dir};
    Hit a, b;
    int fa = Intersect(ctx, g_scene, ray, a, 0.001, 1e6);
    int fb = IntersectWithoutSlabs(ctx, g_scene, ray, b, 0.001, 1e6);
    ASSERT_EQ(fa, fb) << k;
    if (fa) {
      EXPECT_EQ(a.t, b.t) << k;
      EXPECT_EQ(a.object, b.object) << k;
      hits++;
    }
  }
  EXPECT_GT(hits, 300);
  // The tree did its job: far fewer bound checks than objects per ray.
  EXPECT_LT(ctx.stats.bound_checks, 1500u * 300u / 2);
}

// Every hit point of a transformed object lies within its slab values.
TEST(BoundingSlabs, HitPointsLieWithinTheSlabs) {
  SceneTablesGuard tables;
  AddAxisSlabs();
  store_slab_direction(Unit({1, 2, 3}));
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 40; i++) {
    Object* o = i % 2 ? MakeSphere(New_Object(), {u(rng), u(rng), u(rng)}, 1)
                      : MakeBox(New_Object(), {-1, -0.5, -2}, {1, 0.5, 2});
    ScaleObject(o, {1 + std::fabs(u(rng)), 1 + std::fabs(u(rng)), 1 + std::fabs(u(rng))});
    RotateObject(o, {u(rng) * 180, u(rng) * 180, u(rng) * 180});
    TranslateObject(o, {u(rng) * 3, u(rng) * 3, u(rng) * 3});
    store_object(o);
  }
  BuildBoundingSlabs(g_scene, g_settings.status);
  TraceContext ctx(g_scene);
  for (int i = 0; i < 40; i++) {
    const Object* o = g_scene.objects[i];
    for (int k = 0; k < 50; k++) {
      Vec centre = o->bounds_corner + o->bounds_size * 0.5;
      Vec origin = centre + Unit(Vec(u(rng), u(rng), u(rng))) * 30;
      Ray ray = MakeRay(origin, centre + Vec(u(rng), u(rng), u(rng)) - origin);
      Hit hits[kMaxHits];
      int count = 0;
      Intersect_Object(ctx, o, ray, 0.001, 1e6, count, hits);
      for (int h = 0; h < count; h++) {
        Vec w = ray.origin + hits[h].t * ray.direction;
        for (int s = 0; s < g_scene.slab_count; s++) {
          double v = VecDot(w, g_scene.slabs[s]);
          EXPECT_GE(v, o->slab_low[s] - 1e-9);
          EXPECT_LE(v, o->slab_high[s] + 1e-9);
        }
      }
    }
  }
}

TEST(Intersect, SceneDitherSkipsObjects) {
  SceneTablesGuard tables;
  store_object(MakeSphere(New_Object(), {0, 0, 10}, 1));
  g_scene.dither_objects = true;
  g_scene.dither_objects_value = 0.5;
  TraceContext ctx(g_scene);
  int n = 0;
  for (int k = 0; k < 2000; k++) {
    Hit hit;
    n += Intersect(ctx, g_scene, MakeRay({0, 0, 0}, {0, 0, 1}), hit, 0.001, 1e6);
  }
  EXPECT_GT(n, 800);
  EXPECT_LT(n, 1200);
}

namespace {

// The nearest-hit search with one bound check per child, through the
// public queue and bound check.
int ReferenceIntersect(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                       double min_dist, double max_dist) {
  const int slabs = scene.slab_directions();
  SetupSlabRay(ctx, scene, ray);
  ctx.queue.count = 0;
  ctx.stats.queue_resets++;
  CheckSlabs(ctx, slabs, scene.objects[scene.stored_objects() - 1], max_dist);
  double best = max_dist;
  int found = 0;
  while (ctx.queue.count > 0) {
    double key;
    Object* obj;
    QueuePop(ctx, key, obj);
    if (key > best) break;
    if (obj->kind == kSlabNode) {
      const auto& list = KindDataOf<SlabNodeData>(obj);
      for (int c = 0; c < list.count; c++) CheckSlabs(ctx, slabs, list.children[c], max_dist);
      continue;
    }
    Hit hits[kMaxHits];
    int count = 0;
    Intersect_Object(ctx, obj, ray, min_dist, max_dist, count, hits);
    for (int i = 0; i < count; i++) {
      if (hits[i].t < best) {
        best = hits[i].t;
        hit = hits[i];
        found = 1;
      }
    }
  }
  return found;
}

// Spheres and boxes scattered in a cube, some transformed, with `extra`
// slab directions after the three axes.
void ScatterObjects(int n, int extra, std::mt19937& rng) {
  AddAxisSlabs();
  const Vec more[] = {Unit({1, 1, 0}), Unit({1, -1, 1}), Unit({0, 1, 1}), Unit({-1, 2, 1}),
                      Unit({2, 0, 1})};
  for (int i = 0; i < extra; i++) store_slab_direction(more[i]);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < n; i++) {
    Vec c{u(rng) * 30, u(rng) * 30, u(rng) * 30};
    Object* o = i % 2 ? MakeSphere(New_Object(), c, 0.3 + std::fabs(u(rng)) * 2)
                      : MakeBox(New_Object(), c, c + Vec(1 + std::fabs(u(rng)) * 3, 0.5, 2));
    if (i % 3 == 0) RotateObject(o, {u(rng) * 180, u(rng) * 180, 0});
    store_object(o);
  }
  BuildBoundingSlabs(g_scene, g_settings.status);
}

}  // namespace

// The children of a node checked together visit the tree exactly as one
// check per child does: the same hits, the same queue and the same counts,
// with the packed values in the node record (up to six directions) and
// outside it (more).
TEST(Intersect, ChildrenCheckedTogetherMatchOneCheckPerChild) {
  for (int extra : {0, 2, 4}) {
    SCOPED_TRACE(extra);
    SceneTablesGuard tables(2048, 8, 400);
    std::mt19937 rng(7 + extra);
    ScatterObjects(250, extra, rng);
    TraceContext a(g_scene), b(g_scene);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 1000; k++) {
      Vec origin{u(rng) * 50, u(rng) * 50, u(rng) * 50};
      Vec dir = Unit(Vec(u(rng), u(rng), u(rng)));
      if (k % 2) {
        const Object* o = g_scene.objects[rng() % 250];
        dir = Unit(o->bounds_corner + o->bounds_size * 0.5 - origin);
      }
      if (k % 7 == 0) dir = Vec(0, 1, 0);  // parallel to two of the slabs
      const Ray ray{origin, dir};
      Hit ha, hb;
      const int fa = Intersect(a, g_scene, ray, ha, 0.001, k % 5 == 0 ? 20.0 : 1e6);
      const int fb = ReferenceIntersect(b, g_scene, ray, hb, 0.001, k % 5 == 0 ? 20.0 : 1e6);
      ASSERT_EQ(fa, fb) << k;
      if (fa) {
        EXPECT_EQ(ha.t, hb.t) << k;
        EXPECT_EQ(ha.object, hb.object) << k;
      }
    }
    EXPECT_EQ(a.stats.bound_checks, b.stats.bound_checks);
    EXPECT_EQ(a.stats.bounds_queued, b.stats.bounds_queued);
    EXPECT_EQ(a.stats.queue_inserts, b.stats.queue_inserts);
    EXPECT_EQ(a.stats.max_queue_size, b.stats.max_queue_size);
  }
}

TEST(BoundingSlabs, CopiedChildListKeepsItsOwnPackedValues) {
  SceneTablesGuard tables;
  std::mt19937 rng(3);
  ScatterObjects(9, 1, rng);
  const Object* root = g_scene.objects[g_scene.stored_objects() - 1];
  const auto& list = KindDataOf<SlabNodeData>(root);
  ASSERT_EQ(list.child_slabs, list.inline_slabs);
  for (int c = 0; c < list.count; c++) {
    EXPECT_EQ(list.child_nodes[c], &KindDataOf<SlabNodeData>(list.children[c]));
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(list.child_slabs[8 * i + c], list.children[c]->slab_low[i]);
      EXPECT_EQ(list.child_slabs[8 * i + 4 + c], list.children[c]->slab_high[i]);
    }
  }
  SlabNodeData copy = list;
  EXPECT_EQ(copy.child_slabs, copy.inline_slabs);
  EXPECT_TRUE(std::equal(copy.inline_slabs, copy.inline_slabs + 32, list.inline_slabs));
}

// With every hit blocking, a shadow search may stop at its first hit: it
// finds a hit exactly when the nearest-hit search does, and does less work.
TEST(Intersect, ShadowSearchStopsAtTheFirstHitWhenAnyHitBlocks) {
  SceneTablesGuard tables(2048, 6, 400);
  std::mt19937 rng(11);
  ScatterObjects(250, 0, rng);
  TraceContext nearest(g_scene), first(g_scene);
  nearest.shadow_query = first.shadow_query = true;
  std::uniform_real_distribution<double> u(-1, 1);
  int hits = 0;
  for (int k = 0; k < 600; k++) {
    const Ray ray{{u(rng) * 50, u(rng) * 50, -60}, Unit(Vec(u(rng) * 0.3, u(rng) * 0.3, 1))};
    Hit hn, hf;
    g_scene.shadow_any_hit = false;
    const int fn = Intersect(nearest, g_scene, ray, hn, 0.001, 1e6);
    g_scene.shadow_any_hit = true;
    const int ff = Intersect(first, g_scene, ray, hf, 0.001, 1e6);
    ASSERT_EQ(fn, ff) << k;
    if (ff) {
      EXPECT_GE(hf.t, hn.t) << k;
      hits++;
    }
  }
  g_scene.shadow_any_hit = false;
  EXPECT_GT(hits, 50);
  EXPECT_LT(first.stats.bound_checks, nearest.stats.bound_checks);
  // Eye rays (no shadow mark) always get the nearest hit.
  TraceContext eye(g_scene);
  g_scene.shadow_any_hit = true;
  const Ray ray{{0, 0, -60}, {0, 0, 1}};
  Hit he, hr;
  const int fe = Intersect(eye, g_scene, ray, he, 0.001, 1e6);
  g_scene.shadow_any_hit = false;
  ASSERT_EQ(fe, Intersect(eye, g_scene, ray, hr, 0.001, 1e6));
  if (fe) {
    EXPECT_EQ(he.t, hr.t);
  }
}

TEST(Intersect, ShadowQueryPassesNonCasters) {
  SceneTablesGuard tables;
  AddAxisSlabs();
  Object* glass = MakeSphere(New_Object(), {0, 0, 5}, 1);
  glass->shading_flags = 15;
  store_object(glass);
  store_object(MakeSphere(New_Object(), {0, 0, 10}, 1));
  BuildBoundingSlabs(g_scene, g_settings.status);
  TraceContext ctx(g_scene);
  Hit hit;
  Ray ray = MakeRay({0, 0, 0}, {0, 0, 1});
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 1e6), 1);
  EXPECT_NEAR(hit.t, 4, 1e-12);
  ctx.shadow_query = true;
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 0.001, 1e6), 1);
  EXPECT_NEAR(hit.t, 9, 1e-12);
}

TEST(TraceContext, SizedFromTheSettings) {
  SceneTablesGuard tables(1024, 4, 37);
  TraceContext ctx(g_scene);
  EXPECT_EQ(ctx.queue.capacity, 37);
  EXPECT_EQ(ctx.slab_entries, 4);
  EXPECT_EQ(ctx.queue.count, 0);
}

}  // namespace
