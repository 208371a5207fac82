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

// Makes obj (from New_Object) a function surface of expr, taking ownership
// of the tree. A kind that has no interval evaluation reports "Bad
// expression type: %d\n" through the parse-error report (the tree is
// released). Any size of tree is accepted: every ray walks the whole tree
// once per piece of its search, so a large one is slow, not refused.
Object* MakeFunction(Object* obj, ExprNode* expr);

}  // namespace vx
