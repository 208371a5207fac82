// Rendering: whether a frame's nearest-hit search draws random numbers, so
// that which objects it visits, and in what order, shows in the picture.
#pragma once

namespace vx {

struct Scene;

// True when the search draws per visited object: the scene-wide object
// dither, or an object (at any depth: bounding and clipping objects, the
// parts of composites) with a dither above 0.
bool SearchDrawsAtRandom(const Scene& scene);

}  // namespace vx
