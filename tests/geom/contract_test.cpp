// The kind contract itself: the inside test through transforms and clips,
// the bounding-slab node's operation table, the per-kind scratch records of
// a trace context and the solver choice on kinds without one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "geom/object.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "geom_fixture.h"
#include "prims/box.h"
#include "prims/sphere.h"
#include "../scene/scene_text_fixture.h"

namespace vx {
namespace {

using testing_geom::MakeRay;
using testing_geom::ObjectPtr;

// --- Inside_Object -----------------------------------------------------------

// A kind whose inside test records the point it is given and answers yes.
Vec g_probed_point;
int g_probe_calls = 0;
int ProbeInside(const Object*, const Vec& point) {
  g_probed_point = point;
  g_probe_calls++;
  return 1;
}
void ProbePrint(const Object*) { std::printf("probe\n"); }
int ProbeIntersect(TraceContext&, const Object*, const Ray&, double, double, int&, Hit*) {
  return 0;
}
void ProbeRender(const Object*, ScanContext&, const CsgNode*, int) {}
constexpr ObjectProcs kProbeProcs = {
    ProbePrint, ProbeRender, ProbeIntersect, ProbeInside, ShareKindData, IgnoreRootSolver,
};

TEST(ContractInside, TheKindGetsThePointInItsOwnSpace) {
  ASSERT_TRUE(ProcsComplete(kProbeProcs));
  ObjectPtr obj(MakeSphere(New_Object(), {0, 0, 0}, 1));
  obj->procs = &kProbeProcs;
  RotateObject(obj.get(), {10, 20, 30});
  ScaleObject(obj.get(), {2, 0.5, 3});
  TranslateObject(obj.get(), {1, -2, 4});
  const Vec p{0.3, -1.7, 5.2};
  Vec expected;
  InverseTransformPoint(expected, p, *obj->transform);
  g_probe_calls = 0;
  EXPECT_EQ(Inside_Object(obj.get(), p), 1);
  EXPECT_EQ(g_probe_calls, 1);
  EXPECT_NEAR(g_probed_point.x, expected.x, 1e-12);
  EXPECT_NEAR(g_probed_point.y, expected.y, 1e-12);
  EXPECT_NEAR(g_probed_point.z, expected.z, 1e-12);
  // Without a transform the point goes through unchanged.
  ObjectPtr plain(MakeSphere(New_Object(), {0, 0, 0}, 1));
  plain->procs = &kProbeProcs;
  Inside_Object(plain.get(), p);
  EXPECT_EQ(g_probed_point, p);
}

// A clipped object's inside is the intersection of its own inside and its
// clip object's (itself clipped in turn), every part through its transform.
TEST(ContractInside, ClippedInsideIsTheIntersection) {
  // An ellipsoid centred at (3, 0, 0) with radii (2, 1, 1), clipped by the
  // box z <= 0.5, which is clipped by the sphere of radius 1.5 about
  // (4, 0, 0); the clips were set before the object moved and follow it.
  ObjectPtr obj(MakeSphere(New_Object(), {0, 0, 0}, 1));
  Object* box = MakeBox(New_Object(), {-2, -2, -2}, {2, 2, 0.5});
  SetClipObject(box, MakeSphere(New_Object(), {0.5, 0, 0}, 0.75));
  SetClipObject(obj.get(), box);
  ScaleObject(obj.get(), {2, 1, 1});
  TranslateObject(obj.get(), {3, 0, 0});
  // The clip sphere became an ellipsoid too: centre (4, 0, 0), radii
  // (1.5, 0.75, 0.75).
  auto ellipsoid = [](const Vec& p, const Vec& c, const Vec& r) {
    const Vec d{(p.x - c.x) / r.x, (p.y - c.y) / r.y, (p.z - c.z) / r.z};
    return VecDot(d, d);
  };
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1, 1);
  int in = 0, out_by_clip = 0, out_by_inner_clip = 0, tried = 0;
  for (int i = 0; i < 20000; i++) {
    const Vec p{3 + 2.2 * u(rng), 1.2 * u(rng), 1.2 * u(rng)};
    const double shape = ellipsoid(p, {3, 0, 0}, {2, 1, 1});
    const double inner = ellipsoid(p, {4, 0, 0}, {1.5, 0.75, 0.75});
    // Points near a surface are left out: the kinds' tolerances decide there.
    if (std::fabs(shape - 1) < 0.01 || std::fabs(inner - 1) < 0.01 || std::fabs(p.z - 0.5) < 0.01)
      continue;
    tried++;
    const bool expected = shape < 1 && p.z < 0.5 && inner < 1;
    ASSERT_EQ(Inside_Object(obj.get(), p), expected ? 1 : 0)
        << "point <" << p.x << ", " << p.y << ", " << p.z << ">";
    if (expected) in++;
    if (shape < 1 && p.z > 0.5 && inner < 1) out_by_clip++;
    if (shape < 1 && p.z < 0.5 && inner > 1) out_by_inner_clip++;
  }
  // Every part decided some of the points.
  EXPECT_GT(tried, 15000);
  EXPECT_GT(in, 500);
  EXPECT_GT(out_by_clip, 100);
  EXPECT_GT(out_by_inner_clip, 500);
}

// --- Intersect_Object ----------------------------------------------------------

// The limits of Intersect_Object are caller distances, also for the kind's
// own search in object space. Disabled: Intersect_Object hands the caller's
// limits to the kind unchanged, so a shrunken object loses hits short of
// the far limit (a shadow ray's light distance) and an enlarged one loses
// hits beyond the near limit.
TEST(ContractIntersect, LimitsAreCallerDistancesThroughATransform) {
  TraceContext ctx(100, 1);
  ObjectPtr small(MakeSphere(New_Object(), {0, 0, 0}, 1));
  ScaleObject(small.get(), {0.1, 0.1, 0.1});
  TranslateObject(small.get(), {5, 0, 0});
  Hit hits[kMaxHits];
  int count = 0;
  EXPECT_EQ(Intersect_Object(ctx, small.get(), MakeRay({0, 0, 0}, {1, 0, 0}), 0.001, 10, count,
                             hits),
            1);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(hits[0].t, 4.9, 1e-9);
  EXPECT_NEAR(hits[1].t, 5.1, 1e-9);

  ObjectPtr large(MakeBox(New_Object(), {-1, -1, -1}, {1, 1, 1}));
  ScaleObject(large.get(), {10, 10, 10});
  count = 0;
  EXPECT_EQ(Intersect_Object(ctx, large.get(), MakeRay({0, 0, -10.005}, {0, 0, 1}), 0.001, 1e6,
                             count, hits),
            1);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(hits[0].t, 0.005, 1e-9);
  EXPECT_NEAR(hits[1].t, 20.005, 1e-9);
}

// --- The bounding-slab node --------------------------------------------------

// A node over the given children, made as the hierarchy builder makes one.
ObjectPtr SlabNode(std::initializer_list<Object*> children) {
  ObjectPtr node(New_Object());
  node->kind = kSlabNode;
  node->procs = &kSlabNodeProcs;
  auto list = std::make_shared<SlabNodeData>();
  for (Object* c : children) list->children[list->count++] = c;
  node->data = list;
  return node;
}

TEST(ContractSlabNode, TableIsCompleteAndPrintsItsCount) {
  EXPECT_TRUE(ProcsComplete(kSlabNodeProcs));
  ObjectPtr a(MakeSphere(New_Object(), {0, 0, 0}, 1));
  ObjectPtr b(MakeSphere(New_Object(), {3, 0, 0}, 1));
  ObjectPtr node = SlabNode({a.get(), b.get()});
  ::testing::internal::CaptureStdout();
  node->procs->print(node.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bounding slab node of 2 objects\n");
}

// The children of the slab node's tests: a sphere, a moved box and a scaled
// sphere along the z axis, and a sphere off it.
struct NodeChildren {
  ObjectPtr near{MakeSphere(New_Object(), {0, 0, 0}, 1)};
  ObjectPtr box{MakeBox(New_Object(), {-1, -1, -1}, {1, 1, 1})};
  ObjectPtr far{MakeSphere(New_Object(), {0, 0, 0}, 1)};
  ObjectPtr aside{MakeSphere(New_Object(), {10, 0, 0}, 1)};
  NodeChildren() {
    TranslateObject(box.get(), {0, 0, 5});
    ScaleObject(far.get(), {1, 1, 2});
    TranslateObject(far.get(), {0, 0, 12});
  }
};

TEST(ContractSlabNode, IntersectVisitsEveryChild) {
  NodeChildren c;
  ObjectPtr node = SlabNode({c.near.get(), c.box.get(), c.far.get(), c.aside.get()});
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  const Ray ray = MakeRay({0, 0, -5}, {0, 0, 1});
  EXPECT_EQ(Intersect_Object(ctx, node.get(), ray, 0.001, 1e6, count, hits), 1);
  ASSERT_EQ(count, 6);
  struct Expected {
    double t;
    const Object* object;
  } expected[] = {{4, c.near.get()}, {6, c.near.get()}, {9, c.box.get()},
                  {11, c.box.get()}, {15, c.far.get()}, {19, c.far.get()}};
  for (int i = 0; i < 6; i++) {
    EXPECT_NEAR(hits[i].t, expected[i].t, 1e-9) << i;
    EXPECT_EQ(hits[i].object, expected[i].object) << i;
  }
  // The limits reach the children: only the box's entry lies in (7, 10).
  count = 0;
  EXPECT_EQ(Intersect_Object(ctx, node.get(), ray, 7, 10, count, hits), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(hits[0].object, c.box.get());
  // A ray that passes every child.
  count = 0;
  EXPECT_EQ(Intersect_Object(ctx, node.get(), MakeRay({5, 0, -5}, {0, 0, 1}), 0.001, 1e6, count,
                             hits),
            0);
  EXPECT_EQ(count, 0);
}

TEST(ContractSlabNode, InsideIsAnyChilds) {
  NodeChildren c;
  ObjectPtr node = SlabNode({c.near.get(), c.box.get(), c.far.get(), c.aside.get()});
  struct Case {
    Vec p;
    int inside;
  } cases[] = {{{0, 0, 0}, 1},  {{0, 0, 5.9}, 1}, {{0, 0, 13.9}, 1}, {{10.5, 0, 0}, 1},
               {{0, 0, 3}, 0},  {{0, 0, 8}, 0},   {{0, 0, 14.1}, 0}, {{5, 0, 0}, 0}};
  for (const Case& k : cases)
    EXPECT_EQ(Inside_Object(node.get(), k.p), k.inside)
        << "<" << k.p.x << ", " << k.p.y << ", " << k.p.z << ">";
  // The node's own transform applies before its children's.
  TranslateObject(node.get(), {0, 100, 0});
  EXPECT_EQ(Inside_Object(node.get(), Vec(0, 100, 0)), 1);
  EXPECT_EQ(Inside_Object(node.get(), Vec(0, 0, 0)), 0);
}

TEST(ContractSlabNode, CopyHasItsOwnChildList) {
  NodeChildren c;
  ObjectPtr node = SlabNode({c.near.get(), c.box.get(), c.far.get()});
  ObjectPtr copy(Clone_Object(node.get()));
  ASSERT_NE(copy->data, nullptr);
  EXPECT_NE(copy->data, node->data);
  const auto& mine = KindDataOf<SlabNodeData>(copy.get());
  const auto& theirs = KindDataOf<SlabNodeData>(node.get());
  ASSERT_EQ(mine.count, 3);
  // The children themselves stay shared.
  for (int i = 0; i < 3; i++) EXPECT_EQ(mine.children[i], theirs.children[i]) << i;
  // Changing the copy's list leaves the original's alone.
  auto* list = static_cast<SlabNodeData*>(copy->data.get());
  list->count = 1;
  list->children[0] = c.aside.get();
  EXPECT_EQ(theirs.count, 3);
  EXPECT_EQ(theirs.children[0], c.near.get());
  EXPECT_EQ(Inside_Object(node.get(), Vec(0, 0, 5)), 1);
  EXPECT_EQ(Inside_Object(copy.get(), Vec(0, 0, 5)), 0);
  EXPECT_EQ(Inside_Object(copy.get(), Vec(10, 0, 0)), 1);
  // Releasing the copy releases no child (the sanitizer build checks).
  copy.reset();
  EXPECT_EQ(Inside_Object(node.get(), Vec(0, 0, 0)), 1);
}

// --- Per-kind scratch records --------------------------------------------------

struct CountedScratch : KindScratch {
  static inline int made = 0;
  static inline int released = 0;
  CountedScratch() { made++; }
  ~CountedScratch() override { released++; }
  int value = 0;
};
struct OtherScratch : KindScratch {
  double value = 0;
};

TEST(ContractKindScratch, MadeOnceAndTheSameRecordAfterwards) {
  CountedScratch::made = CountedScratch::released = 0;
  {
    TraceContext ctx(100, 1);
    EXPECT_EQ(CountedScratch::made, 0);  // nothing before the first use
    CountedScratch& first = ctx.kind_scratch<CountedScratch>(kTorus);
    EXPECT_EQ(CountedScratch::made, 1);
    first.value = 42;
    for (int i = 0; i < 100; i++) {
      CountedScratch& again = ctx.kind_scratch<CountedScratch>(kTorus);
      ASSERT_EQ(&again, &first);
    }
    EXPECT_EQ(first.value, 42);
    EXPECT_EQ(CountedScratch::made, 1);
    // Another kind has a record of its own.
    OtherScratch& other = ctx.kind_scratch<OtherScratch>(kBlob);
    EXPECT_NE(static_cast<void*>(&other), static_cast<void*>(&first));
    EXPECT_EQ(&ctx.kind_scratch<CountedScratch>(kTorus), &first);
    // Another context too.
    TraceContext second(100, 1);
    CountedScratch& theirs = second.kind_scratch<CountedScratch>(kTorus);
    EXPECT_NE(&theirs, &first);
    EXPECT_EQ(theirs.value, 0);
    EXPECT_EQ(CountedScratch::made, 2);
  }
  // The records go with their contexts.
  EXPECT_EQ(CountedScratch::released, 2);
}

// --- The solver choice ---------------------------------------------------------

using ContractRootSolver = SceneTextTest;

// root_solver on kinds with closed-form intersections changes nothing: the
// objects parsed with each choice hit and answer the inside test exactly
// like the one without.
TEST_F(ContractRootSolver, HasNoEffectOnSphereAndBox) {
  const char* shapes[] = {"sphere <0.5, -1, 2>, 1.5", "box <-1, -2, -0.5>, <1, 0.5, 2>"};
  const char* solvers[] = {"", "root_solver Ferrari", "root_solver Vieta", "root_solver Sturm"};
  std::string text;
  for (const char* shape : shapes)
    for (const char* solver : solvers)
      text += std::string("object { ") + shape + " " + solver + " rotate <10, 20, 30> }\n";
  allocate_scene_tables();
  ASSERT_EQ(parse_file(write("main.scn", text)), 0);
  ASSERT_EQ(g_scene.stored_objects(), 8u);
  TraceContext ctx(100, 1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3, 3);
  for (uint32_t k = 0; k < 8; k++) {
    const Object* plain = g_scene.objects[k - k % 4];
    const Object* o = g_scene.objects[k];
    SCOPED_TRACE(std::string(shapes[k / 4]) + " " + solvers[k % 4]);
    EXPECT_EQ(o->kind, plain->kind);
    EXPECT_EQ(o->procs, plain->procs);
    EXPECT_EQ(o->bounds_corner, plain->bounds_corner);
    EXPECT_EQ(o->bounds_size, plain->bounds_size);
    for (int i = 0; i < 200; i++) {
      const Vec from{u(rng) * 3, u(rng) * 3, u(rng) * 3};
      const Ray ray = MakeRay(from, Vec(u(rng), u(rng), u(rng)) - from);
      Hit a[kMaxHits], b[kMaxHits];
      int na = 0, nb = 0;
      Intersect_Object(ctx, plain, ray, 0.001, 1e6, na, a);
      Intersect_Object(ctx, o, ray, 0.001, 1e6, nb, b);
      ASSERT_EQ(na, nb);
      for (int h = 0; h < na; h++) {
        EXPECT_EQ(a[h].t, b[h].t);
        EXPECT_EQ(a[h].normal, b[h].normal);
      }
      EXPECT_EQ(Inside_Object(plain, from), Inside_Object(o, from));
    }
  }
  // The objects did hit something.
  int hits = 0;
  for (uint32_t k = 0; k < 8; k += 4) {
    Hit h[kMaxHits];
    int n = 0;
    hits += Intersect_Object(ctx, g_scene.objects[k], MakeRay({0, 0, -20}, {0.02, -0.05, 1}),
                             0.001, 1e6, n, h);
  }
  EXPECT_EQ(hits, 2);
}

}  // namespace
}  // namespace vx
