#include "prims/torus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../geom/geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

ObjectPtr Torus(double major, double minor, const Vec& center, const Vec& direction) {
  return ObjectPtr(MakeTorus(New_Object(), major, minor, center, direction));
}

std::vector<Hit> Shoot(const Object* obj, const Vec& origin, const Vec& direction,
                       double min_dist = 0.001, double max_dist = 1e6) {
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  int r = obj->procs->intersect(ctx, obj, MakeRay(origin, direction), min_dist, max_dist, count,
                                hits);
  EXPECT_EQ(r, count > 0 ? 1 : 0);
  return std::vector<Hit>(hits, hits + count);
}

std::vector<double> Distances(const std::vector<Hit>& hits) {
  std::vector<double> t;
  for (const Hit& h : hits) t.push_back(h.t);
  return t;
}

std::vector<double> Sorted(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], tol) << i;
}

// The direction of the outward normal of the torus of axis +z at the
// origin, at a point on its surface: from the nearest point of the centre
// circle to the point.
Vec CanonicalOutward(double major, const Vec& p) {
  double rho = std::hypot(p.x, p.y);
  Vec ring(p.x / rho * major, p.y / rho * major, 0);
  return Unit(p - ring);
}

// A torus of R = 2, r = 0.5 posed by its centre and direction, and the ray
// that crosses it through both tube sections along a diameter (four hits at
// 2.5, 3.5, 6.5, 7.5 from 5 before the centre).
struct PoseCase {
  const char* name;
  Vec center, direction;
  Vec across;  // a unit direction perpendicular to the axis
};

class TorusPoses : public ::testing::TestWithParam<PoseCase> {};

