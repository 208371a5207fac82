// Primitives: the polygon (object kind 2), a flat polygon of n >= 3 points
// in one plane, convex or concave, given in order in object space.
#pragma once

#include <vector>

#include "geom/object.h"

namespace vx {

struct PolygonData final : KindData {
  std::vector<Vec> points;  // in the order given
  Vec normal;               // unit plane normal
  double plane_d = 0;       // normal . X + plane_d = 0 on the plane
  int axis_u = 0;           // kept coordinates of the projection (0 x, 1 y, 2 z)
  int axis_v = 1;
};

extern const ObjectProcs kPolygonProcs;

// Makes obj (from New_Object) a polygon that keeps the points. Fewer than
// 3 points, points that all lie on one line, and points off the plane of
// the others stop with the parse-error report; obj is left unchanged then.
Object* MakePolygon(Object* obj, std::vector<Vec> points);

// The plane normal of a polygon: (P1 - P0) x (P2 - P0) normalised, or, when
// the first three points are (nearly) on one line, the normal of the plane
// through the point set, turned with the polygon's winding. False when all
// the points lie on one line.
bool PolygonNormal(const std::vector<Vec>& points, Vec& normal);

// True when the point's projection (coordinates a and b) lies inside the
// projected polygon by the even-odd rule of edge crossings.
bool PolygonContains(const PolygonData& p, const Vec& w);

}  // namespace vx
