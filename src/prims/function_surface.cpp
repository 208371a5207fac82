// The function surface: constructor, print form, the root search along a
// ray within the bounds, the gradient normal and the inside test.
#include "prims/function_surface.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"
#include "expr/interval.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

// The solid is where f is below this.
constexpr double kInsideThreshold = 0.001;
// The search range of a surface without bounds, in object-space distance.
constexpr double kUnboundedNear = 0.01;
constexpr double kUnboundedFar = 100;

void FunctionPrint(const Object* obj) { print_expr(KindDataOf<FunctionData>(obj).expr.get()); }

// The object-space distances [t0, t1] in which the ray lies within the
// bounding object. The bounding object lives in the space around the
// object, so the ray is carried out there and the distances back by the
// length of the carried direction. A ray that starts inside is searched
// from its start. False when the ray misses the bounds.
//
// The bounds are intersected from distance 0, not from min_dist: a ray
// that starts outside the bounds but nearer to them than min_dist (a
// shadow ray from a surface that the bounds cut through) would otherwise
// lose its entry, seem to cross the bounds once and be searched from their
// exit on, past the surface it should find.
bool bounded_range(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                   double max_dist, double& t0, double& t1) {
  Ray outer = ray;
  double length = 1;
  if (obj->transform) {
    TransformPoint(outer.origin, ray.origin, *obj->transform);
    TransformDirection(outer.direction, ray.direction, *obj->transform);
    length = VecNormalize(outer.direction);
  }
  Hit bound_hits[kMaxHits];
  int n = 0;
  if (!Intersect_Object(ctx, obj->bounding_object, outer, 0, max_dist * length, n, bound_hits))
    return false;
  double first = bound_hits[0].t, last = bound_hits[0].t;
  for (int i = 1; i < n; i++) {
    first = std::fmin(first, bound_hits[i].t);
    last = std::fmax(last, bound_hits[i].t);
  }
  const bool inside = Inside_Object(obj->bounding_object, outer.origin) != 0;
  double lo = inside ? 0 : first;
  double hi = last;
  // With an odd count from outside the bounds are open (a disc) or their
  // exit lies beyond max_dist: the search goes on from the entry over the
  // length an unbounded surface is searched, not to max_dist, which may be
  // a million units away.
  if (n % 2 == 1 && !inside) hi = first + kUnboundedFar * length;
  t0 = std::fmax(min_dist, lo / length);
  t1 = std::fmin(max_dist, hi / length);
  return t0 <= t1;
}

int FunctionIntersect(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                      double max_dist, int& count, Hit* hits) {
  const ExprNode* f = KindDataOf<FunctionData>(obj).expr.get();
  double t0, t1;
  if (obj->bounding_object) {
    if (!bounded_range(ctx, obj, ray, min_dist, max_dist, t0, t1)) return 0;
  } else {
    t0 = std::fmax(min_dist, kUnboundedNear);
    t1 = std::fmin(max_dist, kUnboundedFar);
  }
  if (t0 > t1) std::swap(t0, t1);

  const RayPairs pairs{ray.origin.x, ray.direction.x, ray.origin.y,
                       ray.direction.y, ray.origin.z, ray.direction.z};
  // A surface on its own, without a clipping object, only shows its nearest
  // root (a ray, or a shadow ray, goes on from there by itself); inside a
  // composite, or where clipping may remove the nearer roots, every root
  // counts.
  FunctionRoots roots;
  roots.limit = obj->parent || obj->clip_object ? std::max(1, kMaxHits - count) : 1;
  // Shadow rays need the normal too: the surface at a blocking hit is
  // evaluated there.
  roots.normals = true;
  roots.slope_cuts = KindDataOf<FunctionData>(obj).slope_cuts;
  interval_root_search(f, pairs, t0, t1, roots, 0);
  for (int i = 0; i < roots.count; i++) {
    const FunctionRoot& r = roots.roots[i];
    Add_Hit(obj, r.point, r.normal, r.t, count, hits);
  }
  return roots.count > 0 ? 1 : 0;
}

// Inside where f is below the threshold; a point where f is undefined is
// outside.
int FunctionInside(const Object* obj, const Vec& point) {
  const ExprNode* f = KindDataOf<FunctionData>(obj).expr.get();
  const double value = evaluate_defined(f, RayPairs{point.x, 0, point.y, 0, point.z, 0}, 0);
  return value < kInsideThreshold ? 1 : 0;
}

// Checks that every node has an interval evaluation. The tree's size is
// not limited (its size written out is bounded when it is built): the
// walks recurse as deep as the tree, so its depth is.
void check_function_tree(const ExprNode* n) {
  if (!interval_kind_accepted(n->kind)) parse_error("Bad expression type: %d\n", n->kind);
  if (is_math_function(n->kind)) check_function_tree(n->arg[0]);
  if (n->left) check_function_tree(n->left);
  if (n->right) check_function_tree(n->right);
}

double FunctionValue(const Object* obj, const Vec& p) {
  return evaluate_defined(KindDataOf<FunctionData>(obj).expr.get(),
                          RayPairs{p.x, 0, p.y, 0, p.z, 0}, 0);
}
// The gradient, which points out of the solid (f grows outward), as the
// ray tracer's normal does.
void FunctionNormal(const Object* obj, const Vec& p, Vec& out) {
  function_gradient(KindDataOf<FunctionData>(obj).expr.get(), p, out);
}

// The surface f = 0 tessellated over the object's box, u_steps cells along
// x and v_steps along y and z; only a bounded surface has a box to fill.
void FunctionRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  if (!ScanBounded(obj)) {
    warning(Stream::Err, "Cant render unbounded function\n");
    return;
  }
  tessellate_implicit(scan, obj->u_steps, obj->v_steps, obj->v_steps, obj->bounds_corner,
                      obj->bounds_size, 0, FunctionValue, FunctionNormal, obj, clip, inverted);
}

}  // namespace

constexpr ObjectProcs kFunctionProcs{FunctionPrint,  FunctionRender, FunctionIntersect,
                                     FunctionInside, ShareKindData,  IgnoreRootSolver};

Object* MakeFunction(Object* obj, ExprNode* expr) {
  ExprPtr tree(expr);
  if (!tree) parse_error("Bad expression type: %d\n", 0);
  if (tree->depth > kMaxFunctionDepth)
    parse_error("Function nested too deeply to bound: %d levels, at most %d", tree->depth,
                kMaxFunctionDepth);
  check_function_tree(tree.get());
  auto data = NewKindData<FunctionData>("Failed to allocate function data\n");
  data->slope_cuts = slope_cuts_sound(tree.get());
  data->expr = std::move(tree);
  obj->kind = kFunctionSurface;
  obj->procs = &kFunctionProcs;
  obj->data = data;
  obj->u_steps = 20;
  obj->v_steps = 20;
  return obj;
}

}  // namespace vx
