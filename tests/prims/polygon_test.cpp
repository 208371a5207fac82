#include "prims/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "flat_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

ObjectPtr Polygon(std::vector<Vec> points) {
  return ObjectPtr(MakePolygon(New_Object(), std::move(points)));
}

const std::vector<Vec> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// A five-pointed star of ten points around the origin in the z = 0 plane:
// tips at radius 1, notches at radius 0.4, the first tip on +y.
std::vector<Vec> Star(double outer = 1, double inner = 0.4) {
  std::vector<Vec> pts;
  for (int i = 0; i < 10; i++) {
    double a = M_PI / 2 + i * M_PI / 5;
    double r = i % 2 ? inner : outer;
    pts.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  return pts;
}

class SquareRays : public ::testing::TestWithParam<FlatRayCase> {};

// The unit square in the z = 0 plane; the stored normal from either side.
TEST_P(SquareRays, HitsAndNormal) {
  ObjectPtr sq = Polygon(kSquare);
  CheckFlatRay(sq.get(), GetParam(), {0, 0, 1});
}

INSTANTIATE_TEST_SUITE_P(
    Exact, SquareRays,
    ::testing::Values(
        FlatRayCase{"FromAbove", {0.5, 0.5, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"FromBelow", {0.5, 0.5, -5}, {0, 0, 1}, 0.001, 1e6, true, 5},
        FlatRayCase{"Slanted", {-2.75, 0.5, 4}, {3, 0, -4}, 0.001, 1e6, true, 5},
        FlatRayCase{"OutsideTwoCrossings", {1.5, 0.5, 5}, {0, 0, -1}, 0.001, 1e6, false, 0},
        FlatRayCase{"Behind", {0.5, 0.5, 5}, {0, 0, 1}, 0.001, 1e6, false, 0},
        FlatRayCase{"AtMinDist", {0.5, 0.5, 5}, {0, 0, -1}, 5, 1e6, false, 0},
        FlatRayCase{"AtMaxDist", {0.5, 0.5, 5}, {0, 0, -1}, 0.001, 5, false, 0},
        FlatRayCase{"InThePlane", {-1, 0.5, 0}, {1, 0, 0}, -1e6, 1e6, false, 0},
        FlatRayCase{"NearlyParallel", {-1, 0.5, 1e-3}, {1, 0, -1e-7}, 0.001, 1e9, false, 0},
        // Edges and corners: the upper and right ones belong to the square,
        // the lower and left ones do not, so that neighbours never share.
        FlatRayCase{"RightEdge", {1, 0.5, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"TopEdge", {0.5, 1, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"LeftEdge", {0, 0.5, 5}, {0, 0, -1}, 0.001, 1e6, false, 0},
        FlatRayCase{"BottomEdge", {0.5, 0, 5}, {0, 0, -1}, 0.001, 1e6, false, 0},
        FlatRayCase{"TopRightCorner", {1, 1, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"BottomLeftCorner", {0, 0, 5}, {0, 0, -1}, 0.001, 1e6, false, 0}),
    FlatRayCaseName);

TEST(Polygon, ConstructorFillsPlaneAxesAndBox) {
  ObjectPtr sq = Polygon({{0, 0, 2}, {1, 0, 2}, {1, 3, 2}, {0, 3, 2}});
  const auto& p = KindDataOf<PolygonData>(sq.get());
  EXPECT_EQ(sq->kind, kPolygon);
  EXPECT_EQ(sq->procs, &kPolygonProcs);
  EXPECT_EQ(p.points.size(), 4u);
  EXPECT_EQ(p.normal, Vec(0, 0, 1));
  EXPECT_EQ(p.plane_d, -2);
  EXPECT_EQ(p.axis_u, 0);
  EXPECT_EQ(p.axis_v, 1);
  EXPECT_EQ(sq->bounds_corner, Vec(0, 0, 2));
  EXPECT_EQ(sq->bounds_size, Vec(1, 3, 0));
}

TEST(Polygon, ProjectionDropsTheLargestNormalAxis) {
  struct {
    std::vector<Vec> pts;
    int u, v;
  } cases[] = {
      {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1, 2},             // normal +x
      {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, 0, 2},             // normal +y
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0, 1},             // normal +z
      {{{0, 0, 0}, {1, 1, 0}, {1, 1, 1}}, 1, 2},             // |x| = |y| > |z|: x dropped
      {{{0, 0, 0}, {1, 0, -1}, {0, 1, 0}}, 0, 1},            // |x| = |z| > |y|: z dropped
      {{{0, 0, 0}, {1, 0, -1}, {0, 1, -1}}, 0, 1},           // all equal: z dropped
  };
  for (const auto& c : cases) {
    ObjectPtr obj = Polygon(c.pts);
    const auto& p = KindDataOf<PolygonData>(obj.get());
    EXPECT_EQ(p.axis_u, c.u) << p.normal.x << " " << p.normal.y << " " << p.normal.z;
    EXPECT_EQ(p.axis_v, c.v);
  }
}

TEST(Polygon, TiedAxesTriangleIsHitThroughTheYzProjection) {
  ObjectPtr tri = Polygon({{0, 0, 0}, {1, 1, 0}, {1, 1, 1}});
  const auto& p = KindDataOf<PolygonData>(tri.get());
  EXPECT_NEAR(p.normal.x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(p.normal.y, -std::sqrt(0.5), 1e-15);
  EXPECT_EQ(p.normal.z, 0);
  Hit hits[kMaxHits];
  ASSERT_EQ(Shoot(tri.get(), {5, 0.8, 0.5}, {-1, 0, 0}, hits), 1);
  EXPECT_NEAR(hits[0].t, 4.2, 1e-12);
}

TEST(Polygon, FirstThreePointsOnALineTakeThePlaneOfTheRest) {
  // P0, P1, P2 along x; the winding (counter-clockwise seen from +z, then
  // clockwise) gives the normal's sense.
  std::vector<Vec> ccw = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
  ObjectPtr a = Polygon(ccw);
  EXPECT_EQ(KindDataOf<PolygonData>(a.get()).normal, Vec(0, 0, 1));
  std::vector<Vec> cw(ccw.begin(), ccw.end());
  cw = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, -1, 0}, {0, -1, 0}};
  ObjectPtr b = Polygon(cw);
  EXPECT_EQ(KindDataOf<PolygonData>(b.get()).normal, Vec(0, 0, -1));
  Hit hits[kMaxHits];
  EXPECT_EQ(Shoot(a.get(), {1.5, 0.5, 3}, {0, 0, -1}, hits), 1);
  EXPECT_EQ(Shoot(b.get(), {1.5, -0.5, 3}, {0, 0, -1}, hits), 1);
}

TEST(Polygon, ConcaveStarTipsHitNotchesMiss) {
  ObjectPtr star = Polygon(Star());
  struct {
    double x, y;
    bool hit;
  } cases[] = {
      {0, 0, true},       // centre
      {0, 0.9, true},     // the top tip
      {0.8, 0.25, true},  // the right tip
      {0, -0.3, true},    // centre, towards the lower notch
      {0, -0.5, false},   // in the lower notch, inside the convex hull
      {0.5, 0.5, false},  // the notch between the top and right tips
      {0, 1.01, false},   // above the top tip
  };
  for (const auto& c : cases) {
    Hit hits[kMaxHits];
    EXPECT_EQ(Shoot(star.get(), {c.x, c.y, -4}, {0, 0, 1}, hits), c.hit ? 1 : 0)
        << c.x << ", " << c.y;
  }
}

TEST(Polygon, SelfCrossingPentagramLeavesItsCentreOpen) {
  // Even-odd: the inner pentagon is crossed twice.
  std::vector<Vec> pts;
  for (int i = 0; i < 5; i++) {
    double a = M_PI / 2 + i * 4 * M_PI / 5;
    pts.push_back({std::cos(a), std::sin(a), 0});
  }
  ObjectPtr star = Polygon(pts);
  Hit hits[kMaxHits];
  EXPECT_EQ(Shoot(star.get(), {0, 0, -4}, {0, 0, 1}, hits), 0);
  EXPECT_EQ(Shoot(star.get(), {0, 0.8, -4}, {0, 0, 1}, hits), 1);
}

// Winding number of the point (x, y) around the polygon's (x, y) outline.
int Winding(const std::vector<Vec>& pts, double x, double y) {
  int w = 0;
  for (size_t i = 0; i < pts.size(); i++) {
    const Vec& a = pts[i];
    const Vec& b = pts[(i + 1) % pts.size()];
    double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
    if (a.y <= y && b.y > y && side > 0) w++;
    if (a.y > y && b.y <= y && side < 0) w--;
  }
  return w;
}

double EdgeDistance(const std::vector<Vec>& pts, double x, double y) {
  double best = 1e30;
  for (size_t i = 0; i < pts.size(); i++) {
    Vec a = pts[i], b = pts[(i + 1) % pts.size()];
    Vec ab = b - a, ap = Vec(x, y, 0) - a;
    double s = std::fmax(0, std::fmin(1, VecDot(ap, ab) / VecDot(ab, ab)));
    best = std::fmin(best, VecLen(ap - s * ab));
  }
  return best;
}

// Random star-shaped concave outlines, turned into random planes: every
// ray agrees with the winding number of its point in the outline's plane.
TEST(Polygon, RandomConcaveOutlinesInAnyPlaneAgreeWithTheWindingNumber) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(0, 1);
  int tested = 0, inside = 0;
  for (int k = 0; k < 60; k++) {
    int n = 5 + k % 12;
    std::vector<Vec> flat;
    for (int i = 0; i < n; i++) {
      double a = 2 * M_PI * (i + 0.8 * u(rng)) / n;
      double r = 0.3 + u(rng);
      flat.push_back({r * std::cos(a), r * std::sin(a), 0});
    }
    // A random frame: the outline's plane through a random point.
    Vec ez = Unit(Vec(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5));
    Vec ex = Unit(VecCross(ez, Vec(0.3, 0.5, 0.7)));
    Vec ey = VecCross(ez, ex);
    Vec c{u(rng) * 4 - 2, u(rng) * 4 - 2, u(rng) * 4 - 2};
    auto place = [&](double x, double y) { return c + x * ex + y * ey; };
    std::vector<Vec> pts;
    for (const Vec& q : flat) pts.push_back(place(q.x, q.y));
    ObjectPtr poly = Polygon(pts);
    for (int j = 0; j < 200; j++) {
      double x = u(rng) * 3 - 1.5, y = u(rng) * 3 - 1.5;
      if (EdgeDistance(flat, x, y) < 1e-5) continue;
      bool want = Winding(flat, x, y) != 0;
      Vec target = place(x, y);
      Vec from = target + 3 * Unit(ez + 0.5 * Vec(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5));
      Hit hits[kMaxHits];
      int count = Shoot(poly.get(), from, target - from, hits);
      ASSERT_EQ(count, want ? 1 : 0) << "outline " << k << " point " << x << ", " << y;
      if (want) {
        EXPECT_NEAR(VecLen(hits[0].point - target), 0, 1e-9);
      }
      tested++;
      inside += want;
    }
  }
  EXPECT_GT(tested, 11000);
  EXPECT_GT(inside, 2000);
}

// Squares and triangles that tile a region share edges and corners: every
// point inside the region belongs to exactly one of them.
TEST(Polygon, TilesShareEdgesAndCornersWithoutGapsOrOverlaps) {
  std::vector<ObjectPtr> tiles;
  tiles.push_back(Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  tiles.push_back(Polygon({{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}}));
  // The upper half as a fan of triangles around (1, 1.5).
  Vec centre{1, 1.5, 0};
  std::vector<Vec> rim = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 2, 0}};
  for (size_t i = 0; i < rim.size(); i++)
    tiles.push_back(Polygon({centre, rim[i], rim[(i + 1) % rim.size()]}));
  for (int iy = 1; iy < 16; iy++) {
    for (int ix = 1; ix < 16; ix++) {
      double x = ix / 8.0, y = iy / 8.0;
      int owners = 0;
      for (const auto& t : tiles) {
        Hit hits[kMaxHits];
        owners += Shoot(t.get(), {x, y, -3}, {0, 0, 1}, hits);
      }
      EXPECT_EQ(owners, 1) << x << ", " << y;
    }
  }
}

TEST(Polygon, InsideIsTheHalfSpaceBehindThePlane) {
  ObjectPtr sq = Polygon(kSquare);
  EXPECT_EQ(Inside_Object(sq.get(), {0.5, 0.5, -1}), 1);
  EXPECT_EQ(Inside_Object(sq.get(), {0.5, 0.5, 0}), 1);
  EXPECT_EQ(Inside_Object(sq.get(), {0.5, 0.5, 1}), 0);
  EXPECT_EQ(Inside_Object(sq.get(), {50, -50, -1e-9}), 1);
  // Through the transform: the plane moved to z = 3.
  TranslateObject(sq.get(), {0, 0, 3});
  EXPECT_EQ(Inside_Object(sq.get(), {0.5, 0.5, 2.5}), 1);
  EXPECT_EQ(Inside_Object(sq.get(), {0.5, 0.5, 3.5}), 0);
}

TEST(Polygon, TransformedPolygonReportsCallerDistances) {
  ObjectPtr sq = Polygon(kSquare);
  ScaleObject(sq.get(), {2, 2, 2});
  RotateObject(sq.get(), {90, 0, 0});  // the square now lies in y = 0, z from 0 to 2
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  ASSERT_EQ(Intersect_Object(ctx, sq.get(), MakeRay({1, 6, 1}, {0, -1, 0}), 0.001, 1e6, count,
                             hits),
            1);
  EXPECT_NEAR(hits[0].t, 6, 1e-9);
  Vec n = Unit(hits[0].normal);
  EXPECT_NEAR(std::fabs(n.y), 1, 1e-12);
  count = 0;
  EXPECT_EQ(Intersect_Object(ctx, sq.get(), MakeRay({1, 6, -1}, {0, -1, 0}), 0.001, 1e6, count,
                             hits),
            0);
}

TEST(Polygon, PrintForm) {
  ObjectPtr sq = Polygon(kSquare);
  ::testing::internal::CaptureStdout();
  sq->procs->print(sq.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "polygon 4, \n<0, 0, 0>\n, <1, 0, 0>\n, <1, 1, 0>\n, <0, 1, 0>\n\n");
}

TEST(Polygon, BadPointListsStopWithTheParseErrorReport) {
  double nan = std::nan("");
  struct {
    std::vector<Vec> pts;
    std::string message;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}}, "polygons must have at least 3 sides\n"},
      {{}, "polygons must have at least 3 sides\n"},
      {{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}},
       "Degenerate polygon: all of its points lie on one line"},
      {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, "Degenerate polygon: all of its points lie on one line"},
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5}},
       "Polygon points are not coplanar: point 1 <0, 0, 0> is 0.117851 from the plane"},
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, nan}}, "Polygon point 4 is not a finite point"},
  };
  for (const auto& c : cases) {
    Object* obj = New_Object();
    FatalResult r = CatchFatal([&] { MakePolygon(obj, c.pts); });
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("error at line"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(": " + c.message + "\n")) << r.err;
    EXPECT_EQ(obj->kind, kNewObjectKind);
    EXPECT_EQ(obj->data, nullptr);
    Free_Object(obj);
  }
}

