// The conformance suite: the properties every shape kind has, checked on
// random rays (fixed seeds) against a typical instance of the kind placed
// through the object transform routines. A kind joins with one line in
// kKinds.
#include "conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geom/object.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "expr/expr.h"
#include "prims/bezier.h"
#include "prims/blob.h"
#include "prims/box.h"
#include "prims/cone.h"
#include "prims/csg.h"
#include "prims/cylinder.h"
#include "prims/disc.h"
#include "prims/function_surface.h"
#include "prims/height_field.h"
#include "prims/lathe.h"
#include "prims/parabola.h"
#include "prims/patch.h"
#include "prims/polygon.h"
#include "prims/polynomial.h"
#include "prims/sphere.h"
#include "prims/sweep.h"
#include "prims/torus.h"

namespace vx::conformance {
namespace {

// Every shape kind: name, closed, a typical instance.
const KindEntry kKinds[] = {
    {"sphere", /*closed=*/true, [] { return MakeSphere(New_Object(), {0.2, -0.1, 0.3}, 1.3); }},
    {"box", /*closed=*/true, [] { return MakeBox(New_Object(), {-1, -0.5, -0.7}, {0.8, 1.1, 0.6}); }},
    // One straight wall: the inner corners of a polygonal tube seen through
    // its open ends are rightly hit again by rays leaving a hit beside them.
    {"sweep", /*closed=*/false, [] {
       const Vec p[] = {{-1, 0.2, 0}, {1, 0.2, 0}};
       return MakeSweep(New_Object(), 1, {0, 0, 2}, 2, p);
     }},
    {"sweep_quadratic", /*closed=*/false, [] {
       const Vec p[] = {{0, 0, 0}, {1.5, 0.2, 0}, {1.3, 1.2, 0}, {0.2, 1.4, 0}, {-0.4, 0.5, 0}, {0, 0, 0}};
       return MakeSweep(New_Object(), 2, {-0.3, 0.2, 1.2}, 6, p);
     }},
    {"lathe", /*closed=*/true, [] {
       const Vec p[] = {{0, -0.5, 0}, {1, -0.5, 0}, {1.2, 0.3, 0}, {0.8, 1, 0}, {0, 1.1, 0}};
       return MakeLathe(New_Object(), 1, {0, 1, 0}, 5, p);
     }},
    {"lathe_quadratic", /*closed=*/true, [] {
       const Vec p[] = {{0, 0, 0}, {1, 0, 0}, {1.4, 0.8, 0}, {1, 1.8, 0}, {0, 2, 0}};
       return MakeLathe(New_Object(), 2, {0, 0, 1}, 5, p);
     }},
    {"lathe_cone", /*closed=*/false, [] {
       const Vec p[] = {{0.4, -0.6, 0}, {1.1, 0.8, 0}};
       return MakeLathe(New_Object(), 1, {0, 0, 0}, 2, p);
     }},
    {"disc", false, [] { return MakeDisc(New_Object(), {0, 0, 0}, {0, 0, 1}, 0.25, 1); }},
    {"cylinder", false, [] { return MakeCylinder(New_Object(), {0, -1, 0}, {0, 1, 0}, 1); }},
    {"cone", false, [] { return MakeCone(New_Object(), {0, -1, 0}, 0.25, {0, 1, 0}, 1); }},
    {"parabola", false, [] { return MakeParabola(New_Object(), {0, -1, 0}, {0, 1, 0}, 1); }},
    {"polygon", false,
     [] { return MakePolygon(New_Object(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 0.4, 0}, {0, 1, 0}}); }},
    {"csg", /*closed=*/true,
     [] {
       return MakeCsg(New_Object(),
                      make_csg_node(kCsgIntersection,
                                    make_csg_leaf(MakeSphere(New_Object(), Vec(0, 0, 0), 1)),
                                    make_csg_node(kCsgInverse,
                                                  make_csg_leaf(MakeBox(New_Object(), Vec(0, 0, 0),
                                                                        Vec(2, 2, 2))),
                                                  nullptr)));
     },
     1e-7, /*convex=*/false},
    {"function", /*closed=*/true,
     [] {
       auto sq = [](int16_t v) {
         return make_node(kExprTimes, make_node(v, nullptr, nullptr), make_node(v, nullptr, nullptr));
       };
       ExprNode* e = make_node(kExprMinus,
                               make_node(kExprPlus, make_node(kExprPlus, sq(kExprVarX), sq(kExprVarY)),
                                         sq(kExprVarZ)),
                               make_number(1));
       Object* o = MakeFunction(New_Object(), e);
       SetBoundingObject(o, MakeBox(New_Object(), {-1.5, -1.5, -1.5}, {1.5, 1.5, 1.5}));
       return o;
     },
     // The root search refines to about a thousandth.
     1e-3},
    {"height_fn", false,
     [] {
       ExprNode* x = make_node(kExprVarX, nullptr, nullptr);
       ExprNode* z = make_node(kExprVarZ, nullptr, nullptr);
       ExprNode* e = make_node(
           kExprTimes, make_number(0.4),
           make_node(kExprTimes, make_function(kExprSin, make_node(kExprTimes, make_number(3), x)),
                     make_function(kExprCos, make_node(kExprTimes, make_number(2), z))));
       return MakeHeightFieldFromFunction(New_Object(), 17, 13, -1, 1, -1.2, 0.8, e);
     }},
    {"bezier", false,
     [] {
       Vec p[16];
       const double z[16] = {0, 0.4, -0.2, 0.1, 0.3, 0.9, 0.6, 0.2, 0.1, 0.7, 1.0, 0.4, 0, 0.3, 0.5, -0.2};
       for (int k = 0; k < 16; k++) p[k] = Vec(k % 4 * 0.6 - 0.9, z[k], k / 4 * 0.5 - 0.8);
       return MakeBezier(New_Object(), kBezierTree, 0.01, 5, 5, p, 16);
     }},
    {"torus", /*closed=*/true, [] { return MakeTorus(New_Object(), 2, 0.5, {0, 0, 0}, {0, 0, 1}); }},
    {"polynomial", /*closed=*/true,
     [] {
       // A polynomial surface is unbounded: the box gives the rays a target.
       Object* o = MakePoly(New_Object(), 2, {1, 0, 0, 0, 1, 0, 0, 1, 0, -1}, kVieta);
       SetBoundingObject(o, MakeBox(New_Object(), {-1.5, -1.5, -1.5}, {1.5, 1.5, 1.5}));
       return o;
     }},
    {"blob", /*closed=*/true,
     [] {
       return MakeBlob(New_Object(), 0.25,
                       {BlobComponentSpec{0, {0, 0, 0}, {}, 1, 1},
                        BlobComponentSpec{1, {0.3, 0, 0}, {1.2, 0.4, 0.2}, 1, 0.6}},
                       kVieta);
     },
     1e-6},
    {"patch", false,
     [] {
       return MakePatch(New_Object(), {0, 0, 0}, {0, 0.2, 1}, {1, 0, 0}, {0.2, 0, 1}, {0, 1, 0},
                        {-0.1, -0.1, 1});
     }},
};

constexpr int kRays = 1000;
constexpr uint32_t kSeed = 20261220;
constexpr double kMinDist = 1e-3;
constexpr double kMaxDist = 1e6;
// Failing rays reported per property before a test stops.
constexpr int kReportedFailures = 5;

class Conformance : public ::testing::TestWithParam<KindEntry> {
 protected:
  ObjectPtr Plain() const { return ObjectPtr(GetParam().make()); }
  ObjectPtr Placed(const Placement& p) const {
    ObjectPtr obj = Plain();
    p.apply(obj.get());
    return obj;
  }
  // The kind, the placement, the ray and the property, for a failure.
  std::string Where(const Placement& p, const Ray& r, const char* property) const {
    return std::string(GetParam().name) + " (" + p.name + "), " + Format(r) + ": " + property;
  }
  // Position tolerance for an object: the kind's relative tolerance times
  // the object's size and the distance of the ray origins from it.
  double Tolerance(const Object* obj) const {
    return GetParam().tolerance * (1 + 4 * BoundsRadius(obj));
  }
};

// The operation table is complete, the kind is set and print writes the
// kind's form, the same for a copy.
TEST_P(Conformance, OperationTableAndPrint) {
  ObjectPtr obj = Plain();
  ASSERT_NE(obj->procs, nullptr) << GetParam().name << ": operation table";
  EXPECT_TRUE(ProcsComplete(*obj->procs)) << GetParam().name << ": operation table complete";
  EXPECT_NE(obj->kind, kNewObjectKind) << GetParam().name << ": kind set";
  EXPECT_NE(obj->data, nullptr) << GetParam().name << ": kind data set";
  ::testing::internal::CaptureStdout();
  obj->procs->print(obj.get());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(printed.empty()) << GetParam().name << ": print writes the kind's form";
  ObjectPtr copy(Clone_Object(obj.get()));
  ::testing::internal::CaptureStdout();
  copy->procs->print(copy.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), printed)
      << GetParam().name << ": a copy prints like the original";
}

