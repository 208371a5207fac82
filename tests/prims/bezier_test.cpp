#include "prims/bezier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../geom/geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

// Control points over the unit square in x and y, evenly spaced (so x and y
// are linear in u and v), with the given heights in z.
std::vector<Vec> Grid(const double (&z)[4][4]) {
  std::vector<Vec> p;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) p.emplace_back(c / 3.0, r / 3.0, z[r][c]);
  return p;
}

const double kFlat[4][4] = {};
const double kCurved[4][4] = {
    {0, 0.2, 0.1, 0}, {0.3, 0.9, 0.6, 0.2}, {0.1, 0.7, 1.0, 0.4}, {0, 0.3, 0.5, 0.2}};

// The record is owned before the constructor runs, so that a constructor
// ending the run leaves nothing behind.
ObjectPtr Patch(int type, double flatness, int du, int dv, const std::vector<Vec>& pts) {
  ObjectPtr obj(New_Object());
  MakeBezier(obj.get(), type, flatness, du, dv, pts.data(), static_cast<int>(pts.size()));
  return obj;
}

// The surface of the evenly spaced patch: z at (x, y) = (u, v) by the
// Bernstein form.
double Surface(const double (&z)[4][4], double u, double v) {
  auto bern = [](int i, double t) {
    const double c[4] = {1, 3, 3, 1};
    return c[i] * std::pow(t, i) * std::pow(1 - t, 3 - i);
  };
  double s = 0;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) s += bern(c, u) * bern(r, v) * z[r][c];
  return s;
}

int Shoot(const Object* obj, const Vec& o, const Vec& d, Hit* hits, double min_dist = 0.001,
          double max_dist = 1e6) {
  TraceContext ctx(100, 1);
  int count = 0;
  obj->procs->intersect(ctx, obj, MakeRay(o, d), min_dist, max_dist, count, hits);
  return count;
}

TEST(Bezier, ConstructorKindBoxAndSphere) {
  ObjectPtr b = Patch(kBezierTree, 0.01, 4, 4, Grid(kCurved));
  EXPECT_EQ(b->kind, kBezierPatch);
  EXPECT_TRUE(ProcsComplete(*b->procs));
  EXPECT_EQ(b->bounds_corner, Vec(0, 0, 0));
  EXPECT_EQ(b->bounds_size, Vec(1, 1, 1));
  const auto& d = KindDataOf<BezierData>(b.get());
  EXPECT_EQ(d.points.p[2][1], Vec(1 / 3.0, 2 / 3.0, 0.7));
  // Centre: the mean of the points; radius: the farthest point.
  EXPECT_NEAR(d.sphere_center.x, 0.5, 1e-15);
  EXPECT_NEAR(d.sphere_center.y, 0.5, 1e-15);
  double mean_z = 0;
  for (const auto& row : kCurved)
    for (double z : row) mean_z += z / 16;
  EXPECT_NEAR(d.sphere_center.z, mean_z, 1e-15);
  double far = 0;
  for (const Vec& p : Grid(kCurved)) far = std::fmax(far, VecDot(p - d.sphere_center, p - d.sphere_center));
  EXPECT_EQ(d.sphere_radius_sq, far);
  EXPECT_FALSE(d.tree.empty());
  EXPECT_EQ(Inside_Object(b.get(), d.sphere_center), 0);
}

TEST(Bezier, PrintForm) {
  ObjectPtr b = Patch(1, 0.5, 3, 2, Grid(kFlat));
  ::testing::internal::CaptureStdout();
  b->procs->print(b.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "bezier 1, 0.5, 3, 2,\n"
            "<0, 0, 0>, <0.333333, 0, 0>, <0.666667, 0, 0>, <1, 0, 0>,\n"
            "<0, 0.333333, 0>, <0.333333, 0.333333, 0>, <0.666667, 0.333333, 0>, "
            "<1, 0.333333, 0>,\n"
            "<0, 0.666667, 0>, <0.333333, 0.666667, 0>, <0.666667, 0.666667, 0>, "
            "<1, 0.666667, 0>,\n"
            "<0, 1, 0>, <0.333333, 1, 0>, <0.666667, 1, 0>, <1, 1, 0>\n");
}

