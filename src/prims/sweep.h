// Primitives: the sweep (object kind 15), a profile in a plane extruded
// along a straight direction. The profile is a polyline through its points
// (type 1) or the chain of uniform quadratic B-spline pieces they control
// (type 2). The walls are open: there are no end caps.
#pragma once

#include <vector>

#include "geom/object.h"

namespace vx {

struct SweepData final : KindData {
  Vec direction;  // as given in the scene (printed)
  int16_t sweep_type = 1;
  std::vector<Vec> points;  // x and y of each profile point
  // matrix: object space to the canonical frame (profile in x-y, sweep
  // along z from 0 to 1); inverse: back.
  Transform frame;
};

extern const ObjectProcs kSweepProcs;

// Makes obj (from New_Object) a sweep of the count points. A type other
// than 1 or 2, or a quadratic profile of fewer than 3 points, goes to the
// parse-error report; a direction shorter than 1e-6 prints "Degenerate
// sweep\n" on the error output and ends the run with status 1.
Object* MakeSweep(Object* obj, int type, const Vec& direction, int count, const Vec* points);

}  // namespace vx
