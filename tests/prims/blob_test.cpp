/*
 * Traces rays at blobs, solids bounded where the summed density of spheres and round-ended
 * cylinders equals a threshold, and compares the hits with known answers. Component specs go
 * through Blob to MakeBlob, Shoot runs the object's own intersect procedure and copies its hit
 * buffer into a vector, and ExpectNear compares the distances. The expected values are closed
 * forms for small blobs and a numeric march over BlobEvaluate for random ones. Further tests cover
 * inside tests, normals, the component list, copies, threads and the messages for bad input. The
 * random tests use fixed seeds, so a failure can be repeated.
 */
#include "prims/blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "../geom/geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

// Type 0 takes one point, the centre; b is not set here because a sphere has no second end.
BlobComponentSpec SphereSpec(const Vec& c, double strength, double radius) {
  BlobComponentSpec s;
  s.type = 0;
  s.a = c;
  s.strength = strength;
  s.radius = radius;
  return s;
}

BlobComponentSpec CylinderSpec(const Vec& a, const Vec& b, double strength, double radius) {
  BlobComponentSpec s;
  s.type = 1;
  s.a = a;
  s.b = b;
  s.strength = strength;
  s.radius = radius;
  return s;
}

// The ObjectPtr takes the pointer MakeBlob returns, so the blob lives as long as the caller holds
// the result. Tests that don't name a solver get kVieta.
ObjectPtr Blob(double threshold, const std::vector<BlobComponentSpec>& list,
               RootSolver solver = kVieta) {
  return ObjectPtr(MakeBlob(New_Object(), threshold, list, solver));
}

// Calls the blob's intersect procedure directly, without going through Intersect_Object. The count
// starts at 0 and intersect advances it as it fills the buffer, and the return value must be 1
// exactly when something was added. The check is an EXPECT because the ASSERT macros can't be used
// in a function that returns a value.
std::vector<Hit> Shoot(TraceContext& ctx, const Object* obj, const Vec& origin,
                       const Vec& direction, double min_dist = 0.001, double max_dist = 1e6) {
  Hit hits[kMaxHits];
  int count = 0;
  int r = obj->procs->intersect(ctx, obj, MakeRay(origin, direction), min_dist, max_dist, count,
                                hits);
  EXPECT_EQ(r, count > 0 ? 1 : 0);
  return std::vector<Hit>(hits, hits + count);
}

// Makes a new context for every ray, so no state carries over between calls. Tests that want to
// reuse a context call the overload above.
std::vector<Hit> Shoot(const Object* obj, const Vec& origin, const Vec& direction,
                       double min_dist = 0.001, double max_dist = 1e6) {
  TraceContext ctx(100, 1);
  return Shoot(ctx, obj, origin, direction, min_dist, max_dist);
}

// Intersect need not append hits by distance, so the result is sorted unless the caller asks for
// the order in which they were found.
std::vector<double> Distances(const std::vector<Hit>& hits, bool sort = true) {
  std::vector<double> t;
  for (const Hit& h : hits) t.push_back(h.t);
  if (sort) std::sort(t.begin(), t.end());
  return t;
}

// The size check guards the indexing below it. A failed ASSERT leaves only this helper, not the
// test that called it, so callers go on running and must still bound their own loops.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], tol) << i;
}

const double kRootHalf = std::sqrt(0.5);

// (1 - d^2)^2 = 0.25 at d^2 = 0.5 for a unit component of strength 1.
struct RayCase {
  const char* name;
  std::vector<BlobComponentSpec> components;
  Vec origin, direction;
  std::vector<double> t;
  // One unit vector per hit, in order of rising distance. They must have length 1 because the test
  // compares them by dot product.
  std::vector<Vec> normal_direction;
};

void PrintTo(const RayCase& c, std::ostream* os) { *os << c.name; }

class BlobRays : public ::testing::TestWithParam<RayCase> {};

