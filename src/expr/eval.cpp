/*
 * Evaluates an expression tree to a number or a vector by recursive descent. eval_node settles
 * constants and context variables itself and passes other kinds to one helper per family, and the
 * helpers call back into eval_node for their children. The returned kind tells the caller which of
 * the two output references holds the result, and kEvalFailed travels up to whoever asked. A null
 * context is allowed: subtrees that need x, P, N or an image lookup then fail, while constant ones
 * still evaluate. The visibility test goes through a process-wide hook that must be installed
 * first.
 */
#include "expr/eval.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/noise.h"
#include "image/targa.h"

namespace vx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesToRadians = 0.017453292519943295;

// Stays null until set_visible_hook is called; before that eval_visible fails for points that are
// not practically coincident.
VisibleHook g_visible_hook = nullptr;

// The walk recurses through eval_node; each operation lives in its own
// function, kept out of line, so the frame of eval_node itself stays small
// and deep trees do not exhaust the stack.

// Shorthand for the walk: evaluate a child into the caller's outputs.
inline int eval(const EvalContext* c, const ExprNode* n, double& d, Vec& v) {
  return eval_node(c, n, d, v);
}

// Evaluates a child that must give a number.
inline bool eval_number(const EvalContext* c, const ExprNode* n, double& d) {
  // Scratch for the output that is not wanted. A vector result gives false just as a failure does,
  // so callers cannot tell a wrong kind from an operand that did not evaluate.
  Vec v;
  return eval_node(c, n, d, v) == kEvalNumber;
}

// Evaluates a child that must give a vector.
inline bool eval_vector(const EvalContext* c, const ExprNode* n, Vec& v) {
  double d;
  return eval_node(c, n, d, v) == kEvalVector;
}

// The two operands of a binary node, the right one evaluated only when the
// left one succeeded.
struct Operands {
  // Both kinds start as failed, so rk keeps that value when the left operand ends the evaluation
  // early. The number or vector of a side has meaning only when its kind says so.
  int lk = kEvalFailed, rk = kEvalFailed;
  double ld = 0, rd = 0;
  Vec lv, rv;
};

// True means that both sides gave some value, not that their kinds fit together. Each caller still
// has to check the combination of lk and rk.
bool eval_operands(const EvalContext* c, const ExprNode* node, Operands& o) {
  o.lk = eval(c, node->left, o.ld, o.lv);
  if (o.lk == kEvalFailed) return false;
  o.rk = eval(c, node->right, o.rd, o.rv);
  return o.rk != kEvalFailed;
}

// Division: numbers by the floating-point rules; a vector by a number through
// its reciprocal (zero fails); a vector by a vector is the cross product.
[[gnu::noinline]] int eval_div(const EvalContext* c, const ExprNode* node, double& number, Vec& vector) {
  Operands o;
  if (!eval_operands(c, node, o)) return kEvalFailed;
  const int lk = o.lk, rk = o.rk;
  const double ld = o.ld, rd = o.rd;
  const Vec& lv = o.lv;
  const Vec& rv = o.rv;
  if (lk == kEvalNumber && rk == kEvalNumber) {
    number = ld / rd;
    return kEvalNumber;
  }
  if (lk == kEvalVector && rk == kEvalNumber) {
    // The test comes before the reciprocal, so no infinite factor reaches the vector. With a
    // divisor of 4 the factor is 0.25, and <4, 8, 2> becomes <1, 2, 0.5>.
    if (rd == 0.0) {
      console_print(Stream::Out, "Division by 0 in eval_div\n");
      return kEvalFailed;
    }
    vector = lv * (1.0 / rd);
    return kEvalVector;
  }
  if (lk == kEvalVector && rk == kEvalVector) {
    vector = VecCross(lv, rv);
    return kEvalVector;
  }
  // A number divided by a vector has no meaning here and ends up failing without a message.
  return kEvalFailed;
}

