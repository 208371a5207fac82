#include "prims/function_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "../geom/geom_fixture.h"
#include "expr/expr.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

ExprNode* var(int kind) { return make_node(kind, nullptr, nullptr); }
ExprNode* sq(int kind) { return make_node(kExprTimes, var(kind), var(kind)); }

// x*x + y*y + z*z - 1
ExprNode* unit_sphere() {
  return make_node(kExprMinus,
                   make_node(kExprPlus, make_node(kExprPlus, sq(kExprVarX), sq(kExprVarY)),
                             sq(kExprVarZ)),
                   make_number(1));
}

// The record is owned before MakeFunction runs, so a refused tree leaks
// nothing.
ObjectPtr Function(ExprNode* e) {
  ObjectPtr obj(New_Object());
  MakeFunction(obj.get(), e);
  return obj;
}

// Inside a composite a function surface reports every root; on its own only
// the nearest. The stand-in parent is never released through the child.
Object g_composite;
ObjectPtr InComposite(ObjectPtr f) {
  f->parent = &g_composite;
  return f;
}

// The unit sphere as a function, bounded by a box around it.
ObjectPtr BoundedSphere(double half = 1.5) {
  ObjectPtr f = Function(unit_sphere());
  SetBoundingObject(f.get(), Box({-half, -half, -half}, {half, half, half}).release());
  return f;
}

struct Hits {
  int count = 0;
  Hit list[kMaxHits];
};

Hits IntersectAll(const Object* obj, const Ray& ray, double min_dist = 0.001,
                  double max_dist = 1e6) {
  TraceContext ctx(100, 1);
  Hits h;
  Intersect_Object(ctx, obj, ray, min_dist, max_dist, h.count, h.list);
  return h;
}

Vec unit(Vec v) {
  VecNormalize(v);
  return v;
}

// Placements applied alike to the function surface and to the exact sphere.
struct Placement {
  const char* name;
  Vec translate;
  Vec rotate;
};

class AgainstSphere : public ::testing::TestWithParam<Placement> {};

