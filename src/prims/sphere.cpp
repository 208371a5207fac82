// The sphere: constructor, print form, closed-form intersection and inside
// test.
#include "prims/sphere.h"

#include <cmath>
#include <cstdio>

#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

void SpherePrint(const Object* obj) {
  const auto* s = &KindDataOf<SphereData>(obj);
  std::printf("sphere <%g %g %g>, %g\n", s->center.x, s->center.y, s->center.z, s->radius);
}

int SphereIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                    double max_dist, int& count, Hit* hits) {
  const auto* s = &KindDataOf<SphereData>(obj);
  double near, far;
  if (!SphereRoots(s->center, s->radius_sq, ray, near, far)) return 0;
  int found = 0;
  // The near root first, then the far one; a tangent ray reports the same
  // distance twice.
  for (double t : {near, far}) {
    if (min_dist < t && t < max_dist) {
      Vec w = ray.origin + t * ray.direction;
      Add_Hit(obj, w, w - s->center, t, count, hits);
      found = 1;
    }
  }
  return found;
}

int SphereInside(const Object* obj, const Vec& point) {
  const auto* s = &KindDataOf<SphereData>(obj);
  const Vec& p = point;
  Vec d = p - s->center;
  // The tolerance is added to the squared radius.
  return VecDot(d, d) <= s->radius_sq + 0.001 ? 1 : 0;
}

// u_steps by v_steps quadrilaterals over the longitude u and the latitude
// v, starting at the south pole; the normal is the radial direction.
void SphereRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& s = KindDataOf<SphereData>(obj);
  ScanEmitGrid(scan, obj, clip, inverted, obj->u_steps, 0, 1.0 / obj->u_steps, obj->v_steps, 0,
               1.0 / obj->v_steps, [&](double u, double v, Vec& point, Vec& normal) {
                 const double theta = 2 * M_PI * u, phi = (2 * M_PI * v - M_PI) / 2;
                 normal = Vec(std::cos(theta) * std::cos(phi), std::sin(theta) * std::cos(phi),
                              std::sin(phi));
                 point = s.center + s.radius * normal;
               });
}

}  // namespace

constexpr ObjectProcs kSphereProcs{SpherePrint,  SphereRender,  SphereIntersect,
                                   SphereInside, ShareKindData, IgnoreRootSolver};

Object* MakeSphere(Object* obj, const Vec& center, double radius) {
  auto s = NewKindData<SphereData>("Failed to allocate sphere data\n");
  s->center = center;
  s->radius = radius;
  s->radius_sq = radius * radius;
  obj->kind = kSphere;
  obj->procs = &kSphereProcs;
  obj->data = s;
  obj->u_steps = 16;
  obj->v_steps = 8;
  obj->bounds_corner = center - Vec(radius, radius, radius);
  obj->bounds_size = Vec(2 * radius, 2 * radius, 2 * radius);
  return obj;
}

}  // namespace vx
