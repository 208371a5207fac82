// Expression evaluation: every operator with numbers and vectors, the
// failures, subscripts, colour maps, image maps and the fatal cases.
#include "expr/eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "expr_test_util.h"
#include "base/noise.h"

namespace vx {
namespace {

using namespace exprtest;

const std::string kQuad = std::string(VEXTREL_TEST_DATA) + "/expr/quad.tga";

// A wrong kind ends only this helper, before the number is read; the calling test goes on. With no
// context given, the tree is evaluated as one that has no point to take variables from.
void expect_number(ExprNode* n, double want, const EvalContext* ctx = nullptr) {
  Value v = evaluate(n, ctx);
  ASSERT_EQ(v.kind, kEvalNumber);
  EXPECT_DOUBLE_EQ(v.number, want);
}

// Uses an absolute tolerance because many expected components are 0, where a comparison relative
// to the value would reject the smallest rounding error.
void expect_vector(ExprNode* n, Vec want, const EvalContext* ctx = nullptr) {
  Value v = evaluate(n, ctx);
  ASSERT_EQ(v.kind, kEvalVector);
  EXPECT_NEAR(v.vector.x, want.x, 1e-12);
  EXPECT_NEAR(v.vector.y, want.y, 1e-12);
  EXPECT_NEAR(v.vector.z, want.z, 1e-12);
}

// Looks at the kind alone, since a failed evaluation has no number or vector to compare.
void expect_failed(ExprNode* n, const EvalContext* ctx = nullptr) {
  EXPECT_EQ(evaluate(n, ctx).kind, kEvalFailed);
}

// The numbers from 1 to 7 each occur in one place among x, y, z, W and L, so a variable read from
// the wrong field gives a wrong result.
EvalContext sample_context() {
  EvalContext c;
  c.x = 1;
  c.y = 2;
  c.z = 3;
  c.W = Vec(4, 5, 6);
  c.N = Vec(0, 1, 0);
  c.I = Vec(0, 0, -1);
  c.L = 7;
  return c;
}

TEST(Eval, ConstantsAndVariables) {
  EvalContext c = sample_context();
  expect_number(num(2.5), 2.5);
  expect_vector(vec(1, 2, 3), Vec(1, 2, 3));
  expect_number(var(kExprVarX), 1, &c);
  expect_number(var(kExprVarY), 2, &c);
  expect_number(var(kExprVarZ), 3, &c);
  expect_number(var(kExprVarL), 7, &c);
  // The context is given no P of its own here: the vector is put together from x, y and z.
  expect_vector(var(kExprVarP), Vec(1, 2, 3), &c);
  expect_vector(var(kExprVarW), Vec(4, 5, 6), &c);
  expect_vector(var(kExprVarN), Vec(0, 1, 0), &c);
  expect_vector(var(kExprVarI), Vec(0, 0, -1), &c);
  // Every variable needs a context; without one they fail instead of reading as zero.
  for (int k : {kExprVarX, kExprVarY, kExprVarZ, kExprVarL, kExprVarP, kExprVarW, kExprVarN,
                kExprVarI})
    expect_failed(var(k));
}

TEST(Eval, VectorExpression) {
  EvalContext c = sample_context();
  // With x = 1 the middle component is 1 + 1 = 2.
  expect_vector(make_vector(num(1), op(kExprPlus, var(kExprVarX), num(1)), num(0)), Vec(1, 2, 0),
                &c);
  testing::internal::CaptureStdout();
  // A component that evaluates to a vector is reported, unlike the components below that fail by
  // themselves, which pass the failure on silently.
  expect_failed(make_vector(num(1), vec(1, 1, 1), num(0)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid vector expression in eval_node\n");
  // A variable without a context fails: < x, 0, 0 > at parse time fails,
  // without a message of its own (the caller reports what it means).
  testing::internal::CaptureStdout();
  expect_failed(make_vector(var(kExprVarX), num(0), num(0)));
  expect_failed(make_vector(num(0), num(0), op(kExprPlus, num(1), vec(1, 1, 1))));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Plus and minus need two operands of the same kind, while a number and a vector may be multiplied
// in either order. Only a vector may be divided by a number, not the reverse, and power and fmod
// take numbers only.
TEST(Eval, Arithmetic) {
  expect_number(op(kExprPlus, num(1), num(2)), 3);
  expect_number(op(kExprMinus, num(1), num(2)), -1);
  expect_vector(op(kExprPlus, vec(1, 2, 3), vec(1, 1, 1)), Vec(2, 3, 4));
  expect_vector(op(kExprMinus, vec(1, 2, 3), vec(1, 1, 1)), Vec(0, 1, 2));
  expect_failed(op(kExprPlus, num(1), vec(1, 1, 1)));
  expect_failed(op(kExprMinus, vec(1, 1, 1), num(1)));
  expect_number(op(kExprTimes, num(3), num(4)), 12);
  expect_vector(op(kExprTimes, num(2), vec(1, 2, 3)), Vec(2, 4, 6));
  expect_vector(op(kExprTimes, vec(1, 2, 3), num(2)), Vec(2, 4, 6));
  // The product of two vectors is the cross product: (2*0 - 3*1, 3*0 - 1*0, 1*1 - 2*0) = (-3, 0,
  // 1).
  expect_vector(op(kExprTimes, vec(1, 2, 3), vec(0, 1, 0)), Vec(-3, 0, 1));
  expect_number(op(kExprDivide, num(1), num(4)), 0.25);
  expect_vector(op(kExprDivide, vec(2, 4, 6), num(2)), Vec(1, 2, 3));
  // Dividing a vector by a vector gives the same cross product as multiplying them.
  expect_vector(op(kExprDivide, vec(1, 2, 3), vec(0, 1, 0)), Vec(-3, 0, 1));
  expect_failed(op(kExprDivide, num(1), vec(1, 1, 1)));
  expect_number(op(kExprPower, num(2), num(10)), 1024);
  expect_number(op(kExprFmod, num(7.5), num(2)), 1.5);
  // The remainder takes the sign of the first operand, so it is -1.5 and not 0.5.
  expect_number(op(kExprFmod, num(-7.5), num(2)), -1.5);
  expect_failed(op(kExprPower, vec(1, 1, 1), num(2)));
  expect_failed(op(kExprFmod, num(1), vec(1, 1, 1)));
}

// A number divided by zero gives infinity and still counts as a number, but a vector divided by
// zero fails with a message. Negative zero compares equal to zero and is caught as well.
TEST(Eval, DivisionByZero) {
  Value v = evaluate(op(kExprDivide, num(1), num(0)));
  ASSERT_EQ(v.kind, kEvalNumber);
  EXPECT_TRUE(std::isinf(v.number));
  testing::internal::CaptureStdout();
  expect_failed(op(kExprDivide, vec(1, 1, 1), num(0)));
  expect_failed(op(kExprDivide, vec(1, 1, 1), num(-0.0)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Division by 0 in eval_div\nDivision by 0 in eval_div\n");
}

// Comparisons give the numbers 1 and 0, which a conditional can then use as its test.
TEST(Eval, ComparisonsAndConditional) {
  struct Case {
    int kind;
    double l, r, want;
  } cases[] = {
      {kExprEqual, 1, 1, 1},        {kExprEqual, 1, 2, 0},     {kExprLess, 1, 2, 1},
      {kExprLess, 2, 2, 0},         {kExprLessEqual, 2, 2, 1}, {kExprLessEqual, 3, 2, 0},
      {kExprGreater, 3, 2, 1},      {kExprGreater, 2, 2, 0},   {kExprGreaterEqual, 2, 2, 1},
      {kExprGreaterEqual, 1, 2, 0},
  };
  for (const Case& c : cases) expect_number(op(c.kind, num(c.l), num(c.r)), c.want);
  expect_failed(op(kExprLess, vec(1, 1, 1), num(2)));
  // The two branches may be of different kinds; the result has the kind of the branch chosen.
  expect_vector(make_conditional(num(1), vec(1, 0, 0), num(5)), Vec(1, 0, 0));
  expect_number(make_conditional(num(0), vec(1, 0, 0), num(5)), 5);
  // Negative zero counts as false, like plain zero.
  expect_number(make_conditional(num(-0.0), vec(1, 0, 0), num(5)), 5);
  expect_failed(make_conditional(vec(1, 1, 1), num(1), num(2)));
}

// Any nonzero operand counts as true, and the result is brought to 1 or 0: 1 and 2 give 1, not 2.
// Not has a left operand only, so its right one is null.
TEST(Eval, LogicalAndDot) {
  expect_number(op(kExprAnd, num(1), num(2)), 1);
  expect_number(op(kExprAnd, num(1), num(0)), 0);
  expect_number(op(kExprOr, num(0), num(3)), 1);
  expect_number(op(kExprOr, num(0), num(0)), 0);
  expect_number(op(kExprNot, num(0), nullptr), 1);
  expect_number(op(kExprNot, num(2), nullptr), 0);
  // 1*4 + 2*5 + 3*6 = 32.
  expect_number(op(kExprDot, vec(1, 2, 3), vec(4, 5, 6)), 32);
  expect_failed(op(kExprDot, num(1), vec(4, 5, 6)));
}

// kExprLn is the natural logarithm and kExprLog the one to base 10, hence 3 for 1000.
TEST(Eval, OneArgumentFunctions) {
  struct Case {
    int kind;
    double arg, want;
  } cases[] = {
      {kExprAcos, 0.5, std::acos(0.5)}, {kExprAsin, 0.5, std::asin(0.5)},
      {kExprAtan, 2, std::atan(2.0)},   {kExprCeil, 1.2, 2},
      {kExprCos, 1, std::cos(1.0)},     {kExprCosh, 1, std::cosh(1.0)},
      {kExprExp, 1, std::exp(1.0)},     {kExprFabs, -2.5, 2.5},
      {kExprFloor, -1.2, -2},           {kExprLn, std::exp(2.0), 2},
      {kExprLog, 1000, 3},              {kExprSawtooth, 0.25, 0.5},
      {kExprSin, 1, std::sin(1.0)},     {kExprSinh, 1, std::sinh(1.0)},
      {kExprSqrt, 9, 3},                {kExprTan, 1, std::tan(1.0)},
      {kExprTanh, 1, std::tanh(1.0)},
  };
  for (const Case& c : cases) expect_number(make_function(c.kind, num(c.arg)), c.want);
  // The absolute value of a vector is its squared length.
  expect_number(make_function(kExprFabs, vec(3, 4, 0)), 25);
  expect_failed(make_function(kExprSin, vec(1, 0, 0)));
  // An argument outside the domain is not a failure: the result is a number that happens to be
  // NaN. It needs isnan because NaN is not equal even to itself.
  Value v = evaluate(make_function(kExprSqrt, num(-1)));
  ASSERT_EQ(v.kind, kEvalNumber);
  EXPECT_TRUE(std::isnan(v.number));
}

// The optional second operand is the number of octaves. Left out it is 1, and a fraction is cut
// off, so 4.9 asks for 4.
TEST(Eval, NoiseFunctions) {
  const Vec p(0.3, 1.7, -2.2);
  expect_number(op(kExprNoise, vec(p.x, p.y, p.z), nullptr), fbm3(p, 1));
  expect_number(op(kExprNoise, vec(p.x, p.y, p.z), num(4.9)), fbm3(p, 4));
  Value d = evaluate(op(kExprDnoise, vec(p.x, p.y, p.z), num(2)));
  ASSERT_EQ(d.kind, kEvalVector);
  // Compared exactly, since the expression should come down to the same call with the same
  // arguments.
  EXPECT_EQ(d.vector, dnoise3(p, 2));
  expect_failed(op(kExprNoise, num(1), nullptr));
  expect_failed(op(kExprNoise, vec(1, 1, 1), vec(1, 1, 1)));
  expect_failed(op(kExprDnoise, num(1), nullptr));
  // A huge octave count neither overflows the conversion nor hangs.
  Value h = evaluate(op(kExprNoise, vec(p.x, p.y, p.z), num(1e300)));
  ASSERT_EQ(h.kind, kEvalNumber);
  // Only the range is checked, because the number of octaves actually used for so large a request
  // is not fixed here.
  EXPECT_GE(h.number, 0);
  EXPECT_LE(h.number, 1);
}

// The optional size is 0.1 on each axis when left out, and a single number applies to all three
// axes, so 2 means (2, 2, 2).
TEST(Eval, BrownianDrawsFromTheSharedGenerator) {
  const Vec p(1, 2, 3);
  struct Case {
    ExprNode* size;
    Vec want_size;
  } cases[] = {
      {nullptr, Vec(0.1, 0.1, 0.1)}, {num(2), Vec(2, 2, 2)}, {vec(1, 0, 3), Vec(1, 0, 3)}};
  for (Case& c : cases) {
    // The generator is shared and moves on with each draw. It is reset before the expected value
    // is computed and again before the evaluation, so that both use the same random numbers.
    reset_random();
    const Vec want = brownian_jitter(process_random(), p, c.want_size, 1);
    reset_random();
    expect_vector(op(kExprBrownian, vec(1, 2, 3), c.size), want);
  }
  expect_failed(op(kExprBrownian, num(1), nullptr));
  // Leaves the generator at its start, so that later tests do not depend on the draws made here.
  reset_random();
}

TEST(Eval, ColorWheelAndRotate) {
  // The first and third arguments give the direction that picks the hue: (-1, 0) is half a turn
  // and gives cyan, and (0, 1) below is a quarter turn and gives (0.5, 1, 0). The second argument
  // must still be a number, as the failing call shows.
  expect_vector(make_function3(kExprColorWheel, num(-1), num(9), num(0)), Vec(0, 1, 1));
  expect_vector(make_function3(kExprColorWheel, num(0), num(9), num(1)), Vec(0.5, 1, 0));
  expect_failed(make_function3(kExprColorWheel, num(0), vec(1, 1, 1), num(1)));
  Transform t;
  // RotateTransform gets radians here, so 90 degrees is multiplied by pi / 180; the rotate
  // expression itself takes degrees.
  RotateTransform(t, Vec(0, 0, 90 * 0.017453292519943295));
  Vec want;
  TransformPoint(want, Vec(1, 0, 0), t);
  expect_vector(op(kExprRotate, vec(1, 0, 0), vec(0, 0, 90)), want);
  // Makes sure that the expected vector really was turned from the x axis onto the y axis,
  // whichever the direction, so the comparison above cannot pass with no rotation at all.
  EXPECT_NEAR(std::fabs(want.y), 1, 1e-12);
  expect_failed(op(kExprRotate, vec(1, 0, 0), num(90)));
}

// The hook is a plain function that cannot capture anything, so it leaves its arguments in these
// globals for the test to read.
bool g_hook_called = false;
Vec g_hook_from, g_hook_dir;
double g_hook_distance = 0;
TraceContext* g_hook_trace = nullptr;

// Returning false says that something stands between the points, which makes the expression 0.
bool blocked_hook(TraceContext* trace, const Scene*, const Vec& from, const Vec& dir, double distance) {
  g_hook_called = true;
  g_hook_trace = trace;
  g_hook_from = from;
  g_hook_dir = dir;
  g_hook_distance = distance;
  return false;
}

TEST(Eval, VisibleUsesTheShadowHook) {
  // The hook is shared by the whole process, so the current one is kept and put back at the end.
  // The expect helpers return only from themselves on a mismatch, so the restoring line is still
  // reached.
  const VisibleHook saved = visible_hook();
  set_visible_hook(nullptr);
  // With no hook installed, points 4 apart cannot be tested and the expression fails.
  expect_failed(op(kExprVisible, vec(0, 0, 0), vec(0, 0, 4)));
  // Points closer than 1e-05 see each other without a shadow test.
  expect_number(op(kExprVisible, vec(0, 0, 0), vec(0, 0, 1e-6)), 1);
  set_visible_hook(blocked_hook);
  EvalContext c = sample_context();
  // The address only serves as a recognisable value: blocked_hook stores the pointer and the test
  // compares it, but neither looks through it.
  c.trace = reinterpret_cast<TraceContext*>(&c);
  expect_number(op(kExprVisible, vec(1, 0, 0), vec(1, 0, 4)), 0, &c);
  EXPECT_TRUE(g_hook_called);
  EXPECT_EQ(g_hook_trace, c.trace);
  EXPECT_EQ(g_hook_from, Vec(1, 0, 0));
  // The hook gets a direction of length 1 and the distance apart from it: from (1, 0, 0) to (1, 0,
  // 4) that is (0, 0, 1) and 4.
  EXPECT_EQ(g_hook_dir, Vec(0, 0, 1));
  EXPECT_DOUBLE_EQ(g_hook_distance, 4);
  expect_failed(op(kExprVisible, num(0), vec(1, 0, 4)));
  set_visible_hook(saved);
}

// A subscript is cut towards zero before use, so 2.9 picks the third component and -0.5 the first.
// Subscripting a number fails with a message, while an index outside 0 to 2 ends the run.
TEST(Eval, VectorSubscript) {
  expect_number(op(kExprSubscript, vec(4, 5, 6), num(0)), 4);
  expect_number(op(kExprSubscript, vec(4, 5, 6), num(2.9)), 6);
  expect_number(op(kExprSubscript, vec(4, 5, 6), num(-0.5)), 4);
  testing::internal::CaptureStdout();
  expect_failed(op(kExprSubscript, num(4), num(0)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid subscript expression: v4[v0]\n");
  // NaN and 1e300 have no int value, so they must be refused before any conversion to an index.
  for (double bad : {3.0, -1.0, std::nan(""), 1e300}) {
    // The owning pointer stays outside the call that ends in a fatal exit, so the tree is still
    // released afterwards.
    ExprPtr n(op(kExprSubscript, vec(4, 5, 6), num(bad)));
    double d;
    Vec v;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fatal_status([&] { eval_node(nullptr, n.get(), d, v); }), 1);
    // The message, then the index (and the scene line, for a subscript the
    // scene reader made).
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Subscript out of bounds in eval\nIndex ", 0),
              0u);
  }
}

// Builds a new map on each call: bands 0 to 1 and 1 to 2, followed by a reversed one from 5 to 3.
// The entries become part of the node returned, and fallback is the colour for an index that no
// band matches.
ExprNode* two_band_map(ExprNode* fallback) {
  auto* a = new ColorMapEntry{0, 1, Vec(1, 0, 0), Vec(0, 1, 0), 0, 0, nullptr};
  a->next = new ColorMapEntry{1, 2, Vec(0, 0, 1), Vec(1, 1, 1), 0, 0, nullptr};
  // A band written with its ends reversed matches only at its ends.
  a->next->next = new ColorMapEntry{5, 3, Vec(0.5, 0.5, 0.5), Vec(0.25, 0.25, 0.25), 0, 0, nullptr};
  return make_color_map(a, fallback);
}

// Colours are blended linearly inside a band: 0.25 gives 0.75 of red and 0.25 of green. Index 1
// belongs to two bands and the earlier one wins, giving green rather than blue. Index 4 lies
// between the reversed ends 5 and 3 but matches nothing, so without a default it is black.
TEST(Eval, ColorMapBands) {
  struct Case {
    double index;
    Vec want;
  } cases[] = {
      {0, Vec(1, 0, 0)},          {0.25, Vec(0.75, 0.25, 0)}, {1, Vec(0, 1, 0)},
      {1.5, Vec(0.5, 0.5, 1)},    {2, Vec(1, 1, 1)},          {5, Vec(0.5, 0.5, 0.5)},
      {3, Vec(0.25, 0.25, 0.25)}, {4, Vec(0, 0, 0)},          {-1, Vec(0, 0, 0)},
  };
  for (const Case& c : cases) expect_vector(op(kExprSubscript, two_band_map(nullptr), num(c.index)), c.want);
  expect_vector(op(kExprSubscript, two_band_map(vec(0.1, 0.2, 0.3)), num(4)), Vec(0.1, 0.2, 0.3));
  // Inside a band the default is never evaluated.
  expect_vector(op(kExprSubscript, two_band_map(num(1)), num(0)), Vec(1, 0, 0));
}

TEST(Eval, ColorMapFailures) {
  testing::internal::CaptureStdout();
  expect_failed(op(kExprSubscript, two_band_map(nullptr), vec(1, 1, 1)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad subscript in color map: <1 1 1 >");
  testing::internal::CaptureStdout();
  // Index 4 matches no band, so the default is evaluated here, and a number is not a colour.
  expect_failed(op(kExprSubscript, two_band_map(num(7)), num(4)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad default color: v7\n");
}

// A null tree ends the run with the usage status, other trees that cannot be evaluated with 1.
TEST(Eval, FatalCases) {
  double d;
  Vec v;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatal_status([&] { eval_node(nullptr, nullptr, d, v); }), kExitUsage);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FATAL: NULL in eval_node\n");
  // None of these has a value of its own: a colour map has to be subscripted and an image has to
  // be the first operand of a map function.
  for (ExprNode* n : {make_term(1), two_band_map(nullptr), make_image(kQuad.c_str())}) {
    ExprPtr hold(n);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fatal_status([&] { eval_node(nullptr, n, d, v); }), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, which leaves the line number at the end of
    // the message open.
    EXPECT_EQ(err.rfind("Unknown expression type: " + std::to_string(n->kind) + " in eval at line ", 0),
              0u)
        << err;
  }
}

TEST(EvalImageMap, PlanarLookupAndTiling) {
  EvalContext c = sample_context();
  // The column comes from x and the row from z, while y plays no part and is fixed at 0. On an
  // image two pixels wide, 0.25 falls in the first column and 0.75 in the second.
  auto planar = [](double x, double z, bool tile) {
    return make_function3(kExprPlanarMap, make_image(kQuad.c_str()), vec(x, 0, z),
                          tile ? num(1) : nullptr);
  };
  // The fixture is 2 x 2: red, green on its first row, blue, white below.
  expect_vector(planar(0.25, 0.25, false), Vec(1, 0, 0), &c);
  expect_vector(planar(0.75, 0.25, false), Vec(0, 1, 0), &c);
  expect_vector(planar(0.25, 0.75, false), Vec(0, 0, 1), &c);
  // 1.75 is outside the image and gives black; with tiling only the fraction 0.75 counts, which is
  // the green pixel.
  expect_vector(planar(1.75, 0.25, false), Vec(0, 0, 0), &c);
  expect_vector(planar(1.75, 0.25, true), Vec(0, 1, 0), &c);
  // With no context an image map fails.
  expect_failed(planar(0.25, 0.25, false));
}

TEST(EvalImageMap, CylindricalAndSpherical) {
  EvalContext c = sample_context();
  auto map = [](int kind, Vec p) {
    return make_function3(kind, make_image(kQuad.c_str()), vec(p.x, p.y, p.z), nullptr);
  };
  // Angle 0 (u = 0), v = 0.25: first row, first column.
  expect_vector(map(kExprCylindricalMap, Vec(1, 0.25, 0)), Vec(1, 0, 0), &c);
  // Angle 3 pi / 2 (u = 0.75), v = 0.75: second row, second column.
  expect_vector(map(kExprCylindricalMap, Vec(0, 0.75, -1)), Vec(1, 1, 1), &c);
  // On the axis u = v = 0.
  expect_vector(map(kExprCylindricalMap, Vec(0, 0.9, 0)), Vec(1, 0, 0), &c);
  // Spherical: v = (asin(0) + 0.5) / pi = 0.159 (first row); u = 0.25 at angle pi / 2.
  expect_vector(map(kExprSphericalMap, Vec(0, 0, 2)), Vec(1, 0, 0), &c);
  // The angle is now 3 pi / 2, so u = 0.75 with the same v: first row, second column.
  expect_vector(map(kExprSphericalMap, Vec(0, 0, -2)), Vec(0, 1, 0), &c);
  testing::internal::CaptureStderr();
  // The centre has no direction. The point is reported, but the lookup goes on with u = v = 0
  // instead of failing.
  expect_vector(map(kExprSphericalMap, Vec(0, 0, 0)), Vec(1, 0, 0), &c);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Bad point: <0, 0, 0>, dist = 0 in spherical map\n");
}

TEST(EvalImageMap, BadArgumentsEndTheRun) {
  EvalContext c = sample_context();
  double d;
  Vec v;
  // Held by an owner outside the call, because eval_node does not return normally from these
  // cases.
  ExprPtr not_image(make_function3(kExprPlanarMap, num(1), vec(0, 0, 0), nullptr));
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatal_status([&] { eval_node(&c, not_image.get(), d, v); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Left node is 409, not an image node\n");
  // A point that is not a vector ends the run with the same wording as a wrong image, although the
  // image is right here.
  ExprPtr bad_point(make_function3(kExprPlanarMap, make_image(kQuad.c_str()), num(1), nullptr));
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatal_status([&] { eval_node(&c, bad_point.get(), d, v); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Left node is 324, not an image node\n");
}

}  // namespace
}  // namespace vx
