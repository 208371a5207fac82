// The polygon: constructor with its plane and projection, print form,
// plane intersection with an even-odd crossing test in the projection, and
// the half-space inside test.
#include "prims/polygon.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

// A ray whose direction is this close to the plane never hits it.
constexpr double kParallelLimit = 1e-6;
// An edge crossing this close beyond the point still counts.
constexpr double kCrossingTolerance = 1e-6;
// The first three points give the plane unless the sine of their angle at
// P0 is below 1e-6 (squared here).
constexpr double kCollinearSine2 = 1e-12;
// Points farther than this share of the polygon's diagonal from its plane
// make it non-planar. Points written with a few decimals, or a polygon
// tilted by rounding, stay well within it.
constexpr double kPlaneTolerance = 1e-2;
// Points within this share of the size from one line make no plane.
constexpr double kLineTolerance = 1e-9;

void PolygonPrint(const Object* obj) {
  const auto& p = KindDataOf<PolygonData>(obj);
  std::printf("polygon %d, \n", static_cast<int>(p.points.size()));
  for (size_t i = 0; i < p.points.size(); i++) {
    const Vec& q = p.points[i];
    std::printf("<%g, %g, %g>\n", q.x, q.y, q.z);
    std::fputs(i + 1 < p.points.size() ? ", " : "\n", stdout);
  }
}

int PolygonIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                     double max_dist, int& count, Hit* hits) {
  const auto& p = KindDataOf<PolygonData>(obj);
  double k = VecDot(p.normal, ray.direction);
  if (std::fabs(k) < kParallelLimit) return 0;
  double t = -(VecDot(p.normal, ray.origin) + p.plane_d) / k;
  if (!(min_dist < t && t < max_dist)) return 0;
  Vec w = ray.origin + t * ray.direction;
  if (!PolygonContains(p, w)) return 0;
  // The stored normal whichever side the ray comes from.
  Add_Hit(obj, w, p.normal, t, count, hits);
  return 1;
}

// The half-space behind the plane, the plane included.
int PolygonInside(const Object* obj, const Vec& point) {
  const auto& p = KindDataOf<PolygonData>(obj);
  return VecDot(p.normal, point) + p.plane_d <= 0 ? 1 : 0;
}

// The two coordinates kept by the projection: the axis of the normal's
// largest component is dropped (x when x and y tie above z).
void ProjectionAxes(const Vec& n, int& u, int& v) {
  double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if ((ax > ay && ax > az) || (ax == ay && ax > az)) {
    u = 1;
    v = 2;
  } else if (ay > ax && ay > az) {
    u = 0;
    v = 2;
  } else {
    u = 0;
    v = 1;
  }
}

// Sum of Pi x Pi+1: twice the polygon's area vector, which points along
// the normal its winding gives.
Vec WindingNormal(const std::vector<Vec>& pts) {
  Vec sum;
  for (size_t i = 0; i < pts.size(); i++) sum += VecCross(pts[i], pts[(i + 1) % pts.size()]);
  return sum;
}

// The outline with the plane's normal at every vertex: a convex polygon
// goes whole (as a fan of pieces when one record cannot hold it), any other
// as the pieces of its even-odd fill in the projection the intersection
// uses, so the drawn region is the one rays hit.
void PolygonRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& p = KindDataOf<PolygonData>(obj);
  std::vector<ScanVertex> verts(p.points.size());
  for (size_t i = 0; i < p.points.size(); i++)
    verts[i] = ScanVertexOf(obj, p.points[i], p.normal, inverted);
  ScanEmitFlatOutline(scan, obj, verts.data(), static_cast<int>(verts.size()), p.axis_u, p.axis_v,
                      clip);
}

}  // namespace

constexpr ObjectProcs kPolygonProcs = {
    PolygonPrint, PolygonRender, PolygonIntersect, PolygonInside, ShareKindData, IgnoreRootSolver,
};