// The hit list of every ray: at most kMaxHits hits, the return value says
// whether any was kept, every distance lies strictly inside the limits,
// every normal is finite and non-zero, every hit names an object. The
// kind's own intersect, given the ray in object space and the limits in
// object units, appends as many hits, and narrowing its limits to a window
// between two hits keeps exactly the hits of the full list in the window.
TEST_P(Conformance, HitListsAreConsistent) {
  TraceContext ctx(100, 1);
  for (const Placement& p : kPlacements) {
    ObjectPtr obj = Placed(p);
    int failures = 0;
    int hit_rays = 0;
    for (const Ray& r : RaysAt(obj.get(), kRays, kSeed)) {
      HitSet s = HitsOf(ctx, obj.get(), r, kMinDist, kMaxDist);
      bool ok = true;
      auto check = [&](bool cond, const char* property, const std::string& detail = "") {
        if (cond) return;
        ok = false;
        ADD_FAILURE() << Where(p, r, property) << " " << detail << " (" << Format(s) << ")";
      };
      check(s.count >= 0 && s.count <= kMaxHits, "hit count within the list");
      check(s.returned == (s.count > 0 ? 1 : 0), "return value says whether hits were kept");
      for (int i = 0; i < s.count; i++) {
        const Hit& h = s.hits[i];
        check(std::isfinite(h.t) && kMinDist < h.t && h.t < kMaxDist, "distance within limits");
        check(Finite(h.normal), "normal finite", Format(h.normal));
        check(VecLen(h.normal) > 1e-12, "normal non-zero", Format(h.normal));
        check(Finite(h.point), "object-space point finite", Format(h.point));
        check(h.object != nullptr, "hit names its object");
      }
      if (s.count > 0) hit_rays++;
      // The windows are tried on the kind's own intersect, in object space.
      double scale;
      const Ray local = CarryIntoObject(obj.get(), r, scale);
      const HitSet all = KindHitsOf(ctx, obj.get(), local, kMinDist * scale, kMaxDist * scale);
      check(all.count == s.count, "the kind's hits are the object's", Format(all));
      const std::vector<double> t = all.Sorted();
      for (size_t k = 0; k + 1 < t.size(); k++) {
        if (t[k + 1] - t[k] < 1e-6) continue;
        const double mid = 0.5 * (t[k] + t[k + 1]);
        HitSet near = KindHitsOf(ctx, obj.get(), local, kMinDist * scale, mid);
        check(near.count == static_cast<int>(k + 1), "far limit between hits keeps the nearer",
              "object-space limit " + std::to_string(mid) + " kept " + Format(near));
        check(near.returned == 1, "the kind's return value says hits were appended");
        HitSet beyond = KindHitsOf(ctx, obj.get(), local, mid, kMaxDist * scale);
        check(beyond.count == static_cast<int>(t.size() - k - 1),
              "near limit between hits keeps the farther",
              "object-space limit " + std::to_string(mid) + " kept " + Format(beyond));
      }
      if (!ok && ++failures >= kReportedFailures) return;
    }
    // The rays are aimed at the object's box: enough of them hit it for the
    // checks to mean something (a flat kind seen under a shear shows little).
    EXPECT_GT(hit_rays, kRays / 40) << GetParam().name << " (" << p.name << "): rays hit";
  }
}