TEST(Bezier, HalvingMatchesTheCurveAtItsMiddle) {
  BezierPiece p;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) p.p[r][c] = Vec(c, r, kCurved[r][c]);
  BezierPiece lo, hi;
  BezierSplitU(p, lo, hi);
  for (int r = 0; r < 4; r++) {
    const double* z = kCurved[r];
    double mid = (z[0] + 3 * z[1] + 3 * z[2] + z[3]) / 8;
    EXPECT_DOUBLE_EQ(lo.p[r][3].z, mid);
    EXPECT_EQ(hi.p[r][0], lo.p[r][3]);
    EXPECT_EQ(lo.p[r][0], p.p[r][0]);
    EXPECT_EQ(hi.p[r][3], p.p[r][3]);
  }
  BezierSplitV(p, lo, hi);
  for (int c = 0; c < 4; c++) {
    double mid = (kCurved[0][c] + 3 * kCurved[1][c] + 3 * kCurved[2][c] + kCurved[3][c]) / 8;
    EXPECT_DOUBLE_EQ(lo.p[3][c].z, mid);
    EXPECT_EQ(hi.p[0][c], lo.p[3][c]);
  }
}

TEST(Bezier, Flatness) {
  BezierPiece flat, curved;
  std::vector<Vec> f = Grid(kFlat), k = Grid(kCurved);
  for (int i = 0; i < 16; i++) {
    flat.p[i / 4][i % 4] = f[i];
    curved.p[i / 4][i % 4] = k[i];
  }
  EXPECT_TRUE(BezierFlat(flat, 1e-9));
  EXPECT_FALSE(BezierFlat(flat, 0));
  EXPECT_FALSE(BezierFlat(curved, 0.5));
  EXPECT_TRUE(BezierFlat(curved, 2));
  // A piece whose corners coincide has no plane: never flat.
  BezierPiece point;
  EXPECT_FALSE(BezierFlat(point, 100));
}

struct CountCase {
  const char* name;
  int du, dv;
  double flatness;
  bool curved;
  long pieces;
};

TEST(Bezier, SubdivisionRuleCountsPieces) {
  const CountCase cases[] = {
      {"flat_patch_is_one_piece", 6, 6, 0.01, false, 1},
      {"zero_limits", 0, 0, 0, true, 1},
      {"u_only", 2, 0, 0, true, 4},
      {"v_only", -1, 3, 0, true, 8},
      {"both", 3, 1, 0, true, 16},
      {"both_equal", 3, 3, 0, true, 64},
  };
  for (const CountCase& c : cases) {
    ObjectPtr b = Patch(kBezierTree, c.flatness, c.du, c.dv, Grid(c.curved ? kCurved : kFlat));
    const auto& d = KindDataOf<BezierData>(b.get());
    EXPECT_EQ(BezierCountPieces(d, 1 << 20), c.pieces) << c.name;
    EXPECT_EQ(static_cast<long>(d.leaf_corners.size()), c.pieces) << c.name;
  }
}

TEST(Bezier, FlatPatchHitsExactly) {
  for (int type : {kBezierPerRay, kBezierTree}) {
    ObjectPtr b = Patch(type, 0.01, 4, 4, Grid(kFlat));
    Hit hits[kMaxHits];
    ASSERT_EQ(Shoot(b.get(), {0.3, 0.6, -2}, {0, 0, 1}, hits), 1) << type;
    EXPECT_NEAR(hits[0].t, 2, 1e-12);
    EXPECT_NEAR(hits[0].point.x, 0.3, 1e-12);
    EXPECT_NEAR(hits[0].point.y, 0.6, 1e-12);
    EXPECT_NEAR(std::fabs(hits[0].normal.z), 1, 1e-12);
    EXPECT_EQ(hits[0].object, b.get());
    // An oblique ray.
    ASSERT_EQ(Shoot(b.get(), {0, 0, -1}, {0.5, 0.25, 1}, hits), 1);
    EXPECT_NEAR(hits[0].point.x, 0.5, 1e-12);
    EXPECT_NEAR(hits[0].point.y, 0.25, 1e-12);
    // The caller's limits, both exclusive.
    EXPECT_EQ(Shoot(b.get(), {0.3, 0.6, -2}, {0, 0, 1}, hits, 0.001, 2), 0);
    EXPECT_EQ(Shoot(b.get(), {0.3, 0.6, -2}, {0, 0, 1}, hits, 2, 1e6), 0);
    EXPECT_EQ(Shoot(b.get(), {0.3, 0.6, -2}, {0, 0, 1}, hits, 1.99, 2.01), 1);
    // Outside the square, and away from it.
    EXPECT_EQ(Shoot(b.get(), {1.2, 0.5, -2}, {0, 0, 1}, hits), 0);
    EXPECT_EQ(Shoot(b.get(), {-0.01, 0.5, -2}, {0, 0, 1}, hits), 0);
    // The sphere lies behind the origin: the triangles reject it.
    EXPECT_EQ(Shoot(b.get(), {0.5, 0.5, -2}, {0, 0, -1}, hits), 0);
  }
}

