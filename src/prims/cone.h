// Primitives: the open cone (object kind 9), a truncated cone without end
// caps between two end points with a radius at each.
#pragma once

#include "geom/object.h"

namespace vx {

struct ConeData final : KindData {
  Vec apex;  // end point with the larger radius
  Vec base;  // end point with the smaller radius
  double apex_radius = 0;
  double base_radius = 0;
  // Canonical height of the smaller end, in [0, 1).
  double zmin = 0;
  // Object space to the canonical frame, where the surface is
  // x^2 + y^2 = z^2 for zmin <= z <= 1, its tip at the origin.
  Transform frame;
};

extern const ObjectProcs kConeProcs;

// Makes obj (from New_Object) a cone; the ends are ordered so that `base`
// has the smaller radius. Radii closer than 1e-4 make it a cylinder of the
// smaller radius (MakeCylinder and its messages). A negative radius or an
// axis shorter than 1e-6 prints "Degenerate cone\n" on the error output
// and ends the run with status 1.
Object* MakeCone(Object* obj, const Vec& point1, double radius1, const Vec& point2, double radius2);

}  // namespace vx
