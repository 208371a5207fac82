// The smooth triangle patch: constructor with its weight matrix, print
// form, plane intersection with the barycentric containment test and the
// blended normal.
#include "prims/patch.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

// A ray whose direction is this close to the plane never hits it.
constexpr double kParallelLimit = 1e-6;
// Corners whose edges at P0 have a sine below 1e-12 (squared here) make
// no triangle.
constexpr double kCollinearSine2 = 1e-24;
// Weights this far below 0 (or their sum this far above 1) still hit.
constexpr double kEdgeTolerance = 1e-9;
// Squared lengths below this make no normal.
constexpr double kZeroLength2 = 1e-20;

void PatchPrint(const Object* obj) {
  const auto& p = KindDataOf<PatchData>(obj);
  std::printf("patch ");
  for (int i = 0; i < 3; i++) {
    const Vec& q = p.points[i];
    const Vec& n = p.normals[i];
    std::printf("\t<%g, %g, %g>, <%g, %g, %g>\n", q.x, q.y, q.z, n.x, n.y, n.z);
  }
}

int PatchIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                   double max_dist, int& count, Hit* hits) {
  const auto& p = KindDataOf<PatchData>(obj);
  double k = VecDot(ray.direction, p.plane_normal);
  if (std::fabs(k) < kParallelLimit) return 0;
  double t = VecDot(p.points[0] - ray.origin, p.plane_normal) / k;
  if (!(min_dist < t && t < max_dist)) return 0;
  Vec w = ray.origin + t * ray.direction;
  Vec b = w - p.points[0];
  double u = VecDot(b, p.bary_u);
  double v = VecDot(b, p.bary_v);
  // Points on the edges are hits, and so are points a rounding error
  // beyond them: neighbours in a mesh then overlap by a hair instead of
  // leaving cracks where a ray meets their shared edge.
  if (u < -kEdgeTolerance || v < -kEdgeTolerance || u + v > 1 + kEdgeTolerance) return 0;
  Add_Hit(obj, w, PatchNormal(p, u, v), t, count, hits);
  return 1;
}

// An open surface: nothing is inside.
int PatchInside(const Object*, const Vec&) { return 0; }

bool Finite(const Vec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The triangle with its corner normals. The normals are carried out but
// not normalised again, so that their blend across the triangle is the
// carried blend of the object-space normals, as a ray sees it.
void PatchRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& p = KindDataOf<PatchData>(obj);
  ScanVertex tri[3];
  for (int i = 0; i < 3; i++) {
    tri[i].set_object(p.points[i]);
    tri[i].set_world(ScanWorldPoint(obj, p.points[i]));
    const Vec n = ScanWorldNormalUnscaled(obj, p.normals[i]);
    tri[i].set_normal(inverted ? -n : n);
  }
  ScanEmitPolygon(scan, obj, tri, 3, clip);
}

}  // namespace

constexpr ObjectProcs kPatchProcs = {
    PatchPrint, PatchRender, PatchIntersect, PatchInside, ShareKindData, IgnoreRootSolver,
};

Vec PatchNormal(const PatchData& p, double u, double v) {
  Vec n = (1 - u - v) * p.normals[0] + u * p.normals[1] + v * p.normals[2];
  double nn = VecDot(n, n);
  // Corner normals that cancel here leave the plane's normal.
  if (!(nn >= kZeroLength2)) return p.plane_normal;
  return n / std::sqrt(nn);
}

Object* MakePatch(Object* obj, const Vec& p0, const Vec& n0, const Vec& p1, const Vec& n1,
                  const Vec& p2, const Vec& n2) {
  const Vec pts[3] = {p0, p1, p2};
  const Vec normals[3] = {n0, n1, n2};
  for (int i = 0; i < 3; i++) {
    if (!Finite(pts[i]) || !Finite(normals[i]))
      parse_error("Patch corner %d is not a finite point and normal", i + 1);
  }
  Vec e1 = p1 - p0, e2 = p2 - p0;
  Vec c = VecCross(e1, e2);
  double cc = VecDot(c, c);
  if (!(cc > 0 && cc > kCollinearSine2 * VecDot(e1, e1) * VecDot(e2, e2)))
    parse_error("Degenerate patch: its corners lie on one line");
  double det = std::sqrt(cc);
  Vec n = c / det;

  auto p = NewKindData<PatchData>("Failed to allocate triangle data\n");
  for (int i = 0; i < 3; i++) {
    p->points[i] = pts[i];
    // A corner normal without length (a mesh exporter's zero normal) takes
    // the triangle's own normal.
    const double len2 = VecDot(normals[i], normals[i]);
    p->normals[i] = len2 >= kZeroLength2 ? normals[i] / std::sqrt(len2) : n;
  }
  // The inverse transpose of the matrix of rows e1, e2, n: its rows are
  // (e2 x n, n x e1, e1 x e2) over the determinant |e1 x e2|.
  p->bary_u = VecCross(e2, n) / det;
  p->bary_v = VecCross(n, e1) / det;
  p->plane_normal = n;
  obj->kind = kPatch;
  obj->procs = &kPatchProcs;
  obj->data = p;
  Vec lo = p0, hi = p0;
  for (const Vec& q : {p1, p2}) {
    for (int k = 0; k < 3; k++) {
      lo[k] = std::fmin(lo[k], q[k]);
      hi[k] = std::fmax(hi[k], q[k]);
    }
  }
  obj->bounds_corner = lo;
  obj->bounds_size = hi - lo;
  return obj;
}

}  // namespace vx
