/*
 * Tests height fields built from Targa images and from sampled functions. One group of tests fixes
 * the heights, boxes and normals the two constructors produce, and another shoots rays whose hits
 * can be worked out by hand. The grid walk is compared with an exhaustive search over the
 * triangles, which shares no code with it. A last group writes malformed images to a temporary
 * directory, or passes bad grid arguments, and checks the exit status and usually the message.
 * Coordinates come in two kinds: grid space, where vertex (j, i) lies at x = j, z = i, and the
 * object space seen by the intersection operation.
 */
#include "prims/height_field.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "../geom/geom_fixture.h"
#include "expr/expr.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

namespace fs = std::filesystem;

const std::string kGrid24 = std::string(VEXTREL_TEST_DATA) + "/prims/hf_4x3_24.tga";
const std::string kGrid16 = std::string(VEXTREL_TEST_DATA) + "/prims/hf_3x2_16.tga";

// The heights of the two fixtures (tests/data/prims/hf_targa.py).
const double kHeights24[3][4] = {{0, 1, 2, 1}, {1, 3, 1.5, 0}, {0.5, 0, 2.5, -2}};
// Both tables are indexed [row][column], that is [z][x], while at() takes the column first. The
// heights are multiples of 0.25, exact in float as well as double, which is why the tests can
// compare them with EXPECT_EQ.
const double kHeights16[2][3] = {{0.25, 1, 0}, {2, -1.5, 0.5}};

// The record is owned before the constructor runs, so that a constructor
// ending the run leaves nothing behind.
ObjectPtr FromFile(const std::string& name) {
  ObjectPtr obj(New_Object());
  MakeHeightFieldFromFile(obj.get(), name.c_str());
  return obj;
}

// A leaf node: a variable has no operands, so both children are null.
ExprNode* Var(int16_t kind) { return make_node(kind, nullptr, nullptr); }

// x + 2 z, a plane, so every triangle lies in it.
ExprNode* PlaneExpr() {
  // The interpolated surface of a sampled plane equals the function everywhere, not just at the
  // samples, so tests can predict hits between vertices.
  return make_node(kExprPlus, Var(kExprVarX), make_node(kExprTimes, make_number(2), Var(kExprVarZ)));
}

ObjectPtr FromFunction(int nx, int nz, double x0, double x1, double z0, double z1, ExprNode* e) {
  ObjectPtr obj(New_Object());
  MakeHeightFieldFromFunction(obj.get(), nx, nz, x0, x1, z0, z1, e);
  return obj;
}

// Intersects through the object's own operation; returns the hit count.
int Shoot(const Object* obj, const Vec& o, const Vec& d, Hit* hits, double min_dist = 0.001,
          double max_dist = 1e6) {
  TraceContext ctx(100, 1);
  int count = 0;
  // The operation's return value is dropped here; callers look only at the count, which must start
  // at 0.
  obj->procs->intersect(ctx, obj, MakeRay(o, d), min_dist, max_dist, count, hits);
  return count;
}

// The nearest hit over every triangle of the grid, found without the walk
// (grid space, unit direction): the reference for the walk.
double BruteForce(const HeightFieldData& hf, const Vec& P, const Vec& D, double lo) {
  // Stays at 1e300 when no triangle qualifies, so callers recognise a miss by a value far above
  // any real distance.
  double best = 1e300;
  auto tri = [&](Vec a, Vec b, Vec c) {
    Vec e1 = b - a, e2 = c - a;
    Vec p = VecCross(D, e2);
    double det = VecDot(e1, p);
    // A ray parallel to the triangle's plane gives a determinant near zero; skipping it avoids
    // dividing by that below.
    if (std::fabs(det) < 1e-12) return;
    Vec s = P - a;
    double u = VecDot(s, p) / det;
    Vec q = VecCross(s, e1);
    double v = VecDot(D, q) / det;
    double t = VecDot(e2, q) / det;
    // Edges count as inside (u = 0, v = 0 and u + v = 1 pass), so a ray through a shared edge or a
    // vertex is not lost between neighbours. Hits at or before lo are dropped, which lets a caller
    // ask for the next hit after a known one.
    if (u < 0 || v < 0 || u + v > 1 || t <= lo) return;
    best = std::fmin(best, t);
  };
  // A grid of n vertices has n - 1 cells in that direction, hence the bounds i + 1 and j + 1.
  for (int i = 0; i + 1 < hf.height; i++) {
    for (int j = 0; j + 1 < hf.width; j++) {
      Vec a(j, hf.at(j, i), i), b(j + 1, hf.at(j + 1, i), i), c(j, hf.at(j, i + 1), i + 1),
          d(j + 1, hf.at(j + 1, i + 1), i + 1);
      // The cell is split along the diagonal from b (j + 1, i) to c (j, i + 1). The split must
      // match the field's own: the four corners are in general not coplanar, and the other
      // diagonal would give a different surface.
      tri(a, b, c);
      tri(b, d, c);
    }
  }
  return best;
}

