// Expressions: the expression tree record, its node kinds, constructors,
// deep copy, release and printer. Depends on geom/vector.h, the error path
// (driver/error.h) and the image reader (image/targa.h) only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/vector.h"

namespace vx {

struct Image;

// Node kind codes. They share one numbering with the token codes of the
// scene lexer, which is why they look scattered.
inline constexpr int16_t kExprAcos = 257;
inline constexpr int16_t kExprAnd = 259;
inline constexpr int16_t kExprAsin = 262;
inline constexpr int16_t kExprAtan = 265;
inline constexpr int16_t kExprCeil = 274;
inline constexpr int16_t kExprColorMap = 278;
inline constexpr int16_t kExprColorWheel = 279;
inline constexpr int16_t kExprConditional = 280;
inline constexpr int16_t kExprCos = 283;
inline constexpr int16_t kExprCosh = 284;
inline constexpr int16_t kExprCylindricalMap = 287;
inline constexpr int16_t kExprDegrees = 289;  // name only: built as a product
inline constexpr int16_t kExprDivide = 296;
inline constexpr int16_t kExprDnoise = 297;
inline constexpr int16_t kExprDot = 298;
inline constexpr int16_t kExprEqual = 301;
inline constexpr int16_t kExprExp = 302;
inline constexpr int16_t kExprFabs = 304;
inline constexpr int16_t kExprBrownian = 305;
inline constexpr int16_t kExprFloor = 308;
inline constexpr int16_t kExprFmod = 309;
inline constexpr int16_t kExprFrame = 310;    // name only: built as a number
inline constexpr int16_t kExprGreater = 315;
inline constexpr int16_t kExprGreaterEqual = 316;
inline constexpr int16_t kExprVarI = 322;
inline constexpr int16_t kExprImage = 324;
inline constexpr int16_t kExprVarL = 326;
inline constexpr int16_t kExprLess = 328;
inline constexpr int16_t kExprLn = 330;
inline constexpr int16_t kExprLog = 331;
inline constexpr int16_t kExprLessEqual = 333;
inline constexpr int16_t kExprMinus = 336;
inline constexpr int16_t kExprVarN = 337;
inline constexpr int16_t kExprNoise = 338;
inline constexpr int16_t kExprNot = 340;
inline constexpr int16_t kExprOr = 345;
inline constexpr int16_t kExprVarP = 347;
inline constexpr int16_t kExprPlanarMap = 352;
inline constexpr int16_t kExprPlus = 353;
inline constexpr int16_t kExprPower = 359;
inline constexpr int16_t kExprRadians = 361;  // name only: built as a product
inline constexpr int16_t kExprRotate = 367;
inline constexpr int16_t kExprSawtooth = 368;
inline constexpr int16_t kExprSin = 372;
inline constexpr int16_t kExprSinh = 373;
inline constexpr int16_t kExprSphericalMap = 376;
inline constexpr int16_t kExprSqrt = 378;
inline constexpr int16_t kExprSubscript = 384;
inline constexpr int16_t kExprTan = 388;
inline constexpr int16_t kExprTanh = 389;
inline constexpr int16_t kExprTerm = 390;
inline constexpr int16_t kExprTimes = 393;
inline constexpr int16_t kExprVisible = 408;
inline constexpr int16_t kExprNumber = 409;
inline constexpr int16_t kExprVector = 412;          // vector of three child expressions
inline constexpr int16_t kExprVectorConstant = 411;  // three doubles
inline constexpr int16_t kExprVarW = 413;
inline constexpr int16_t kExprVarX = 414;
inline constexpr int16_t kExprVarY = 415;
inline constexpr int16_t kExprVarZ = 417;
// The code of a name that is not in the built-in name table.
inline constexpr int16_t kExprNotFound = 403;

// The one-argument mathematical functions (acos ... tanh): a number node
// with the argument as its payload child.
constexpr bool is_math_function(int kind) {
  switch (kind) {
    case kExprAcos:
    case kExprAsin:
    case kExprAtan:
    case kExprCeil:
    case kExprCos:
    case kExprCosh:
    case kExprExp:
    case kExprFabs:
    case kExprFloor:
    case kExprLn:
    case kExprLog:
    case kExprSawtooth:
    case kExprSin:
    case kExprSinh:
    case kExprSqrt:
    case kExprTan:
    case kExprTanh:
      return true;
    default:
      return false;
  }
}

// One band of a colour map, kept in written order.
struct ColorMapEntry {
  double lo = 0, hi = 0;
  Vec color_lo, color_hi;
  double transmit_lo = 0, transmit_hi = 0;
  ColorMapEntry* next = nullptr;
};

// Releases a whole list of colour-map entries (null allowed).
void free_color_map(ColorMapEntry* list);
// A copy of a whole list, in order; "Failed to copy a color map entry\n" when
// an entry cannot be allocated.
ColorMapEntry* copy_color_map(const ColorMapEntry* list);

// One node of an expression tree. The payload fields used depend on the kind:
//   number:            value[0]
//   vector constant:   value[0..2]
//   polynomial term:   value[0] coefficient, value[1..3] exponents of x, y, z
//   one-argument functions, conditional (the condition), colour wheel (first
//   argument), image maps (image argument): arg[0]
//   vector expression: arg[0..2] (x, y, z)
//   colour map:        color_map (owned; left is the default-colour expression)
//   image:             image (shared between copies; freed with the last one)
//   subscript:         value[0] the scene line it is written on (0 unknown)
// left and right are the operands of the operators and two-child functions.
// A tree owns every node reached through arg, left and right.
struct ExprNode {
  int16_t kind = 0;
  double value[4] = {0, 0, 0, 0};
  ExprNode* arg[3] = {nullptr, nullptr, nullptr};
  ColorMapEntry* color_map = nullptr;
  std::shared_ptr<Image> image;
  ExprNode* left = nullptr;
  ExprNode* right = nullptr;
  // Levels below and including this node; set by the constructors and kept
  // by copies, so that no tree grows deeper than the recursive walks allow.
  int32_t depth = 1;
  // Nodes of the tree written out in full (a shared subtree counts once for
  // every place it stands in): what an evaluation visits at most.
  int64_t size = 1;
  // Owners of this node. A tree never changes once it is built, so a copy
  // is one more owner of the same nodes, and the last release frees them.
  int32_t refs = 1;
};

// The deepest tree a constructor accepts; a deeper one is a parse error.
inline constexpr int32_t kMaxExprDepth = 4096;
// The largest tree, counted written out in full, that a constructor accepts;
// a larger one is a parse error. Named expressions are shared, not copied,
// so a few lines can stand for a huge tree: this bounds what evaluating,
// printing or expanding it costs.
inline constexpr int64_t kMaxExprSize = 1000000;

// Argument list cell, used between the grammar and the built-in resolver.
struct ExprArg {
  ExprNode* expr = nullptr;
  ExprArg* next = nullptr;
};

// Constructors. Each allocates one node; an allocation failure prints its
// message on the standard output and ends the run with status 1.
ExprNode* make_node(int kind, ExprNode* left, ExprNode* right);
ExprNode* make_number(double value);
ExprNode* make_vector_constant(double x, double y, double z);
ExprNode* make_vector(ExprNode* e1, ExprNode* e2, ExprNode* e3);
ExprNode* make_term(double coefficient);
ExprNode* make_function(int kind, ExprNode* argument);
ExprNode* make_function3(int kind, ExprNode* payload, ExprNode* left, ExprNode* right);
ExprNode* make_conditional(ExprNode* condition, ExprNode* if_true, ExprNode* if_false);
ExprNode* make_color_map(ColorMapEntry* entries, ExprNode* value);
// Reads the named Targa file now (read errors end the run).
ExprNode* make_image(const char* file_name);
ExprArg* make_arg(ExprNode* expression);
// Releases an argument list and the expressions it still holds.
void free_args(ExprArg* list);

// A copy of the tree (null gives null): the same nodes with one owner more.
// Nothing may change a node that has more than one owner.
ExprNode* copy_expr(const ExprNode* node);
// A copy that shares no node with the original (images stay shared, colour
// maps are copied), for code that rewrites the tree it is given.
ExprNode* clone_expr(const ExprNode* node);
// Gives up one owner of the tree's root; the nodes go with their last
// owner. null is allowed.
void free_expr(ExprNode* node);
// Writes the tree on the standard output, without a trailing newline;
// null prints "(NULL)".
void print_expr(const ExprNode* node);

// RAII holder for a tree, for code that must release a tree on every path.
struct ExprDeleter {
  void operator()(ExprNode* n) const { free_expr(n); }
};
using ExprPtr = std::unique_ptr<ExprNode, ExprDeleter>;

}  // namespace vx
