// Primitives: the disc (object kind 11), a flat ring given by its centre,
// its normal and an inner and an outer radius (inner 0: a full disc).
// Inside tests use the half-space behind its plane.
#pragma once

#include "geom/object.h"

namespace vx {

struct DiscData final : KindData {
  Vec center;
  Vec normal;  // unit
  double inner_sq = 0;
  double outer_sq = 0;
  double plane_d = 0;  // center . normal
};

extern const ObjectProcs kDiscProcs;

// Makes obj (from New_Object) a disc. An outer radius below 1e-6, a
// negative inner radius or a normal shorter than 1e-6 prints "Degenerate
// disc.\n" on the error output and ends the run with status 1. An inner
// radius above the outer one is accepted and the disc is never hit.
Object* MakeDisc(Object* obj, const Vec& center, const Vec& normal, double inner, double outer);

}  // namespace vx
