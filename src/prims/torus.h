// Primitives: the torus (object kind 17), a ring of major radius R (centre
// of the tube to the centre of the ring) and minor radius r (the tube),
// centred at a point with its axis along a direction. Intersected in its
// canonical frame (centre at the origin, axis along +z), where the surface
// is (x^2 + y^2 + z^2 + R^2 - r^2)^2 = 4 R^2 (x^2 + y^2).
#pragma once

#include "geom/object.h"
#include "prims/solvers.h"

namespace vx {

struct TorusData final : KindData {
  Vec center;
  Vec direction;  // as given, not normalised
  double major_sq = 0;
  double minor_sq = 0;
  double outer_sq = 0;  // (R + r)^2, the sphere that holds the ring
  RootSolver solver = kVieta;
  // Object space to the canonical frame: translation by -center, then the
  // rotation of direction onto +z; no scaling.
  Transform frame;
};

extern const ObjectProcs kTorusProcs;

// Makes obj (from New_Object) a torus. A direction shorter than 1e-6 prints
// "Bad direction for torus\n" on the error output and ends the run with
// status 1.
Object* MakeTorus(Object* obj, double major, double minor, const Vec& center,
                  const Vec& direction);

// The root_solver statement: 0 Ferrari, 1 Vieta, 2 Sturm.
void TorusSetSolver(Object* obj, int solver);

}  // namespace vx
