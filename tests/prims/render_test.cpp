// The render operation of every shape kind, through a scan converter that
// records the polygons: the vertices lie on the kind's surface, the world
// points and normals are carried out through the object and its parents,
// the normals point out of the surface (inverted turns them in), u_steps and
// v_steps set the number of polygons where the kind uses them, and the
// cases a kind cannot draw say so.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/fatal_capture.h"
#include "../support/scan_recorder.h"
#include "conformance.h"
#include "expr/expr.h"
#include "expr/interval.h"
#include "geom/object.h"
#include "geom/scan.h"
#include "prims/bezier.h"
#include "prims/blob.h"
#include "prims/box.h"
#include "prims/cone.h"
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

namespace vx {
namespace {

using conformance::Placement;

// The placements the kinds are drawn under: as made; scaled and moved;
// turned, scaled and moved; mirrored, turned and moved.
const Placement kPlacements[] = {
    conformance::kPlacements[0],
    conformance::kPlacements[1],
    conformance::kPlacements[2],
    {"mirrored-turned",
     [](Object* o) {
       ScaleObject(o, {-0.8, 1.3, 2.1});
       RotateObject(o, {-20, 110, 15});
       TranslateObject(o, {-0.6, 0.9, -1.4});
     }},
};
using testing_geom::ObjectPtr;

// ---- the kinds --------------------------------------------------------

// A point carried into a frame's canonical space.
Vec InFrame(const Transform& frame, const Vec& p) {
  Vec c;
  TransformPoint(c, p, frame);
  return c;
}
double Radial(const Vec& c) { return std::hypot(c.x, c.y); }

ExprNode* Var(int16_t v) { return make_node(v, nullptr, nullptr); }
// The unit sphere x*x + y*y + z*z - 1 as a function expression.
ExprNode* UnitSphereExpr() {
  ExprNode* sum = make_number(-1);
  for (int16_t v : {kExprVarX, kExprVarY, kExprVarZ})
    sum = make_node(kExprPlus, sum, make_node(kExprTimes, Var(v), Var(v)));
  return sum;
}

// The height of the Bezier test patch over (x, z): its control points lie
// on an even grid in x and z, so x and z are linear in the parameters.
const double kBezierHeights[16] = {0,   0.4, -0.2, 0.1, 0.3, 0.9, 0.6, 0.2,
                                   0.1, 0.7, 1.0,  0.4, 0,   0.3, 0.5, -0.2};
double Bernstein(int i, double t) {
  const double c[4] = {1, 3, 3, 1};
  return c[i] * std::pow(t, i) * std::pow(1 - t, 3 - i);
}
double BezierHeight(double x, double z) {
  const double u = (x + 0.9) / 1.8, v = (z + 0.8) / 1.5;
  double y = 0;
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 4; col++)
      y += Bernstein(row, v) * Bernstein(col, u) * kBezierHeights[row * 4 + col];
  return y;
}

double HeightFn(double x, double z) { return 0.4 * std::sin(3 * x) * std::cos(2 * z); }

// One kind in the table: an instance, a function of object-space points
// that is 0 on the surface and grows outward, the tolerance of vertices
// against it, and the number of polygons the instance is drawn with
// (nullptr: it depends on the surface, as for the tessellated kinds).
struct RenderKind {
  const char* name;
  Object* (*make)();
  double (*level)(const Object* obj, const Vec& p);
  double tolerance;
  size_t (*polygons)(const Object* obj);
  bool uses_steps;
};

void PrintTo(const RenderKind& k, std::ostream* os) { *os << k.name; }

size_t GridCount(const Object* o) { return static_cast<size_t>(o->u_steps) * o->v_steps; }

const RenderKind kKinds[] = {
    {"sphere",
     [] {
       return MakeSphere(New_Object(), {0.2, -0.1, 0.3}, 1.3);
     },
     [](const Object* o, const Vec& p) {
       const auto& s = KindDataOf<SphereData>(o);
       return VecLen(p - s.center) - s.radius;
     },
     1e-9, GridCount, true},
    {"box",
     [] {
       return MakeBox(New_Object(), {-1, -0.5, -0.7}, {0.8, 1.1, 0.6});
     },
     [](const Object* o, const Vec& p) {
       const auto& b = KindDataOf<BoxData>(o);
       double d = -1e300;
       for (int i = 0; i < 3; i++)
         d = std::fmax(d, std::fmax(b.lower[i] - p[i], p[i] - b.upper[i]));
       return d;
     },
     1e-12, [](const Object*) -> size_t { return 6; }, false},
    {"disc",
     [] {
       return MakeDisc(New_Object(), {0.3, 0, -0.2}, {0.2, 1, 0.4}, 0.25, 1);
     },
     [](const Object* o, const Vec& p) {
       const auto& d = KindDataOf<DiscData>(o);
       return VecDot(p - d.center, d.normal);
     },
     1e-12, GridCount, true},
    {"cylinder",
     [] {
       return MakeCylinder(New_Object(), {0, -1, 0.2}, {0.3, 1, 0}, 0.8);
     },
     [](const Object* o, const Vec& p) {
       return Radial(InFrame(KindDataOf<CylinderData>(o).frame, p)) - 1;
     },
     1e-9, GridCount, true},
    {"cone",
     [] {
       return MakeCone(New_Object(), {0, -1, 0}, 0.25, {0.2, 1, 0.1}, 1);
     },
     [](const Object* o, const Vec& p) {
       const Vec c = InFrame(KindDataOf<ConeData>(o).frame, p);
       return Radial(c) - c.z;
     },
     1e-9, GridCount, true},
    {"cone_to_tip",
     [] {
       return MakeCone(New_Object(), {0, 0, 0}, 0, {0, 0, 1.5}, 1);
     },
     [](const Object* o, const Vec& p) {
       const Vec c = InFrame(KindDataOf<ConeData>(o).frame, p);
       return Radial(c) - c.z;
     },
     1e-9, GridCount, true},
    {"parabola",
     [] {
       return MakeParabola(New_Object(), {0, -1, 0}, {0.2, 1, 0}, 1);
     },
     [](const Object* o, const Vec& p) {
       const Vec c = InFrame(KindDataOf<ParabolaData>(o).frame, p);
       return c.x * c.x + c.y * c.y - c.z;
     },
     1e-9, GridCount, true},
    {"torus",
     [] {
       return MakeTorus(New_Object(), 2, 0.5, {0.1, 0, 0}, {0.3, 0.2, 1});
     },
     [](const Object* o, const Vec& p) {
       const auto& t = KindDataOf<TorusData>(o);
       const Vec c = InFrame(t.frame, p);
       return std::hypot(Radial(c) - std::sqrt(t.major_sq), c.z) - std::sqrt(t.minor_sq);
     },
     1e-9, GridCount, true},
    {"polygon",
     [] {
       return MakePolygon(New_Object(),
                          {{0, 0, 0}, {1, 0, 0.5}, {1, 1, 0.5}, {0.5, 1.4, 0.25}, {0, 1, 0}});
     },
     [](const Object* o, const Vec& p) {
       const auto& d = KindDataOf<PolygonData>(o);
       return VecDot(d.normal, p) + d.plane_d;
     },
     1e-12, [](const Object*) -> size_t { return 1; }, false},
    {"polygon_of_40_points",
     [] {
       std::vector<Vec> pts;
       for (int i = 0; i < 40; i++)
         pts.push_back({std::cos(2 * M_PI * i / 40), std::sin(2 * M_PI * i / 40), 0.3});
       return MakePolygon(New_Object(), pts);
     },
     [](const Object* o, const Vec& p) {
       const auto& d = KindDataOf<PolygonData>(o);
       return VecDot(d.normal, p) + d.plane_d;
     },
     // Two pieces: the first vertex and a run of 25, then the rest.
     1e-12, [](const Object*) -> size_t { return 2; }, false},
    {"patch",
     [] {
       return MakePatch(New_Object(), {0, 0, 0}, {0, 0.2, 1}, {1, 0, 0}, {0.2, 0, 1}, {0, 1, 0},
                        {-0.1, -0.1, 1});
     },
     [](const Object* o, const Vec& p) {
       const auto& d = KindDataOf<PatchData>(o);
       return VecDot(d.plane_normal, p - d.points[0]);
     },
     1e-12, [](const Object*) -> size_t { return 1; }, false},
    {"height_fn",
     [] {
       ExprNode* e = make_node(
           kExprTimes, make_number(0.4),
           make_node(
               kExprTimes,
               make_function(kExprSin, make_node(kExprTimes, make_number(3), Var(kExprVarX))),
               make_function(kExprCos, make_node(kExprTimes, make_number(2), Var(kExprVarZ)))));
       return MakeHeightFieldFromFunction(New_Object(), 17, 13, -1, 1, -1.2, 0.8, e);
     },
     // Heights are kept as floats.
     [](const Object*, const Vec& p) { return p.y - HeightFn(p.x, p.z); }, 1e-6,
     [](const Object* o) -> size_t {
       const auto& h = KindDataOf<HeightFieldData>(o);
       return 2 * static_cast<size_t>(h.width - 1) * (h.height - 1);
     },
     false},
    {"bezier",
     [] {
       Vec p[16];
       for (int k = 0; k < 16; k++)
         p[k] = Vec(k % 4 * 0.6 - 0.9, kBezierHeights[k], k / 4 * 0.5 - 0.8);
       return MakeBezier(New_Object(), kBezierTree, 0.01, 5, 5, p, 16);
     },
     [](const Object*, const Vec& p) { return p.y - BezierHeight(p.x, p.z); }, 1e-12,
     [](const Object* o) -> size_t {
       return 2 * static_cast<size_t>(BezierCountPieces(KindDataOf<BezierData>(o), 1 << 20));
     },
     false},
    {"sweep",
     [] {
       const Vec p[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
       return MakeSweep(New_Object(), 1, {0.2, 0.1, 2}, 5, p);
     },
     [](const Object* o, const Vec& p) {
       const Vec c = InFrame(KindDataOf<SweepData>(o).frame, p);
       return std::fmax(std::fabs(c.x - 0.5), std::fabs(c.y - 0.5)) - 0.5;
     },
     1e-12, [](const Object*) -> size_t { return 4; }, false},
    {"sweep_quadratic",
     [] {
       const Vec p[] = {{-1, 0, 0}, {0, 2, 0}, {1, 0, 0}};
       return MakeSweep(New_Object(), 2, {0, 0.3, 1.5}, 3, p);
     },
     [](const Object* o, const Vec& p) {
       const Vec c = InFrame(KindDataOf<SweepData>(o).frame, p);
       return (1 - c.x * c.x) - c.y;
     },
     1e-12, GridCount, true},
    {"lathe",
     [] {
       const Vec p[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
       return MakeLathe(New_Object(), 1, {0, 1, 0.3}, 4, p);
     },
     [](const Object* o, const Vec& p) {
       const Vec c = InFrame(KindDataOf<LatheData>(o).frame, p);
       return std::fmax(Radial(c) - 1, std::fabs(c.z - 0.5) - 0.5);
     },
     1e-12, [](const Object* o) { return 3 * GridCount(o); }, true},
    {"lathe_quadratic",
     [] {
       const Vec p[] = {{0.5, 0, 0}, {1.5, 1, 0}, {0.5, 2, 0}};
       return MakeLathe(New_Object(), 2, {0.1, 0, 1}, 3, p);
     },
     [](const Object* o, const Vec& p) {
       const Vec c = InFrame(KindDataOf<LatheData>(o).frame, p);
       return Radial(c) - (0.5 + c.z - c.z * c.z / 2);
     },
     1e-9, GridCount, true},
    {"lathe_cone",
     [] {
       const Vec p[] = {{0.4, -0.6, 0}, {1.1, 0.8, 0}};
       return MakeLathe(New_Object(), 1, {0, 0, 0}, 2, p);
     },
     // About the object's y axis, radius 0.4 at -0.6 to 1.1 at 0.8.
     [](const Object*, const Vec& p) {
       return std::hypot(p.x, p.z) - (0.4 + (p.y + 0.6) / 1.4 * 0.7);
     },
     1e-9, GridCount, true},
    {"polynomial",
     [] {
       Object* o = MakePoly(New_Object(), 2, {1, 0, 0, 0, 1, 0, 0, 1, 0, -1}, kVieta);
       SetBoundingObject(o, MakeBox(New_Object(), {-1.2, -1.2, -1.2}, {1.2, 1.2, 1.2}));
       return o;
     },
     [](const Object* o, const Vec& p) { return PolyEvaluate(KindDataOf<PolyData>(o), p); }, 0.05,
     nullptr, true},
    {"blob",
     [] {
       return MakeBlob(New_Object(), 0.25,
                       {BlobComponentSpec{0, {0, 0, 0}, {}, 1, 1},
                        BlobComponentSpec{1, {0.3, 0, 0}, {1.2, 0.4, 0.2}, 1, 0.6}},
                       kVieta);
     },
     [](const Object* o, const Vec& p) {
       const auto& b = KindDataOf<BlobData>(o);
       return b.threshold - BlobEvaluate(b, p);
     },
     0.05, nullptr, true},
    {"function",
     [] {
       Object* o = MakeFunction(New_Object(), UnitSphereExpr());
       SetBoundingObject(o, MakeBox(New_Object(), {-1.2, -1.2, -1.2}, {1.2, 1.2, 1.2}));
       return o;
     },
     [](const Object* o, const Vec& p) {
       return evaluate_defined(KindDataOf<FunctionData>(o).expr.get(),
                               RayPairs{p.x, 0, p.y, 0, p.z, 0}, 0);
     },
     0.05, nullptr, true},
};

// ---- the chain of transforms --------------------------------------------

// The object with a parent whose transform turns and moves it, as a leaf
// of a composite is placed.
struct WithParent {
  ObjectPtr obj;
  ObjectPtr parent;
  explicit WithParent(ObjectPtr o) : obj(std::move(o)) {
    parent = ObjectPtr(MakeSphere(New_Object(), {0, 0, 0}, 1));
    RotateObject(parent.get(), {15, 40, -25});
    ScaleObject(parent.get(), {1.3, 0.8, 1});
    TranslateObject(parent.get(), {2, -1, 0.5});
    obj->parent = parent.get();
  }
  ~WithParent() {
    if (obj) obj->parent = nullptr;
  }
};

// A world normal carried back into the object's space (the inverse of the
// normal transform), outermost transform first.
Vec NormalIntoObject(const Object* obj, const Vec& n) {
  std::vector<const Object*> chain;
  for (const Object* o = obj; o; o = o->parent) chain.push_back(o);
  Vec m = n;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!(*it)->transform) continue;
    Vec q;
    InverseTransformNormal(q, m, *(*it)->transform);
    m = q;
  }
  return m;
}

// An object-space point carried out by one transform composed of the
// object's and its parents' (the object's own acting first).
Vec OutOfObject(const Object* obj, const Vec& p) {
  Transform whole;
  MatrixIdentity(whole.matrix);
  MatrixIdentity(whole.inverse);
  for (const Object* o = obj; o; o = o->parent)
    if (o->transform) ComposeTransform(whole, *o->transform);
  Vec w;
  TransformPoint(w, p, whole);
  return w;
}

ScanRecorder Render(const Object* obj, int inverted = 0, const CsgNode* clip = nullptr) {
  ScanRecorder rec;
  obj->procs->render(obj, rec, clip, inverted);
  return rec;
}

class RenderOp : public ::testing::TestWithParam<RenderKind> {
 protected:
  ObjectPtr Make() const { return ObjectPtr(GetParam().make()); }