TEST(HeightField, TwentyFourBitImageHeightsAndBox) {
  ObjectPtr hf = FromFile(kGrid24);
  EXPECT_EQ(hf->kind, kHeightField);
  EXPECT_TRUE(ProcsComplete(*hf->procs));
  const auto& d = KindDataOf<HeightFieldData>(hf.get());
  // Asserted rather than expected, because the loop below indexes with these sizes and must not
  // run on a smaller grid.
  ASSERT_EQ(d.width, 4);
  ASSERT_EQ(d.height, 3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(d.at(j, i), kHeights24[i][j]) << j << "," << i;
  EXPECT_EQ(d.min_height, -2);
  EXPECT_EQ(d.max_height, 3);
  // Cell (1, 0): corners 1, 2, 3, 1.5.
  EXPECT_FLOAT_EQ(d.cell_min[1], 1 - 1e-6f);
  // The stored range is that of the four corners, widened by 1e-6 at each end.
  EXPECT_FLOAT_EQ(d.cell_max[1], 3 + 1e-6f);
  // The box spans the height range: from -2 up to 3 gives a size of 5 in y.
  EXPECT_EQ(hf->bounds_corner, Vec(0, -2, 0));
  EXPECT_EQ(hf->bounds_size, Vec(1, 5, 1));
}

TEST(HeightField, SixteenBitImageHeights) {
  ObjectPtr hf = FromFile(kGrid16);
  const auto& d = KindDataOf<HeightFieldData>(hf.get());
  ASSERT_EQ(d.width, 3);
  ASSERT_EQ(d.height, 2);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(d.at(j, i), kHeights16[i][j]);
}

TEST(HeightField, PrintAndInside) {
  ObjectPtr hf = FromFile(kGrid24);
  ::testing::internal::CaptureStdout();
  hf->procs->print(hf.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "height field\n");
  // A height field is a surface without an interior, so points below it and near it both report 0.
  EXPECT_EQ(Inside_Object(hf.get(), Vec(0.5, -10, 0.5)), 0);
  EXPECT_EQ(Inside_Object(hf.get(), Vec(0.5, 0.8, 0.5)), 0);
}

// Straight-down rays over the image field: vertices (corners and edges of
// cells, the last column and row included) and points inside triangles.
TEST(HeightField, VerticalRaysMeetTheTrianglePlanes) {
  ObjectPtr hf = FromFile(kGrid24);
  Hit hits[kMaxHits];
  // Vertices: object x = j / 4, z = i / 3.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      // The divisors are the vertex counts 4 and 3, not the cell counts. The last column therefore
      // lies at x = 3/4 and the last row at z = 2/3, short of the box's far side at 1.
      Vec o(j / 4.0, 10, i / 3.0);
      ASSERT_EQ(Shoot(hf.get(), o, {0, -1, 0}, hits), 1) << j << "," << i;
      EXPECT_NEAR(hits[0].t, 10 - kHeights24[i][j], 1e-12) << j << "," << i;
      EXPECT_NEAR(hits[0].point.y, kHeights24[i][j], 1e-12);
    }
  }
  // Inside triangle 0 of cell (0, 0); inside triangle 1 of the same cell
  // (the plane through heights 1, 3, 1 at (1, 0), (1, 1), (0, 1) is
  // -1 + 2x + 2z); on the diagonal of cell (1, 0), halfway from 2 to 3.
  struct Case {
    // Grid position and expected height. In the first case the corners 0, 1, 1 give the plane x +
    // z, so (0.25, 0.25) lies at 0.5.
    double gx, gz, y;
  } cases[] = {{0.25, 0.25, 0.5}, {0.75, 0.75, 2.0}, {1.5, 0.5, 2.5}};
  for (const auto& c : cases) {
    ASSERT_EQ(Shoot(hf.get(), {c.gx / 4, 10, c.gz / 3}, {0, -1, 0}, hits), 1) << c.gx;
    EXPECT_NEAR(hits[0].point.y, c.y, 1e-12) << c.gx << "," << c.gz;
  }
}