// How far the nearest hit of a ray that starts `back` before the hit at
// distance t along r, in the same direction, lies from that hit's point.
double OffTheSurface(TraceContext& ctx, const Object* obj, const Ray& r, double t, double back) {
  const Vec point = r.origin + t * r.direction;
  const Ray again{r.origin + (t - back) * r.direction, r.direction};
  HitSet s = HitsOf(ctx, obj, again, 1e-9, kMaxDist);
  double best = kMaxDist;
  for (int j = 0; j < s.count; j++)
    best = std::min(best, VecLen(again.origin + s.hits[j].t * again.direction - point));
  return best;
}

// Every hit lies on the surface: a ray starting just before the hit point,
// in the same direction, hits the same point.
TEST_P(Conformance, HitsLieOnTheSurface) {
  TraceContext ctx(100, 1);
  for (const Placement& p : kPlacements) {
    ObjectPtr obj = Placed(p);
    const double tol = Tolerance(obj.get());
    const double back = 1e-3 * BoundsRadius(obj.get());
    int failures = 0;
    for (const Ray& r : RaysAt(obj.get(), kRays, kSeed)) {
      HitSet s = HitsOf(ctx, obj.get(), r);
      bool ok = true;
      for (int i = 0; i < s.count; i++) {
        const double off = OffTheSurface(ctx, obj.get(), r, s.hits[i].t, back);
        if (off > tol) {
          ok = false;
          ADD_FAILURE() << Where(p, r, "hit lies on the surface") << " hit at t=" << s.hits[i].t
                        << " not found again from just before it; nearest re-hit point off by "
                        << off << " (" << Format(s) << ")";
        }
      }
      if (!ok && ++failures >= kReportedFailures) return;
    }
  }
}