// The product depends on the operand kinds: two numbers multiply, a number on either side scales
// the vector, and two vectors give their cross product, so swapping two vectors flips the sign of
// the result.
[[gnu::noinline]] int eval_times(const EvalContext* c, const ExprNode* node, double& number, Vec& vector) {
  Operands o;
  if (!eval_operands(c, node, o)) return kEvalFailed;
  const int lk = o.lk, rk = o.rk;
  const double ld = o.ld, rd = o.rd;
  const Vec& lv = o.lv;
  const Vec& rv = o.rv;
  if (lk == kEvalNumber && rk == kEvalNumber) {
    number = ld * rd;
    return kEvalNumber;
  }
  // Two numbers were handled above and failures were turned away by eval_operands, so a number on
  // the left now implies a vector on the right.
  if (lk == kEvalNumber) {
    vector = rv * ld;
    return kEvalVector;
  }
  if (rk == kEvalNumber) {
    vector = lv * rd;
    return kEvalVector;
  }
  vector = VecCross(lv, rv);
  return kEvalVector;
}

// Sums and differences need operands of the same kind; mixing a number with a vector fails rather
// than spreading the number over the components.
[[gnu::noinline]] int eval_plus_minus(const EvalContext* c, const ExprNode* node, double& number, Vec& vector) {
  Operands o;
  if (!eval_operands(c, node, o)) return kEvalFailed;
  const int lk = o.lk, rk = o.rk;
  const double ld = o.ld, rd = o.rd;
  const Vec& lv = o.lv;
  const Vec& rv = o.rv;
  if (rk != lk) return kEvalFailed;
  const bool plus = node->kind == kExprPlus;
  if (lk == kEvalNumber) {
    number = plus ? ld + rd : ld - rd;
    return kEvalNumber;
  }
  vector = plus ? lv + rv : lv - rv;
  return kEvalVector;
}

// Two numbers in, one number out.
[[gnu::noinline]] int eval_binary_number(const EvalContext* c, const ExprNode* node, double& number) {
  double l, r;
  // Both operands are evaluated before the operator is looked at, so "and" and "or" do not
  // short-circuit: a right side that fails makes the whole node fail even when the left side alone
  // would decide the answer.
  if (!eval_number(c, node->left, l) || !eval_number(c, node->right, r)) return kEvalFailed;
  switch (node->kind) {
    case kExprPower: number = std::pow(l, r); break;
    case kExprFmod: number = std::fmod(l, r); break;
    case kExprEqual: number = l == r ? 1.0 : 0.0; break;
    case kExprLess: number = l < r ? 1.0 : 0.0; break;
    case kExprLessEqual: number = l <= r ? 1.0 : 0.0; break;
    case kExprGreater: number = l > r ? 1.0 : 0.0; break;
    case kExprGreaterEqual: number = l >= r ? 1.0 : 0.0; break;
    case kExprAnd: number = (l != 0.0 && r != 0.0) ? 1.0 : 0.0; break;
    case kExprOr: number = (l != 0.0 || r != 0.0) ? 1.0 : 0.0; break;
    default: return kEvalFailed;
  }
  return kEvalNumber;
}

// One-argument functions. The vector form of fabs must be tested before the check for a number,
// which turns away vectors for every other function and also catches a failed argument.
[[gnu::noinline]] int eval_function1(const EvalContext* c, const ExprNode* node, double& number) {
  double a;
  Vec v;
  const int k = eval(c, node->arg[0], a, v);
  if (node->kind == kExprFabs && k == kEvalVector) {
    // The absolute value of a vector is its squared length.
    number = v.x * v.x + v.y * v.y + v.z * v.z;
    return kEvalNumber;
  }
  if (k != kEvalNumber) return kEvalFailed;
  switch (node->kind) {
    case kExprAcos: number = std::acos(a); break;
    case kExprAsin: number = std::asin(a); break;
    case kExprAtan: number = std::atan(a); break;
    case kExprCeil: number = std::ceil(a); break;
    case kExprCos: number = std::cos(a); break;
    case kExprCosh: number = std::cosh(a); break;
    case kExprExp: number = std::exp(a); break;
    case kExprFabs: number = std::fabs(a); break;
    case kExprFloor: number = std::floor(a); break;
    case kExprLn: number = std::log(a); break;
    case kExprLog: number = std::log10(a); break;
    case kExprSawtooth: number = sawtooth(a); break;
    case kExprSin: number = std::sin(a); break;
    case kExprSinh: number = std::sinh(a); break;
    case kExprSqrt: number = std::sqrt(a); break;
    case kExprTan: number = std::tan(a); break;
    case kExprTanh: number = std::tanh(a); break;
    default: return kEvalFailed;
  }
  return kEvalNumber;
}

