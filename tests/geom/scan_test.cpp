// The render helpers of the geometry core: world carrying through the parent
// chain, the splitting of large polygons and the marching-cubes tessellator
// with its case table.
#include "geom/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "../support/scan_recorder.h"
#include "geom/object.h"
#include "geom_fixture.h"

namespace vx {
namespace {

using testing_geom::ObjectPtr;

// ---- the case table ---------------------------------------------------

struct CaseTriangles {
  int count = 0;
  int edge[12][3] = {};
};

CaseTriangles Triangles(int index) {
  CaseTriangles c;
  c.count = MarchingCubesTriangles(index, c.edge);
  return c;
}

bool Above(int index, int corner) { return ((index >> corner) & 1) != 0; }

bool Crossed(int index, int edge) {
  int a, b;
  MarchingCubesEdge(edge, a, b);
  return Above(index, a) != Above(index, b);
}

// The face (0..5: axis * 2 + side) on which both edges lie, or -1.
std::set<int> FacesOf(int edge) {
  int a, b;
  MarchingCubesEdge(edge, a, b);
  std::set<int> faces;
  for (int d = 0; d < 3; d++)
    if (((a >> d) & 1) == ((b >> d) & 1)) faces.insert(d * 2 + ((a >> d) & 1));
  return faces;
}

TEST(MarchingCubesTable, EdgesJoinCornersThatDifferInOneBit) {
  std::set<std::pair<int, int>> seen;
  for (int e = 0; e < 12; e++) {
    int a, b;
    MarchingCubesEdge(e, a, b);
    EXPECT_LT(a, b);
    const int diff = a ^ b;
    EXPECT_TRUE(diff == 1 || diff == 2 || diff == 4) << e;
    EXPECT_TRUE(seen.insert({a, b}).second) << e;
  }
}

// Every vertex lies on an edge with a sign change, and every edge with a
// sign change carries a vertex.
TEST(MarchingCubesTable, VerticesAreExactlyTheCrossedEdges) {
  for (int index = 0; index < 256; index++) {
    const CaseTriangles c = Triangles(index);
    std::set<int> used;
    for (int t = 0; t < c.count; t++)
      for (int k = 0; k < 3; k++) {
        EXPECT_TRUE(Crossed(index, c.edge[t][k])) << "case " << index;
        used.insert(c.edge[t][k]);
      }
    for (int e = 0; e < 12; e++) EXPECT_EQ(used.count(e) == 1, Crossed(index, e)) << index;
    if (index == 0 || index == 255)
      EXPECT_EQ(c.count, 0);
    else
      EXPECT_GT(c.count, 0) << index;
    for (int t = 0; t < c.count; t++) {
      EXPECT_NE(c.edge[t][0], c.edge[t][1]);
      EXPECT_NE(c.edge[t][1], c.edge[t][2]);
      EXPECT_NE(c.edge[t][0], c.edge[t][2]);
    }
  }
}

// The directed edges of a case's triangles: an edge inside the cell is used
// once in each direction; the rest (used once) is the boundary, which must
// lie in the faces of the cube.
std::map<std::pair<int, int>, int> DirectedEdges(const CaseTriangles& c) {
  std::map<std::pair<int, int>, int> d;
  for (int t = 0; t < c.count; t++)
    for (int k = 0; k < 3; k++) d[{c.edge[t][k], c.edge[t][(k + 1) % 3]}]++;
  return d;
}

// The boundary segments of a case on one face, as directed pairs of edges.
std::set<std::pair<int, int>> BoundaryOnFace(int index, int face) {
  const CaseTriangles c = Triangles(index);
  const auto d = DirectedEdges(c);
  std::set<std::pair<int, int>> out;
  for (const auto& [e, n] : d) {
    if (d.count({e.second, e.first})) continue;
    const std::set<int> fa = FacesOf(e.first), fb = FacesOf(e.second);
    if (fa.count(face) && fb.count(face)) out.insert(e);
  }
  return out;
}

TEST(MarchingCubesTable, EachCellSurfaceIsOrientedWithItsBoundaryOnTheFaces) {
  for (int index = 1; index < 255; index++) {
    const CaseTriangles c = Triangles(index);
    const auto d = DirectedEdges(c);
    for (const auto& [e, n] : d) {
      EXPECT_EQ(n, 1) << "case " << index << ": a directed edge used twice";
      if (d.count({e.second, e.first})) continue;
      // A boundary segment joins two crossed edges of one face.
      std::set<int> common;
      for (int f : FacesOf(e.first))
        if (FacesOf(e.second).count(f)) common.insert(f);
      EXPECT_EQ(common.size(), 1u) << "case " << index << " edges " << e.first << "-" << e.second;
    }
  }
}

// The corners of a face as a 4-bit key, and the mirror of a pattern across
// axis d (the neighbouring cell's view of the shared face).
int FaceKey(int index, int face) {
  const int d = face / 2, s = face % 2;
  int key = 0, bit = 0;
  for (int l = 0; l < 8; l++)
    if (((l >> d) & 1) == s) key |= (Above(index, l) ? 1 : 0) << bit++;
  return key;
}

int MirrorEdge(int edge, int d) {
  int a, b;
  MarchingCubesEdge(edge, a, b);
  const int ma = a ^ (1 << d), mb = b ^ (1 << d);
  for (int e = 0; e < 12; e++) {
    int x, y;
    MarchingCubesEdge(e, x, y);
    if ((x == ma && y == mb) || (x == mb && y == ma)) return e;
  }
  return -1;
}

// Two cells that share a face cut it by the same segments, run in opposite
// directions: for every pair of sign patterns that agree on the shared face
// (the high face of one cell, the low face of the next), ambiguous faces
// included. This is what keeps adjacent cells free of cracks.
TEST(MarchingCubesTable, NeighbouringCellsCutTheSharedFaceAlike) {
  int ambiguous_faces = 0;
  for (int d = 0; d < 3; d++) {
    const int high = d * 2 + 1, low = d * 2;
    for (int a = 0; a < 256; a++) {
      const auto seg_a = BoundaryOnFace(a, high);
      for (int b = 0; b < 256; b++) {
        // b is the cell beyond a's high face: b's low corners are a's
        // high corners.
        bool agree = true;
        for (int l = 0; l < 8 && agree; l++)
          if (((l >> d) & 1) == 0 && Above(b, l) != Above(a, l | (1 << d))) agree = false;
        if (!agree) continue;
        std::set<std::pair<int, int>> mirrored;
        for (const auto& e : BoundaryOnFace(b, low))
          mirrored.insert({MirrorEdge(e.second, d), MirrorEdge(e.first, d)});
        EXPECT_EQ(seg_a, mirrored) << "axis " << d << " cells " << a << " and " << b;
      }
      const int key = FaceKey(a, high);
      if (key == 0b1001 || key == 0b0110) ambiguous_faces++;
    }
  }
  EXPECT_GT(ambiguous_faces, 0);
}

// ---- tessellation of a surface ----------------------------------------

// A wobbly sphere: coarse cells through it meet many ambiguous faces.
double Wobbly(const Object*, const Vec& p) {
  return VecDot(p, p) - 1 + 0.35 * std::sin(5 * p.x) * std::sin(5 * p.y) * std::sin(5 * p.z);
}
int g_value_calls = 0;
double CountedSphere(const Object*, const Vec& p) {
  g_value_calls++;
  return VecDot(p, p) - 1;
}
void SphereGradient(const Object*, const Vec& p, Vec& out) { out = 2.0 * p; }
double Plane(const Object*, const Vec& p) { return p.x + 2 * p.y + 3 * p.z - 0.3; }

using Key = std::tuple<double, double, double>;
Key KeyOf(const Vec& v) { return {v.x, v.y, v.z}; }

// Every triangle edge of a closed surface is shared by exactly two
// triangles, which run it in opposite directions.
void ExpectClosedAndOriented(const ScanRecorder& rec) {
  std::map<std::pair<Key, Key>, int> directed;
  for (const RecordedPolygon& p : rec.polygons) {
    ASSERT_EQ(p.v.size(), 3u);
    for (int k = 0; k < 3; k++)
      directed[{KeyOf(p.v[k].world()), KeyOf(p.v[(k + 1) % 3].world())}]++;
  }
  int open = 0;
  for (const auto& [e, n] : directed) {
    EXPECT_EQ(n, 1);
    if (!directed.count({e.second, e.first})) open++;
  }
  EXPECT_EQ(open, 0) << "edges without a neighbouring triangle (cracks)";
}

// The cells of the grid whose faces are ambiguous, counted the way the
// tessellator values the corners.
int AmbiguousFaces(int n, const Vec& corner, const Vec& size, ImplicitValueFn f) {
  const Vec cell(size.x / n, size.y / n, size.z / n);
  int count = 0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) {
        int index = 0;
        for (int l = 0; l < 8; l++) {
          const Vec p(corner.x + (i + (l & 1)) * cell.x, corner.y + (j + ((l >> 1) & 1)) * cell.y,
                      corner.z + (k + ((l >> 2) & 1)) * cell.z);
          if (f(nullptr, p) > 0) index |= 1 << l;
        }
        for (int face = 0; face < 6; face++) {
          const int key = FaceKey(index, face);
          if (key == 0b1001 || key == 0b0110) count++;
        }
      }
  return count;
}

TEST(TessellateImplicit, ClosedSurfaceHasNoCracksIncludingAmbiguousFaces) {
  ObjectPtr obj = testing_geom::Sphere({0, 0, 0}, 1);
  const Vec corner(-1.43, -1.37, -1.41), size(2.9, 2.83, 2.87);
  for (int n : {7, 11, 16}) {
    ScanRecorder rec;
    tessellate_implicit(rec, n, n, n, corner, size, 0, Wobbly, nullptr, obj.get(), nullptr, 0);
    ASSERT_GT(rec.polygons.size(), 20u);
    ExpectClosedAndOriented(rec);
    if (n == 7) {
      EXPECT_GT(AmbiguousFaces(n, corner, size, Wobbly), 0);
    }
  }
}

TEST(TessellateImplicit, FaceNormalsPointTowardTheHigherValues) {
  ObjectPtr obj = testing_geom::Sphere({0, 0, 0}, 1);
  ScanRecorder rec;
  tessellate_implicit(rec, 9, 9, 9, {-1.3, -1.3, -1.3}, {2.6, 2.6, 2.6}, 0, CountedSphere, nullptr,
                      obj.get(), nullptr, 0);
  ASSERT_FALSE(rec.polygons.empty());
  for (const RecordedPolygon& p : rec.polygons) {
    const Vec c = (p.v[0].world() + p.v[1].world() + p.v[2].world()) / 3.0;
    Vec face = VecCross(p.v[2].world() - p.v[0].world(), p.v[1].world() - p.v[0].world());
    VecNormalize(face);
    for (const ScanVertex& v : p.v) {
      EXPECT_NEAR(VecLen(v.normal()), 1, 1e-12);
      EXPECT_NEAR(VecDot(v.normal(), face), 1, 1e-12);  // all three get the face normal
    }
    EXPECT_GT(VecDot(face, c), 0) << "a face normal points into the sphere";
  }
}

TEST(TessellateImplicit, VerticesInterpolateTheCornerValues) {
  // A plane is linear, so the interpolated vertices lie exactly on it.
  ScanRecorder rec;
  tessellate_implicit(rec, 5, 6, 7, {-1, -1, -1}, {2, 2, 2}, 0, Plane, nullptr, nullptr, nullptr,
                      0);
  ASSERT_GT(rec.polygons.size(), 10u);
  for (const RecordedPolygon& p : rec.polygons)
    for (const ScanVertex& v : p.v) {
      EXPECT_NEAR(Plane(nullptr, v.object()), 0, 1e-12);
      EXPECT_GE(v.object().x, -1 - 1e-12);
      EXPECT_LE(v.object().z, 1 + 1e-12);
    }
  // A non-zero iso-value is the level that is drawn.
  ScanRecorder level;
  tessellate_implicit(level, 4, 4, 4, {-1, -1, -1}, {2, 2, 2}, 0.75, Plane, nullptr, nullptr,
                      nullptr, 0);
  ASSERT_FALSE(level.polygons.empty());
  for (const RecordedPolygon& p : level.polygons)
    for (const ScanVertex& v : p.v) EXPECT_NEAR(Plane(nullptr, v.object()), 0.75, 1e-12);
}

TEST(TessellateImplicit, ValuesEachCornerOnceAlongZ) {
  g_value_calls = 0;
  ScanRecorder rec;
  tessellate_implicit(rec, 3, 4, 5, {-1.2, -1.2, -1.2}, {2.4, 2.4, 2.4}, 0, CountedSphere, nullptr,
                      nullptr, nullptr, 0);
  // Eight corners for the first cell of each run along z, four for the rest.
  EXPECT_EQ(g_value_calls, 3 * 4 * (8 + 4 * 4));
  ScanRecorder none;
  tessellate_implicit(none, 0, 4, 5, {-1, -1, -1}, {2, 2, 2}, 0, CountedSphere, nullptr, nullptr,
                      nullptr, 0);
  EXPECT_TRUE(none.polygons.empty());
}

TEST(TessellateImplicit, NormalProcedureAndInvertedFlag) {
  ObjectPtr obj = testing_geom::Sphere({0, 0, 0}, 1);
  for (int inverted : {0, 1}) {
    ScanRecorder rec;
    tessellate_implicit(rec, 8, 8, 8, {-1.3, -1.3, -1.3}, {2.6, 2.6, 2.6}, 0, CountedSphere,
                        SphereGradient, obj.get(), nullptr, inverted);
    ASSERT_FALSE(rec.polygons.empty());
    for (const RecordedPolygon& p : rec.polygons) {
      EXPECT_EQ(p.object, obj.get());
      for (const ScanVertex& v : p.v) {
        Vec radial = v.object();
        VecNormalize(radial);
        EXPECT_NEAR(VecDot(v.normal(), radial), inverted ? -1 : 1, 1e-9);
      }
    }
  }
}

// Where the value has no number (a function undefined there) the corner
// counts as not above the iso-value and no vertex goes astray.
double HalfDefined(const Object*, const Vec& p) {
  return p.x < 0.1 ? std::nan("") : VecDot(p, p) - 1;
}

TEST(TessellateImplicit, UndefinedValuesGiveFiniteVerticesInTheBox) {
  ScanRecorder rec;
  tessellate_implicit(rec, 9, 9, 9, {-1.3, -1.3, -1.3}, {2.6, 2.6, 2.6}, 0, HalfDefined, nullptr,
                      nullptr, nullptr, 0);
  ASSERT_FALSE(rec.polygons.empty());
  for (const RecordedPolygon& p : rec.polygons)
    for (const ScanVertex& v : p.v)
      for (int f = kScanWorldX; f < kScanInvW; f++) {
        EXPECT_TRUE(std::isfinite(v.f[f])) << f;
        if (f < kScanNormalX) {
          EXPECT_GE(v.f[f], -1.3 - 1e-12);
          EXPECT_LE(v.f[f], 1.3 + 1e-12);
        }
      }
}

// The box is in the space around the object: a transformed object's value
// is asked at object-space points, and the vertices carry both points.
TEST(TessellateImplicit, TransformedObjectIsDrawnThroughItsTransformOnce) {
  ObjectPtr obj = testing_geom::Sphere({0, 0, 0}, 1);
  ScaleObject(obj.get(), {2, 1, 0.5});
  TranslateObject(obj.get(), {3, -1, 4});
  ScanRecorder rec;
  tessellate_implicit(rec, 10, 10, 10, obj->bounds_corner - Vec(0.3, 0.3, 0.3),
                      obj->bounds_size + Vec(0.6, 0.6, 0.6), 0, CountedSphere, SphereGradient,
                      obj.get(), nullptr, 0);
  ASSERT_FALSE(rec.polygons.empty());
  for (const RecordedPolygon& p : rec.polygons)
    for (const ScanVertex& v : p.v) {
      const Vec o = v.object(), w = v.world();
      EXPECT_NEAR(VecLen(o), 1, 0.05);  // on the unit sphere in object space
      const Vec expect(2 * o.x + 3, o.y - 1, 0.5 * o.z + 4);
      EXPECT_NEAR(VecLen(w - expect), 0, 1e-9);
      // Outward in the world: away from the ellipsoid's centre.
      EXPECT_GT(VecDot(v.normal(), w - Vec(3, -1, 4)), 0);
    }
}

// ---- world carrying and polygon splitting ------------------------------

TEST(ScanWorld, PointAndNormalCarriedThroughTheParentChain) {
  ObjectPtr leaf = testing_geom::Sphere({0, 0, 0}, 1);
  ObjectPtr mid = testing_geom::Sphere({0, 0, 0}, 1);
  ObjectPtr top = testing_geom::Sphere({0, 0, 0}, 1);
  ScaleObject(leaf.get(), {2, 1, 1});
  RotateObject(mid.get(), {0, 0, 90});
  TranslateObject(top.get(), {10, 0, 0});
  leaf->parent = mid.get();
  mid->parent = top.get();
  // (1, 0, 0) -> scale (2, 0, 0) -> rotate about z (0, 2, 0) -> (10, 2, 0).
  const Vec w = ScanWorldPoint(leaf.get(), {1, 0, 0});
  EXPECT_NEAR(w.x, 10, 1e-12);
  EXPECT_NEAR(w.y, 2, 1e-12);
  EXPECT_NEAR(w.z, 0, 1e-12);
  // The normal of the plane x + y = 1 in the leaf stays perpendicular to
  // the carried plane and comes out unit length.
  const Vec a = ScanWorldPoint(leaf.get(), {1, 0, 0}), b = ScanWorldPoint(leaf.get(), {0, 1, 0}),
            c = ScanWorldPoint(leaf.get(), {1, 0, 1});
  const Vec n = ScanWorldNormal(leaf.get(), {1, 1, 0});
  EXPECT_NEAR(VecLen(n), 1, 1e-12);
  EXPECT_NEAR(VecDot(n, b - a), 0, 1e-12);
  EXPECT_NEAR(VecDot(n, c - a), 0, 1e-12);
  // Without transforms nothing changes.
  ObjectPtr plain = testing_geom::Sphere({0, 0, 0}, 1);
  const Vec p = ScanWorldPoint(plain.get(), {0.25, -3, 7});
  EXPECT_EQ(p, Vec(0.25, -3, 7));
  EXPECT_EQ(ScanWorldNormal(plain.get(), {0, 0, 5}), Vec(0, 0, 1));
  leaf->parent = nullptr;
  mid->parent = nullptr;
}

double Area(const std::vector<Vec>& pts) {
  Vec sum;
  for (size_t i = 1; i + 1 < pts.size(); i++) sum += VecCross(pts[i] - pts[0], pts[i + 1] - pts[0]);
  return 0.5 * VecLen(sum);
}

TEST(ScanEmitPolygon, LargePolygonsSplitIntoPiecesThatFitAfterClipping) {
  for (int n : {3, 4, 25, 26, 27, 33, 50, 51, 100, 301}) {
    std::vector<ScanVertex> verts(n);
    std::vector<Vec> ring;
    for (int i = 0; i < n; i++) {
      const double a = 2 * M_PI * i / n;
      const Vec p(std::cos(a), std::sin(a), 0.5);
      verts[i].set_world(p);
      verts[i].set_object(p * 2.0);
      verts[i].set_normal({0, 0, 1});
      ring.push_back(p);
    }
    ScanRecorder rec;
    ScanEmitPolygon(rec, nullptr, verts.data(), n, nullptr);
    const size_t pieces =
        n <= kMaxScanInput ? 1 : (n - 2 + kMaxScanInput - 3) / (kMaxScanInput - 2);
    EXPECT_EQ(rec.polygons.size(), pieces) << n;
    double area = 0;
    std::set<Key> seen;
    for (const RecordedPolygon& p : rec.polygons) {
      EXPECT_GE(p.v.size(), 3u);
      EXPECT_LE(p.v.size(), static_cast<size_t>(kMaxScanInput)) << n;
      EXPECT_LE(p.v.size() + 6, static_cast<size_t>(kMaxScanVertices));
      std::vector<Vec> pts;
      for (const ScanVertex& v : p.v) {
        pts.push_back(v.world());
        seen.insert(KeyOf(v.world()));
        EXPECT_EQ(v.object(), v.world() * 2.0);
      }
      area += Area(pts);
    }
    EXPECT_NEAR(area, Area(ring), 1e-12) << n;
    EXPECT_EQ(seen.size(), static_cast<size_t>(n));
  }
  ScanRecorder rec;
  ScanVertex two[2];
  ScanEmitPolygon(rec, nullptr, two, 2, nullptr);
  EXPECT_TRUE(rec.polygons.empty());
}

}  // namespace
}  // namespace vx
