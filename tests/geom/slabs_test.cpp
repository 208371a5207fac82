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

// Directions are numbered in the order they are stored, so 0, 1 and 2 are x, y and z here and any
// direction a test adds starts at 3. Tests index slab_low and slab_high by these numbers.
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
    QueueInsert(ctx, keys.back(), static_cast<uint32_t>(i));
  }
  const std::vector<double> by_ref = keys;
  EXPECT_EQ(ctx.stats.queue_inserts, 150u);
  EXPECT_EQ(ctx.stats.max_queue_size, 150u);
  std::sort(keys.begin(), keys.end());
  for (double k : keys) {
    double key;
    uint32_t ref;
    QueuePop(ctx, key, ref);
    EXPECT_EQ(key, k);
    // Each entry comes back with its own reference.
    ASSERT_LT(ref, by_ref.size());
    EXPECT_EQ(by_ref[ref], key);
  }
  EXPECT_EQ(ctx.queue.count, 0);
}

// The queue keeps exactly the layout of a textbook binary heap that swaps
// entries (the smaller child, the right one of two equal, rising while it
// is smaller): entries of equal keys come back in the same order, which the
// object dither's draws depend on.
TEST(Queue, PopsEqualKeysInTheOrderOfASwappingHeap) {
  struct Item {
    double key;
    uint32_t ref;
  };
  std::vector<Item> heap(1);  // from index 1
  auto push = [&](Item x) {
    heap.push_back(x);
    for (size_t i = heap.size() - 1; i > 1 && heap[i / 2].key > heap[i].key; i /= 2)
      std::swap(heap[i / 2], heap[i]);
  };
  auto pop = [&] {
    const Item top = heap[1];
    heap[1] = heap.back();
    heap.pop_back();
    const size_t count = heap.size() - 1;
    for (size_t f = 1; 2 * f <= count;) {
      size_t c = 2 * f;
      if (c < count && !(heap[c + 1].key > heap[c].key)) c++;
      if (heap[c].key >= heap[f].key) break;
      std::swap(heap[f], heap[c]);
      f = c;
    }
    return top;
  };
  TraceContext ctx(400, 1);
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> key(0, 9), action(0, 2);
  uint32_t next = 0;
  for (int step = 0; step < 20000; step++) {
    if (ctx.queue.count < 300 && (ctx.queue.count == 0 || action(rng) > 0)) {
      const Item x{static_cast<double>(key(rng)), next++};
      push(x);
      QueueInsert(ctx, x.key, x.ref);
    } else {
      double k;
      uint32_t ref;
      QueuePop(ctx, k, ref);
      const Item want = pop();
      ASSERT_EQ(k, want.key) << step;
      ASSERT_EQ(ref, want.ref) << step;
    }
  }
}