TEST(HeightField, NormalsAreTheTriangleNormalsCarriedToObjectSpace) {
  ObjectPtr hf = FromFunction(2, 2, 0, 1, 0, 1, PlaneExpr());
  Hit hits[kMaxHits];
  // In the single cell, (0.3, 0.2) falls in triangle 0 because x + z is below 1; the later ray at
  // (0.8, 0.9) falls in triangle 1.
  ASSERT_EQ(Shoot(hf.get(), {0.3, 5, 0.2}, {0, -1, 0}, hits), 1);
  // The plane y = x + 2 z: normal along (-1, 1, -2).
  Vec n = Unit(hits[0].normal);
  // The plane is y - x - 2z = 0, and its gradient is this vector. Hit normals need not have unit
  // length, so both sides are normalized before comparing.
  Vec want = Unit(Vec(-1, 1, -2));
  EXPECT_NEAR(n.x, want.x, 1e-12);
  EXPECT_NEAR(n.y, want.y, 1e-12);
  EXPECT_NEAR(n.z, want.z, 1e-12);
  // Both triangles: the same plane, the same normal direction.
  ASSERT_EQ(Shoot(hf.get(), {0.8, 5, 0.9}, {0, -1, 0}, hits), 1);
  n = Unit(hits[0].normal);
  EXPECT_NEAR(n.x, want.x, 1e-12);
  EXPECT_NEAR(n.z, want.z, 1e-12);
}

TEST(HeightField, FunctionVerticesLieWhereTheyWereSampled) {
  // 5 by 3 samples over [-1, 1] x [2, 4] of x + 2 z: a plane, so any ray
  // meets it where the function says.
  ObjectPtr hf = FromFunction(5, 3, -1, 1, 2, 4, PlaneExpr());
  // The lowest sample is -1 + 2 * 2 = 3 and the highest 1 + 2 * 4 = 9, which gives the y size of
  // 6. Unlike an image field, the samples reach both ends of the rectangle.
  EXPECT_EQ(hf->bounds_corner, Vec(-1, 3, 2));
  EXPECT_EQ(hf->bounds_size, Vec(2, 6, 2));
  Hit hits[kMaxHits];
  // 0.3 here and 2.7 below fall between samples; the values at the ends put rays exactly on the
  // border, which still counts as a hit.
  for (double x : {-1.0, -0.5, 0.0, 0.3, 1.0}) {
    for (double z : {2.0, 2.7, 3.0, 4.0}) {
      ASSERT_EQ(Shoot(hf.get(), {x, 20, z}, {0, -1, 0}, hits), 1) << x << "," << z;
      EXPECT_NEAR(hits[0].point.y, x + 2 * z, 1e-9) << x << "," << z;
    }
  }
  // Outside the rectangle nothing is hit.
  EXPECT_EQ(Shoot(hf.get(), {1.01, 20, 3}, {0, -1, 0}, hits), 0);
  EXPECT_EQ(Shoot(hf.get(), {0, 20, 1.99}, {0, -1, 0}, hits), 0);
}

TEST(HeightField, TwoByTwoFunctionGridHasOneCell) {
  ObjectPtr hf = FromFunction(2, 2, 0, 1, 0, 1, PlaneExpr());
  const auto& d = KindDataOf<HeightFieldData>(hf.get());
  EXPECT_EQ(d.width, 2);
  EXPECT_EQ(d.height, 2);
  // (2 - 1) * (2 - 1) = 1 cell, the smallest grid accepted.
  EXPECT_EQ(d.cell_min.size(), 1u);
  EXPECT_EQ(d.at(1, 1), 3);
}

TEST(HeightField, NonScalarValuesGiveHeightZero) {
  // The expression yields a vector at each sample, which cannot serve as a height.
  ObjectPtr hf = FromFunction(3, 3, 0, 1, 0, 1, make_vector_constant(1, 2, 3));
  const auto& d = KindDataOf<HeightFieldData>(hf.get());
  for (float h : d.heights) EXPECT_EQ(h, 0);
  EXPECT_EQ(d.min_height, 0);
  EXPECT_EQ(d.max_height, 0);
}