// Octave count of noise and dnoise: the optional number truncated, 1 when
// absent. Counts outside the int range are limited before the conversion.
bool octave_count(const EvalContext* c, const ExprNode* n, int& octaves) {
  octaves = 1;
  if (n == nullptr) return true;
  double d;
  if (!eval_number(c, n, d)) return false;
  // Written as a negated comparison so that NaN also becomes 1, along with zero and negative
  // counts. Together with the upper limit this keeps the cast defined: 2.9 gives 2 octaves and 5e9
  // gives 1000000.
  if (!(d >= 1.0)) d = 1.0;
  if (d > 1.0e6) d = 1.0e6;
  octaves = static_cast<int>(d);
  return true;
}

// Colour-map lookup: the first band in written order that holds the value.
[[gnu::noinline]] int eval_color_map(const EvalContext* c, const ExprNode* map, const ExprNode* index,
                   Vec& vector) {
  double value;
  if (!eval_number(c, index, value)) {
    console_print(Stream::Out, "Bad subscript in color map: ");
    print_expr(index);
    return kEvalFailed;
  }
  for (const ColorMapEntry* e = map->color_map; e != nullptr; e = e->next) {
    // The exact end points are tested before interpolating, so a band whose lo equals its hi
    // returns a colour here and never reaches the division by hi - lo. Where two bands share an
    // end point, the one written first supplies the colour.
    if (value == e->lo) {
      vector = e->color_lo;
      return kEvalVector;
    }
    if (value == e->hi) {
      vector = e->color_hi;
      return kEvalVector;
    }
    if (e->lo <= value && value <= e->hi) {
      // For a band from 0.2 to 0.6 and a value of 0.3, t is 0.25: a quarter of color_hi plus three
      // quarters of color_lo.
      const double t = (value - e->lo) / (e->hi - e->lo);
      vector = t * e->color_hi + (1.0 - t) * e->color_lo;
      return kEvalVector;
    }
  }
  // Reached when no band holds the value, which includes NaN since it fails every comparison. The
  // map's left child is the optional default colour, with black standing in when it is absent.
  if (map->left == nullptr) {
    vector = Vec(0, 0, 0);
    return kEvalVector;
  }
  if (!eval_vector(c, map->left, vector)) {
    console_print(Stream::Out, "Bad default color: ");
    print_expr(map->left);
    console_print(Stream::Out, "\n");
    return kEvalFailed;
  }
  return kEvalVector;
}

// Selects a component of a vector, or looks up a colour when the left side is a colour map. An
// operand of the wrong kind is reported and fails, whereas an index out of range ends the program.
[[gnu::noinline]] int eval_subscript(const EvalContext* c, const ExprNode* node, double& number, Vec& vector) {
  // The map node is handed over unevaluated, because eval_node has no case of its own for a colour
  // map.
  if (node->left != nullptr && node->left->kind == kExprColorMap)
    return eval_color_map(c, node->left, node->right, vector);
  Vec v;
  double index;
  if (!eval_vector(c, node->left, v) || !eval_number(c, node->right, index)) {
    console_print(Stream::Out, "Invalid subscript expression: ");
    print_expr(node);
    console_print(Stream::Out, "\n");
    return kEvalFailed;
  }
  // Truncation toward zero: -0.5 selects 0 and 2.9 selects 2.
  if (!(index > -1.0 && index < 3.0)) {
    // The place: the scene line of the subscript, where the reader knew it.
    const int line = static_cast<int>(node->value[0]);
    // A NaN index also comes this way, as both range comparisons are false for it. That leaves
    // just 0, 1 or 2 as results of the cast below.
    if (line > 0)
      fatal(1, Stream::Out, "Subscript out of bounds in eval\nIndex %g of the subscript at line %d\n",
            index, line);
    fatal(1, Stream::Out, "Subscript out of bounds in eval\nIndex %g\n", index);
  }
  number = v[static_cast<int>(index)];
  return kEvalNumber;
}