TEST(Queue, OverflowEndsTheRun) {
  TraceContext ctx(2, 1);
  QueueInsert(ctx, 1.0, 0);
  FatalResult r = CatchFatal([&] { QueueInsert(ctx, 2.0, 1); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Exhausted priority queue space, 2 too small\n"
            "Set 'max_queue_size' in VEXTREL.INI to correct\n");
}

TEST(Queue, EmptyPopEndsTheRun) {
  TraceContext ctx(10, 1);
  double key;
  uint32_t ref;
  FatalResult r = CatchFatal([&] { QueuePop(ctx, key, ref); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "FATAL: priority queue is empty\n");
}

TEST(Queue, ZeroSizeQueueNeverStores) {
  TraceContext ctx(0, 0);
  FatalResult r = CatchFatal([&] { QueueInsert(ctx, 1.0, 0); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.err.rfind("Exhausted priority queue space, 0 too small\n", 0), 0u);
}

TEST(Boxes, IntersectUnionAndEmpty) {
  // A box is a corner and a size, not two corners: b spans x 1 to 3, y -1 to 1 and z 1 to 6. With
  // a spanning 0 to 2 on each axis, the overlap is 1 to 2, 0 to 1 and 1 to 2, and the union 0 to
  // 3, -1 to 2 and 0 to 6.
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
  // This angle is in radians, unlike the degrees that RotateObject takes. A square of half-width 1
  // turned by 45 degrees reaches out to its half-diagonal, the square root of 2, on x and y.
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
  // The inverse of the scale divides: 1 to 2 on each axis becomes 0.5 to 1 on x, 0.25 to 0.5 on y
  // and 0.125 to 0.25 on z.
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
  // Ten leaves at indices 0 to 9 come first, then four nodes holding 2 + 3 + 2 + 3 = 10 leaves,
  // then the root over those four: 10 + 4 + 1 = 15. The search depends on the root being last.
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
  // The scale makes the box 4 long on x, the quarter turn moves that length to y, and the shift
  // centres it at x = 10: x 9 to 11, y -2 to 2, z -1 to 1. On the diagonal direction the lowest
  // corner gives 9 - 2 - 1 = 6 and the highest 11 + 2 + 1 = 14, each over the square root of 3.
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
  CheckSlabs(ctx, g_scene.slab_directions(), s, 1e6, 0);
  EXPECT_EQ(ctx.queue.count, 1);
  EXPECT_EQ(ctx.stats.bounds_queued, 1u);
  // The sphere wholly behind the origin of a ray along +y.
  ctx.queue.count = 0;
  SetupSlabRay(ctx, g_scene, MakeRay({0, 10, 0}, {0, 1, 0}));
  CheckSlabs(ctx, g_scene.slab_directions(), s, 1e6, 0);
  EXPECT_EQ(ctx.queue.count, 0);
  EXPECT_EQ(ctx.stats.bound_checks, 2u);
  // Beyond the far limit.
  SetupSlabRay(ctx, g_scene, MakeRay({0, -10, 0}, {0, 1, 0}));
  CheckSlabs(ctx, g_scene.slab_directions(), s, 5, 0);
  EXPECT_EQ(ctx.queue.count, 0);
}

TEST(Intersect, WithoutSlabsQueueIsUnused) {
  SceneTablesGuard tables;
  store_object(MakeSphere(New_Object(), {0, 0, 10}, 1));
  store_object(MakeBox(New_Object(), {-1, -1, 4}, {1, 1, 5}));
  TraceContext ctx(g_scene);
  Hit hit;
  // No slab directions are stored and no tree is built, so each object is tried in turn. The box,
  // stored second, wins with its face at z = 4 over the sphere at t = 9.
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
  // With the near limit inside the first sphere, its entry at 9 no longer counts and its exit at
  // 11 is the nearest hit, ahead of the second sphere at 19.
  ASSERT_EQ(Intersect(ctx, g_scene, ray, hit, 9.5, 1e6), 1);
  EXPECT_NEAR(hit.t, 11, 1e-12);
  // The far limit is exclusive, so a hit at exactly 9 is dropped.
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
      // Indices below 300 are the stored objects; the nodes come after them. The ray is aimed at
      // the middle of the object's box.
      dir = Unit(o->bounds_corner + o->bounds_size * 0.5 - origin);
    }
    if (k % 10 == 0) dir = Vec(0, 0, 1);  // rays parallel to slabs
    Ray ray{origin, dir};
    Hit a, b;
    int fa = Intersect(ctx, g_scene, ray, a, 0.001, 1e6);
    int fb = IntersectWithoutSlabs(ctx, g_scene, ray, b, 0.001, 1e6);
    ASSERT_EQ(fa, fb) << k;
    if (fa) {
      // The distances are compared exactly, not within a tolerance: slabs may only decide which
      // objects are tried, not alter the hit itself.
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
      // The target is the box's centre moved by up to 1 on each axis, so rays strike off-centre or
      // miss. A miss leaves count at 0 and checks nothing.
      Ray ray = MakeRay(origin, centre + Vec(u(rng), u(rng), u(rng)) - origin);
      Hit hits[kMaxHits];
      int count = 0;
      Intersect_Object(ctx, o, ray, 0.001, 1e6, count, hits);
      for (int h = 0; h < count; h++) {
        Vec w = ray.origin + hits[h].t * ray.direction;
        for (int s = 0; s < g_scene.slab_count; s++) {
          // The hit point's position along each slab direction must lie between the object's two
          // values, including the oblique direction, which the axis-aligned box does not describe.
          // The margin of 1e-9 covers rounding only.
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
  // The dither belongs to this test's scene only (the tables outlive it).
  g_scene.dither_objects = false;
  g_scene.dither_objects_value = 1.0;
}

namespace {

// Puts the search's lane form back to the processor's best when done.
struct LanesGuard {
  ~LanesGuard() { UseSlabLanes(SlabLanes::kBest); }
};

// The nearest-hit search with one bound check per child, through the
// public queue and bound check, over the node objects of the scene's list
// (the queue names the objects by their place in `seen`).
int ReferenceIntersect(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                       double min_dist, double max_dist) {
  const int slabs = scene.slab_directions();
  std::vector<const Object*> seen;
  auto check = [&](const Object* obj) {
    seen.push_back(obj);
    CheckSlabs(ctx, slabs, obj, max_dist, static_cast<uint32_t>(seen.size() - 1));
  };
  SetupSlabRay(ctx, scene, ray);
  ctx.queue.count = 0;
  ctx.stats.queue_resets++;
  check(scene.objects[scene.stored_objects() - 1]);
  double best = max_dist;
  int found = 0;
  while (ctx.queue.count > 0) {
    double key;
    uint32_t ref;
    QueuePop(ctx, key, ref);
    if (key > best) break;
    const Object* obj = seen[ref];
    if (obj->kind == kSlabNode) {
      const auto& list = KindDataOf<SlabNodeData>(obj);
      for (int c = 0; c < list.count; c++) check(list.children[c]);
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
  // extra may be at most 5, the length of more, and the guard's slab limit must allow 3 + extra
  // directions.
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
    for (SlabLanes form : {SlabLanes::kPlain, SlabLanes::kSse2, SlabLanes::kAvx2}) {
    LanesGuard lanes;
    if (!UseSlabLanes(form)) continue;
    SCOPED_TRACE(::testing::Message() << extra << " directions more, lane form "
                                      << static_cast<int>(form));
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
}

TEST(BoundingSlabs, CopiedChildListKeepsItsOwnPackedValues) {
  SceneTablesGuard tables;
  std::mt19937 rng(3);
  ScatterObjects(9, 1, rng);
  const Object* root = g_scene.objects[g_scene.stored_objects() - 1];
  const auto& list = KindDataOf<SlabNodeData>(root);
  ASSERT_EQ(list.child_slabs, list.inline_slabs);
  for (int c = 0; c < list.count; c++) {
    // This reads each child of the root as a node, so it relies on nine objects being enough to
    // put nodes, not leaves, directly below the root.
    EXPECT_EQ(list.child_nodes[c], &KindDataOf<SlabNodeData>(list.children[c]));
    for (int i = 0; i < 4; i++) {
      // Each direction takes eight values: four lows, one per child, then four highs. The high of
      // child 1 in direction 2 is at 8 * 2 + 4 + 1 = 21, and four directions fill 32 values.
      EXPECT_EQ(list.child_slabs[8 * i + c], list.children[c]->slab_low[i]);
      EXPECT_EQ(list.child_slabs[8 * i + 4 + c], list.children[c]->slab_high[i]);
    }
  }
  SlabNodeData copy = list;
  // child_slabs points into the record itself, so a plain member-by-member copy would still point
  // at the source's array and dangle once the source is gone. Copying has to aim it at the copy's
  // own array.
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
  // Stopping early takes two conditions: the context marked as a shadow query, and shadow_any_hit
  // set on the scene. The mark stays on for both contexts, and the scene flag is switched between
  // the two searches of each ray.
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
      // The first hit found may be any blocker, so it can be farther than the nearest one but
      // never nearer.
      EXPECT_GE(hf.t, hn.t) << k;
      hits++;
    }
  }
  g_scene.shadow_any_hit = false;
  // Guards against an empty comparison: if nearly every ray missed, stopping early would hardly be
  // exercised.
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
  // Without bit 16 this sphere does not block shadow queries. The eye ray stops at its front, t =
  // 4, while the shadow ray goes on to the second sphere at t = 9.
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
  // No direction is stored here, so the 4 comes from the configured maximum and not from the
  // number of slabs in use.
  EXPECT_EQ(ctx.slab_entries, 4);
  EXPECT_EQ(ctx.queue.count, 0);
}

}  // namespace

TEST(Intersect, EveryLaneFormTheProcessorHasCanBeChosen) {
  LanesGuard lanes;
  EXPECT_TRUE(UseSlabLanes(SlabLanes::kPlain));
  EXPECT_EQ(SlabLanesInUse(), SlabLanes::kPlain);
  ASSERT_TRUE(UseSlabLanes(SlabLanes::kBest));
  // The best form is the widest one that can be chosen.
  const SlabLanes best = SlabLanesInUse();
  EXPECT_NE(best, SlabLanes::kBest);
  if (UseSlabLanes(SlabLanes::kAvx2)) {
    EXPECT_EQ(best, SlabLanes::kAvx2);
  }
}

// Hits at one distance on several objects: the object listed first wins,
// through the tree (every lane form) and without it, wherever the tied
// objects land in the tree and whichever way the ray comes.
TEST(Intersect, TiesGoToTheObjectListedFirst) {
  for (int copies : {2, 9, 40}) {
    SCOPED_TRACE(copies);
    SceneTablesGuard tables(4096, 6, 400);
    AddAxisSlabs();
    std::mt19937 rng(copies);
    std::uniform_real_distribution<double> u(-1, 1);
    // Scattered spheres and boxes first, then the copies of one sphere and
    // of one box, then more scattered objects.
    auto scatter = [&](int n) {
      for (int i = 0; i < n; i++) {
        Vec c{u(rng) * 20, u(rng) * 20, u(rng) * 20};
        store_object(i % 2 ? MakeSphere(New_Object(), c, 0.5) : MakeBox(New_Object(), c, c + Vec(1, 1, 1)));
      }
    };
    scatter(30);
    const uint32_t first_sphere = g_scene.object_count;
    for (int k = 0; k < copies; k++) store_object(MakeSphere(New_Object(), {0, 0, 0}, 2));
    const uint32_t first_box = g_scene.object_count;
    for (int k = 0; k < copies; k++) store_object(MakeBox(New_Object(), {-1, -1, 30}, {1, 1, 31}));
    scatter(30);
    const Object* sphere = g_scene.objects[first_sphere];
    const Object* box = g_scene.objects[first_box];
    BuildBoundingSlabs(g_scene, 0);
    EXPECT_EQ(sphere->list_index, first_sphere);
    EXPECT_EQ(box->list_index, first_box);
    for (SlabLanes form : {SlabLanes::kPlain, SlabLanes::kSse2, SlabLanes::kAvx2}) {
      LanesGuard lanes;
      if (!UseSlabLanes(form)) continue;
      TraceContext ctx(g_scene);
      for (int k = 0; k < 200; k++) {
        const bool at_box = k % 2;
        const Vec target = at_box ? Vec(u(rng) * 0.9, u(rng) * 0.9, 30) : Vec(u(rng), u(rng), u(rng));
        const Vec origin = at_box ? Vec(u(rng) * 5, u(rng) * 5, 25) : Unit(Vec(u(rng), u(rng), u(rng))) * 40;
        const Ray ray = MakeRay(origin, target - origin);
        Hit a, b;
        const int fa = Intersect(ctx, g_scene, ray, a, 0.001, 1e6);
        const int fb = IntersectWithoutSlabs(ctx, g_scene, ray, b, 0.001, 1e6);
        ASSERT_EQ(fa, fb) << k;
        if (!fa) continue;
        EXPECT_EQ(a.t, b.t) << k;
        EXPECT_EQ(a.object, b.object) << k;
        if (a.object->kind == kSphere && KindDataOf<SphereData>(a.object).radius == 2) {
          EXPECT_EQ(a.object, sphere) << k;
        }
        if (a.object->kind == kBox && a.object->bounds_corner.z == 30) {
          EXPECT_EQ(a.object, box) << k;
        }
      }
    }
  }
}

namespace {

// The tree build's order as a comparison sort gives it: the entries of each
// group sorted stably by the middle of their extent along the axis of the
// largest extent, halves grouped in turn, groups of up to four left as
// they are.
void StableSortGroups(std::vector<const Object*>& list, size_t first, size_t end, int slabs) {
  int axis = 0;
  double largest = -1e6;
  for (int i = 0; i < slabs; i++) {
    double lo = 1e6, hi = -1e6;
    for (size_t k = first; k < end; k++) {
      lo = std::min(lo, list[k]->slab_low[i]);
      hi = std::max(hi, list[k]->slab_high[i]);
    }
    if (hi - lo > largest) {
      largest = hi - lo;
      axis = i;
    }
  }
  std::stable_sort(list.begin() + first, list.begin() + end, [axis](const Object* a, const Object* b) {
    return a->slab_low[axis] + a->slab_high[axis] < b->slab_low[axis] + b->slab_high[axis];
  });
  if (end - first > 4) {
    const size_t m = (first + end) / 2;
    StableSortGroups(list, first, m, slabs);
    StableSortGroups(list, m, end, slabs);
  }
}

}  // namespace

// The build's sort keeps the order of equal keys and orders negative,
// zero (of either sign) and positive keys as the comparison sort does, for
// groups short and long.
TEST(BoundingSlabs, BuildOrderIsTheStableSortOrder) {
  for (int n : {5, 31, 33, 700, 3000}) {
    SCOPED_TRACE(n);
    SceneTablesGuard tables(8192, 6, 100);
    AddAxisSlabs();
    std::mt19937 rng(n);
    // Few distinct centres, so that many keys are equal; boxes symmetric
    // about 0 give keys of +0 and -0.
    std::uniform_int_distribution<int> pick(-6, 6);
    std::vector<const Object*> listed;
    for (int i = 0; i < n; i++) {
      Object* o;
      if (i % 5 == 0) {
        o = MakeBox(New_Object(), {-1, -2, -0.5}, {1, 2, 0.5});
      } else {
        Vec c(pick(rng) * 0.25, pick(rng) * 1e-3, pick(rng) * 1e5);
        o = MakeSphere(New_Object(), c, 0.5 + (i % 3));
      }
      store_object(o);
      listed.push_back(o);
    }
    BuildBoundingSlabs(g_scene, 0);
    StableSortGroups(listed, 0, listed.size(), 3);
    for (int i = 0; i < n; i++) ASSERT_EQ(g_scene.objects[i], listed[i]) << i;
  }
}
