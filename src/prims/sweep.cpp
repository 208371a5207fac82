// The sweep: constructor, print form, intersection of the walls in the
// canonical frame, normals and the inside test by profile parity.
#include "prims/sweep.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/profile.h"
#include "prims/scan_grid.h"
#include "prims/solvers.h"

namespace vx {

namespace {

// Profile parameters accepted on a piece (a little past both ends, so that
// a ray through a joint is not lost between two pieces).
constexpr double kPieceMin = -1.0000000000000002e-06;
constexpr double kPieceMax = 1.000001;
// Sweep heights accepted on a straight wall.
constexpr double kHeightMin = -1e-06;
constexpr double kHeightMax = 1.000001;
// A ray whose direction in the profile plane is shorter than this runs
// along the walls and never crosses them.
constexpr double kAlongWalls = 1e-06;
// A straight wall whose direction in the profile plane is within this
// (relative) of the ray's is parallel to it.
constexpr double kParallel = 1e-06;

void SweepPrint(const Object* obj) {
  const auto* s = &KindDataOf<SweepData>(obj);
  std::printf("sweep <%g, %g, %g>, %d,\n", s->direction.x, s->direction.y, s->direction.z,
              static_cast<int>(s->points.size()));
  for (size_t i = 0; i < s->points.size(); i++)
    std::printf("<%g, %g>%s", s->points[i].x, s->points[i].y,
                i + 1 < s->points.size() ? ", " : "\n");
}

// Hits of one piece (a straight segment or a quadratic piece) with the ray
// P + t D of the canonical frame (D of unit length, scale the length of the
// object-space direction there).
int IntersectPiece(const Object* obj, const SweepData& s, const ProfilePiece& piece, bool straight,
                   const Ray& ray, const Vec& P, const Vec& D, double scale, double min_dist,
                   double max_dist, int& count, Hit* hits) {
  // The ray's line in the profile plane: n . (X - P) = 0 with n = (D.y, -D.x).
  const double dxy2 = D.x * D.x + D.y * D.y;
  auto across = [&](const Vec& v) { return D.y * v.x - D.x * v.y; };
  const double eq[3] = {across(piece.a), across(piece.b), across(piece.c - P)};
  if (straight && std::fabs(eq[1]) < kParallel * std::sqrt(piece.b.x * piece.b.x +
                                                           piece.b.y * piece.b.y))
    return 0;
  double roots[2];
  const int n = SolveQuadratic(eq, roots, kPieceMin, kPieceMax);
  int found = 0;
  for (int k = 0; k < n; k++) {
    const Vec q = piece.At(roots[k]);
    // The distance along the ray to the profile point, by projection onto
    // the ray's direction in the profile plane.
    const double t = ((q.x - P.x) * D.x + (q.y - P.y) * D.y) / dxy2;
    const double z = P.z + t * D.z;
    if (straight ? (z < kHeightMin || z > kHeightMax) : (z < 0 || z > 1)) continue;
    const double dist = t / scale;
    if (!(min_dist < dist && dist < max_dist)) continue;
    // The normal is the perpendicular of the tangent; a piece with a zero
    // tangent at the root (coincident control points) takes its chord.
    Vec e = piece.Tangent(roots[k]);
    if (e.x == 0 && e.y == 0) e = 2.0 * piece.a + piece.b;
    if (e.x == 0 && e.y == 0) continue;
    Vec normal;
    InverseTransformNormal(normal, Vec(e.y, -e.x, 0), s.frame);
    Add_Hit(obj, ray.origin + dist * ray.direction, normal, dist, count, hits);
    found = 1;
  }
  return found;
}

int SweepIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                   double max_dist, int& count, Hit* hits) {
  const auto& s = KindDataOf<SweepData>(obj);
  Vec P, D;
  TransformPoint(P, ray.origin, s.frame);
  TransformDirection(D, ray.direction, s.frame);
  const double scale = VecLen(D);
  D = D / scale;
  if (std::fabs(D.x) < kAlongWalls && std::fabs(D.y) < kAlongWalls) return 0;
  const Vec* p = s.points.data();
  const int n = static_cast<int>(s.points.size());
  int found = 0;
  if (s.sweep_type == 1) {
    for (int i = 0; i + 1 < n; i++)
      found |= IntersectPiece(obj, s, LinearPiece(p, i), true, ray, P, D, scale, min_dist,
                              max_dist, count, hits);
  } else {
    for (int i = 0; i + 2 < n; i++)
      found |= IntersectPiece(obj, s, QuadraticPiece(p, n, i), false, ray, P, D, scale, min_dist,
                              max_dist, count, hits);
  }
  return found;
}

int SweepInside(const Object* obj, const Vec& point) {
  const auto& s = KindDataOf<SweepData>(obj);
  Vec c;
  TransformPoint(c, point, s.frame);
  if (c.z < kHeightMin || c.z > kHeightMax) return 0;
  const int n = static_cast<int>(s.points.size());
  return s.sweep_type == 1 ? LinearProfileParity(c.x, c.y, n, s.points.data())
                           : QuadraticProfileParity(c.x, c.y, n, s.points.data());
}

// Linear: one quadrilateral per segment with its flat normal. Quadratic:
// each piece in u_steps by v_steps cells over its parameter and the sweep,
// each corner with the normal of the piece's tangent there. Built in the
// canonical frame and carried into object space through it.
void SweepRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& s = KindDataOf<SweepData>(obj);
  const Vec* p = s.points.data();
  const int n = static_cast<int>(s.points.size());
  auto vertex = [&](const Vec& canonical, const Vec& canonical_normal) {
    Vec point, normal;
    InverseTransformPoint(point, canonical, s.frame);
    InverseTransformNormal(normal, canonical_normal, s.frame);
    return ScanVertexOf(obj, point, normal, inverted);
  };
  if (s.sweep_type == 1) {
    for (int i = 0; i + 1 < n; i++) {
      const Vec a = p[i], b = p[i + 1];
      const Vec normal(b.y - a.y, a.x - b.x, 0);
      // A segment of no length has no wall.
      if (!(VecDot(normal, normal) > 0)) continue;
      const ScanVertex quad[4] = {
          vertex(Vec(b.x, b.y, 0), normal), vertex(Vec(a.x, a.y, 0), normal),
          vertex(Vec(a.x, a.y, 1), normal), vertex(Vec(b.x, b.y, 1), normal)};
      ScanEmitPolygon(scan, obj, quad, 4, clip);
    }
    return;
  }
  for (int i = 0; i + 2 < n; i++) {
    const ProfilePiece q = QuadraticPiece(p, n, i);
    ScanEmitGrid(scan, obj, clip, inverted, obj->u_steps, 0, 1.0 / obj->u_steps, obj->v_steps, 0,
                 1.0 / obj->v_steps, [&](double t, double z, Vec& point, Vec& normal) {
                   const Vec at = q.At(t), tangent = q.Tangent(t);
                   InverseTransformPoint(point, Vec(at.x, at.y, z), s.frame);
                   InverseTransformNormal(normal, Vec(tangent.y, -tangent.x, 0), s.frame);
                 });
  }
}

}  // namespace