bool PolygonNormal(const std::vector<Vec>& pts, Vec& normal) {
  if (pts.size() < 3) return false;
  const Vec& p0 = pts[0];
  Vec e1 = pts[1] - p0, e2 = pts[2] - p0;
  Vec c = VecCross(e1, e2);
  double cc = VecDot(c, c);
  if (cc > 0 && cc > kCollinearSine2 * VecDot(e1, e1) * VecDot(e2, e2)) {
    normal = c / std::sqrt(cc);
    return true;
  }
  // The first points are on one line: the plane through the point farthest
  // from P0 and the point farthest from the line between them.
  Vec axis;
  double far2 = 0;
  for (const Vec& q : pts) {
    double d2 = VecDot(q - p0, q - p0);
    if (d2 > far2) {
      far2 = d2;
      axis = q - p0;
    }
  }
  double best = 0;
  for (const Vec& q : pts) {
    Vec ci = VecCross(axis, q - p0);
    double ci2 = VecDot(ci, ci);
    if (ci2 > best) {
      best = ci2;
      c = ci;
    }
  }
  // |axis x q| is |axis| times the distance of q from the line.
  if (!(best > kLineTolerance * kLineTolerance * far2 * far2)) return false;
  if (VecDot(c, WindingNormal(pts)) < 0) c = -c;
  normal = c / std::sqrt(best);
  return true;
}

bool PolygonContains(const PolygonData& p, const Vec& w) {
  const int a = p.axis_u, b = p.axis_v;
  const std::vector<Vec>& pts = p.points;
  const size_t n = pts.size();
  int crossings = 0;
  for (size_t i = 0; i < n; i++) {
    const Vec& pi = pts[i];
    const Vec& pj = pts[(i + 1) % n];
    // Edges along the line through w, and edges that do not straddle it
    // (an end on the line counts as above it), cross nothing.
    if (pi[b] == pj[b]) continue;
    if ((w[b] > pi[b]) == (w[b] > pj[b])) continue;
    bool past_i = w[a] > pi[a], past_j = w[a] > pj[a];
    if (past_i && past_j) {
      // Wholly on the lower-a side of w.
      crossings++;
    } else if (past_i || past_j) {
      // Where the edge meets the line, relative to w; the ends differ in a
      // here, so the slope is finite and nonzero.
      double m = (pj[b] - pi[b]) / (pj[a] - pi[a]);
      double q = (pj[b] - w[b]) - (pj[a] - w[a]) * m;
      if (-q / m < kCrossingTolerance) crossings++;
    }
  }
  return (crossings & 1) != 0;
}

Object* MakePolygon(Object* obj, std::vector<Vec> points) {
  const int n = static_cast<int>(points.size());
  if (n < 3) parse_error("polygons must have at least 3 sides\n");
  Vec lo = points[0], hi = points[0];
  for (int i = 0; i < n; i++) {
    const Vec& q = points[i];
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
      parse_error("Polygon point %d is not a finite point", i + 1);
    for (int k = 0; k < 3; k++) {
      lo[k] = std::fmin(lo[k], q[k]);
      hi[k] = std::fmax(hi[k], q[k]);
    }
  }
  Vec normal;
  if (!PolygonNormal(points, normal))
    parse_error("Degenerate polygon: all of its points lie on one line");
  // The plane that fits all the points: the normal of the area the edges
  // enclose (oriented as the first points give it), through their mean.
  Vec area(0, 0, 0);
  for (int i = 0; i < n; i++) area += VecCross(points[i], points[(i + 1) % n]);
  if (VecDot(area, normal) < 0) area = -area;
  const double area_len = VecLen(area);
  if (area_len > 0 && std::isfinite(area_len)) normal = area / area_len;
  double plane_d = 0;
  for (const Vec& q : points) plane_d -= VecDot(normal, q);
  plane_d /= n;
  double tolerance = kPlaneTolerance * VecLen(hi - lo);
  for (int i = 0; i < n; i++) {
    double off = VecDot(normal, points[i]) + plane_d;
    if (!(std::fabs(off) <= tolerance))
      parse_error("Polygon points are not coplanar: point %d <%g, %g, %g> is %g from the plane",
                  i + 1, points[i].x, points[i].y, points[i].z, std::fabs(off));
  }

  auto p = NewKindData<PolygonData>("Failed to allocate polygon data\n");
  p->points = std::move(points);
  p->normal = normal;
  p->plane_d = plane_d;
  ProjectionAxes(normal, p->axis_u, p->axis_v);
  obj->kind = kPolygon;
  obj->procs = &kPolygonProcs;
  obj->data = p;
  obj->bounds_corner = lo;
  obj->bounds_size = hi - lo;
  return obj;
}

}  // namespace vx