// Random rays aimed near the sphere find the sphere's exact hits, with the
// sphere's normals, wherever the pair is moved.
TEST_P(AgainstSphere, SameHitsAndNormals) {
  const Placement& p = GetParam();
  ObjectPtr alone = BoundedSphere();
  ObjectPtr member = InComposite(BoundedSphere());
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  for (Object* o : {alone.get(), member.get(), s.get()}) {
    RotateObject(o, p.rotate);
    TranslateObject(o, p.translate);
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  int hit_rays = 0;
  for (int k = 0; k < 300; k++) {
    Vec origin = p.translate + Vec(u(rng), u(rng), u(rng)) * 6;
    Vec target = p.translate + Vec(u(rng), u(rng), u(rng)) * 1.2;
    Ray ray = MakeRay(origin, target - origin);
    Hits hs = IntersectAll(s.get(), ray);
    // A grazing ray may see two nearly equal roots as one.
    bool grazing = hs.count == 2 && hs.list[1].t - hs.list[0].t < 0.01;
    if (grazing) continue;
    hit_rays += hs.count > 0;
    for (const Object* f : {alone.get(), member.get()}) {
      Hits hf = IntersectAll(f, ray);
      ASSERT_EQ(hf.count, f == member.get() ? hs.count : std::min(hs.count, 1)) << k;
      for (int i = 0; i < hf.count; i++) {
        // The root is accepted once |f| is below 0.00001 t, which along an
        // oblique ray leaves a small error in the distance.
        EXPECT_NEAR(hf.list[i].t, hs.list[i].t, 1e-3) << k;
        Vec q = hf.list[i].point;
        EXPECT_LT(std::fabs(VecDot(q, q) - 1), 1e-5 * hf.list[i].t) << k;
        Vec nf = unit(hf.list[i].normal), ns = unit(hs.list[i].normal);
        EXPECT_NEAR(VecDot(nf, ns), 1, 1e-6) << k;
        EXPECT_EQ(hf.list[i].object, f);
      }
    }
  }
  EXPECT_GT(hit_rays, 50);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, AgainstSphere,
    ::testing::Values(Placement{"InPlace", {0, 0, 0}, {0, 0, 0}},
                      Placement{"Translated", {7, -3, 12}, {0, 0, 0}},
                      Placement{"Rotated", {0, 0, 0}, {30, 45, 60}},
                      Placement{"RotatedAndTranslated", {-4, 5, 9}, {10, 70, -20}}),
    [](const ::testing::TestParamInfo<Placement>& i) { return std::string(i.param.name); });

TEST(FunctionSurface, HeadOnHitsWithNormals) {
  ObjectPtr f = InComposite(BoundedSphere());
  Hits h = IntersectAll(f.get(), MakeRay({0, 0, -5}, {0, 0, 1}));
  ASSERT_EQ(h.count, 2);
  EXPECT_NEAR(h.list[0].t, 4, 1e-4);
  EXPECT_NEAR(h.list[1].t, 6, 1e-4);
  EXPECT_NEAR(h.list[0].normal.z, -1, 1e-9);
  EXPECT_NEAR(h.list[1].normal.z, 1, 1e-9);
}

// A ray starting inside the bounds is searched from its start.
TEST(FunctionSurface, RayFromInsideTheBounds) {
  for (const Vec& start : {Vec(0, 0, 0), Vec(0, 0, -1.2)}) {
    ObjectPtr f = InComposite(BoundedSphere());
    Hits h = IntersectAll(f.get(), MakeRay(start, {0, 0, 1}));
    ASSERT_GE(h.count, 1);
    EXPECT_NEAR(h.list[h.count - 1].t, 1 - start.z, 1e-4);
  }
}

// The bounds cut the surface: a plane bounded by a translated, rotated box
// shows only inside the box.
TEST(FunctionSurface, BoundsCutTheSurface) {
  ObjectPtr f = Function(var(kExprVarY));  // the plane y = 0
  SetBoundingObject(f.get(), Box({-1, -1, -1}, {1, 1, 1}).release());
  RotateObject(f.get(), {0, 45, 0});
  TranslateObject(f.get(), {10, 0, 0});
  // Corners of the turned square lie on the x axis at 10 +- sqrt 2.
  EXPECT_EQ(IntersectAll(f.get(), MakeRay({11.35, 5, 0}, {0, -1, 0})).count, 1);
  EXPECT_EQ(IntersectAll(f.get(), MakeRay({11.45, 5, 0}, {0, -1, 0})).count, 0);
  EXPECT_EQ(IntersectAll(f.get(), MakeRay({11, 5, 0.9}, {0, -1, 0})).count, 0);
}

TEST(FunctionSurface, UnboundedSearchesUpToOneHundred) {
  ObjectPtr f = InComposite(Function(unit_sphere()));
  EXPECT_EQ(IntersectAll(f.get(), MakeRay({0, 0, -50}, {0, 0, 1})).count, 2);
  EXPECT_EQ(IntersectAll(f.get(), MakeRay({0, 0, -150}, {0, 0, 1})).count, 0);
}

TEST(FunctionSurface, MissesAndFarLimit) {
  ObjectPtr f = InComposite(BoundedSphere());
  EXPECT_EQ(IntersectAll(f.get(), MakeRay({0, 1.2, -5}, {0, 0, 1})).count, 0);
  Hits h = IntersectAll(f.get(), MakeRay({0, 0, -5}, {0, 0, 1}), 0.001, 5);
  ASSERT_EQ(h.count, 1);
  EXPECT_NEAR(h.list[0].t, 4, 1e-4);
}

// Undefined on part of every ray: sqrt(x) shaped into a paraboloid; rays
// crossing x < 0 still find the surface.
TEST(FunctionSurface, PartlyUndefinedFunctionRenders) {
  // sqrt(x) - 0.5 - y*y: zero on x = (0.5 + y^2)^2.
  ExprNode* e = make_node(kExprMinus,
                          make_node(kExprMinus, make_function(kExprSqrt, var(kExprVarX)),
                                    make_number(0.5)),
                          sq(kExprVarY));
  ObjectPtr f = Function(e);
  SetBoundingObject(f.get(), Box({-2, -2, -2}, {2, 2, 2}).release());
  FatalResult r = CatchFatal([&] {
    Hits h = IntersectAll(f.get(), MakeRay({-5, 0, 0}, {1, 0, 0}));
    ASSERT_EQ(h.count, 1);
    EXPECT_NEAR(h.list[0].t, 5.25, 1e-3);
  });
  EXPECT_FALSE(r.fatal) << r.out;
}

TEST(FunctionSurface, InsideRule) {
  ObjectPtr f = BoundedSphere();
  EXPECT_EQ(Inside_Object(f.get(), {0, 0, 0}), 1);
  EXPECT_EQ(Inside_Object(f.get(), {1, 0, 0}), 1);
  EXPECT_EQ(Inside_Object(f.get(), {1.0004, 0, 0}), 1);
  EXPECT_EQ(Inside_Object(f.get(), {1.001, 0, 0}), 0);
  EXPECT_EQ(Inside_Object(f.get(), {0, 2, 0}), 0);
  // Moved, the test follows the object.
  TranslateObject(f.get(), {5, 0, 0});
  EXPECT_EQ(Inside_Object(f.get(), {5.5, 0, 0}), 1);
  EXPECT_EQ(Inside_Object(f.get(), {0, 0, 0}), 0);
  // f = 0.001 exactly is outside.
  ObjectPtr plane = Function(var(kExprVarX));
  EXPECT_EQ(Inside_Object(plane.get(), {0.001, 0, 0}), 0);
  EXPECT_EQ(Inside_Object(plane.get(), {0.000999, 0, 0}), 1);
  // Where f is undefined the point is outside.
  ObjectPtr g = Function(make_function(kExprSqrt, var(kExprVarX)));
  EXPECT_EQ(Inside_Object(g.get(), {-1, 0, 0}), 0);
  EXPECT_EQ(Inside_Object(g.get(), {0, 0, 0}), 1);
}

TEST(FunctionSurface, ConstructorAndTable) {
  ObjectPtr f = Function(unit_sphere());
  EXPECT_EQ(f->kind, kFunctionSurface);
  EXPECT_EQ(f->procs, &kFunctionProcs);
  EXPECT_TRUE(ProcsComplete(kFunctionProcs));
  EXPECT_EQ(f->u_steps, 20);
  EXPECT_EQ(f->v_steps, 20);
  EXPECT_EQ(f->bounds_size, Vec(1000000, 1000000, 1000000));
  ::testing::internal::CaptureStdout();
  f->procs->print(f.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "((((xx*xx)+(yy*yy))+(zz*zz))-v1)");
  ObjectPtr copy(Clone_Object(f.get()));
  EXPECT_EQ(copy->data, f->data);
}

TEST(FunctionSurface, TreesThatCannotBeBoundedAreRefused) {
  FatalResult r = CatchFatal([] { Function(make_function(kExprFloor, var(kExprVarX))); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("Bad expression type: 308"), std::string::npos) << r.err;
}

// A tree of any size is a surface: 2000 nested sines of x minus 0.01, which
// reach 0.01 at x = 0.0104.
TEST(FunctionSurface, LargeTreesAreSurfaces) {
  ExprNode* e = var(kExprVarX);
  for (int i = 0; i < 2000; i++) e = make_function(kExprSin, e);
  ObjectPtr f = Function(make_node(kExprMinus, e, make_number(0.01)));
  ASSERT_EQ(f->kind, kFunctionSurface);
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  const Ray ray{{-2, 0, 0}, {1, 0, 0}};
  ASSERT_EQ(f->procs->intersect(ctx, f.get(), ray, 0, 1e30, count, hits), 1);
  EXPECT_GT(hits[0].t, 2);
  EXPECT_LT(hits[0].t, 3);
}

TEST(FunctionSurface, ZeroDivisorOnTheRayEndsTheRun) {
  // 1 / x - 2 along the plane x = 0.
  ObjectPtr f = Function(make_node(kExprMinus,
                                   make_node(kExprDivide, make_number(1), var(kExprVarX)),
                                   make_number(2)));
  SetBoundingObject(f.get(), Box({-1, -1, -1}, {1, 1, 1}).release());
  FatalResult r = CatchFatal([&] { IntersectAll(f.get(), MakeRay({0, 0, -5}, {0, 0, 1})); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Zero divisor in evaluate_divide1\n");
}

}  // namespace