// The walk against the brute-force search over every triangle: random rays
// from all sides, rays along the grid lines and through vertices.
TEST(HeightField, WalkFindsTheNearestTriangle) {
  ObjectPtr hf = FromFile(kGrid24);
  const auto& d = KindDataOf<HeightFieldData>(hf.get());
  // The fixed seed makes each run shoot the same rays, so a failure labelled "random k" can be
  // repeated.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  int hit_count = 0;
  auto check = [&](const Vec& P, Vec D, const std::string& what) {
    // The walk and the reference both measure distance in units of D, so it must have unit length
    // for the tolerances and limits to be true distances. D is taken by value for this.
    VecNormalize(D);
    // On entry best is the upper limit of the search; after a hit it holds the distance found.
    double best = 1e6;
    Vec n;
    bool hit = HeightFieldWalk(d, P, D, 0, best, n);
    double ref = BruteForce(d, P, D, 1e-6);
    if (ref > 1e6) {
      EXPECT_FALSE(hit) << what << " t " << best;
    } else {
      // A failed ASSERT leaves only this lambda, so the remaining rays are still checked.
      ASSERT_TRUE(hit) << what << " ref " << ref;
      EXPECT_NEAR(best, ref, 1e-9) << what;
      hit_count++;
    }
  };
  for (int k = 0; k < 4000; k++) {
    // From anywhere around the grid toward a point over it.
    Vec P(1.5 + 4 * u(gen), 1 + 4 * u(gen), 1 + 3 * u(gen));
    // The target lies within the grid's extent, x from 0 to 3 and z from 0 to 2, so that many of
    // the rays meet the surface.
    Vec target(1.5 + 1.5 * u(gen), 0.5 + 1.5 * u(gen), 1 + u(gen));
    check(P, target - P, "random " + std::to_string(k));
  }
  // Along the grid lines x = j and z = i, downward and level.
  for (int j = 0; j < 4; j++) {
    check(Vec(j, 4, -1), Vec(0, -1, 1), "line x=" + std::to_string(j));
    check(Vec(j, 4, 3), Vec(0, -1.5, -1), "line x=" + std::to_string(j) + " back");
  }
  for (int i = 0; i < 3; i++) {
    check(Vec(-1, 4, i), Vec(1, -1, 0), "line z=" + std::to_string(i));
    check(Vec(5, 4, i), Vec(-1, -0.8, 0), "line z=" + std::to_string(i) + " back");
    check(Vec(-1, 1.2, i), Vec(1, 0, 0), "level z=" + std::to_string(i));
  }
  // Through vertices, diagonally.
  check(Vec(-1, 4, -1), Vec(1, -1.2, 1), "diagonal");
  check(Vec(3, 5, 2), Vec(-1, -2, -1), "to vertex (2, 1)");
  // Guards against a comparison that passes because nearly every ray misses in both searches.
  EXPECT_GT(hit_count, 2000);
}

TEST(HeightField, RayAboveEveryCellMeetsNothing) {
  ObjectPtr hf = FromFile(kGrid24);
  const auto& d = KindDataOf<HeightFieldData>(hf.get());
  double best = 1e6;
  Vec n;
  // Heights run from -2 to 3, so a level ray at 3.5 passes above every cell, and the one at -2.5
  // passes below. Neither may change best.
  EXPECT_FALSE(HeightFieldWalk(d, Vec(-1, 3.5, 0.5), Unit(Vec(1, 0, 0.3)), 0, best, n));
  EXPECT_FALSE(HeightFieldWalk(d, Vec(-1, -2.5, 0.5), Unit(Vec(1, 0, 0.3)), 0, best, n));
  EXPECT_EQ(best, 1e6);
}

TEST(HeightField, HitsBeforeTheLowerLimitDoNotHideLaterOnes) {
  // A level ray meeting the surface twice, with the lower limit just past
  // the first hit.
  ObjectPtr hf = FromFile(kGrid24);
  const auto& d = KindDataOf<HeightFieldData>(hf.get());
  // At z = 1.2 the first triangle rises as 0.9 + 2x, so this ray meets it at x = 0.15, a distance
  // of 0.65. A walk that stopped in that cell after rejecting the hit would miss the later one.
  Vec P(-0.5, 1.2, 1.2), D = Unit(Vec(1, 0, 0));
  double first = BruteForce(d, P, D, 1e-6);
  ASSERT_LT(first, 1e6);
  double second = BruteForce(d, P, D, first + 1e-6);
  ASSERT_LT(second, 1e6);
  double best = 1e6;
  Vec n;
  ASSERT_TRUE(HeightFieldWalk(d, P, D, first + 1e-6, best, n));
  EXPECT_NEAR(best, second, 1e-9);
}