TEST_P(TorusPoses, FourHitsAlongADiameterWithOutwardNormals) {
  const PoseCase& c = GetParam();
  ObjectPtr t = Torus(2, 0.5, c.center, c.direction);
  Vec origin = c.center - 5 * c.across;
  std::vector<Hit> hits = Shoot(t.get(), origin, c.across);
  ExpectNear(Sorted(Distances(hits)), {2.5, 3.5, 6.5, 7.5}, 1e-9);
  // Entering the near tube, leaving it, entering and leaving the far one:
  // the normal faces back along the ray, then forward, and so on.
  for (const Hit& h : hits) {
    Vec p = h.point - c.center;
    double along = std::fabs(VecDot(p, c.across));
    double sign = (along > 2 ? 1 : -1) * (VecDot(p, c.across) > 0 ? 1 : -1);
    Vec n = Unit(h.normal);
    EXPECT_NEAR(VecDot(n, c.across), sign, 1e-9) << h.t;
    EXPECT_NEAR(VecLen(h.point - (origin + h.t * c.across)), 0, 1e-12);
    EXPECT_EQ(h.object, t.get());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exact, TorusPoses,
    ::testing::Values(PoseCase{"AxisZ", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}},
                      PoseCase{"AxisMinusZ", {0, 0, 0}, {0, 0, -1}, {1, 0, 0}},
                      PoseCase{"AxisY", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
                      PoseCase{"AxisXLongDirection", {0, 0, 0}, {7, 0, 0}, {0, 0, 1}},
                      PoseCase{"OffCentreTilted", {1, -2, 3}, {1, 1, 0}, {0, 0, 1}},
                      PoseCase{"Oblique", {0.5, 0.25, -1}, {1, 2, 3},
                               {0.9486832980505138, 0, -0.31622776601683794}}),
    [](const ::testing::TestParamInfo<PoseCase>& i) { return std::string(i.param.name); });

TEST(Torus, SturmGivesTheSameHitsInIncreasingOrder) {
  ObjectPtr t = Torus(2, 0.5, {0, 0, 0}, {0, 0, 1});
  for (int solver : {kFerrari, kVieta}) {
    TorusSetSolver(t.get(), solver);
    ExpectNear(Sorted(Distances(Shoot(t.get(), {-5, 0, 0}, {1, 0, 0}))), {2.5, 3.5, 6.5, 7.5},
               1e-9);
  }
  TorusSetSolver(t.get(), kSturm);
  ExpectNear(Distances(Shoot(t.get(), {-5, 0, 0}, {1, 0, 0})), {2.5, 3.5, 6.5, 7.5}, 1e-9);
}

TEST(Torus, MissesAndPartialRays) {
  ObjectPtr t = Torus(2, 0.5, {0, 0, 0}, {0, 0, 1});
  // Along the axis through the hole; above the tube; beside the ring.
  EXPECT_TRUE(Shoot(t.get(), {0, 0, -5}, {0, 0, 1}).empty());
  EXPECT_TRUE(Shoot(t.get(), {-5, 0, 0.6}, {1, 0, 0}).empty());
  EXPECT_TRUE(Shoot(t.get(), {-5, 2.6, 0}, {1, 0, 0}).empty());
  // Down through the tube at (2, 0): two hits at z = 0.5 and -0.5.
  ExpectNear(Sorted(Distances(Shoot(t.get(), {2, 0, 5}, {0, 0, -1}))), {4.5, 5.5}, 1e-9);
  // The distance interval keeps the hits within it.
  ExpectNear(Sorted(Distances(Shoot(t.get(), {-5, 0, 0}, {1, 0, 0}, 3, 7))), {3.5, 6.5}, 1e-9);
  // From inside the tube, only the hits ahead.
  ExpectNear(Sorted(Distances(Shoot(t.get(), {-2, 0, 0}, {1, 0, 0}))), {0.5, 3.5, 4.5}, 1e-9);
}

TEST(Torus, NormalsPointAwayFromTheCentreCircle) {
  ObjectPtr t = Torus(3, 1, {0, 0, 0}, {0, 0, 1});
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  int seen = 0;
  for (int i = 0; i < 200; i++) {
    Vec d = Unit(Vec(u(gen), u(gen), u(gen)));
    Vec origin = -8 * d + Vec(u(gen), u(gen), u(gen));
    for (const Hit& h : Shoot(t.get(), origin, d)) {
      EXPECT_NEAR(VecDot(Unit(h.normal), CanonicalOutward(3, h.point)), 1, 1e-9);
      double m = VecDot(h.point, h.point) + 9 - 1;
      EXPECT_NEAR(m * m, 36 * (h.point.x * h.point.x + h.point.y * h.point.y), 1e-6);
      seen++;
    }
  }
  EXPECT_GT(seen, 100);
}

TEST(Torus, InsideTest) {
  ObjectPtr t = Torus(2, 0.5, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(t->procs->inside(t.get(), {2, 0, 0}), 1);
  EXPECT_EQ(t->procs->inside(t.get(), {0, 0, 0}), 0);
  EXPECT_EQ(t->procs->inside(t.get(), {0, -2.4, 0.1}), 1);
  EXPECT_EQ(t->procs->inside(t.get(), {0, -2.6, 0}), 0);
  EXPECT_EQ(t->procs->inside(t.get(), {2, 0, 0.6}), 0);
  // Posed: the centre and the axis are honoured.
  ObjectPtr posed = Torus(2, 0.5, {1, 1, 1}, {1, 0, 0});
  EXPECT_EQ(posed->procs->inside(posed.get(), {1, 3, 1}), 1);
  EXPECT_EQ(posed->procs->inside(posed.get(), {1, 1, 3}), 1);
  EXPECT_EQ(posed->procs->inside(posed.get(), {3, 1, 1}), 0);
}

TEST(Torus, ConstructorStoresTheDataAndTheBox) {
  ObjectPtr t = Torus(2, 0.5, {1, 2, 3}, {0, 0, 2});
  EXPECT_EQ(t->kind, kTorus);
  EXPECT_EQ(t->procs, &kTorusProcs);
  EXPECT_TRUE(ProcsComplete(kTorusProcs));
  const auto& d = KindDataOf<TorusData>(t.get());
  EXPECT_EQ(d.major_sq, 4);
  EXPECT_EQ(d.minor_sq, 0.25);
  EXPECT_EQ(d.direction, Vec(0, 0, 2));
  EXPECT_EQ(d.solver, kVieta);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(t->bounds_corner[i], Vec(-1.5, -0.5, 2.5)[i], 1e-12);
    EXPECT_NEAR(t->bounds_size[i], Vec(5, 5, 1)[i], 1e-12);
  }
  // Axis along x: the thin side of the box is x.
  ObjectPtr side = Torus(2, 0.5, {0, 0, 0}, {-3, 0, 0});
  EXPECT_NEAR(side->bounds_corner.x, -0.5, 1e-12);
  EXPECT_NEAR(side->bounds_size.x, 1, 1e-12);
  EXPECT_NEAR(side->bounds_size.y, 5, 1e-12);
  EXPECT_NEAR(side->bounds_size.z, 5, 1e-12);
}

TEST(Torus, PrintForm) {
  ObjectPtr t = Torus(2, 0.5, {1, 2, 3}, {0, 1, 0});
  ::testing::internal::CaptureStdout();
  t->procs->print(t.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "torus 2, 0.5, <1, 2, 3>, <0, 1, 0>\n");
}

TEST(Torus, SolverOfACopyIsItsOwn) {
  ObjectPtr t = Torus(2, 0.5, {0, 0, 0}, {0, 0, 1});
  ObjectPtr copy(Clone_Object(t.get()));
  copy->procs->set_root_solver(copy.get(), kSturm);
  EXPECT_EQ(KindDataOf<TorusData>(copy.get()).solver, kSturm);
  EXPECT_EQ(KindDataOf<TorusData>(t.get()).solver, kVieta);
}

TEST(Torus, TooShortDirectionEndsTheRun) {
  for (Vec d : {Vec(0, 0, 0), Vec(1e-7, 0, 0), Vec(NAN, 0, 1)}) {
    Object* obj = New_Object();
    FatalResult r = CatchFatal([&] { MakeTorus(obj, 2, 0.5, {0, 0, 0}, d); });
    Free_Object(obj);
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Bad direction for torus\n");
  }
}

}  // namespace
