// Primitives: the sphere (object kind 1), given by a centre and a radius in
// object space.
#pragma once

#include "geom/object.h"
#include "geom/slabs.h"

namespace vx {

// The centre and squared radius come from SphereShape, which the search
// reads to test a plain sphere in its leaf record.
struct SphereData final : SphereShape {
  double radius = 0;
};

extern const ObjectProcs kSphereProcs;

// Makes obj (from New_Object) a sphere. Any radius is accepted.
Object* MakeSphere(Object* obj, const Vec& center, double radius);

}  // namespace vx