// Every hit point lies within the object's bounding box, which follows the
// transforms.
TEST_P(Conformance, HitsLieWithinTheBoundingBox) {
  TraceContext ctx(100, 1);
  for (const Placement& p : kPlacements) {
    ObjectPtr obj = Placed(p);
    const double tol = Tolerance(obj.get());
    const Vec lo = obj->bounds_corner, hi = obj->bounds_corner + obj->bounds_size;
    int failures = 0;
    for (const Ray& r : RaysAt(obj.get(), kRays, kSeed)) {
      HitSet s = HitsOf(ctx, obj.get(), r);
      bool ok = true;
      for (int i = 0; i < s.count; i++) {
        const Vec w = r.origin + s.hits[i].t * r.direction;
        bool inside = true;
        for (int a = 0; a < 3; a++) inside = inside && w[a] >= lo[a] - tol && w[a] <= hi[a] + tol;
        if (!inside) {
          ok = false;
          ADD_FAILURE() << Where(p, r, "hit lies within the bounding box") << " hit at t="
                        << s.hits[i].t << " " << Format(w) << " outside " << Format(lo) << " .. "
                        << Format(hi);
        }
      }
      if (!ok && ++failures >= kReportedFailures) return;
    }
  }
}

// The nearest-hit search over a scene of only this object, with and
// without the slab tree, returns the hit of smallest distance of the list
// Intersect_Object appends (the kind may append in any order).
TEST_P(Conformance, NearestHitSearchReturnsTheSmallest) {
  for (const Placement& p : kPlacements) {
    ObjectPtr obj = Placed(p);
    SceneGeometry scene;
    scene.objects.reset(static_cast<Object**>(std::malloc(4 * sizeof(Object*))));
    ASSERT_NE(scene.objects, nullptr);
    scene.object_capacity = 4;
    scene.objects[scene.object_count++] = obj.get();
    scene.slabs = std::make_unique<Vec[]>(4);
    scene.slabs[0] = {1, 0, 0};
    scene.slabs[1] = {0, 1, 0};
    scene.slabs[2] = {0, 0, 1};
    scene.slabs[3] = testing_geom::Unit({1, -1, 1});
    scene.slab_capacity = scene.slab_count = 4;
    BuildBoundingSlabs(scene, 0);
    // The nodes belong to this scene; the object to the test.
    struct NodeRelease {
      SceneGeometry& scene;
      ~NodeRelease() {
        for (uint32_t k = 1; k < scene.stored_objects(); k++) Free_Object(scene.objects[k]);
      }
    } release{scene};
    ASSERT_GT(scene.stored_objects(), 1u);

    TraceContext ctx(100, 4);
    int failures = 0;
    for (const Ray& r : RaysAt(obj.get(), kRays, kSeed)) {
      HitSet s = HitsOf(ctx, obj.get(), r, kMinDist, kMaxDist);
      const Hit* smallest = nullptr;
      for (int i = 0; i < s.count; i++)
        if (!smallest || s.hits[i].t < smallest->t) smallest = &s.hits[i];
      bool ok = true;
      for (bool slabs : {false, true}) {
        Hit hit;
        const int found = slabs ? Intersect(ctx, scene, r, hit, kMinDist, kMaxDist)
                                : IntersectWithoutSlabs(ctx, scene, r, hit, kMinDist, kMaxDist);
        const char* property = slabs ? "slab search returns the smallest hit"
                                     : "plain search returns the smallest hit";
        if (found != (smallest ? 1 : 0)) {
          ok = false;
          ADD_FAILURE() << Where(p, r, property) << " found " << found << " (" << Format(s) << ")";
        } else if (smallest && (hit.t != smallest->t || !(hit.point == smallest->point) ||
                                !(hit.normal == smallest->normal) ||
                                hit.object != smallest->object)) {
          ok = false;
          ADD_FAILURE() << Where(p, r, property) << " returned t=" << hit.t << " (" << Format(s)
                        << ")";
        }
      }
      if (!ok && ++failures >= kReportedFailures) return;
    }
  }
}

