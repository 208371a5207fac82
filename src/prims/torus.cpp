// The torus: constructor, print form, quartic intersection in the canonical
// frame, normal and inside test.
#include "prims/torus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"
#include "prims/solver_choice.h"

namespace vx {

namespace {

constexpr double kMinDirection = 1e-6;
constexpr double kInsideTolerance = 1e-6;
// Below this the ray runs parallel to the ring's plane.
constexpr double kFlat = 1e-9;
// Rounding allowed for where a ray only grazes the sphere or a plane.
constexpr double kOverlapSlack = 1e-7;

void TorusPrint(const Object* obj) {
  const auto& t = KindDataOf<TorusData>(obj);
  std::printf("torus %g, %g, <%g, %g, %g>, <%g, %g, %g>\n", std::sqrt(t.major_sq),
              std::sqrt(t.minor_sq), t.center.x, t.center.y, t.center.z, t.direction.x,
              t.direction.y, t.direction.z);
}

// The canonical normal at P, carried back to object space by the transpose
// of the frame's rotation (not normalised).
Vec TorusNormal(const TorusData& t, const Vec& p) {
  double m = VecDot(p, p) - (t.major_sq + t.minor_sq);
  Vec n(p.x * m, p.y * m, p.z * (m + 2 * t.major_sq));
  Vec out;
  InverseTransformNormal(out, n, t.frame);
  return out;
}

int TorusIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                   double max_dist, int& count, Hit* hits) {
  const auto& t = KindDataOf<TorusData>(obj);
  Vec o, d;
  TransformPoint(o, ray.origin, t.frame);
  TransformDirection(d, ray.direction, t.frame);
  // The frame has no scaling, but its rounding may leave |d| slightly off 1.
  double s = std::sqrt(VecDot(d, d));
  d = d / s;
  double r2 = t.major_sq;
  double k = VecDot(o, d);
  double q = VecDot(o, o);
  // Hits lie both within the sphere around the ring and between the
  // tube's top and bottom planes: a ray whose stretches inside the two
  // (and the distance interval) do not overlap has no quartic to solve.
  double disc = k * k - q + t.outer_sq;
  if (disc < 0) return 0;
  double root = std::sqrt(disc);
  double lo = std::max(min_dist * s, -k - root), hi = std::min(max_dist * s, root - k);
  double tube = std::sqrt(t.minor_sq);
  if (std::fabs(d.z) > kFlat) {
    double t1 = (-tube - o.z) / d.z, t2 = (tube - o.z) / d.z;
    lo = std::max(lo, std::min(t1, t2));
    hi = std::min(hi, std::max(t1, t2));
  } else if (std::fabs(o.z) > tube) {
    return 0;
  }
  if (lo > hi + kOverlapSlack) return 0;
  double e = q - (t.major_sq + t.minor_sq);
  double c[5] = {1, 4 * k, 2 * e + 4 * (k * k + r2 * d.z * d.z), 4 * k * e + 8 * r2 * o.z * d.z,
                 e * e - 4 * r2 * (t.minor_sq - o.z * o.z)};
  double roots[4];
  int n = SolvePolynomial(4, c, roots, min_dist * s, max_dist * s, t.solver);
  for (int i = 0; i < n; i++) {
    Vec p = o + roots[i] * d;
    double t_obj = roots[i] / s;
    Add_Hit(obj, ray.origin + t_obj * ray.direction, TorusNormal(t, p), t_obj, count, hits);
  }
  return n > 0 ? 1 : 0;
}

int TorusInside(const Object* obj, const Vec& point) {
  const auto& t = KindDataOf<TorusData>(obj);
  Vec p;
  TransformPoint(p, point, t.frame);
  double m = VecDot(p, p) - t.major_sq - t.minor_sq;
  return m * m - 4 * t.major_sq * (t.minor_sq - p.z * p.z) < kInsideTolerance ? 1 : 0;
}

// u_steps by v_steps quadrilaterals: u around the tube, v around the axis,
// carried into object space through the frame. The normal points away
// from the tube's centre circle.
void TorusRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& t = KindDataOf<TorusData>(obj);
  const double R = std::sqrt(t.major_sq), r = std::sqrt(t.minor_sq);
  ScanEmitGrid(scan, obj, clip, inverted, obj->u_steps, 0, 1.0 / obj->u_steps, obj->v_steps, 0,
               1.0 / obj->v_steps, [&](double u, double v, Vec& point, Vec& normal) {
                 const double a = 2 * M_PI * u, b = 2 * M_PI * v;
                 const double ring = R + r * std::sin(a);
                 InverseTransformPoint(
                     point, Vec(ring * std::cos(b), ring * std::sin(b), r * std::cos(a)), t.frame);
                 // The derivative by a crossed with the derivative by b.
                 const Vec da(r * std::cos(a) * std::cos(b), r * std::cos(a) * std::sin(b),
                              -r * std::sin(a));
                 const Vec db(-ring * std::sin(b), ring * std::cos(b), 0);
                 InverseTransformNormal(normal, VecCross(da, db), t.frame);
               });
}

}  // namespace

void TorusSetSolver(Object* obj, int solver) {
  SetKindSolver<TorusData>(obj, solver, "Failed to allocate torus data\n");
}

constexpr ObjectProcs kTorusProcs{TorusPrint,  TorusRender,   TorusIntersect,
                                  TorusInside, ShareKindData, TorusSetSolver};

Object* MakeTorus(Object* obj, double major, double minor, const Vec& center,
                  const Vec& direction) {
  obj->kind = kTorus;
  obj->procs = &kTorusProcs;
  auto t = NewKindData<TorusData>("Failed to allocate torus data\n");
  Vec axis = direction;
  double len = VecLen(axis);
  if (!(len >= kMinDirection)) fatal(1, Stream::Err, "Bad direction for torus\n");
  axis = axis / len;
  t->center = center;
  t->direction = direction;
  t->major_sq = major * major;
  t->minor_sq = minor * minor;
  t->solver = kVieta;
  double outer = std::fabs(major) + std::fabs(minor);
  t->outer_sq = outer * outer;
  AxisFrame(t->frame, -center, axis, 1, 1);
  obj->data = t;
  double tube = std::fabs(minor);
  BoundsBox box{{-outer, -outer, -tube}, {2 * outer, 2 * outer, 2 * tube}};
  BoxThroughInverse(box, t->frame);
  SetObjectBounds(obj, box);
  return obj;
}

}  // namespace vx
