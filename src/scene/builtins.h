// Built-in names of the scene language: variables, the frame number, colour
// names and built-in function calls, resolved into expression nodes.
// Depends on expr/expr.h; reports failures through the parse-error report.
#pragma once

#include "expr/expr.h"
#include "base/vector.h"

namespace vx {

// An identifier standing alone in an expression: a variable, "frame", or a
// colour name; otherwise a parse error.
ExprNode* resolve_name(const char* name);
// An identifier followed by an argument list in written order. The cells are
// released here; their expressions become children of the new node.
ExprNode* call_builtin(const char* name, ExprArg* args);
// Looks a colour name up, ignoring the case of letters; true with the colour.
bool lookup_color(const char* name, Vec& color);
// The code of a name in the built-in name table, or kExprNotFound.
int builtin_code(const char* name);

}  // namespace vx
