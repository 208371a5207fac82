// Primitives: the pieces the kinds' render operations share. A vertex made
// from an object-space point and normal, and the grid of quadrilaterals
// over two surface parameters that most kinds are drawn with.
#pragma once

#include <vector>

#include "geom/scan.h"

namespace vx {

// A scan vertex from an object-space point and normal of obj: the world
// point and unit world normal carried out through obj and its parents, the
// normal negated when `inverted` is set.
inline ScanVertex ScanVertexOf(const Object* obj, const Vec& point, const Vec& normal,
                               int inverted) {
  ScanVertex v;
  v.set_object(point);
  v.set_world(ScanWorldPoint(obj, point));
  const Vec n = ScanWorldNormal(obj, normal);
  v.set_normal(inverted ? -n : n);
  return v;
}

// True when an implicit surface can be tessellated: it has a bounding
// object and every edge of its box is below 500000, so the grid of cells
// covers a finite region.
inline bool ScanBounded(const Object* obj) {
  constexpr double kLimit = 500000;
  return obj->bounding_object && obj->bounds_size.x < kLimit && obj->bounds_size.y < kLimit &&
         obj->bounds_size.z < kLimit;
}

// The grid of nu by nv cells over the parameters u = u0, u0 + du, ... and
// v = v0, v0 + dv, ... (each the previous plus the step, as the kinds
// define them): cell (u, v) becomes the quadrilateral (u, v), (u, v + dv),
// (u + du, v + dv), (u + du, v), u outermost. `surface(u, v, point,
// normal)` gives the object-space point and normal at a parameter pair.
// Two columns of vertices are kept at a time, so each grid point is
// computed once per column it borders.
template <class Surface>
void ScanEmitGrid(ScanContext& scan, const Object* obj, const CsgNode* clip, int inverted, int nu,
                  double u0, double du, int nv, double v0, double dv, Surface&& surface) {
  if (nu <= 0 || nv <= 0) return;
  std::vector<ScanVertex> low(nv + 1), high(nv + 1);
  auto column = [&](double u, std::vector<ScanVertex>& out) {
    double v = v0;
    for (int j = 0; j <= nv; j++) {
      Vec p, n;
      surface(u, v, p, n);
      out[j] = ScanVertexOf(obj, p, n, inverted);
      v += dv;
    }
  };
  double u = u0;
  column(u, low);
  for (int i = 0; i < nu; i++) {
    u += du;
    column(u, high);
    for (int j = 0; j < nv; j++) {
      const ScanVertex quad[4] = {low[j], low[j + 1], high[j + 1], high[j]};
      ScanEmitPolygon(scan, obj, quad, 4, clip);
    }
    low.swap(high);
  }
}

}  // namespace vx