// The angle of (a, c) around the y axis, in [0, 2 pi).
double axis_angle(double a, double c) {
  const double d = std::sqrt(a * a + c * c);
  if (d == 0.0) return 0.0;
  // Points on the a axis get their exact angle, 0 or pi, without going through acos.
  if (c == 0.0) return a > 0.0 ? 0.0 : kPi;
  // acos covers only the half turn where c is positive; negative c is mirrored into the other
  // half. For (0, 1) the result is pi / 2, and for (0, -1) it is 2 pi - pi / 2 = 3 pi / 2.
  const double t = std::acos(a / d);
  return c < 0.0 ? 2.0 * kPi - t : t;
}

// Turns a point into image coordinates u and v according to the kind of map, then reads the colour
// there. A missing image or a point that does not evaluate to a vector is fatal, not a plain
// failure.
[[gnu::noinline]] int eval_image_map(const EvalContext* c, const ExprNode* node, Vec& vector) {
  // Without a context the node fails before its children are checked, so the fatal checks below
  // cannot fire in a context-free evaluation.
  if (c == nullptr) return kEvalFailed;
  const ExprNode* image = node->arg[0];
  if (image == nullptr || image->kind != kExprImage || !image->image)
    fatal(1, Stream::Err, "Left node is %d, not an image node\n", image == nullptr ? 0 : image->kind);
  Vec p;
  if (!eval_vector(c, node->left, p))
    fatal(1, Stream::Err, "Left node is %d, not an image node\n", image->kind);
  // The third argument is never evaluated: its presence asks for tiling.
  const bool tile = node->right != nullptr;
  double u = 0.0, v = 0.0;
  switch (node->kind) {
    case kExprPlanarMap:
      u = p.x;
      v = p.z;
      break;
    case kExprCylindricalMap:
      // On the y axis itself the angle is undefined, so u and v both keep their initial 0 there.
      // Elsewhere the angle is scaled to a fraction of a turn: x = 0, z = 1 gives u = 0.25.
      if (p.x != 0.0 || p.z != 0.0) {
        u = axis_angle(p.x, p.z) / (2.0 * kPi);
        v = p.y;
      }
      break;
    default: {
      const double r = VecLen(p);
      // Too close to the centre to give a direction. The warning does not stop the lookup, which
      // goes on with u = v = 0.
      if (r < 1e-06) {
        warning(Stream::Err, "Bad point: <%g, %g, %g>, dist = %g in spherical map\n", p.x, p.y,
                p.z, r);
      } else {
        const Vec n = p / r;
        u = axis_angle(n.x, n.z) / (2.0 * kPi);
        v = (std::asin(n.y) + 0.5) / kPi;
      }
      break;
    }
  }
  Vec color;
  lookup_image_color(*image->image, u, v, tile, color);
  vector = color;
  return kEvalVector;
}

