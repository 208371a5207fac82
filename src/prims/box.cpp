// The axis-aligned box: constructor, print form, slab intersection, face
// normal and inside test.
#include "prims/box.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

// Compared with the raw direction component, so a ray that moves by 1e-4 or less along an axis per
// unit of t counts as parallel to that slab and is never divided by that component.
constexpr double kParallelLimit = 1e-4;
constexpr double kFaceTolerance = 1e-4;

void BoxPrint(const Object* obj) {
  const auto* b = &KindDataOf<BoxData>(obj);
  std::printf("box <%g, %g, %g>, <%g, %g, %g>\n", b->lower.x, b->lower.y, b->lower.z,
              b->upper.x, b->upper.y, b->upper.z);
}

int BoxIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                 double max_dist, int& count, Hit* hits) {
  return IntersectBoxData(obj, ray, KindDataOf<BoxData>(obj), min_dist, max_dist, count, hits);
}

// Points exactly on a face count as inside, since only strict comparisons reject.
int BoxInside(const Object* obj, const Vec& point) {
  const auto* b = &KindDataOf<BoxData>(obj);
  const Vec& p = point;
  for (int i = 0; i < 3; i++)
    if (p[i] < b->lower[i] || p[i] > b->upper[i]) return 0;
  return 1;
}

// The six faces as quadrilaterals, each with its face normal.
void BoxRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& b = KindDataOf<BoxData>(obj);
  const double x0 = b.lower.x, y0 = b.lower.y, z0 = b.lower.z;
  const double x1 = b.upper.x, y1 = b.upper.y, z1 = b.upper.z;
  struct Face {
    Vec normal;
    Vec corner[4];
  };
  // Corners run around the rim of each face, so neighbours in the list share an edge. The normal
  // is stored with the face and not worked out from the corner order.
  const Face faces[6] = {
      {{1, 0, 0}, {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}},
      {{-1, 0, 0}, {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}},
      {{0, 1, 0}, {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}}},
      {{0, -1, 0}, {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}},
      {{0, 0, 1}, {{x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}}},
      {{0, 0, -1}, {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}},
  };
  for (const Face& f : faces) {
    ScanVertex quad[4];
    for (int k = 0; k < 4; k++) quad[k] = ScanVertexOf(obj, f.corner[k], f.normal, inverted);
    ScanEmitPolygon(scan, obj, quad, 4, clip);
  }
}

}  // namespace

constexpr ObjectProcs kBoxProcs{BoxPrint,  BoxRender,     BoxIntersect,
                                BoxInside, ShareKindData, IgnoreRootSolver};

Object* MakeBox(Object* obj, const Vec& corner1, const Vec& corner2) {
  obj->kind = kBox;
  obj->procs = &kBoxProcs;
  if (corner1.x == corner2.x || corner1.y == corner2.y || corner1.z == corner2.z)
    fatal(1, Stream::Err, "Degenerate box.\n");
  auto b = NewKindData<BoxData>("Failed to allocate box data\n");
  for (int i = 0; i < 3; i++) {
    // The corners may come in any order: (3, 0, 0) and (1, 2, 5) give lower (1, 0, 0) and upper
    // (3, 2, 5). The slab and inside tests rely on lower <= upper on every axis.
    b->lower[i] = std::fmin(corner1[i], corner2[i]);
    b->upper[i] = std::fmax(corner1[i], corner2[i]);
  }
  obj->data = b;
  obj->bounds_corner = b->lower;
  obj->bounds_size = b->upper - b->lower;
  return obj;
}

int IntersectBoxData(const Object* obj, const Ray& ray, const BoxData& box, double min_dist,
                     double max_dist, int& count, Hit* hits) {
  const Vec& o = ray.origin;
  const Vec& d = ray.direction;
  // The interval [tnear, tfar] shrinks axis by axis to the part of the ray inside all three slabs.
  // For the box 0 to 1 on each axis, a ray from (0.5, 0.5, -2) along +z with limits 0 and 100 ends
  // with tnear 2 and tfar 3, which gives two hits.
  double tnear = min_dist, tfar = max_dist;
  for (int i = 0; i < 3; i++) {
    if (d[i] < -kParallelLimit || d[i] > kParallelLimit) {
      // Exit plane first, then entry plane along this axis.
      double exit_plane = d[i] < 0 ? box.lower[i] : box.upper[i];
      double entry_plane = d[i] < 0 ? box.upper[i] : box.lower[i];
      double t = (exit_plane - o[i]) / d[i];
      // The ray leaves this slab before the interval begins, so the rest of it misses the box.
      if (t < tnear) return 0;
      if (t <= tfar) tfar = t;
      t = (entry_plane - o[i]) / d[i];
      if (t >= tnear) {
        // This slab is entered only after another one has been left, so the ray passes the box by.
        if (t > tfar) return 0;
        tnear = t;
      }
    } else if (o[i] < box.lower[i] || o[i] > box.upper[i]) {
      // Parallel to this slab and outside it.
      return 0;
    }
  }
  int found = 0;
  // If tnear is still min_dist, no entry plane lies beyond the start, as for a ray that begins
  // inside, and only the exit can count. Likewise, a tfar still at max_dist means the exit is out
  // of range.
  if (tnear > min_dist) {
    Vec p = o + tnear * d, n;
    BoxNormal(box, p, n);
    Add_Hit(obj, p, n, tnear, count, hits);
    found = 1;
  }
  if (tfar < max_dist) {
    Vec p = o + tfar * d, n;
    BoxNormal(box, p, n);
    Add_Hit(obj, p, n, tfar, count, hits);
    found = 1;
  }
  return found;
}

// Hit points carry rounding error, hence the tolerance. The first match wins, so a point on an
// edge or corner takes the x normal before y, and y before z.
void BoxNormal(const BoxData& box, const Vec& p, Vec& normal) {
  if (std::fabs(p.x - box.upper.x) < kFaceTolerance) normal = Vec(1, 0, 0);
  else if (std::fabs(p.x - box.lower.x) < kFaceTolerance) normal = Vec(-1, 0, 0);
  else if (std::fabs(p.y - box.upper.y) < kFaceTolerance) normal = Vec(0, 1, 0);
  else if (std::fabs(p.y - box.lower.y) < kFaceTolerance) normal = Vec(0, -1, 0);
  else if (std::fabs(p.z - box.upper.z) < kFaceTolerance) normal = Vec(0, 0, 1);
  else if (std::fabs(p.z - box.lower.z) < kFaceTolerance) normal = Vec(0, 0, -1);
  else {
    warning(Stream::Err, "Intersection point bad <%g, %g, %g> in BoxNormal\n", p.x, p.y, p.z);
    normal = Vec(0, 0, 1);
  }
}

}  // namespace vx