TEST(HeightField, LimitsOfTheCaller) {
  ObjectPtr hf = FromFile(kGrid24);
  Hit hits[kMaxHits];
  // Vertex (1, 1) at height 3, from 10 above: t = 7.
  Vec o(0.25, 10, 1 / 3.0);
  // Both limits are exclusive: a hit at exactly 7 is refused as the far limit here and as the near
  // limit below.
  EXPECT_EQ(Shoot(hf.get(), o, {0, -1, 0}, hits, 0.001, 7), 0);
  EXPECT_EQ(Shoot(hf.get(), o, {0, -1, 0}, hits, 0.001, 7.01), 1);
  EXPECT_EQ(Shoot(hf.get(), o, {0, -1, 0}, hits, 7, 1e6), 0);
}

TEST(HeightField, ScaledObjectReportsCallerDistances) {
  ObjectPtr hf = FromFunction(3, 3, 0, 1, 0, 1, make_number(0.5));
  ScaleObject(hf.get(), {4, 2, 4});
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  ASSERT_EQ(Intersect_Object(ctx, hf.get(), MakeRay({2, 10, 2}, {0, -1, 0}), 0.001, 1e6, count,
                             hits),
            1);
  // The constant 0.5 scaled by 2 puts the surface at y = 1, so the distance from y = 10 is 9. In
  // the unscaled space it would be 5 - 0.5 = 4.5, so this shows the conversion back.
  EXPECT_NEAR(hits[0].t, 9, 1e-12);
}

// --- Bad input -----------------------------------------------------------------

class HeightFieldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from deleting each other's
    // files.
    dir_ = fs::path(::testing::TempDir()) / ("vextrel_hf_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
  }

  fs::path dir_;
};

struct Header {
  // The defaults describe a valid 2 by 2 image of 24 bits, so a case names only what it changes.
  // Designated initializers must follow this declaration order.
  int id_length = 0, type = 2, cmap_length = 0, cmap_bits = 0, width = 2, height = 2,
      depth = 24;
};