// Closed kinds: along a ray, Inside_Object changes exactly at the hits.
// Between two consecutive distinct hits the answer is the ray origin's
// answer flipped once per hit passed; well before the first hit of a ray
// from outside and well after the last hit the point is outside.
TEST_P(Conformance, InsideChangesExactlyAtTheHits) {
  if (!GetParam().closed) GTEST_SKIP() << GetParam().name << " is open";
  TraceContext ctx(100, 1);
  for (const Placement& p : kPlacements) {
    ObjectPtr obj = Placed(p);
    const double beyond = 2 * BoundsRadius(obj.get());
    int failures = 0;
    for (const Ray& r : RaysAt(obj.get(), kRays, kSeed)) {
      HitSet s = HitsOf(ctx, obj.get(), r);
      const std::vector<double> t = s.Sorted();
      // Hits nearer than the near limit are not reported, so the ray's
      // state starts where the limit is.
      const bool start_inside = Inside_Object(obj.get(), r.origin + kMinDist * r.direction) != 0;
      bool ok = true;
      auto expect_inside = [&](double at, bool expected, const char* property) {
        const bool inside = Inside_Object(obj.get(), r.origin + at * r.direction) != 0;
        if (inside == expected) return;
        ok = false;
        ADD_FAILURE() << Where(p, r, property) << " at t=" << at << " inside " << inside
                      << ", origin inside " << start_inside << " (" << Format(s) << ")";
      };
      if (t.empty()) {
        // An origin within the kind's tolerance of the surface may leave it
        // without a hit past the near limit.
        const double eps = 10 * GetParam().tolerance * BoundsRadius(obj.get());
        if (start_inside &&
            Inside_Object(obj.get(), r.origin + (kMinDist + eps) * r.direction)) {
          ok = false;
          ADD_FAILURE() << Where(p, r, "a ray from inside leaves through a hit") << " no hits";
        }
      } else {
        if (!start_inside) expect_inside(0.5 * t.front(), false, "outside before the first hit");
        expect_inside(t.back() + beyond, false, "outside after the last hit");
        bool inside = start_inside;
        for (size_t k = 0; k + 1 < t.size(); k++) {
          inside = !inside;
          if (t[k + 1] - t[k] < 1e-6) continue;  // a touching pair: no room between
          expect_inside(0.5 * (t[k] + t[k + 1]), inside, "inside-ness alternates at the hits");
        }
      }
      if (!ok && ++failures >= kReportedFailures) return;
    }
  }
}