// Gives 1 or 0 for whether the hook reports point b as visible from point a. Both arguments must
// be vectors.
[[gnu::noinline]] int eval_visible(const EvalContext* c, const ExprNode* node, double& number) {
  Vec a, b;
  if (!eval_vector(c, node->left, a) || !eval_vector(c, node->right, b)) return kEvalFailed;
  Vec dir = b - a;
  const double distance = VecLen(dir);
  // Practically coincident points count as visible. Answering here avoids dividing by a tiny
  // length below and needs no hook.
  if (distance < 1e-05) {
    number = 1.0;
    return kEvalNumber;
  }
  if (g_visible_hook == nullptr) return kEvalFailed;
  // The hook takes a unit direction and the distance separately, so the vector is normalised only
  // after its length has been saved.
  dir = dir / distance;
  number = g_visible_hook(c != nullptr ? c->trace : nullptr, c != nullptr ? c->scene : nullptr, a,
                          dir, distance)
               ? 1.0
               : 0.0;
  return kEvalNumber;
}

// A vector of three number children. A component that is not a number is
// reported, except one that fails for want of a context (x while the scene
// is read, where a failed argument is the reader's to report).
[[gnu::noinline]] int eval_vector_expr(const EvalContext* c, const ExprNode* node, Vec& vector) {
  double d[3];
  for (int i = 0; i < 3; i++) {
    Vec v;
    const int k = eval(c, node->arg[i], d[i], v);
    if (k == kEvalNumber) continue;
    if (k == kEvalVector || c != nullptr)
      console_print(Stream::Out, "Invalid vector expression in eval_node\n");
    return kEvalFailed;
  }
  // Written only once all three components are numbers; a failure on the way leaves the caller's
  // vector untouched.
  vector = Vec(d[0], d[1], d[2]);
  return kEvalVector;
}

[[gnu::noinline]] int eval_not_dot(const EvalContext* c, const ExprNode* node, double& number) {
  if (node->kind == kExprNot) {
    double a;
    if (!eval_number(c, node->left, a)) return kEvalFailed;
    number = a == 0.0 ? 1.0 : 0.0;
    return kEvalNumber;
  }
  Vec a, b;
  if (!eval_vector(c, node->left, a) || !eval_vector(c, node->right, b)) return kEvalFailed;
  number = VecDot(a, b);
  return kEvalNumber;
}

// Evaluates only the branch that is chosen, so a failure or fatal error in the other one has no
// effect. The result takes the kind of that branch, which means a single conditional can give a
// number for one point and a vector for another.
[[gnu::noinline]] int eval_conditional(const EvalContext* c, const ExprNode* node, double& number, Vec& vector) {
  double test;
  if (!eval_number(c, node->arg[0], test)) return kEvalFailed;
  return eval(c, test != 0.0 ? node->left : node->right, number, vector);
}

// noise, dnoise, brownian, the colour wheel and rotate.
[[gnu::noinline]] int eval_procedural(const EvalContext* c, const ExprNode* node, double& number, Vec& vector) {
  switch (node->kind) {
    case kExprNoise:
    case kExprDnoise: {
      Vec p;
      int octaves;
      if (!eval_vector(c, node->left, p) || !octave_count(c, node->right, octaves))
        return kEvalFailed;
      if (node->kind == kExprDnoise) {
        vector = dnoise3(p, octaves);
        return kEvalVector;
      }
      number = fbm3(p, octaves);
      return kEvalNumber;
    }
    case kExprBrownian: {
      Vec p;
      if (!eval_vector(c, node->left, p)) return kEvalFailed;
      // Jitter size used when the second argument is absent. A number given there applies to all
      // three axes alike, and a vector sets each axis separately.
      Vec size(0.1, 0.1, 0.1);
      if (node->right != nullptr) {
        double s;
        Vec sv;
        const int k = eval(c, node->right, s, sv);
        if (k == kEvalFailed) return kEvalFailed;
        size = k == kEvalNumber ? Vec(s, s, s) : sv;
      }
      // Draws from the tracing context's sequence, or the process-wide one
      // while the scene is read.
      vector = brownian_jitter(c != nullptr && c->random != nullptr ? *c->random : process_random(),
                               p, size, 1);
      return kEvalVector;
    }
    case kExprColorWheel: {
      double x, y, z;
      if (!eval_number(c, node->arg[0], x) || !eval_number(c, node->left, y) ||
          !eval_number(c, node->right, z))
        return kEvalFailed;
      vector = color_wheel(x, z);
      return kEvalVector;
    }
    default: {  // rotate
      Vec v, a;
      if (!eval_vector(c, node->left, v) || !eval_vector(c, node->right, a)) return kEvalFailed;
      Transform t;
      // The angles are written in degrees, one per axis, and converted here: <0, 90, 0> becomes
      // about <0, 1.5708, 0>.
      RotateTransform(t, a * kDegreesToRadians);
      TransformPoint(vector, v, t);
      return kEvalVector;
    }
  }
}

}  // namespace