TEST_P(BlobRays, HitsAndNormals) {
  const RayCase& c = GetParam();
  // The same expected hits must come out of all three root solvers, so a case need not name one.
  for (RootSolver solver : {kFerrari, kVieta, kSturm}) {
    ObjectPtr b = Blob(0.25, c.components, solver);
    std::vector<Hit> hits = Shoot(b.get(), c.origin, c.direction);
    // Sturm's hits must already be in rising order as intersect delivers them. This has to be
    // checked before the sort below, which would hide a wrong order; the other two solvers may
    // deliver any order.
    if (solver == kSturm) {
      EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(),
                                 [](const Hit& x, const Hit& y) { return x.t < y.t; }));
    }
    // Sorts whole hits, not just distances, so that each normal stays with its distance when
    // matched by index below.
    std::sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; });
    ExpectNear(Distances(hits), c.t, 1e-8);
    // Bounded by both sizes, since the loop is reached even when ExpectNear has found a wrong
    // number of hits.
    for (size_t i = 0; i < hits.size() && i < c.normal_direction.size(); i++) {
      // A dot product of 1 between unit vectors means the same direction. The length of the normal
      // that intersect stores is left open.
      EXPECT_NEAR(VecDot(Unit(hits[i].normal), c.normal_direction[i]), 1, 1e-8) << i;
      EXPECT_EQ(hits[i].object, b.get());
    }
  }
}