// A copy hits and answers the inside test exactly like the original, also
// after the original is released.
TEST_P(Conformance, CopyBehavesLikeTheOriginal) {
  TraceContext ctx(100, 1);
  for (const Placement& p : kPlacements) {
    ObjectPtr obj = Placed(p);
    ObjectPtr copy(Clone_Object(obj.get()));
    const std::vector<Ray> rays = RaysAt(obj.get(), kRays, kSeed);
    std::vector<HitSet> hits;
    for (const Ray& r : rays) hits.push_back(HitsOf(ctx, obj.get(), r));
    std::mt19937 rng(kSeed);
    std::vector<Vec> points;
    std::vector<int> inside;
    for (int i = 0; i < kRays; i++) {
      points.push_back(RandomPointInBounds(obj.get(), 1.2, rng));
      inside.push_back(Inside_Object(obj.get(), points.back()));
    }
    obj.reset();

    int failures = 0;
    for (size_t i = 0; i < rays.size(); i++) {
      HitSet c = HitsOf(ctx, copy.get(), rays[i]);
      bool same = c.count == hits[i].count && c.returned == hits[i].returned;
      for (int k = 0; same && k < c.count; k++) {
        const Hit &a = hits[i].hits[k], &b = c.hits[k];
        same = a.t == b.t && a.point == b.point && a.normal == b.normal;
      }
      if (!same) {
        ADD_FAILURE() << Where(p, rays[i], "a copy has the original's hits") << " original "
                      << Format(hits[i]) << ", copy " << Format(c);
        if (++failures >= kReportedFailures) return;
      }
    }
    for (size_t i = 0; i < points.size(); i++) {
      if (Inside_Object(copy.get(), points[i]) != inside[i]) {
        ADD_FAILURE() << GetParam().name << " (" << p.name << "), point " << Format(points[i])
                      << ": a copy answers the inside test like the original (" << inside[i]
                      << ")";
        if (++failures >= kReportedFailures) return;
      }
    }
  }
}

// The placed object along a ray hits where the plain object hits along the
// ray carried into its space by the inverse transform: the same
// object-space points, distances divided by the length of the carried
// direction, normals carried back by the transform.
// Normals of exact kinds agree to far below the distance tolerance; a kind
// that refines its roots by iteration finds slightly different points along
// the two rays, and its normals differ by about as much.
double NormalTolerance() {
  const double t = ::testing::TestWithParam<KindEntry>::GetParam().tolerance;
  return t > 1e-7 ? t : 1e-2 * t;
}

