// The disc: constructor, print form, plane intersection and half-space
// inside test.
#include "prims/disc.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

// Builds a flat ring and answers ray and inside queries on it. MakeDisc checks its input, then
// stores a unit normal, squared radii and the plane offset for the queries to share. A ray query
// finds the single point where the ray meets the plane, then accepts it by squared distance from
// the centre.
constexpr double kMinSize = 1e-6;
constexpr double kParallelLimit = 1e-6;

void DiscPrint(const Object* obj) {
  const auto& d = KindDataOf<DiscData>(obj);
  std::printf("disc <%g, %g, %g>, <%g, %g, %g>, %g, %g\n", d.center.x, d.center.y, d.center.z,
              d.normal.x, d.normal.y, d.normal.z, std::sqrt(d.inner_sq), std::sqrt(d.outer_sq));
}

int DiscIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                  double max_dist, int& count, Hit* hits) {
  const auto& d = KindDataOf<DiscData>(obj);
  double k = VecDot(d.normal, ray.direction);
  if (std::fabs(k) < kParallelLimit) return 0;
  // Solves normal . (origin + t * direction) = plane_d: with normal (0, 1, 0), plane_d 2, origin
  // (0, 5, 0) and direction (0, -1, 0), k is -1 and t is 3.
  double t = (d.plane_d - VecDot(d.normal, ray.origin)) / k;
  if (t < min_dist || t > max_dist) return 0;
  Vec w = ray.origin + t * ray.direction;
  Vec r = w - d.center;
  double r2 = VecDot(r, r);
  // Both radii are inclusive.
  if (r2 > d.outer_sq || r2 < d.inner_sq) return 0;
  // The stored normal, whichever side the ray comes from.
  Add_Hit(obj, w, d.normal, t, count, hits);
  return 1;
}

int DiscInside(const Object* obj, const Vec& point) {
  const auto& d = KindDataOf<DiscData>(obj);
  // The radii play no part: a point on or behind the plane is inside however far it lies from the
  // centre.
  return VecDot(point - d.center, d.normal) <= 0 ? 1 : 0;
}

bool Finite(const Vec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// u_steps by v_steps quadrilaterals: u around the centre, v from the inner
// to the outer radius; every vertex has the disc's normal.
void DiscRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& d = KindDataOf<DiscData>(obj);
  const Vec& n = d.normal;
  // Two unit vectors in the plane of the disc.
  Vec a = n.x != 0 ? Vec(n.y, -n.x, 0) : Vec(0, n.z, -n.y);
  VecNormalize(a);
  Vec b = VecCross(n, a);
  VecNormalize(b);
  const double inner = std::sqrt(d.inner_sq), outer = std::sqrt(d.outer_sq);
  ScanEmitGrid(scan, obj, clip, inverted, obj->u_steps, 0, 1.0 / obj->u_steps, obj->v_steps, 0,
               1.0 / obj->v_steps, [&](double u, double v, Vec& point, Vec& normal) {
                 const double theta = 2 * M_PI * u, radius = inner + v * (outer - inner);
                 point = d.center + radius * (std::cos(theta) * a + std::sin(theta) * b);
                 normal = n;
               });
}

}  // namespace

constexpr ObjectProcs kDiscProcs = {
    DiscPrint, DiscRender, DiscIntersect, DiscInside, ShareKindData, IgnoreRootSolver,
};

Object* MakeDisc(Object* obj, const Vec& center, const Vec& normal, double inner, double outer) {
  obj->kind = kDisc;
  obj->procs = &kDiscProcs;
  double length = VecLen(normal);
  // Written so that values that are not numbers fail too.
  if (!(outer >= kMinSize) || !(inner >= 0) || !(length >= kMinSize) || !std::isfinite(outer) ||
      !std::isfinite(length) || !Finite(center))
    fatal(1, Stream::Err, "Degenerate disc.\n");
  auto d = NewKindData<DiscData>("Failed to allocate disc data\n");
  d->center = center;
  d->normal = normal / length;
  d->inner_sq = inner * inner;
  d->outer_sq = outer * outer;
  // Must follow the normalising above, as DiscIntersect pairs this offset with the unit normal.
  d->plane_d = VecDot(center, d->normal);
  obj->data = d;
  // A cube about the centre holds the ring at any tilt; outer 2 gives sides of 4.
  obj->bounds_corner = center - Vec(outer, outer, outer);
  obj->bounds_size = Vec(2 * outer, 2 * outer, 2 * outer);
  return obj;
}

}  // namespace vx
