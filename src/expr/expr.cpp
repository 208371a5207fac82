/*
 * Builds, shares, copies, releases and prints expression trees. The constructors take over the
 * child pointers they are given, and those that attach children pass the new node through a common
 * step that computes its depth and size and enforces the limits. Sharing rests on the owner count
 * in each node: a copy adds an owner to the root, a release takes one away, and the children are
 * touched when the root's count reaches zero. Because nodes may be shared, code that wants to
 * alter a tree has to work on a clone. Unknown node kinds end the run in copy, clone, release and
 * print.
 */
#include "expr/expr.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/error.h"
#include "image/png_read.h"
#include "image/targa.h"

namespace vx {

namespace {

// How a kind keeps its payload; decides copy, release and the walks.
enum class Shape {
  kBad,        // not a node kind
  kValue,      // doubles only (number, vector constant, term)
  kLeaf,       // variables: nothing at all
  kChildren,   // left and right only (operators, comparisons, two-child functions)
  kPayload1,   // arg[0] plus left and right (one-argument functions, conditional,
               // colour wheel, image maps)
  kVector,     // arg[0..2]
  kColorMap,   // entry list plus left
  kImage,      // shared image
};

// Maps a kind code to its payload shape. The mathematical functions are caught by the first test,
// so the switch does not list them. A new node kind has to be added here, or copying, cloning and
// releasing it end the run as a bad node type. Codes that exist as names only, such as
// kExprDegrees, fall to kBad as well.
Shape shape_of(int kind) {
  if (is_math_function(kind)) return Shape::kPayload1;
  switch (kind) {
    case kExprNumber:
    case kExprVectorConstant:
    case kExprTerm:
      return Shape::kValue;
    case kExprVarX:
    case kExprVarY:
    case kExprVarZ:
    case kExprVarP:
    case kExprVarN:
    case kExprVarW:
    case kExprVarI:
    case kExprVarL:
      return Shape::kLeaf;
    case kExprPlus:
    case kExprMinus:
    case kExprTimes:
    case kExprDivide:
    case kExprPower:
    case kExprFmod:
    case kExprSubscript:
    case kExprEqual:
    case kExprGreater:
    case kExprGreaterEqual:
    case kExprLess:
    case kExprLessEqual:
    case kExprAnd:
    case kExprOr:
    case kExprNot:
    case kExprDot:
    case kExprNoise:
    case kExprDnoise:
    case kExprBrownian:
    case kExprRotate:
    case kExprVisible:
      return Shape::kChildren;
    case kExprConditional:
    case kExprColorWheel:
    case kExprPlanarMap:
    case kExprSphericalMap:
    case kExprCylindricalMap:
      return Shape::kPayload1;
    case kExprVector:
      return Shape::kVector;
    case kExprColorMap:
      return Shape::kColorMap;
    case kExprImage:
      return Shape::kImage;
    default:
      return Shape::kBad;
  }
}

// Relies on the member defaults of ExprNode: null pointers, one owner, depth 1 and size 1. A
// caller therefore sets just the fields its kind uses, and free_expr can take the node at any
// stage of its construction. The message is passed through "%s" so that it is never read as a
// format.
ExprNode* alloc_node(int kind, const char* failure) {
  ExprNode* n = new (std::nothrow) ExprNode;
  if (n == nullptr) fatal(1, Stream::Out, "%s", failure);
  n->kind = static_cast<int16_t>(kind);
  return n;
}

// A null child counts as depth 0 and size 0, so optional operands need no special case in finish.
inline int32_t depth_of(const ExprNode* n) { return n == nullptr ? 0 : n->depth; }
inline int64_t size_of(const ExprNode* n) { return n == nullptr ? 0 : n->size; }

// Sets the node's depth and size from its children. A tree past either
// limit is released and reported as a parse error: the recursive walks over
// it (evaluation, release) would otherwise run out of stack, and a tree
// that repeats shared parts would cost more than any scene needs.
ExprNode* finish(ExprNode* n) {
  // Example: for a product of two variables (depth 2, size 3) used as both operands of a plus, the
  // depth is 2 + 1 = 3 and the size 1 + 3 + 3 = 7, though only four nodes are allocated.
  int32_t d = std::max(depth_of(n->left), depth_of(n->right));
  // Each child is within the limit, so the sum cannot overflow.
  int64_t size = 1 + size_of(n->left) + size_of(n->right);
  // All three slots are read whatever the kind, since unused ones are null.
  for (const ExprNode* a : n->arg) {
    d = std::max(d, depth_of(a));
    size += size_of(a);
  }
  n->depth = d + 1;
  n->size = size;
  if (n->depth > kMaxExprDepth) {
    // The new node already holds its children, so this one call gives up the caller's share of
    // them too. A child with another owner survives. After a failed construction the caller must
    // not release the children again.
    free_expr(n);
    parse_error("Expression nested too deeply (more than %d levels)\n", kMaxExprDepth);
  }
  if (n->size > kMaxExprSize) {
    free_expr(n);
    parse_error("Expression too large (more than %lld nodes written out)\n",
                static_cast<long long>(kMaxExprSize));
  }
  return n;
}

// The printer's function name table.
struct FunctionName {
  const char* name;
  int kind;
};
constexpr FunctionName kFunctionNames[] = {
    {"acos", kExprAcos},       {"asin", kExprAsin},   {"atan", kExprAtan},
    {"ceil", kExprCeil},       {"color_map", kExprColorMap}, {"cos", kExprCos},
    {"cosh", kExprCosh},       {"degrees", kExprDegrees}, {"dnoise", kExprDnoise},
    {"exp", kExprExp},         {"fabs", kExprFabs},   {"fbm", kExprBrownian},
    {"floor", kExprFloor},     {"fmod", kExprFmod},   {"ln", kExprLn},
    {"log", kExprLog},         {"noise", kExprNoise}, {"radians", kExprRadians},
    {"rotate", kExprRotate},   {"sawtooth", kExprSawtooth}, {"sin", kExprSin},
    {"sqrt", kExprSqrt},       {"tan", kExprTan},     {"tanh", kExprTanh},
};

// Linear search of the table. The name is the printed one, which can differ from the constant:
// kExprBrownian gives "fbm".
const char* function_name(int kind) {
  for (const FunctionName& f : kFunctionNames)
    if (f.kind == kind) return f.name;
  return "Unknown";
}

// Covers the kinds that print_expr writes with a sign between two operands. Not, fmod and
// subscript have their own layout there and do not come through here.
const char* operator_text(int kind) {
  switch (kind) {
    case kExprPlus: return "+";
    case kExprMinus: return "-";
    case kExprTimes: return "*";
    case kExprDivide: return "/";
    case kExprPower: return "^";
    case kExprEqual: return "==";
    case kExprGreater: return ">";
    case kExprGreaterEqual: return ">=";
    case kExprLess: return "<";
    case kExprLessEqual: return "<=";
    case kExprAnd: return "&&";
    case kExprOr: return "||";
    case kExprDot: return ".";
    default: return "?";
  }
}

// Writes a polynomial term, leaving out a coefficient of 1 and variables with exponent 0.
// Coefficient 3 with exponents 2, 1, 0 gives "3*x^2*y"; coefficient 1 with exponents 0, 1, 0 gives
// "y".
void print_term(const ExprNode* n) {
  const double coefficient = n->value[0];
  bool printed = false;
  if (coefficient != 1.0) {
    console_print(Stream::Out, "%lg", coefficient);
    // Tells the loop below that something stands to the left, so the next factor needs a "*"
    // before it.
    printed = true;
  } else if (n->value[1] == 0.0 && n->value[2] == 0.0 && n->value[3] == 0.0) {
    // A coefficient of 1 with no variables would otherwise print nothing at all.
    console_print(Stream::Out, "1");
    printed = true;
  }
  const char* names[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; i++) {
    const double e = n->value[1 + i];
    if (!(e > 0.0)) continue;
    if (printed) console_print(Stream::Out, "*");
    if (e == 1.0)
      console_print(Stream::Out, "%s", names[i]);
    else
      console_print(Stream::Out, "%s^%lg", names[i], e);
    printed = true;
  }
}

}  // namespace

void free_color_map(ColorMapEntry* list) {
  while (list != nullptr) {
    // The link has to be read before the entry that holds it is deleted.
    ColorMapEntry* next = list->next;
    delete list;
    list = next;
  }
}

ColorMapEntry* copy_color_map(const ColorMapEntry* list) {
  ColorMapEntry* head = nullptr;
  // Points at the link to fill next, first head and then the next field of the last copy. This
  // keeps the written order without a special case for the first entry.
  ColorMapEntry** tail = &head;
  for (const ColorMapEntry* e = list; e != nullptr; e = e->next) {
    ColorMapEntry* c = new (std::nothrow) ColorMapEntry(*e);
    if (c == nullptr) {
      free_color_map(head);
      fatal(1, Stream::Err, "Failed to copy a color map entry\n");
    }
    // The copy constructor also copied the link into the source list. Left in place, it would make
    // the last copy run on into entries owned by the original, and releasing the copy would delete
    // them.
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  }
  return head;
}

// Takes ownership of both operands; either may be null, as for an operator with a single operand.
ExprNode* make_node(int kind, ExprNode* left, ExprNode* right) {
  ExprNode* n = alloc_node(kind, "Failed to allocate a node\n");
  n->left = left;
  n->right = right;
  return finish(n);
}

// Has no children, so the default depth and size of 1 are already right and finish is not needed.
ExprNode* make_number(double value) {
  ExprNode* n = alloc_node(kExprNumber, "Failed to allocate a value node\n");
  n->value[0] = value;
  return n;
}

ExprNode* make_vector_constant(double x, double y, double z) {
  ExprNode* n = alloc_node(kExprVectorConstant, "Failed to allocate a vector node\n");
  n->value[0] = x;
  n->value[1] = y;
  n->value[2] = z;
  return n;
}

// Takes ownership of the three component trees. They sit in arg rather than left and right, which
// is where clone_expr and print_expr look for this kind.
ExprNode* make_vector(ExprNode* e1, ExprNode* e2, ExprNode* e3) {
  ExprNode* n = alloc_node(kExprVector, "Failed to allocate a vector node\n");
  n->arg[0] = e1;
  n->arg[1] = e2;
  n->arg[2] = e3;
  return finish(n);
}

// The three exponents stay 0, so the new term stands for the plain coefficient until they are
// filled in. That has to happen before the node is shared.
ExprNode* make_term(double coefficient) {
  ExprNode* n = alloc_node(kExprTerm, "Failed to allocate a value node\n");
  n->value[0] = coefficient;
  return n;
}

ExprNode* make_function(int kind, ExprNode* argument) {
  ExprNode* n = alloc_node(kind, "Failed to allocate a function(1) node\n");
  n->arg[0] = argument;
  return finish(n);
}

// Serves the kinds that keep one child in arg[0] and up to two more in left and right. Ownership
// of all three passes to the node.
ExprNode* make_function3(int kind, ExprNode* payload, ExprNode* left, ExprNode* right) {
  ExprNode* n = alloc_node(kind, "Failed to allocate a value node\n");
  n->arg[0] = payload;
  n->left = left;
  n->right = right;
  return finish(n);
}

// The condition goes into arg[0], so that left and right are the two branches.
ExprNode* make_conditional(ExprNode* condition, ExprNode* if_true, ExprNode* if_false) {
  return make_function3(kExprConditional, condition, if_true, if_false);
}

// Takes ownership of the entry list as well as the value tree; if finish rejects the node, both
// are released with it. The entries do not count towards the size limit, which covers nodes only.
ExprNode* make_color_map(ColorMapEntry* entries, ExprNode* value) {
  ExprNode* n = alloc_node(kExprColorMap, "Failed to allocate a node\n");
  n->color_map = entries;
  n->left = value;
  return finish(n);
}

ExprNode* make_image(const char* file_name) {
  std::shared_ptr<Image> image = read_image_file(file_name != nullptr ? file_name : "");
  ExprNode* n = alloc_node(kExprImage, "Failed to allocate an image node\n");
  // Hands over the local share, leaving the node as the holder of this reference; clones add their
  // own.
  n->image = std::move(image);
  return n;
}

ExprArg* make_arg(ExprNode* expression) {
  ExprArg* a = new (std::nothrow) ExprArg;
  if (a == nullptr) fatal(1, Stream::Out, "Failed to allocate list node\n");
  a->expr = expression;
  return a;
}

// Releases the cells and one owner of each expression. Code that moves an expression out of a cell
// has to set expr to null first, or the tree loses an owner it still needs; free_expr skips the
// null.
void free_args(ExprArg* list) {
  while (list != nullptr) {
    ExprArg* next = list->next;
    free_expr(list->expr);
    delete list;
    list = next;
  }
}

ExprNode* copy_expr(const ExprNode* node) {
  if (node == nullptr) return nullptr;
  if (shape_of(node->kind) == Shape::kBad) fatal(1, Stream::Out, "Bad node type: %d\n", node->kind);
  // Trees are never changed once built, so the copy is the same nodes.
  ExprNode* shared = const_cast<ExprNode*>(node);
  // Only the root gains an owner, so the cost does not depend on the size of the tree. The count
  // is a plain integer: copies and releases of the same tree must not run on several threads at
  // once.
  ++shared->refs;
  return shared;
}

// Walks the tree and allocates a node for every place a subtree stands in, so parts shared in the
// original become separate in the clone. The work is thus bounded by size, not by the number of
// nodes in memory. Each new node starts with one owner, whatever the count of its source.
ExprNode* clone_expr(const ExprNode* node) {
  if (node == nullptr) return nullptr;
  const Shape shape = shape_of(node->kind);
  if (shape == Shape::kBad) fatal(1, Stream::Out, "Bad node type: %d\n", node->kind);
  ExprNode* n = alloc_node(node->kind, "Failed to allocate a node\n");
  // The clone has the same form as the original, so its depth and size carry over and the limits
  // need no second check.
  n->depth = node->depth;
  n->size = node->size;
  // Hold the copy so that a failure further down releases what was built.
  ExprPtr guard(n);
  // Copied for every shape, because a kChildren node can use it too: a subscript keeps its scene
  // line in value[0].
  std::copy(std::begin(node->value), std::end(node->value), n->value);
  switch (shape) {
    case Shape::kPayload1:
      n->arg[0] = clone_expr(node->arg[0]);
      break;
    case Shape::kVector:
      for (int i = 0; i < 3; i++) n->arg[i] = clone_expr(node->arg[i]);
      break;
    case Shape::kColorMap:
      n->color_map = copy_color_map(node->color_map);
      break;
    case Shape::kImage:
      n->image = node->image;
      break;
    // The remaining shapes have no payload beyond value, left and right, which are handled outside
    // the switch.
    default:
      break;
  }
  n->left = clone_expr(node->left);
  n->right = clone_expr(node->right);
  // The tree is complete, so the guard gives it up and the caller becomes its owner.
  return guard.release();
}

// Gives up one owner and frees the node when none is left. With two owners, the first call lowers
// refs from 2 to 1 and returns with the children untouched; the second reaches 0 and goes on to
// release them. The recursion is bounded by the depth limit that finish enforces.
void free_expr(ExprNode* node) {
  if (node == nullptr) return;
  const Shape shape = shape_of(node->kind);
  if (shape == Shape::kBad) fatal(1, Stream::Out, "Can't deallocate node of type: %d\n", node->kind);
  // Other owners still use the nodes.
  if (--node->refs > 0) return;
  // Every link is released regardless of shape, since the unused ones are null. A child shared
  // with another tree merely loses one owner here.
  free_expr(node->left);
  free_expr(node->right);
  node->left = node->right = nullptr;
  for (ExprNode*& a : node->arg) {
    free_expr(a);
    a = nullptr;
  }
  free_color_map(node->color_map);
  node->color_map = nullptr;
  // The image itself goes with the last node that shares it.
  node->image.reset();
  delete node;
}

// Prints open, the left tree, sep, the right tree and close.
static void print_joined(const char* open, const ExprNode* left, const char* sep, const ExprNode* right,
                         const char* close) {
  console_print(Stream::Out, "%s", open);
  print_expr(left);
  console_print(Stream::Out, "%s", sep);
  print_expr(right);
  console_print(Stream::Out, "%s", close);
}

// Writes the tree recursively in a notation that shows the node kinds: a number node has a "v" in
// front and the variable nodes x, y, z appear doubled, while a term prints plain numbers and
// single letters. A plus of the variable x and the number 2 gives "(xx+v2)", whereas a term of
// coefficient 2 gives "2".
void print_expr(const ExprNode* node) {
  if (node == nullptr) {
    console_print(Stream::Out, "(NULL)");
    return;
  }
  const int kind = node->kind;
  switch (kind) {
    case kExprNumber:
      console_print(Stream::Out, "v%lg", node->value[0]);
      return;
    case kExprVectorConstant:
      console_print(Stream::Out, "<");
      for (int i = 0; i < 3; i++) console_print(Stream::Out, "%lg ", node->value[i]);
      console_print(Stream::Out, ">");
      return;
    case kExprTerm:
      print_term(node);
      return;
    case kExprVarX: console_print(Stream::Out, "xx"); return;
    case kExprVarY: console_print(Stream::Out, "yy"); return;
    case kExprVarZ: console_print(Stream::Out, "zz"); return;
    case kExprVarP: console_print(Stream::Out, "P"); return;
    case kExprVarN: console_print(Stream::Out, "N"); return;
    case kExprVarW: console_print(Stream::Out, "W"); return;
    case kExprVarI: console_print(Stream::Out, "I"); return;
    case kExprVarL: console_print(Stream::Out, "L"); return;
    case kExprPlus:
    case kExprMinus:
    case kExprTimes:
    case kExprDivide:
    case kExprPower:
    case kExprAnd:
    case kExprOr:
    case kExprDot:
      print_joined("(", node->left, operator_text(kind), node->right, ")");
      return;
    case kExprNot:
      console_print(Stream::Out, "!");
      print_expr(node->left);
      return;
    case kExprFmod:
      print_joined("fmod(", node->left, ", ", node->right, ")");
      return;
    case kExprSubscript:
      print_joined("", node->left, "[", node->right, "]");
      return;
    case kExprEqual:
    case kExprGreater:
    case kExprGreaterEqual:
    case kExprLess:
    case kExprLessEqual:
      // Comparisons get no brackets of their own, so an and of two of them prints as
      // "(xx<v1&&yy<v2)".
      print_joined("", node->left, operator_text(kind), node->right, "");
      return;
    case kExprConditional:
      console_print(Stream::Out, "(");
      print_expr(node->arg[0]);
      console_print(Stream::Out, "?");
      print_expr(node->left);
      console_print(Stream::Out, ":");
      print_expr(node->right);
      console_print(Stream::Out, ")");
      return;
    case kExprVector:
      for (const ExprNode* a : node->arg) print_expr(a);
      return;
    case kExprColorMap:
      console_print(Stream::Out, "color_map(");
      for (const ColorMapEntry* e = node->color_map; e != nullptr; e = e->next)
        console_print(Stream::Out, "[%g, %g, <%g, %g, %g>, <%g, %g, %g>]\n", e->lo, e->hi,
                      e->color_lo.x, e->color_lo.y, e->color_lo.z, e->color_hi.x, e->color_hi.y,
                      e->color_hi.z);
      console_print(Stream::Out, ")");
      return;
    case kExprColorWheel:
      console_print(Stream::Out, "color_wheel(");
      print_expr(node->arg[0]);
      console_print(Stream::Out, ",");
      print_expr(node->left);
      console_print(Stream::Out, ",");
      print_expr(node->right);
      console_print(Stream::Out, ")");
      return;
    case kExprImage:
      console_print(Stream::Out, "image(\"%s\")", node->image ? node->image->name.c_str() : "");
      return;
    case kExprPlanarMap:
    case kExprSphericalMap:
    case kExprCylindricalMap:
      console_print(Stream::Out, "%s(",
                    kind == kExprPlanarMap      ? "planar_imagemap"
                    : kind == kExprSphericalMap ? "spherical_imagemap"
                                                : "cylindrical_imagemap");
      print_expr(node->arg[0]);
      console_print(Stream::Out, ", ");
      print_expr(node->left);
      // The third argument is optional. Without this test a missing one would show up as "(NULL)".
      if (node->right != nullptr) {
        console_print(Stream::Out, ", ");
        print_expr(node->right);
      }
      console_print(Stream::Out, ")");
      return;
    case kExprNoise:
    case kExprDnoise:
    case kExprBrownian:
    case kExprRotate:
    case kExprVisible:
      console_print(Stream::Out, "%s(", function_name(kind));
      print_expr(node->left);
      if (node->right != nullptr) {
        console_print(Stream::Out, ", ");
        print_expr(node->right);
      }
      console_print(Stream::Out, ")");
      return;
    default:
      break;
  }
  // The mathematical functions share one layout, with the argument in arg[0], so they are handled
  // together after the switch.
  if (is_math_function(kind)) {
    console_print(Stream::Out, "%s(", function_name(kind));
    print_expr(node->arg[0]);
    console_print(Stream::Out, ")");
    return;
  }
  // Reached by codes that are no node kind, including the name-only ones, which the constructors'
  // callers must replace by a product or a number.
  fatal(1, Stream::Out, "Bad node type: %d\n", kind);
}

}  // namespace vx