TEST(Polygon, PlaneToleranceFollowsTheSize) {
  // Off the plane by a ten-thousandth or a thousandth of the size (points
  // written with a few decimals): accepted, on the plane that fits them all;
  // by a tenth: not.
  for (double size : {1e-3, 1.0, 1e4}) {
    auto pts = [&](double off) {
      return std::vector<Vec>{{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, off * size}};
    };
    for (double off : {1e-6, 1e-4, 1e-3}) {
      ObjectPtr ok = Polygon(pts(off));
      EXPECT_EQ(ok->kind, kPolygon);
      // The plane passes between the points: a ray down the middle hits it
      // at the mean height of the corners.
      Hit hits[kMaxHits];
      int count = 0;
      TraceContext ctx(100, 1);
      const Ray down{{size / 2, size / 2, 10 * size}, {0, 0, -1}};
      ASSERT_EQ(ok->procs->intersect(ctx, ok.get(), down, 0, 1e30, count, hits), 1) << off;
      EXPECT_NEAR(10 * size - hits[0].t, off * size / 4, 1e-9 * size) << off;
    }
    Object* obj = New_Object();
    FatalResult r = CatchFatal([&] { MakePolygon(obj, pts(0.1)); });
    EXPECT_EQ(r.status, 255) << size;
    EXPECT_NE(r.err.find("not coplanar"), std::string::npos);
    Free_Object(obj);
  }
}

