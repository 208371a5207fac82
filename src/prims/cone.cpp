// The open cone: constructor (with its fall-back to the cylinder), print
// form, intersection in the canonical frame, normal and inside test.
#include "prims/cone.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/cylinder.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

constexpr double kEqualRadii = 1e-4;
constexpr double kMinLength = 1e-6;
constexpr double kLinearLimit = 1e-6;
// Canonical heights below this count as the tip, where the surface has no
// normal of its own.
constexpr double kTipHeight = 1e-9;

void ConePrint(const Object* obj) {
  const auto& c = KindDataOf<ConeData>(obj);
  std::printf("cone <%g, %g, %g>, %g, <%g, %g, %g>, %g\n", c.base.x, c.base.y, c.base.z,
              c.base_radius, c.apex.x, c.apex.y, c.apex.z, c.apex_radius);
}

// The gradient direction of x^2 + y^2 - z^2; at the tip, the axis pointing
// away from the solid.
Vec ConeNormal(const Vec& p) {
  if (p.z < kTipHeight) return {0, 0, -1};
  return {p.x, p.y, -p.z};
}

int ConeIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                  double max_dist, int& count, Hit* hits) {
  const auto& c = KindDataOf<ConeData>(obj);
  const FrameRay f(obj, ray, c.frame, min_dist, max_dist, ConeNormal, count, hits);
  const Vec& o = f.origin;
  const Vec& d = f.direction;
  double a = d.x * d.x + d.y * d.y - d.z * d.z;
  double b = o.x * d.x + o.y * d.y - o.z * d.z;
  double k = o.x * o.x + o.y * o.y - o.z * o.z;
  if (std::fabs(a) >= kLinearLimit) return f.add_roots(a, b, k, c.zmin);
  // A ray parallel to a line of the surface crosses it once.
  if (std::fabs(b) < kLinearLimit) return 0;
  return f.add_hit(-0.5 * k / b, c.zmin) ? 1 : 0;
}

int ConeInside(const Object* obj, const Vec& point) {
  const auto& c = KindDataOf<ConeData>(obj);
  Vec p;
  TransformPoint(p, point, c.frame);
  return p.x * p.x + p.y * p.y <= p.z * p.z && p.z >= c.zmin && p.z <= 1 ? 1 : 0;
}

// u_steps by v_steps quadrilaterals around the canonical cone and along it
// from the smaller end to the larger one, carried into object space through
// the frame.
void ConeRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& c = KindDataOf<ConeData>(obj);
  ScanEmitGrid(scan, obj, clip, inverted, obj->u_steps, 0, 1.0 / obj->u_steps, obj->v_steps, c.zmin,
               (1 - c.zmin) / obj->v_steps, [&](double u, double v, Vec& point, Vec& normal) {
                 const double cs = std::cos(2 * M_PI * u), sn = std::sin(2 * M_PI * u);
                 InverseTransformPoint(point, Vec(v * cs, v * sn, v), c.frame);
                 // The cross product of the tangents around and along the
                 // surface, (v cos, v sin, -v); at the tip its direction.
                 Vec n =
                     v > 1e-6 ? VecCross(Vec(-v * sn, v * cs, 0), Vec(cs, sn, 1)) : Vec(cs, sn, -1);
                 VecNormalize(n);
                 InverseTransformNormal(normal, n, c.frame);
               });
}

}  // namespace

constexpr ObjectProcs kConeProcs = {
    ConePrint, ConeRender, ConeIntersect, ConeInside, ShareKindData, IgnoreRootSolver,
};

Object* MakeCone(Object* obj, const Vec& point1, double radius1, const Vec& point2,
                 double radius2) {
  obj->kind = kCone;
  obj->procs = &kConeProcs;
  // The base carries the smaller radius, whichever order the ends came in.
  bool swap = radius2 < radius1;
  const Vec& base = swap ? point2 : point1;
  const Vec& apex = swap ? point1 : point2;
  double base_radius = swap ? radius2 : radius1;
  double apex_radius = swap ? radius1 : radius2;
  if (apex_radius - base_radius < kEqualRadii) return MakeCylinder(obj, base, apex, base_radius);
  // Written so that a radius that is not a number fails too.
  if (!(base_radius >= 0) || !std::isfinite(apex_radius))
    fatal(1, Stream::Err, "Degenerate cone\n");
  double length = AxisLength(base, apex);
  if (length < kMinLength) fatal(1, Stream::Err, "Degenerate cone\n");
  auto c = NewKindData<ConeData>("Failed to allocate cone data\n");
  c->apex = apex;
  c->base = base;
  c->apex_radius = apex_radius;
  c->base_radius = base_radius;
  // The virtual tip lies d0 before the base along the axis.
  Vec axis = (apex - base) / length;
  double d0 = base_radius * length / (apex_radius - base_radius);
  double height = d0 + length;
  c->zmin = d0 / height;
  BuildAxisFrame(c->frame, base - d0 * axis, axis, apex_radius, height);
  obj->data = c;
  SetFrameBounds(obj, c->frame, c->zmin);
  return obj;
}

}  // namespace vx
