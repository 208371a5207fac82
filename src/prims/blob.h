// Primitives: the blob (object kind 6), the iso-surface where a sum of
// component densities equals a threshold. Each component, spherical or
// cylindrical (hemispherical ends), contributes s (1 - d^2 / r^2)^2 at
// squared distance d^2 < r^2 from its core, else nothing; along a ray that
// is a quartic in the distance, so the surface is found span by span
// between the points where components start and stop influencing the ray.
#pragma once

#include <vector>

#include "geom/object.h"
#include "prims/solvers.h"

namespace vx {

// A component as the scene statement gives it.
struct BlobComponentSpec {
  int type = 0;  // 0 sphere (centre a), 1 cylinder (ends a and b)
  Vec a, b;
  double strength = 0, radius = 0;
};

// One internal component: a sphere, a cylinder body or a hemispherical end
// cap (a cylinder gives a body and two caps).
struct BlobComponent {
  enum Type : int16_t { kSphereType = 0, kCylinderBody = 1, kEndCap = 2 };
  int16_t type = kSphereType;
  // Sphere or cap: the centre. Cylinder body: its first end point.
  Vec center;
  // Cap: the unit direction away from the body. Cylinder body: the unit
  // direction from the first end to the second.
  Vec axis;
  double length = 0;  // cylinder body: axis length L
  // Cylinder body: a sphere that holds its whole influence (centre at the
  // middle of the axis), for a quick test of the ray against it.
  Vec bound_center;
  double bound_radius_sq = 0;
  double radius_sq = 0;
  double c4 = 0;  // s / r^4
  double c2 = 0;  // -2 s / r^2
  double strength = 0;
};

// A node of the tree of boxes over the blob's components (a sphere, or a
// cylinder with its two caps, is one unit). A leaf holds the components
// [first, first + count); an inner node (count 0) has its first child next
// to it and its second at `second`.
struct BlobNode {
  Vec lo, hi;  // the box of every influence below the node
  int first = 0, count = 0;
  int second = 0;
};

struct BlobData final : KindData {
  double threshold = 0;
  // In the order of the tree's leaves (a cylinder's body, then its caps).
  std::vector<BlobComponent> components;
  std::vector<BlobNode> nodes;  // nodes[0] is the root
  RootSolver solver = kVieta;
};

extern const ObjectProcs kBlobProcs;

// Makes obj (from New_Object) a blob from the components. No components prints "Need at least one component in a blob\n",
// a zero radius "Degenerate blob element: radius 0\n" and a cylinder
// shorter than 1e-6 "Degenerate cylindrical blob\n", each on the error
// output, and ends the run with status 1; a negative radius prints
// "Degenerate blob element\n" and is used as given.
Object* MakeBlob(Object* obj, double threshold, const std::vector<BlobComponentSpec>& list,
                 RootSolver solver);

// The root_solver statement: 0 Ferrari, 1 Vieta, 2 Sturm.
void BlobSetSolver(Object* obj, int solver);

// The density sum at an object-space point.
double BlobEvaluate(const BlobData& blob, const Vec& point);
// The surface normal at an object-space point (not normalised); (0, 0, -1)
// where no component reaches.
Vec BlobNormal(const BlobData& blob, const Vec& point);

}  // namespace vx
