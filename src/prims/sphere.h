// Primitives: the sphere (object kind 1), given by a centre and a radius in
// object space.
#pragma once

#include "geom/object.h"

namespace vx {

struct SphereData final : KindData {
  Vec center;
  double radius = 0;
  double radius_sq = 0;
};

extern const ObjectProcs kSphereProcs;

// Makes obj (from New_Object) a sphere. Any radius is accepted.
Object* MakeSphere(Object* obj, const Vec& center, double radius);

}  // namespace vx
