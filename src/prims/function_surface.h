// Primitives: the function surface (object kind 5), the implicit surface
// f(x, y, z) = 0 of a scene expression in object space; the solid is where
// f is below 0.001.
#pragma once

#include "expr/expr.h"
#include "geom/object.h"

namespace vx {

struct FunctionData final : KindData {
  ExprPtr expr;  // f; copies of the object share the record
  bool slope_cuts = false;  // the search may cut pieces by their slopes
};

extern const ObjectProcs kFunctionProcs;

// The deepest tree a function surface accepts: every ray's search walks
// the tree recursively on a worker thread's stack. Measured with the
// sanitizer build, where a level takes the most stack, about 3500 levels
// fit a thread's 8 MB; this leaves room for the rest of the ray.
inline constexpr int kMaxFunctionDepth = 2048;

// Makes obj (from New_Object) a function surface of expr, taking ownership
// of the tree. A kind that has no interval evaluation reports "Bad
// expression type: %d\n", a tree deeper than kMaxFunctionDepth "Function
// nested too deeply to bound: %d levels, at most %d", both through the
// parse-error report (the tree is released). Any number of nodes is
// accepted: every ray walks the whole tree once per piece of its search, so
// a large tree is slow, not refused.
Object* MakeFunction(Object* obj, ExprNode* expr);

}  // namespace vx
