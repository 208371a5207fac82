// The open cylinder: constructor, print form, intersection in the canonical
// frame, normal and inside test; and the canonical frame that the cone and
// the parabola share with it.
#include "prims/cylinder.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

constexpr double kMinRadius = 1e-6;
constexpr double kMinLength = 1e-6;
// Rays closer than this (squared sine of the angle) to the axis miss the
// tube.
constexpr double kAxisParallel = 1e-6;

void CylinderPrint(const Object* obj) {
  const auto& c = KindDataOf<CylinderData>(obj);
  std::printf("cylinder <%g, %g, %g>, <%g, %g, %g>, %g\n", c.base.x, c.base.y, c.base.z, c.apex.x,
              c.apex.y, c.apex.z, c.radius);
}

// The gradient direction of x^2 + y^2 - 1.
Vec CylinderNormal(const Vec& p) { return {p.x, p.y, 0}; }

int CylinderIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                      double max_dist, int& count, Hit* hits) {
  const auto& c = KindDataOf<CylinderData>(obj);
  const FrameRay f(obj, ray, c.frame, min_dist, max_dist, CylinderNormal, count, hits);
  const Vec& o = f.origin;
  const Vec& d = f.direction;
  double a = d.x * d.x + d.y * d.y;
  if (a < kAxisParallel) return 0;
  // With a > 0 the far root comes first.
  return f.add_roots(a, o.x * d.x + o.y * d.y, o.x * o.x + o.y * o.y - 1, 0);
}

int CylinderInside(const Object* obj, const Vec& point) {
  const auto& c = KindDataOf<CylinderData>(obj);
  Vec p;
  TransformPoint(p, point, c.frame);
  return p.x * p.x + p.y * p.y <= 1 && p.z >= 0 && p.z <= 1 ? 1 : 0;
}

// u_steps by v_steps quadrilaterals around and along the canonical tube,
// carried into object space through the frame.
void CylinderRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& c = KindDataOf<CylinderData>(obj);
  ScanEmitGrid(scan, obj, clip, inverted, obj->u_steps, 0, 1.0 / obj->u_steps, obj->v_steps, 0,
               1.0 / obj->v_steps, [&](double u, double v, Vec& point, Vec& normal) {
                 const double cs = std::cos(2 * M_PI * u), sn = std::sin(2 * M_PI * u);
                 InverseTransformPoint(point, Vec(cs, sn, v), c.frame);
                 InverseTransformNormal(normal, Vec(cs, sn, 0), c.frame);
               });
}

}  // namespace

constexpr ObjectProcs kCylinderProcs = {
    CylinderPrint,  CylinderRender, CylinderIntersect,
    CylinderInside, ShareKindData,  IgnoreRootSolver,
};

Object* MakeCylinder(Object* obj, const Vec& base, const Vec& apex, double radius) {
  obj->kind = kCylinder;
  obj->procs = &kCylinderProcs;
  // Written so that a radius that is not a number fails too.
  if (!(radius >= kMinRadius) || !std::isfinite(radius))
    fatal(1, Stream::Err, "Degenerate Cylinder\n");
  double length = AxisLength(base, apex);
  if (length < kMinLength) fatal(1, Stream::Err, "Degenerate cyl\n");
  auto c = NewKindData<CylinderData>("Failed to allocate cyl data\n");
  c->base = base;
  c->apex = apex;
  c->radius = radius;
  BuildAxisFrame(c->frame, base, (apex - base) / length, radius, length);
  obj->data = c;
  SetFrameBounds(obj, c->frame, 0);
  return obj;
}

double AxisLength(const Vec& from, const Vec& to) {
  double length = VecLen(to - from);
  return std::isfinite(length) ? length : 0;
}

void BuildAxisFrame(Transform& frame, const Vec& origin, const Vec& axis, double radius,
                    double length) {
  AxisFrame(frame, -origin, axis, radius, length);
}

void SetFrameBounds(Object* obj, const Transform& frame, double zmin) {
  BoundsBox box{{-1, -1, zmin}, {2, 2, 1 - zmin}};
  BoxThroughInverse(box, frame);
  SetObjectBounds(obj, box);
}

FrameRay::FrameRay(const Object* obj, const Ray& ray, const Transform& frame, double min_dist,
                   double max_dist, FrameNormal normal, int& count, Hit* hits)
    : obj_(obj),
      ray_(ray),
      frame_(frame),
      min_dist_(min_dist),
      max_dist_(max_dist),
      normal_(normal),
      count_(count),
      hits_(hits) {
  TransformPoint(origin, ray.origin, frame);
  TransformDirection(direction, ray.direction, frame);
  // The frame is never singular, so the carried unit direction has a
  // length.
  scale = VecLen(direction);
  direction = direction / scale;
}

bool FrameRay::add_hit(double t, double zmin) const {
  if (t < min_dist_ * scale) return false;
  double z = origin.z + t * direction.z;
  if (z < zmin || z > 1) return false;
  double t_obj = t / scale;
  if (!(t_obj < max_dist_)) return false;
  Vec w = ray_.origin + t_obj * ray_.direction;
  Vec p, n;
  TransformPoint(p, w, frame_);
  InverseTransformNormal(n, normal_(p), frame_);
  Add_Hit(obj_, w, n, t_obj, count_, hits_);
  return true;
}

int FrameRay::add_roots(double a, double b, double k, double zmin) const {
  double disc = b * b - a * k;
  if (disc < 0) return 0;
  double root = std::sqrt(disc);
  // A tangent ray reports the same distance twice.
  bool far = add_hit((-b + root) / a, zmin);
  bool near = add_hit((-b - root) / a, zmin);
  return far || near ? 1 : 0;
}

}  // namespace vx