// A curved patch, finely divided: the hit of a ray along z lies on the
// surface z = B(x, y), and both patch types report the same hits.
TEST(Bezier, CurvedPatchFollowsItsSurface) {
  ObjectPtr per_ray = Patch(kBezierPerRay, 0.0005, 8, 8, Grid(kCurved));
  ObjectPtr tree = Patch(kBezierTree, 0.0005, 8, 8, Grid(kCurved));
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(0.02, 0.98);
  for (int k = 0; k < 300; k++) {
    double x = u(gen), y = u(gen);
    Hit a[kMaxHits], b[kMaxHits];
    int na = Shoot(per_ray.get(), {x, y, -3}, {0, 0, 1}, a);
    int nb = Shoot(tree.get(), {x, y, -3}, {0, 0, 1}, b);
    ASSERT_GE(na, 1) << x << "," << y;
    ASSERT_EQ(na, nb);
    for (int i = 0; i < na; i++) {
      EXPECT_EQ(a[i].t, b[i].t);
      EXPECT_EQ(a[i].normal, b[i].normal);
      EXPECT_NEAR(a[i].point.z, Surface(kCurved, x, y), 2e-3) << x << "," << y;
    }
    // The normal leans against the slope of the surface.
    double h = 1e-5;
    double sx = (Surface(kCurved, x + h, y) - Surface(kCurved, x - h, y)) / (2 * h);
    double sy = (Surface(kCurved, x, y + h) - Surface(kCurved, x, y - h)) / (2 * h);
    Vec n = Unit(a[0].normal);
    if (n.z < 0) n = -n;
    Vec want = Unit(Vec(-sx, -sy, 1));
    EXPECT_GT(VecDot(n, want), 0.98) << x << "," << y;
  }
}

TEST(Bezier, ErrorsEndTheRun) {
  std::vector<Vec> fifteen = Grid(kFlat);
  fifteen.pop_back();
  FatalResult r = CatchFatal([&] { Patch(1, 0.1, 2, 2, fifteen); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Must be 16 points on a Bezier patch, there are only: 15\n");

  // Never flat, limits that ask for 2^20 and 2^1000 pieces.
  for (auto [du, dv] : {std::pair{10, 10}, std::pair{1000, 0}}) {
    r = CatchFatal([&] { Patch(2, 0, du, dv, Grid(kCurved)); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Bezier patch divides into more than 262144 pieces"), std::string::npos)
        << r.err;
  }
  // Large limits are fine where flatness ends the division first.
  ObjectPtr fine = Patch(1, 0.01, 1000, 1000, Grid(kFlat));
  EXPECT_EQ(BezierCountPieces(KindDataOf<BezierData>(fine.get()), 10), 1);
}

TEST(Bezier, UnknownPatchTypeEndsTheRunAtItsFirstIntersection) {
  ObjectPtr b = Patch(3, 0.1, 2, 2, Grid(kFlat));
  Hit hits[kMaxHits];
  FatalResult r = CatchFatal([&] { Shoot(b.get(), {0.5, 0.5, -1}, {0, 0, 1}, hits); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Bad patch type: 3\n");
}

TEST(Bezier, FoldedPatchReportsEveryPieceMet) {
  // Rows 0-1 at z = 0 and rows 2-3 bent back over them: a ray along z
  // meets the patch twice.
  std::vector<Vec> p;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      const double ys[4] = {0, 1, 1, 0};
      const double zs[4] = {0, 0, 1, 1};
      p.emplace_back(c / 3.0, ys[r], zs[r]);
    }
  for (int type : {kBezierPerRay, kBezierTree}) {
    ObjectPtr b = Patch(type, 0.001, 6, 6, p);
    Hit hits[kMaxHits];
    int n = Shoot(b.get(), {0.5, 0.3, -2}, {0, 0, 1}, hits);
    EXPECT_EQ(n, 2) << type;
  }
}

}  // namespace