// Distances are measured from the origin of each ray. ParallelInside runs at y = 0.5, where x^2 +
// 0.25 = 0.5 puts the entry at x = -0.5, so t = -0.5 + 5 = 4.5. ParallelOutsideTilted follows the
// axis direction (1, 2, 3) from a start moved 1.2 in y; the part of that shift across the axis is
// sqrt(1.44 - 1.44 * 4 / 14), about 1.014, just beyond the radius of 1.
INSTANTIATE_TEST_SUITE_P(
    Exact, BlobRays,
    ::testing::Values(
        RayCase{"OneSphere", {SphereSpec({0, 0, 0}, 1, 1)}, {0, 0, -5}, {0, 0, 1},
                {5 - kRootHalf, 5 + kRootHalf}, {{0, 0, -1}, {0, 0, 1}}},
        RayCase{"NegativeRadiusActsAsPositive", {SphereSpec({0, 0, 0}, 1, -1)}, {0, 0, -5},
                {0, 0, 1}, {5 - kRootHalf, 5 + kRootHalf}, {{0, 0, -1}, {0, 0, 1}}},
        RayCase{"MissesEveryInfluence", {SphereSpec({0, 0, 0}, 1, 1), SphereSpec({3, 0, 0}, 1, 1)},
                {-5, 1.5, 0}, {1, 0, 0}, {}, {}},
        // Far apart: two separate spheres, four hits.
        RayCase{"TwoSeparateSpheres", {SphereSpec({-2, 0, 0}, 1, 1), SphereSpec({2, 0, 0}, 1, 1)},
                {-5, 0, 0}, {1, 0, 0},
                {3 - kRootHalf, 3 + kRootHalf, 7 - kRootHalf, 7 + kRootHalf},
                {{-1, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {1, 0, 0}}},
        // Overlapping at x = 0 (each gives 0.5625 at d = 0.5): one merged
        // surface, entered and left once. The outer roots satisfy
        // (1 - (x + 0.5)^2)^2 = 0.25 with the other sphere's influence
        // absent there (|x - 0.5| > 1 beyond x = -1.2071).
        RayCase{"TwoOverlappingSpheres",
                {SphereSpec({-0.5, 0, 0}, 1, 1), SphereSpec({0.5, 0, 0}, 1, 1)}, {-5, 0, 0},
                {1, 0, 0}, {5 - 0.5 - kRootHalf, 5 + 0.5 + kRootHalf}, {{-1, 0, 0}, {1, 0, 0}}},
        // Across a cylinder's body: the distance to the axis is |z|.
        RayCase{"AcrossTheBody", {CylinderSpec({0, 0, 0}, {2, 0, 0}, 1, 1)}, {1, 0, -5},
                {0, 0, 1}, {5 - kRootHalf, 5 + kRootHalf}, {{0, 0, -1}, {0, 0, 1}}},
        // Along the axis: through both hemispherical ends.
        RayCase{"AlongTheAxis", {CylinderSpec({0, 0, 0}, {2, 0, 0}, 1, 1)}, {-5, 0, 0},
                {1, 0, 0}, {5 - kRootHalf, 7 + kRootHalf}, {{-1, 0, 0}, {1, 0, 0}}},
        // Parallel to the axis at 0.5 from it: in through one end's side,
        // out through the other's (x = -0.5 and x = 2.5).
        RayCase{"ParallelInside", {CylinderSpec({0, 0, 0}, {2, 0, 0}, 1, 1)}, {-5, 0.5, 0},
                {1, 0, 0}, {4.5, 7.5}, {Unit({-0.5, 0.5, 0}), Unit({0.5, 0.5, 0})}},
        // Parallel to the axis beyond its radius: nothing, body included.
        RayCase{"ParallelOutside", {CylinderSpec({0, 0, 0}, {2, 0, 0}, 1, 1)}, {-5, 1.5, 0},
                {1, 0, 0}, {}, {}},
        RayCase{"ParallelOutsideTilted", {CylinderSpec({1, 1, 1}, {2, 3, 4}, 1, 1)},
                {1 - 1, 1 - 2 + 1.2, 1 - 3}, {1, 2, 3}, {}, {}}),
    [](const ::testing::TestParamInfo<RayCase>& i) { return std::string(i.param.name); });

// The hits of random blobs against a fine march of the density along the
// ray (sign changes refined by bisection).
TEST(Blob, HitsMatchTheDensityAlongRandomRays) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_real_distribution<double> radius(0.6, 1.4);
  int hits_seen = 0, rays = 0;
  for (int blob_no = 0; blob_no < 20; blob_no++) {
    // From 3 to 22 components: trees of one leaf to several levels.
    std::vector<BlobComponentSpec> list;
    int components = 3 + blob_no;
    for (int i = 0; i < components; i++) {
      Vec c(1.5 * u(gen), 1.5 * u(gen), 1.5 * u(gen));
      // Every fifth component takes density away. The first two blobs, with 3 and 4 components,
      // have none; index 4 is a sphere and index 9 a cylinder, so both shapes occur with negative
      // strength.
      double s = i % 5 == 4 ? -0.5 : 1;  // some negative components
      if (i % 2) list.push_back(CylinderSpec(c, c + Vec(u(gen), u(gen), u(gen)), s, radius(gen)));
      else list.push_back(SphereSpec(c, s, radius(gen)));
    }
    // Solvers alternate, so even blob numbers use Vieta and odd ones Sturm. The threshold must
    // equal the 0.3 subtracted in f below, or the march would look for a different surface.
    ObjectPtr b = Blob(0.3, list, blob_no % 2 ? kSturm : kVieta);
    const auto& data = KindDataOf<BlobData>(b.get());
    for (int r = 0; r < 20; r++) {
      Vec d = Unit(Vec(u(gen), u(gen), u(gen)));
      // Starts about 6 units before a point near the middle and marches 12, so the blob lies
      // within the searched stretch. The same 12 is passed to Shoot as its far limit.
      Vec origin = -6 * d + Vec(u(gen), u(gen), u(gen));
      auto f = [&](double t) { return BlobEvaluate(data, origin + t * d) - 0.3; };
      std::vector<double> want;
      // Each step covers 12 / 24000 = 0.0005. Two crossings closer together than that can cancel
      // out and be missed by the march.
      const int steps = 24000;
      for (int i = 0; i < steps; i++) {
        double a = 12.0 * i / steps, z = 12.0 * (i + 1) / steps;
        // Equal signs at both ends mean no crossing was seen in this step.
        if ((f(a) > 0) == (f(z) > 0)) continue;
        // Each round moves the end whose sign the midpoint shares, so the crossing stays between a
        // and z. Sixty halvings of 0.0005 go down to the rounding of a double, far below the
        // tolerance of 1e-6.
        for (int k = 0; k < 60; k++) {
          double m = (a + z) / 2;
          ((f(m) > 0) == (f(a) > 0) ? a : z) = m;
        }
        want.push_back(a);
      }
      std::vector<double> got = Distances(Shoot(b.get(), origin, d, 0.001, 12));
      // Skip grazing rays, where a sign change may fall within one step.
      if (got.size() != want.size()) continue;
      rays++;
      ExpectNear(got, want, 1e-6);
      hits_seen += static_cast<int>(got.size());
    }
  }
  // Of the 20 * 20 = 400 rays at most 19 may be skipped, so the skip above can't hide a solver
  // that often finds a wrong number of hits.
  EXPECT_GT(rays, 380);
  EXPECT_GT(hits_seen, 300);
}

