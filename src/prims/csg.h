// Primitives: the solid-geometry composite (object kind 7), a tree of union,
// intersection and inverse nodes over leaf objects. A difference a - b is an
// intersection of a with the inverse of b.
#pragma once

#include <cstdint>
#include <memory>

#include "geom/object.h"
#include "geom/slabs.h"

namespace vx {

struct TraceContext;

enum CsgNodeType : int16_t {
  kCsgLeaf = 50,
  kCsgUnion = 51,
  kCsgIntersection = 52,
  kCsgInverse = 53,
};

// The deepest tree a scene may build: nodes on one path from the root down,
// counted on through leaves that are composites themselves and through
// bounding and clipping objects that hold composites (one level more each).
// Every walk of a tree recurses, so the limit bounds the stack they use.
constexpr int kMaxCsgDepth = 1000;

// Releases an object owned by a tree.
struct ObjectRelease {
  void operator()(Object* obj) const { Free_Object(obj); }
};
using OwnedObject = std::unique_ptr<Object, ObjectRelease>;

// One node of a tree. The tree owns its nodes and its leaf objects.
struct CsgNode {
  int16_t type = kCsgLeaf;
  Object* owner = nullptr;         // the composite; set by set_parent_ptrs
  OwnedObject object;              // leaf: its object
  std::unique_ptr<CsgNode> left;   // union, intersection: first operand; inverse: its operand
  std::unique_ptr<CsgNode> right;  // union, intersection: second operand
  int depth = 1;                   // nodes on the longest path down (see kMaxCsgDepth)
};
using CsgTree = std::unique_ptr<CsgNode>;

struct CsgData final : KindData {
  CsgTree tree;
};

extern const ObjectProcs kCsgProcs;

// A leaf over obj (owned from now on; released when the allocation fails).
// Allocation failures print "Failed to allocate a CSG node\n" and end the
// run with status 1.
CsgTree make_csg_leaf(Object* obj);
// A union or intersection node over both operands, or an inverse node over
// left (right empty).
CsgTree make_csg_node(int16_t type, CsgTree left, CsgTree right);
// The run of unions (or of intersections) at the top of `node`, rebuilt as
// a balanced tree of the same operands in the same order: a union or an
// intersection does not depend on its grouping, and the hits come in the
// same order, so the picture is the chain's. A long chain `a + b + c + ...`
// nests one level per operand; balanced it nests log2 of their number.
// Other nodes are returned as they are.
CsgTree balance_csg_run(CsgTree node);
// The depth a leaf over obj would have, minus one: the depth of obj's tree
// when it is a composite, or one more than that of a bounding or clipping
// object that holds one; 0 for a plain shape.
int csg_nesting(const Object* obj);

// Makes obj (from New_Object) a composite over tree: kind 7, no transform,
// the leaves' parent and the nodes' owner set to obj, and the bounding box
// of the tree.
Object* MakeCsg(Object* obj, CsgTree tree);

// The walks of a tree. Each prints "Bad CSG node type in <routine>: %d\n"
// on the standard output and ends the run with status 1 on a node of
// another type.
void set_parent_ptrs(CsgNode* node, Object* composite);
// 3 x level spaces, then the node's form and its operands one level deeper.
void show_csg_nodes(const CsgNode* node, int level);
// The hits of each leaf that lie inside the rest of the tree, appended to
// the caller's list; the ray is in the composite's space. Intersection
// nodes keep their operands' hits in scratch lists of the trace context.
int intersect_csg_nodes(TraceContext& ctx, const CsgNode* node, const Ray& ray, double min_dist,
                        double max_dist, int& count, Hit* hits);
// Nonzero when the point (composite space) is inside the tree; a leaf's
// inside also requires its clipping object's.
int inside_csg_nodes(const CsgNode* node, const Vec& point);
// The box that holds the tree; an inverse is unbounded.
BoundsBox compute_bounds(const CsgNode* node);
// Scan conversion of a tree: each leaf's render with the rest of the tree
// as its clip (an intersection's operands clip each other; an incoming
// clip joins them through an intersection node that lives for the call),
// an inverse flipping `inverted`.
void render_csg_nodes(const CsgNode* node, ScanContext& scan, const CsgNode* clip, int inverted);
// A new tree with copied leaves; owners and parents are left to
// set_parent_ptrs.
CsgTree copy_csg_nodes(const CsgNode* node);

}  // namespace vx