std::vector<uint8_t> Targa(const Header& h, size_t payload) {
  // Sizes over one byte are stored low byte first: a map length of 300 becomes 44, 1.
  std::vector<uint8_t> b = {static_cast<uint8_t>(h.id_length),
                            static_cast<uint8_t>(h.cmap_length ? 1 : 0),
                            static_cast<uint8_t>(h.type),
                            0,
                            0,
                            static_cast<uint8_t>(h.cmap_length & 255),
                            static_cast<uint8_t>(h.cmap_length >> 8),
                            static_cast<uint8_t>(h.cmap_bits),
                            0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(h.width & 255),
                            static_cast<uint8_t>(h.width >> 8),
                            static_cast<uint8_t>(h.height & 255),
                            static_cast<uint8_t>(h.height >> 8),
                            static_cast<uint8_t>(h.depth),
                            32};
  // The payload is appended to a copy sized at once (growing the header
  // in place trips a false warning of GCC 12 at -O3).
  std::vector<uint8_t> out(b.size() + payload, 128);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

struct BadFile {
  const char* name;
  Header header;
  long payload;  // bytes after the header; -1: only 10 header bytes
  // True when the message is expected on standard output instead of standard error.
  bool to_out;
  // A printf format whose one %s receives the path of the file.
  const char* message;
};

TEST_F(HeightFieldFiles, BadImagesEndTheRunWithTheirMessages) {
  // Images refused for their format carry a full payload, so the end of the file cannot be what
  // stops them: the long map needs 300 * 3 + 12 = 912 bytes. The huge image has only 30 bytes and
  // must be refused for its size before pixels are read. In short_24, 14 bytes hold four whole
  // pixels and two bytes of the fifth, which is the one at [1, 1].
  const BadFile cases[] = {
      {"short_header", {}, -1, false, "Couldn't read header from Targa file: %s\n"},
      {"grey", {.type = 3, .depth = 8}, 4, false, "ERROR: Unsupported Targa type: 3 in %s\n"},
      {"rle", {.type = 10}, 12, false, "ERROR: Unsupported Targa type: 10 in %s\n"},
      {"thirty_two", {.depth = 32}, 16, false, "ERROR: Unsupported Targa type: 2 in %s\n"},
      {"mapped", {.type = 1, .cmap_length = 2, .cmap_bits = 24, .depth = 8}, 10, false,
       "8 bits/pixel not supported in height field %s\nThe format must be 16 or 24 bit\n"},
      {"long_map", {.cmap_length = 300, .cmap_bits = 24}, 912, false,
       "Bad image in height field %s\nCan't handle color maps of length 300\n"},
      {"map_bits", {.cmap_length = 2, .cmap_bits = 8}, 14, false,
       "Bad image in height field %s\nColor maps entries must be 16 or 24 bits, not: 8\n"},
      {"one_column", {.width = 1, .height = 5}, 15, false,
       "Grid size: (1,5) in %s is too small, must be larger than 2\n"},
      {"empty", {.width = 0, .height = 0}, 0, false,
       "Grid size: (0,0) in %s is too small, must be larger than 2\n"},
      {"huge", {.width = 65535, .height = 65535}, 30, false,
       "Grid size: (65535,65535) in %s is too large, at most 16777216 vertices\n"},
      {"short_24", {.width = 3, .height = 2}, 14, false,
       "Premature EOF in height file %s at [1, 1]\n"},
      {"short_16", {.width = 3, .height = 2, .depth = 16}, 11, true,
       "Premature EOF in Height file %s\n"},
      {"short_id", {.id_length = 200}, 12, false, "ERROR: reading identification field of %s\n"},
      {"short_map", {.cmap_length = 4, .cmap_bits = 24}, 8, false,
       "ERROR: Premature EOF in image file %s color map\n"},
  };
  for (const BadFile& c : cases) {
    std::vector<uint8_t> bytes = Targa(c.header, c.payload < 0 ? 0 : c.payload);
    // Cuts the file inside the 18-byte header.
    if (c.payload < 0) bytes.resize(10);
    std::string path = Write(std::string(c.name) + ".tga", bytes);
    FatalResult r = CatchFatal([&] { FromFile(path); });
    char want[512];
    std::snprintf(want, sizeof want, c.message, path.c_str());
    EXPECT_TRUE(r.fatal) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(c.to_out ? r.out : r.err, want) << c.name;
  }
}

TEST_F(HeightFieldFiles, MissingFile) {
  std::string path = (dir_ / "none.tga").string();
  FatalResult r = CatchFatal([&] { FromFile(path); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot open heightfield file \"" + path + "\".");
}

TEST_F(HeightFieldFiles, IdentificationAndColourMapAreSkipped) {
  Header h{.id_length = 3, .cmap_length = 2, .cmap_bits = 16, .width = 2, .height = 2};
  // 3 identification bytes, 2 map entries of 2 bytes, and 4 pixels of 3 bytes. Had either block
  // not been skipped, the pixel bytes changed below would be read at the wrong place.
  std::vector<uint8_t> bytes = Targa(h, 3 + 4 + 12);
  // Vertex (1, 1): red 130, green 64 -> 2.25.
  bytes[18 + 7 + 9 + 1] = 64;
  // Pixels are stored blue, green, red, and vertex (1, 1) is the fourth, 9 bytes in. Its height is
  // 130 - 128 + 64 / 256 = 2.25.
  bytes[18 + 7 + 9 + 2] = 130;
  ObjectPtr hf = FromFile(Write("skip.tga", bytes));
  const auto& d = KindDataOf<HeightFieldData>(hf.get());
  // An untouched pixel has 128 in every byte: 128 - 128 + 128 / 256 = 0.5.
  EXPECT_EQ(d.at(0, 0), 0.5);
  EXPECT_EQ(d.at(1, 1), 2.25);
}

TEST(HeightFieldFunction, BadArguments) {
  FatalResult r = CatchFatal([] { FromFunction(1, 5, 0, 1, 0, 1, PlaneExpr()); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Grid size: (1,5) is too small, must be larger than 2\n");
  // 5000 * 5000 is 25,000,000 vertices, over the limit although each side alone is modest.
  r = CatchFatal([] { FromFunction(5000, 5000, 0, 1, 0, 1, PlaneExpr()); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Grid size: (5000,5000) is too large, at most 16777216 vertices\n");
  r = CatchFatal([] { FromFunction(4, 4, 0, 1, 2, 2, PlaneExpr()); });
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("Degenerate height field - bound(s) are equal"), std::string::npos);
  // NaN compares unequal to everything, so a test for equal bounds alone would let it through; it
  // must still end the run with the usage status.
  r = CatchFatal([] { FromFunction(4, 4, 0, NAN, 0, 1, PlaneExpr()); });
  EXPECT_EQ(r.status, kExitUsage);
}

}  // namespace