// Replaces the hook for the whole process; passing nullptr removes it.
void set_visible_hook(VisibleHook hook) { g_visible_hook = hook; }
VisibleHook visible_hook() { return g_visible_hook; }

// Callers must look at the returned kind before reading an output, since only the matching one is
// set and the other may hold anything.
int eval_node(const EvalContext* c, const ExprNode* node, double& number, Vec& vector) {
  // Helpers pass required children on without checking them, so a missing operand is caught here
  // and ends the program. Optional children have to be tested by the helper before it calls.
  if (node == nullptr) fatal(kExitUsage, Stream::Err, "FATAL: NULL in eval_node\n");
  switch (node->kind) {
    case kExprNumber:
      number = node->value[0];
      return kEvalNumber;
    case kExprVectorConstant:
      vector = Vec(node->value[0], node->value[1], node->value[2]);
      return kEvalVector;
    case kExprVarX:
    case kExprVarY:
    case kExprVarZ:
    case kExprVarL:
      // The variables have no value without a context. This is the point from which a tree that
      // depends on the ray or surface fails when evaluated with none, without any message here.
      if (c == nullptr) return kEvalFailed;
      number = node->kind == kExprVarX   ? c->x
               : node->kind == kExprVarY ? c->y
               : node->kind == kExprVarZ ? c->z
                                         : c->L;
      return kEvalNumber;
    case kExprVarP:
    case kExprVarW:
    case kExprVarN:
    case kExprVarI:
      if (c == nullptr) return kEvalFailed;
      vector = node->kind == kExprVarP   ? Vec(c->x, c->y, c->z)
               : node->kind == kExprVarW ? c->W
               : node->kind == kExprVarN ? c->N
                                         : c->I;
      return kEvalVector;
    case kExprVector:
      return eval_vector_expr(c, node, vector);
    case kExprPlus:
    case kExprMinus:
      return eval_plus_minus(c, node, number, vector);
    case kExprTimes:
      return eval_times(c, node, number, vector);
    case kExprDivide:
      return eval_div(c, node, number, vector);
    case kExprPower:
    case kExprFmod:
    case kExprEqual:
    case kExprLess:
    case kExprLessEqual:
    case kExprGreater:
    case kExprGreaterEqual:
    case kExprAnd:
    case kExprOr:
      return eval_binary_number(c, node, number);
    case kExprNot:
    case kExprDot:
      return eval_not_dot(c, node, number);
    case kExprConditional:
      return eval_conditional(c, node, number, vector);
    case kExprNoise:
    case kExprDnoise:
    case kExprBrownian:
    case kExprColorWheel:
    case kExprRotate:
      return eval_procedural(c, node, number, vector);
    case kExprVisible:
      return eval_visible(c, node, number);
    case kExprSubscript:
      return eval_subscript(c, node, number, vector);
    case kExprPlanarMap:
    case kExprSphericalMap:
    case kExprCylindricalMap:
      return eval_image_map(c, node, vector);
    default:
      // A new one-argument function needs both is_math_function and a case in eval_function1: with
      // the first alone it fails quietly, and with the second alone it ends in the exception
      // below.
      if (is_math_function(node->kind)) return eval_function1(c, node, number);
      throw SourceError{
          SourceError::kAtLine, 1,
          "Unknown expression type: " + std::to_string(node->kind) + " in eval at line "};
  }
}

}  // namespace vx
