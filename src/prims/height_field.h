// Primitives: the height field (object kind 12), a regular grid of heights
// over the x-z plane drawn as two triangles per cell, made from a Targa image
// or by sampling an expression over a rectangle.
#pragma once

#include <vector>

#include "expr/expr.h"
#include "geom/object.h"

namespace vx {

struct TraceContext;
struct Ray;

// The largest grid a height field holds (vertices); a larger image or
// sample count ends the run with a message instead of exhausting memory.
inline constexpr long kMaxHeightFieldVertices = 4096L * 4096L;

// Grid space: column j at x = j, row i at z = i; the height of vertex
// (j, i) is heights[i * width + j]. Built once, read-only afterwards: the
// intersection keeps no state in the record.
struct HeightFieldData final : KindData {
  std::vector<float> heights;
  int width = 0;   // vertices per row (x)
  int height = 0;  // rows (z)
  float min_height = 1000000.0f;
  float max_height = -1000000.0f;
  // Per cell (j, i), at i * (width - 1) + j: the extremes of its four corner
  // heights widened by 1e-06.
  std::vector<float> cell_min, cell_max;
  Vec grid_low, grid_high;    // grid-space box
  Transform grid_transform;   // grid space to object space

  float at(int j, int i) const { return heights[static_cast<size_t>(i) * width + j]; }
};

extern const ObjectProcs kHeightFieldProcs;

// `height_field "file"`: a 16- or 24-bit true-colour Targa image, one vertex
// per pixel, the rows in file order; the field spans the unit square in x and
// z. Every bad file ends the run with its message (status 1).
Object* MakeHeightFieldFromFile(Object* obj, const char* file_name);

// `height_fn nx, nz, x0, x1, z0, z1, e`: nx by nz samples of e (at y = 0)
// over [x0, x1] x [z0, z1], vertex (j, i) placed where it was sampled. The
// expression is released here, also when the run ends on a bad argument.
Object* MakeHeightFieldFromFunction(Object* obj, int nx, int nz, double x0, double x1, double z0,
                                    double z1, ExprNode* expression);

// The grid walk in grid space (P, unit D) from lo to best. On a hit returns
// true with best lowered to its distance and `normal` the grid-space plane
// normal of the triangle hit. Exposed for the tests.
bool HeightFieldWalk(const HeightFieldData& hf, const Vec& P, const Vec& D, double lo,
                     double& best, Vec& normal);

}  // namespace vx