TEST(Blob, NormalsPointOutOfTheSolid) {
  ObjectPtr b = Blob(0.3, {SphereSpec({-0.5, 0, 0}, 1, 1), CylinderSpec({0, 0, 0}, {1, 1, 0}, 1, 0.7),
                           SphereSpec({1, 1, 0.3}, 1, 0.8)});
  std::mt19937 gen(23);
  std::uniform_real_distribution<double> u(-1, 1);
  int seen = 0;
  for (int r = 0; r < 200; r++) {
    Vec d = Unit(Vec(u(gen), u(gen), u(gen)));
    for (const Hit& h : Shoot(b.get(), -5 * d + 0.5 * Vec(u(gen), u(gen), u(gen)), d)) {
      Vec n = Unit(h.normal);
      // Moves 1e-4 to each side of the surface along the normal: against it must be inside, along
      // it outside. This fails for a flipped normal, which a check of direction up to sign would
      // let through.
      EXPECT_EQ(b->procs->inside(b.get(), h.point - 1e-4 * n), 1);
      EXPECT_EQ(b->procs->inside(b.get(), h.point + 1e-4 * n), 0);
      seen++;
    }
  }
  // Without a minimum the test would pass if no ray hit the blob.
  EXPECT_GT(seen, 100);
}

TEST(Blob, InsideTestAndDensity) {
  ObjectPtr b = Blob(0.25, {SphereSpec({0, 0, 0}, 1, 1)});
  const auto& data = KindDataOf<BlobData>(b.get());
  EXPECT_EQ(b->procs->inside(b.get(), {0, 0, 0}), 1);
  // At 0.9 the density is (1 - 0.81)^2 = 0.0361, under the threshold of 0.25. At 0.7 it is (1 -
  // 0.49)^2 = 0.2601, just over it.
  EXPECT_EQ(b->procs->inside(b.get(), {0.9, 0, 0}), 0);
  EXPECT_EQ(b->procs->inside(b.get(), {0, 0.7, 0}), 1);
  EXPECT_DOUBLE_EQ(BlobEvaluate(data, {0, 0, 0}), 1);
  EXPECT_DOUBLE_EQ(BlobEvaluate(data, {0.5, 0, 0}), 0.5625);
  EXPECT_EQ(BlobEvaluate(data, {1.5, 0, 0}), 0);
  // No component reaches this point, so there is no gradient to use and BlobNormal gives the fixed
  // direction (0, 0, -1).
  EXPECT_EQ(BlobNormal(data, {3, 0, 0}), Vec(0, 0, -1));
  // A cylinder: full strength along its axis, the caps beyond its ends.
  ObjectPtr c = Blob(0.25, {CylinderSpec({0, 0, 0}, {0, 0, 2}, 2, 1)});
  const auto& cd = KindDataOf<BlobData>(c.get());
  EXPECT_NEAR(BlobEvaluate(cd, {0, 0, 1}), 2, 1e-12);
  EXPECT_NEAR(BlobEvaluate(cd, {0.5, 0, 1.5}), 2 * 0.5625, 1e-12);
  // Half a unit past the end at z = 2, the distance counts from the end point, so the cap gives 2
  // * (1 - 0.25)^2. At z = 3.1 the point is 1.1 past the end and gets nothing.
  EXPECT_NEAR(BlobEvaluate(cd, {0, 0, 2.5}), 2 * 0.5625, 1e-12);
  EXPECT_NEAR(BlobEvaluate(cd, {0, 0, -0.5}), 2 * 0.5625, 1e-12);
  EXPECT_EQ(BlobEvaluate(cd, {0, 0, 3.1}), 0);
}

