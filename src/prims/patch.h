// Primitives: the smooth triangle patch (object kind 3), a flat triangle
// with a normal at each corner; the shading normal blends the corner
// normals by the point's barycentric weights. It has no inside.
#pragma once

#include "geom/object.h"

namespace vx {

struct PatchData final : KindData {
  Vec points[3];   // corners P0, P1, P2
  Vec normals[3];  // corner normals, unit length
  // Rows of the weight matrix: for a point P0 + B of the plane, B . bary_u
  // is the weight of P1 and B . bary_v that of P2.
  Vec bary_u;
  Vec bary_v;
  Vec plane_normal;  // unit normal of the plane, (P1 - P0) x (P2 - P0)
};

extern const ObjectProcs kPatchProcs;

// Makes obj (from New_Object) a patch from the corners, each followed by
// its normal. Corners on one line (a triangle of no area) and zero corner
// normals stop with the parse-error report; obj is left unchanged then.
Object* MakePatch(Object* obj, const Vec& p0, const Vec& n0, const Vec& p1, const Vec& n1,
                  const Vec& p2, const Vec& n2);

// The blended normal at weights u (of P1) and v (of P2), normalised; the
// plane normal where the blend has no length.
Vec PatchNormal(const PatchData& p, double u, double v);

}  // namespace vx
