// Primitives: the parabola (object kind 14), an open paraboloid of
// revolution whose tip lies at one point and whose circular rim is centred
// on a second point.
#pragma once

#include "geom/object.h"

namespace vx {

struct ParabolaData final : KindData {
  Vec rim_center;  // centre of the rim
  Vec tip;
  double radius = 0;  // radius of the rim
  // Object space to the canonical frame, where the surface is
  // x^2 + y^2 = z for 0 <= z <= 1.
  Transform frame;
};

extern const ObjectProcs kParabolaProcs;

// Makes obj (from New_Object) a parabola with 8 by 8 tessellation steps. A
// radius below 1e-6 or an axis shorter than 1e-6 prints "Degenerate
// parabola\n" on the error output and ends the run with status 1.
Object* MakeParabola(Object* obj, const Vec& tip, const Vec& rim_center, double radius);

// The normal at an object-space point of the surface, pointing away from
// the inside (at the tip, along the axis away from the rim); not
// normalised.
Vec ParabolaNormal(const ParabolaData& data, const Vec& point);

}  // namespace vx
