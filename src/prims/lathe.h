// Primitives: the lathe (object kind 16), a surface of revolution. Profile
// points (x the distance from the axis, y the height along it) are turned
// about an axis through the object's origin; the profile is a polyline
// through the points (type 1) or the chain of uniform quadratic B-spline
// pieces they control (any other type). A profile of exactly two points is
// the open cone (or cylinder) between the two circles, about the object's
// y axis.
#pragma once

#include <vector>

#include "geom/object.h"
#include "prims/profile.h"
#include "prims/solvers.h"

namespace vx {

struct LatheData final : KindData {
  Vec direction;        // the axis, normalised
  Vec given_direction;  // the axis as given in the scene (printed second)
  int16_t lathe_type = 1;
  // The quartic solver of quadratic profiles; no statement changes it.
  RootSolver solver = kVieta;
  std::vector<Vec> points;  // x radius, y height
  // The profile turned onto x >= 0 (a profile at x <= 0 is the mirror
  // image of the same surface), for the inside test.
  std::vector<Vec> parity_points;
  // Each segment or quadratic piece of the profile as a polynomial, with
  // the box of its control points in the profile plane (a piece lies
  // within it) and, for a segment, its parameter at 1e-6 before its start;
  // segments shorter than 1e-6 are left out.
  struct Piece {
    ProfilePiece curve;
    double radius_sq;  // largest squared distance from the axis
    double low, high;  // heights
    double start;
  };
  std::vector<Piece> pieces;
  // The same for the whole profile.
  double radius_sq = 0, low = 0, high = 0;
  // Two points: the object is the cone (or cylinder) between two circles.
  bool cone = false;
  // matrix: object space to the canonical frame (axis along z); inverse:
  // back. A pure rotation.
  Transform frame;
};

extern const ObjectProcs kLatheProcs;

// Makes obj (from New_Object) a lathe of the count points. Fewer than two
// points, consecutive points on opposite sides of the axis and an axis
// shorter than 1e-6 (three or more points) go to the parse-error report.
// Two points make the cone between the circles of radius |x0| at height y0
// and |x1| at height y1 about the object's y axis (type and direction
// unused); equal heights print "Degenerate cone\n" ("Degenerate cyl\n" for
// equal radii), two zero radii "Degenerate Cylinder\n", on the error output
// with status 1.
Object* MakeLathe(Object* obj, int type, const Vec& direction, int count, const Vec* points);

}  // namespace vx