constexpr ObjectProcs kSweepProcs{SweepPrint,  SweepRender,   SweepIntersect,
                                  SweepInside, ShareKindData, IgnoreRootSolver};

Object* MakeSweep(Object* obj, int type, const Vec& direction, int count, const Vec* points) {
  obj->kind = kSweep;
  obj->procs = &kSweepProcs;
  if (type != 1 && type != 2)
    parse_error("Only linear (type 1) and quadratic (type 2) sweeps allowed");
  if (count < 2) parse_error("sweeps must have at least 1 side\n");
  if (type == 2 && count < 3) parse_error("quadratic sweeps must have at least 3 points\n");
  CheckProfilePoints(points, count, "sweep");
  obj->u_steps = type == 1 ? 1 : 6;
  obj->v_steps = 1;
  auto s = NewKindData<SweepData>("Failed to allocate sweep data\n");
  s->sweep_type = static_cast<int16_t>(type);
  s->direction = direction;
  // The length is taken before normalising: a zero direction must not
  // become the substitute unit vector.
  const double length = VecLen(direction);
  if (!(length >= 1e-06)) fatal(1, Stream::Err, "Degenerate sweep\n");
  const Vec axis = direction / length;
  try {
    s->points.assign(points, points + count);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate sweep data\n");
  }
  AxisFrame(s->frame, Vec(), axis, 1, length);
  // The profile lies within the box of its points (a quadratic piece lies
  // within the triangle of its control points).
  Vec lo = points[0], hi = points[0];
  for (int i = 1; i < count; i++) {
    lo.x = std::fmin(lo.x, points[i].x);
    lo.y = std::fmin(lo.y, points[i].y);
    hi.x = std::fmax(hi.x, points[i].x);
    hi.y = std::fmax(hi.y, points[i].y);
  }
  BoundsBox box{Vec(lo.x, lo.y, 0), Vec(hi.x - lo.x, hi.y - lo.y, 1)};
  BoxThroughInverse(box, s->frame);
  SetObjectBounds(obj, box);
  obj->data = s;
  return obj;
}

}  // namespace vx