TEST_P(Conformance, TransformedObjectEqualsPlainObjectWithTransformedRays) {
  TraceContext ctx(100, 1);
  ObjectPtr plain = Plain();
  for (const Placement& p : kPlacements) {
    ObjectPtr obj = Placed(p);
    if (!obj->transform) continue;
    const Transform& m = *obj->transform;
    const double tol = Tolerance(obj.get());
    int failures = 0;
    for (const Ray& r : RaysAt(obj.get(), kRays, kSeed)) {
      Ray local;
      InverseTransformPoint(local.origin, r.origin, m);
      InverseTransformDirection(local.direction, r.direction, m);
      const double scale = VecNormalize(local.direction);
      HitSet placed = HitsOf(ctx, obj.get(), r);
      HitSet mine = HitsOf(ctx, plain.get(), local, kMinDist * scale, kMaxDist * scale);
      auto by_t = [](const Hit& a, const Hit& b) { return a.t < b.t; };
      std::sort(placed.hits, placed.hits + placed.count, by_t);
      std::sort(mine.hits, mine.hits + mine.count, by_t);
      bool same = placed.count == mine.count;
      for (int k = 0; same && k < placed.count; k++) {
        const Hit &a = placed.hits[k], &b = mine.hits[k];
        Vec n;
        TransformNormal(n, b.normal, m);
        same = std::fabs(a.t - b.t / scale) <= tol && VecLen(a.point - b.point) <= tol &&
               VecLen(a.normal - n) <= NormalTolerance() * (1 + VecLen(n));
      }
      if (!same) {
        ADD_FAILURE() << Where(p, r, "transformed object equals the plain one on carried rays")
                      << " placed " << Format(placed) << ", plain along " << Format(local)
                      << " " << Format(mine) << " (scale " << scale << ")";
        if (++failures >= kReportedFailures) return;
      }
    }
  }
}

// A ray leaving the first hit point of a ray from outside, toward the side
// it came from, does not hit the surface again near its start, and any
// farther hit it has lies on the surface.
TEST_P(Conformance, OutwardRaysDoNotReHitTheSurface) {
  TraceContext ctx(100, 1);
  std::mt19937 rng(kSeed + 1);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Placement& p : kPlacements) {
    ObjectPtr obj = Placed(p);
    const double near = (GetParam().convex ? 1e-2 : 1e-4) * BoundsRadius(obj.get());
    const double tol = Tolerance(obj.get());
    const double back = 1e-3 * BoundsRadius(obj.get());
    int failures = 0, tested = 0;
    std::vector<Ray> rays = RaysAt(obj.get(), kRays, kSeed);
    for (size_t i = 0; i < rays.size(); i += 4) {
      for (size_t j = i; j < i + 3 && j < rays.size(); j++) {
        const Ray& r = rays[j];
        HitSet s = HitsOf(ctx, obj.get(), r);
        if (s.count == 0) continue;
        const Hit* first = &s.hits[0];
        for (int k = 1; k < s.count; k++)
          if (s.hits[k].t < first->t) first = &s.hits[k];
        Vec n = testing_geom::Unit(first->normal);
        if (VecDot(n, r.direction) > 0) n = -n;
        const Vec d = testing_geom::Unit(n + Vec(u(rng), u(rng), u(rng)) * 0.6);
        if (VecDot(d, n) <= 0.05) continue;
        const Ray out{r.origin + first->t * r.direction, d};
        // A kind that refines its roots by iteration leaves its hit points
        // within its tolerance of the surface, and may meet it again there.
        const double start = std::max(1e-6, 10 * GetParam().tolerance * BoundsRadius(obj.get()));
        HitSet again = HitsOf(ctx, obj.get(), out, start, kMaxDist);
        tested++;
        bool ok = true;
        for (int k = 0; k < again.count; k++) {
          if (again.hits[k].t < near) {
            ok = false;
            ADD_FAILURE() << Where(p, r, "outward ray from the first hit leaves the surface")
                          << " outward " << Format(out) << " re-hit: " << Format(again);
          } else if (OffTheSurface(ctx, obj.get(), out, again.hits[k].t, back) > tol) {
            ok = false;
            ADD_FAILURE() << Where(p, r, "outward ray's farther hits lie on the surface")
                          << " outward " << Format(out) << " hit at t=" << again.hits[k].t;
          }
        }
        if (!ok && ++failures >= kReportedFailures) return;
      }
    }
    EXPECT_GT(tested, kRays / 40) << GetParam().name << " (" << p.name << "): outward rays tried";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Conformance, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindEntry>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace vx::conformance