TEST(Blob, ConstructorBuildsComponentsAndTheBox) {
  ObjectPtr b = Blob(0.5, {SphereSpec({1, 2, 3}, 2, 0.5), CylinderSpec({0, 0, 0}, {0, 0, 4}, 1, 1)});
  EXPECT_EQ(b->kind, kBlob);
  EXPECT_EQ(b->procs, &kBlobProcs);
  EXPECT_TRUE(ProcsComplete(kBlobProcs));
  EXPECT_EQ(b->u_steps, 20);
  EXPECT_EQ(b->v_steps, 20);
  const auto& d = KindDataOf<BlobData>(b.get());
  ASSERT_EQ(d.components.size(), 4u);  // a sphere, a body and two caps
  EXPECT_EQ(d.components[0].type, BlobComponent::kSphereType);
  // The density 2 * (1 - d^2 / 0.25)^2 multiplies out to 2 - 16 d^2 + 32 d^4; c4 and c2 are its
  // last two factors.
  EXPECT_EQ(d.components[0].c4, 2 / 0.0625);
  EXPECT_EQ(d.components[0].c2, -2 * 2 / 0.25);
  EXPECT_EQ(d.components[1].type, BlobComponent::kCylinderBody);
  EXPECT_EQ(d.components[1].length, 4);
  // The cap at the second end comes before the one at the first, and both axes point away from the
  // body.
  EXPECT_EQ(d.components[2].type, BlobComponent::kEndCap);
  EXPECT_EQ(d.components[2].center, Vec(0, 0, 4));
  EXPECT_EQ(d.components[2].axis, Vec(0, 0, 1));
  EXPECT_EQ(d.components[3].center, Vec(0, 0, 0));
  EXPECT_EQ(d.components[3].axis, Vec(0, 0, -1));
  // The union of the sphere's box and the cylinder's.
  for (int i = 0; i < 3; i++) {
    // The sphere reaches from (0.5, 1.5, 2.5) to (1.5, 2.5, 3.5), the cylinder with its caps from
    // (-1, -1, -1) to (1, 1, 5). Together they end at (1.5, 2.5, 5), which gives the size (2.5,
    // 3.5, 6).
    EXPECT_NEAR(b->bounds_corner[i], Vec(-1, -1, -1)[i], 1e-12);
    EXPECT_NEAR(b->bounds_size[i], Vec(2.5, 3.5, 6)[i], 1e-12);
  }
  ::testing::internal::CaptureStdout();
  b->procs->print(b.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "blob\n");
}

TEST(Blob, SolverOfACopyIsItsOwn) {
  ObjectPtr b = Blob(0.5, {SphereSpec({0, 0, 0}, 1, 1)});
  ObjectPtr copy(Clone_Object(b.get()));
  // Setting the solver on the copy must leave the original at the kVieta that Blob gave it.
  BlobSetSolver(copy.get(), kSturm);
  EXPECT_EQ(KindDataOf<BlobData>(copy.get()).solver, kSturm);
  EXPECT_EQ(KindDataOf<BlobData>(b.get()).solver, kVieta);
}