  // Every vertex: on the surface, the world point the object point carried
  // out, a finite normal that points out of the surface (into it when
  // inverted), and the polygon handed over with its object and clip tree.
  void CheckPolygons(const Object* obj, const ScanRecorder& rec, int inverted,
                     const std::string& where) const {
    const RenderKind& k = GetParam();
    ASSERT_FALSE(rec.polygons.empty()) << where;
    const double size = conformance::BoundsRadius(obj);
    const double eps = 1e-4 * (1 + size);
    int failures = 0;
    for (const RecordedPolygon& poly : rec.polygons) {
      EXPECT_EQ(poly.object, obj) << where;
      EXPECT_GE(poly.v.size(), 3u) << where;
      EXPECT_LE(poly.v.size(), static_cast<size_t>(kMaxScanInput)) << where;
      for (const ScanVertex& v : poly.v) {
        const Vec p = v.object(), w = v.world(), n = v.normal();
        const double level = k.level(obj, p);
        const double carried = VecLen(w - OutOfObject(obj, p));
        const double len = VecLen(n);
        // Outward: the level grows from the inside of the surface to the
        // outside along the normal (carried back into object space, where
        // the level is measured).
        Vec m = NormalIntoObject(obj, n);
        VecNormalize(m);
        const double across = k.level(obj, p + eps * m) - k.level(obj, p - eps * m);
        const bool ok = std::fabs(level) <= k.tolerance * (1 + size) &&
                        carried <= 1e-9 * (1 + VecLen(w)) && std::isfinite(len) && len > 1e-9 &&
                        (inverted ? across < 0 : across > 0);
        if (!ok && failures++ < 5)
          ADD_FAILURE() << where << ": vertex " << conformance::Format(p) << " level " << level
                        << ", carried off by " << carried << ", normal " << conformance::Format(n)
                        << " changes the level by " << across;
      }
    }
  }
};

TEST_P(RenderOp, VerticesLieOnTheSurfaceWithOutwardNormals) {
  for (const Placement& pl : kPlacements) {
    ObjectPtr obj = Make();
    pl.apply(obj.get());
    CheckPolygons(obj.get(), Render(obj.get()), 0, std::string(GetParam().name) + " " + pl.name);
  }
}

TEST_P(RenderOp, CarriedThroughTheParentChain) {
  ObjectPtr placed = Make();
  kPlacements[2].apply(placed.get());
  WithParent wp(std::move(placed));
  CheckPolygons(wp.obj.get(), Render(wp.obj.get()), 0,
                std::string(GetParam().name) + " inside a parent");
}

// Inverted gives the same polygons with every normal negated, and the clip
// tree goes with every polygon.
TEST_P(RenderOp, InvertedNegatesEveryNormal) {
  ObjectPtr obj = Make();
  kPlacements[3].apply(obj.get());
  const auto* clip = reinterpret_cast<const CsgNode*>(obj.get());  // only passed along
  const ScanRecorder plain = Render(obj.get(), 0, clip);
  const ScanRecorder inverted = Render(obj.get(), 1, clip);
  CheckPolygons(obj.get(), inverted, 1, std::string(GetParam().name) + " inverted");
  ASSERT_EQ(plain.polygons.size(), inverted.polygons.size());
  for (size_t i = 0; i < plain.polygons.size(); i++) {
    EXPECT_EQ(plain.polygons[i].clip, clip);
    EXPECT_EQ(inverted.polygons[i].clip, clip);
    ASSERT_EQ(plain.polygons[i].v.size(), inverted.polygons[i].v.size());
    for (size_t j = 0; j < plain.polygons[i].v.size(); j++) {
      const ScanVertex &a = plain.polygons[i].v[j], &b = inverted.polygons[i].v[j];
      EXPECT_EQ(a.world(), b.world());
      EXPECT_EQ(a.object(), b.object());
      EXPECT_EQ(a.normal(), -b.normal());
    }
  }
}

// The number of polygons: u_steps by v_steps cells where the kind uses the
// steps, its own pattern otherwise; the tessellated kinds grow with the
// grid (about four times the triangles for twice the steps).
TEST_P(RenderOp, StepsSetThePolygonCount) {
  const RenderKind& k = GetParam();
  ObjectPtr obj = Make();
  const size_t made = Render(obj.get()).polygons.size();
  if (k.polygons) {
    EXPECT_EQ(made, k.polygons(obj.get())) << "default steps";
  }
  // The count drawn with the given steps, and the count the kind expects.
  auto drawn = [&](int u, int v) {
    obj->u_steps = static_cast<int16_t>(u);
    obj->v_steps = static_cast<int16_t>(v);
    const size_t n = Render(obj.get()).polygons.size();
    if (k.polygons) {
      EXPECT_EQ(n, k.polygons(obj.get())) << u << " by " << v << " steps";
    }
    return n;
  };
  const size_t small = drawn(5, 3), large = drawn(10, 6);
  if (!k.polygons) {
    const size_t fine = drawn(24, 24), finer = drawn(48, 48);
    EXPECT_GT(finer, 3 * fine);
    EXPECT_LT(finer, 5 * fine);
  }
  if (k.uses_steps) {
    EXPECT_GT(large, small);
  } else {
    EXPECT_EQ(large, small);
  }
  // No steps, no polygons.
  if (k.uses_steps) {
    obj->u_steps = 0;
    EXPECT_TRUE(Render(obj.get()).polygons.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RenderOp, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<RenderKind>& info) {
                           return std::string(info.param.name);
                         });

// ---- kind by kind ---------------------------------------------------------

TEST(SphereRender, FirstVertexIsTheSouthPole) {
  ObjectPtr s(MakeSphere(New_Object(), {1, 2, 3}, 2));
  EXPECT_EQ(Render(s.get()).polygons.size(), 128u);  // 16 x 8 by default
  s->u_steps = 4;
  s->v_steps = 2;
  const ScanRecorder rec = Render(s.get());
  ASSERT_EQ(rec.polygons.size(), 8u);
  for (const RecordedPolygon& p : rec.polygons) EXPECT_EQ(p.v.size(), 4u);
  const Vec south = rec.polygons[0].v[0].object();
  EXPECT_NEAR(south.x, 1, 1e-12);
  EXPECT_NEAR(south.y, 2, 1e-12);
  EXPECT_NEAR(south.z, 1, 1e-12);
  EXPECT_NEAR(rec.polygons[0].v[0].normal().z, -1, 1e-12);
}

TEST(BoxRender, SixFacesInTheirOrder) {
  ObjectPtr b(MakeBox(New_Object(), {0, 0, 0}, {1, 2, 3}));
  const ScanRecorder rec = Render(b.get());
  ASSERT_EQ(rec.polygons.size(), 6u);
  const Vec normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; f++)
    for (const ScanVertex& v : rec.polygons[f].v) EXPECT_EQ(v.normal(), normals[f]) << f;
  EXPECT_EQ(rec.polygons[0].v[0].object(), Vec(1, 0, 0));
  EXPECT_EQ(rec.polygons[5].v[2].object(), Vec(1, 2, 0));
}

TEST(HeightFieldRender, TwoByTwoGridIsTwoTriangles) {
  ObjectPtr h(MakeHeightFieldFromFunction(New_Object(), 2, 2, 0, 1, 0, 1, make_number(0.5)));
  const ScanRecorder rec = Render(h.get());
  ASSERT_EQ(rec.polygons.size(), 2u);
  for (const RecordedPolygon& p : rec.polygons) {
    ASSERT_EQ(p.v.size(), 3u);
    for (const ScanVertex& v : p.v) {
      EXPECT_NEAR(v.object().y, 0.5, 1e-7);
      EXPECT_NEAR(v.normal().y, 1, 1e-12);
    }
  }
}

TEST(BezierRender, PlanarPatchIsOnePieceOfTwoTriangles) {
  Vec p[16];
  for (int k = 0; k < 16; k++) p[k] = Vec(k % 4, 0.5 * (k % 4) + 0.25 * (k / 4), k / 4);
  for (int type : {kBezierPerRay, kBezierTree}) {
    ObjectPtr b(MakeBezier(New_Object(), type, 0.01, 4, 4, p, 16));
    const ScanRecorder rec = Render(b.get());
    ASSERT_EQ(rec.polygons.size(), 2u) << type;
    EXPECT_EQ(rec.polygons[0].v[0].object(), p[0]);
    EXPECT_EQ(rec.polygons[0].v[1].object(), p[3]);
    EXPECT_EQ(rec.polygons[0].v[2].object(), p[15]);
    EXPECT_EQ(rec.polygons[1].v[2].object(), p[12]);
  }
}

// A point of the plane z = c inside a convex piece (either winding).
bool InConvex(const RecordedPolygon& poly, double x, double y) {
  int sign = 0;
  const size_t n = poly.v.size();
  for (size_t i = 0; i < n; i++) {
    const Vec a = poly.v[i].object(), b = poly.v[(i + 1) % n].object();
    const double c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    // Corners that meet (a piece narrowing to a point) make no side.
    if (std::fabs(c) < 1e-12) continue;
    const int s = c > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return sign != 0;
}

// A concave or self-crossing outline is drawn as convex pieces that cover
// exactly the points a ray hits (the even-odd rule), each once.
TEST(PolygonRender, ConcaveAndCrossingOutlinesCoverWhatRaysHit) {
  const std::vector<std::vector<Vec>> outlines = {
      // A pentagram in five points: the inner pentagon is open.
      {{0, 1, 0}, {0.588, -0.809, 0}, {-0.951, 0.309, 0}, {0.951, 0.309, 0}, {-0.588, -0.809, 0}},
      // A ten-point star (concave, simple).
      {{0, 1, 0},
       {-0.235, 0.324, 0},
       {-0.951, 0.309, 0},
       {-0.380, -0.124, 0},
       {-0.588, -0.809, 0},
       {0, -0.4, 0},
       {0.588, -0.809, 0},
       {0.380, -0.124, 0},
       {0.951, 0.309, 0},
       {0.235, 0.324, 0}},
      // An L with a level edge and a repeated point.
      {{0, 0, 0}, {1, 0, 0}, {1, 0.3, 0}, {0.3, 0.3, 0}, {0.3, 0.3, 0}, {0.3, 1, 0}, {0, 1, 0}},
  };
  for (size_t o = 0; o < outlines.size(); o++) {
    ObjectPtr poly(MakePolygon(New_Object(), outlines[o]));
    const ScanRecorder rec = Render(poly.get());
    ASSERT_GT(rec.polygons.size(), 1u) << o;
    for (const RecordedPolygon& piece : rec.polygons) {
      EXPECT_LE(piece.v.size(), static_cast<size_t>(kMaxScanInput));
      for (const ScanVertex& v : piece.v) {
        EXPECT_NEAR(v.object().z, 0, 1e-12);
        EXPECT_EQ(v.normal(), KindDataOf<PolygonData>(poly.get()).normal);
      }
    }
    int wrong = 0;
    for (int i = 0; i < 97; i++)
      for (int j = 0; j < 89; j++) {
        const double x = -1.05 + 2.1 * (i + 0.37) / 97, y = -1.05 + 2.1 * (j + 0.61) / 89;
        int covered = 0;
        for (const RecordedPolygon& piece : rec.polygons) covered += InConvex(piece, x, y) ? 1 : 0;
        const int want = PolygonContains(KindDataOf<PolygonData>(poly.get()), Vec(x, y, 0)) ? 1 : 0;
        if (covered != want && wrong++ < 5)
          ADD_FAILURE() << "outline " << o << " at (" << x << ", " << y << "): covered " << covered
                        << " times, rays hit " << want;
      }
  }
}

TEST(LatheRender, AnUnknownTypeEndsTheRun) {
  const Vec p[] = {{0.5, 0, 0}, {1.5, 1, 0}, {0.5, 2, 0}};
  ObjectPtr l(MakeLathe(New_Object(), 3, {0, 1, 0}, 3, p));
  ScanRecorder rec;
  const FatalResult r = CatchFatal([&] { l->procs->render(l.get(), rec, nullptr, 0); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Bad revolve type: 3\n");
  EXPECT_TRUE(rec.polygons.empty());
}

// A surface without a bounding object, or with one too large to fill with
// cells, is not drawn; the message goes to the error output and the run
// goes on.
TEST(ImplicitRender, UnboundedSurfacesSaySoAndDrawNothing) {
  struct Case {
    const char* name;
    Object* (*make)();
    const char* message;
  };
  const Case cases[] = {
      {"polynomial",
       [] {
         return MakePoly(New_Object(), 2, {1, 0, 0, 0, 1, 0, 0, 1, 0, -1}, kVieta);
       },
       "Cant render unbounded polynomial\n"},
      {"polynomial in a huge box",
       [] {
         Object* o = MakePoly(New_Object(), 2, {1, 0, 0, 0, 1, 0, 0, 1, 0, -1}, kVieta);
         SetBoundingObject(o, MakeBox(New_Object(), {-1, -1, -1}, {1, 600000, 1}));
         return o;
       },
       "Cant render unbounded polynomial\n"},
      {"function", [] { return MakeFunction(New_Object(), UnitSphereExpr()); },
       "Cant render unbounded function\n"},
      {"function in a huge box",
       [] {
         Object* o = MakeFunction(New_Object(), UnitSphereExpr());
         SetBoundingObject(o, MakeBox(New_Object(), {-1, -1, -300000}, {1, 1, 300000}));
         return o;
       },
       "Cant render unbounded function\n"},
  };
  for (const Case& c : cases) {
    ObjectPtr obj(c.make());
    ScanRecorder rec;
    const FatalResult r = CatchFatal([&] { obj->procs->render(obj.get(), rec, nullptr, 0); });
    EXPECT_FALSE(r.fatal) << c.name;
    EXPECT_EQ(r.err, c.message) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(rec.polygons.empty()) << c.name;
  }
}

// The tessellated kinds fill their box: every vertex lies within it, and a
// closed surface well inside the box comes out without cracks.
TEST(ImplicitRender, FunctionSurfaceIsClosedWithinItsBox) {
  ObjectPtr obj(MakeFunction(New_Object(), UnitSphereExpr()));
  SetBoundingObject(obj.get(), MakeBox(New_Object(), {-1.37, -1.41, -1.29}, {1.33, 1.39, 1.43}));
  const ScanRecorder rec = Render(obj.get());
  ASSERT_GT(rec.polygons.size(), 100u);
  std::map<std::pair<std::tuple<double, double, double>, std::tuple<double, double, double>>, int>
      edges;
  auto key = [](const Vec& v) { return std::make_tuple(v.x, v.y, v.z); };
  for (const RecordedPolygon& p : rec.polygons) {
    ASSERT_EQ(p.v.size(), 3u);
    for (int k = 0; k < 3; k++) {
      const Vec w = p.v[k].world();
      for (int a = 0; a < 3; a++) {
        EXPECT_GE(w[a], obj->bounds_corner[a] - 1e-12);
        EXPECT_LE(w[a], obj->bounds_corner[a] + obj->bounds_size[a] + 1e-12);
      }
      edges[{key(p.v[k].world()), key(p.v[(k + 1) % 3].world())}]++;
    }
  }
  for (const auto& [e, n] : edges) {
    EXPECT_EQ(n, 1);
    EXPECT_EQ(edges.count({e.second, e.first}), 1u) << "an edge without its neighbour";
  }
}

}  // namespace
}  // namespace vx