TEST(Polygon, CopiesShareThePoints) {
  ObjectPtr sq = Polygon(kSquare);
  ObjectPtr copy(Clone_Object(sq.get()));
  EXPECT_EQ(copy->data, sq->data);
  sq.reset();
  Hit hits[kMaxHits];
  EXPECT_EQ(Shoot(copy.get(), {0.5, 0.5, 1}, {0, 0, -1}, hits), 1);
}

}  // namespace

namespace {

// A folded pair of triangles whose shared edge lies in the plane x = 0,
// shot by rays in that plane: one of them is always hit.
TEST(Polygon, FoldedNeighboursLeaveNoCrackForRaysInTheirEdgePlane) {
  Vec a{0, -0.7, 0.3}, b{0, 1.1, -0.4};
  Vec left{-1.3, 0.2, 0.9}, right{0.9, 0.1, 0.5};
  ObjectPtr p = Polygon({a, b, left});
  ObjectPtr q = Polygon({b, a, right});
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.01, 0.99);
  int missed = 0;
  for (int i = 0; i < 2000; i++) {
    Vec on = a + u(rng) * (b - a);
    Vec from{0, on.y + 3 * (u(rng) - 0.5), on.z - 4};
    Hit hits[kMaxHits];
    int owners = Shoot(p.get(), from, on - from, hits) + Shoot(q.get(), from, on - from, hits);
    missed += owners == 0;
  }
  EXPECT_EQ(missed, 0);
}

}  // namespace