// Contexts on many threads give the hits of one context alone; a context
// used for a large blob and then a small one keeps working.
TEST(Blob, SameHitsOnEveryThread) {
  std::vector<BlobComponentSpec> list;
  // Every third entry is a cylinder, and each becomes a body and two caps: 4 * 3 + 8 spheres = 20
  // components, against one in the small blob.
  for (int i = 0; i < 12; i++)
    list.push_back(i % 3 ? SphereSpec({0.4 * i - 2, 0.3 * (i % 4), 0}, 1, 0.8)
                         : CylinderSpec({0.4 * i - 2, -1, 0}, {0.4 * i - 2, 1, 0.5}, 1, 0.5));
  ObjectPtr big = Blob(0.4, list);
  ObjectPtr small = Blob(0.25, {SphereSpec({0, 0, 0}, 1, 1)});
  // Each call makes its own context while the two blobs are shared by all threads and only read
  // through const pointers. The large and small blob alternate on every ray, so any state left
  // from one would show in the hits of the other.
  auto trace = [&](std::vector<double>& out) {
    TraceContext ctx(100, 1);
    for (int r = 0; r < 400; r++) {
      Vec d = Unit(Vec(1, 0.01 * (r % 20) - 0.1, 0.01 * (r / 20) - 0.1));
      for (const Hit& h : Shoot(ctx, big.get(), {-5, 0, 0}, d)) out.push_back(h.t);
      for (const Hit& h : Shoot(ctx, small.get(), {-5, 0, 0}, d)) out.push_back(h.t);
    }
  };
  std::vector<double> alone;
  trace(alone);
  ASSERT_GT(alone.size(), 400u);
  // Sized before the threads start, because each thread writes through a reference to its own
  // element and growing the vector would move them.
  std::vector<std::vector<double>> results(8);
  std::vector<std::thread> threads;
  // std::thread copies its arguments, so std::ref is needed for trace to fill the vector in
  // results.
  for (auto& r : results) threads.emplace_back(trace, std::ref(r));
  for (auto& t : threads) t.join();
  // Compared exactly, without a tolerance, since each thread does the same arithmetic on the same
  // rays. The joins above must come first.
  for (const auto& r : results) EXPECT_EQ(r, alone);
}

struct BadBlobCase {
  const char* name;
  std::vector<BlobComponentSpec> components;
  const char* message;
};

void PrintTo(const BadBlobCase& c, std::ostream* os) { *os << c.name; }

class BadBlobs : public ::testing::TestWithParam<BadBlobCase> {};

TEST_P(BadBlobs, EndTheRunWithTheirMessage) {
  const BadBlobCase& c = GetParam();
  // Created outside the lambda so that the test still holds the pointer and can free it after
  // MakeBlob has ended with a fatal error.
  Object* obj = New_Object();
  FatalResult r = CatchFatal([&] { MakeBlob(obj, 0.5, c.components, kVieta); });
  Free_Object(obj);
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  // The whole captured text must match, so a second message would fail the test as well.
  EXPECT_EQ(r.err, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BadBlobs,
    ::testing::Values(
        BadBlobCase{"NoComponents", {}, "Need at least one component in a blob\n"},
        BadBlobCase{"ZeroRadiusSphere", {SphereSpec({0, 0, 0}, 1, 0)},
                    "Degenerate blob element: radius 0\n"},
        BadBlobCase{"ZeroRadiusCylinder", {CylinderSpec({0, 0, 0}, {1, 0, 0}, 1, 0)},
                    "Degenerate blob element: radius 0\n"},
        BadBlobCase{"CylinderOfLengthZero", {CylinderSpec({1, 1, 1}, {1, 1, 1}, 1, 1)},
                    "Degenerate cylindrical blob\n"}),
    [](const ::testing::TestParamInfo<BadBlobCase>& i) { return std::string(i.param.name); });

// A radius below zero gives a message but is not fatal, unlike a radius of 0, and its text lacks
// the "radius 0" ending. The ray case NegativeRadiusActsAsPositive shows the blob that results.
TEST(Blob, NegativeRadiusIsReported) {
  Object* obj = New_Object();
  FatalResult r = CatchFatal([&] { MakeBlob(obj, 0.5, {SphereSpec({0, 0, 0}, 1, -1)}, kVieta); });
  Free_Object(obj);
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(r.err, "Degenerate blob element\n");
}

}  // namespace
