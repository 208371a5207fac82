// Primitives: the bicubic Bezier patch (object kind 13) of 16 control
// points, subdivided by halving until its pieces are flat, each final piece
// drawn as the two triangles of its corner points.
#pragma once

#include <array>
#include <vector>

#include "geom/object.h"

namespace vx {

// Control points P[row][column]; splitting in u halves every row, in v every
// column.
struct BezierPiece {
  Vec p[4][4];
};

// Patch types: subdivided afresh for every ray, or a tree built once.
inline constexpr int kBezierPerRay = 1;
inline constexpr int kBezierTree = 2;

// The most final pieces a patch may be divided into, and the deepest level
// the subdivision reaches whatever the depth limits say; a patch whose
// flatness and limits ask for more ends the run with a message.
inline constexpr int kMaxBezierPieces = 1 << 18;
inline constexpr int kMaxBezierDepth = 32;

// One node of the prebuilt tree: a bounding sphere and either 2 or 4
// children (first_child .. first_child + child_count - 1 in the node array)
// or, for a leaf, the index of its corners.
struct BezierNode {
  Vec sphere_center;
  double sphere_radius_sq = 0;
  int first_child = 0;  // interior node
  int child_count = 0;  // 0 for a leaf
  int corners = 0;      // leaf: index into BezierData::leaf_corners
};

struct BezierData final : KindData {
  int patch_type = 0;
  int max_depth_u = 0;
  int max_depth_v = 0;
  BezierPiece points;
  Vec sphere_center;
  double sphere_radius_sq = 0;
  double flatness = 0;
  // The subdivision tree of a prebuilt patch (root first); empty otherwise.
  std::vector<BezierNode> tree;
  // Leaf corners P[0][0], P[0][3], P[3][3], P[3][0].
  std::vector<std::array<Vec, 4>> leaf_corners;
};

extern const ObjectProcs kBezierProcs;

// `bezier type, flatness, u limit, v limit, points`. A list of other than
// 16 points ends the run (status 1); so does a subdivision beyond the piece
// limit. Any patch type is accepted here: an unknown one ends the run at its
// first intersection.
Object* MakeBezier(Object* obj, int patch_type, double flatness, int max_depth_u,
                   int max_depth_v, const Vec* points, int count);

// The building blocks, exposed for the tests.
// The bounding sphere of the 16 control points.
void BezierSphere(const BezierPiece& piece, Vec& center, double& radius_sq);
// True when every control point lies within `flatness` of the corner plane.
bool BezierFlat(const BezierPiece& piece, double flatness);
// Halving in u (low and high column halves) and in v (low and high rows).
void BezierSplitU(const BezierPiece& piece, BezierPiece& low, BezierPiece& high);
void BezierSplitV(const BezierPiece& piece, BezierPiece& low, BezierPiece& high);
// The number of final pieces the subdivision makes, counting stopped once
// it exceeds `limit`.
long BezierCountPieces(const BezierData& data, long limit);

}  // namespace vx
