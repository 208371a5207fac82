// The parabola: constructor, print form, intersection in the canonical
// frame, normal and inside test.
#include "prims/parabola.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/cylinder.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

constexpr double kMinSize = 1e-6;
constexpr double kAxisParallel = 1e-6;

void ParabolaPrint(const Object* obj) {
  const auto& p = KindDataOf<ParabolaData>(obj);
  std::printf("parabola <%g, %g, %g>, <%g, %g, %g>, %g\n", p.tip.x, p.tip.y, p.tip.z,
              p.rim_center.x, p.rim_center.y, p.rim_center.z, p.radius);
}

// The gradient direction of x^2 + y^2 - z, halved.
Vec FrameNormalOfParabola(const Vec& p) { return {p.x, p.y, -0.5}; }

int ParabolaIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                      double max_dist, int& count, Hit* hits) {
  const auto& p = KindDataOf<ParabolaData>(obj);
  const FrameRay f(obj, ray, p.frame, min_dist, max_dist, FrameNormalOfParabola, count, hits);
  const Vec& o = f.origin;
  const Vec& d = f.direction;
  // Along the ray the surface is a t^2 + 2 w t + k = 0.
  double a = d.x * d.x + d.y * d.y;
  double w = d.x * o.x + d.y * o.y - d.z / 2;
  double k = o.x * o.x + o.y * o.y - o.z;
  if (a >= kAxisParallel) return f.add_roots(a, w, k, 0);
  // Parallel to the axis: one crossing, never below the tip.
  if (std::fabs(w) < kAxisParallel) return 0;
  return f.add_hit(-0.5 * k / w, -HUGE_VAL) ? 1 : 0;
}

int ParabolaInside(const Object* obj, const Vec& point) {
  const auto& p = KindDataOf<ParabolaData>(obj);
  Vec c;
  TransformPoint(c, point, p.frame);
  return c.x * c.x + c.y * c.y <= c.z && c.z <= 1 ? 1 : 0;
}

// u_steps by v_steps quadrilaterals around the canonical paraboloid and
// from its tip to its rim, carried into object space through the frame.
void ParabolaRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& p = KindDataOf<ParabolaData>(obj);
  ScanEmitGrid(scan, obj, clip, inverted, obj->u_steps, 0, 1.0 / obj->u_steps, obj->v_steps, 0,
               1.0 / obj->v_steps, [&](double u, double h, Vec& point, Vec& normal) {
                 const double cs = std::cos(2 * M_PI * u), sn = std::sin(2 * M_PI * u);
                 InverseTransformPoint(point, Vec(h * cs, h * sn, h * h), p.frame);
                 const Vec n = h > 1e-6 ? Vec(2 * h * h * cs, 2 * h * h * sn, -h) : Vec(0, 0, -1);
                 InverseTransformNormal(normal, n, p.frame);
               });
}

}  // namespace

constexpr ObjectProcs kParabolaProcs = {
    ParabolaPrint,  ParabolaRender, ParabolaIntersect,
    ParabolaInside, ShareKindData,  IgnoreRootSolver,
};

Object* MakeParabola(Object* obj, const Vec& tip, const Vec& rim_center, double radius) {
  obj->kind = kParabola;
  obj->procs = &kParabolaProcs;
  obj->u_steps = 8;
  obj->v_steps = 8;
  double length = AxisLength(tip, rim_center);
  // Written so that a radius that is not a number fails too.
  if (!(radius >= kMinSize) || !std::isfinite(radius) || length < kMinSize)
    fatal(1, Stream::Err, "Degenerate parabola\n");
  auto p = NewKindData<ParabolaData>("Failed to allocate parabola data\n");
  p->rim_center = rim_center;
  p->tip = tip;
  p->radius = radius;
  BuildAxisFrame(p->frame, tip, (rim_center - tip) / length, radius, length);
  obj->data = p;
  SetFrameBounds(obj, p->frame, 0);
  return obj;
}

Vec ParabolaNormal(const ParabolaData& data, const Vec& point) {
  Vec c, n;
  TransformPoint(c, point, data.frame);
  InverseTransformNormal(n, FrameNormalOfParabola(c), data.frame);
  return n;
}

}  // namespace vx
