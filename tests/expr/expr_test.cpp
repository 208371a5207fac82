// Expression trees: constructors, printed forms, deep copy and release.
#include "expr/expr.h"

#include <gtest/gtest.h>

#include <string>

#include "expr_test_util.h"
#include "image/targa.h"

namespace vx {
namespace {

using namespace exprtest;

// Also used to build the expected text of a printed image node, which contains the path as it was
// given.
const std::string kQuad = std::string(VEXTREL_TEST_DATA) + "/expr/quad.tga";

// Numbers are printed with a leading v. Arithmetic and conditionals are put in brackets but
// comparisons are not, and the parts of a vector expression follow each other without separators,
// so (1, x, 3) becomes "v1xxv3". A missing child is printed as a marker instead of ending the run.
TEST(ExprPrint, LeavesAndOperators) {
  struct Case {
    ExprNode* tree;
    const char* text;
  } cases[] = {
      {num(2.5), "v2.5"},
      {num(-3), "v-3"},
      {vec(1, 2.5, -3), "<1 2.5 -3 >"},
      {var(kExprVarX), "xx"},
      {var(kExprVarY), "yy"},
      {var(kExprVarZ), "zz"},
      {var(kExprVarP), "P"},
      {var(kExprVarN), "N"},
      {var(kExprVarW), "W"},
      {op(kExprPlus, num(1), var(kExprVarX)), "(v1+xx)"},
      {op(kExprMinus, num(1), num(2)), "(v1-v2)"},
      {op(kExprTimes, num(1), num(2)), "(v1*v2)"},
      {op(kExprDivide, num(1), num(2)), "(v1/v2)"},
      {op(kExprPower, num(1), num(2)), "(v1^v2)"},
      {op(kExprFmod, num(7), num(2)), "fmod(v7, v2)"},
      {op(kExprSubscript, var(kExprVarP), num(1)), "P[v1]"},
      {op(kExprEqual, num(1), num(2)), "v1==v2"},
      {op(kExprGreater, num(1), num(2)), "v1>v2"},
      {op(kExprGreaterEqual, num(1), num(2)), "v1>=v2"},
      {op(kExprLess, num(1), num(2)), "v1<v2"},
      {op(kExprLessEqual, num(1), num(2)), "v1<=v2"},
      {make_conditional(op(kExprLess, num(1), num(2)), num(3), num(4)), "(v1<v2?v3:v4)"},
      {make_vector(num(1), var(kExprVarX), num(3)), "v1xxv3"},
      {make_function(kExprSin, var(kExprVarX)), "sin(xx)"},
      {make_function(kExprFabs, num(-1)), "fabs(v-1)"},
      {make_function(kExprSinh, num(1)), "Unknown(v1)"},
      {make_function3(kExprColorWheel, num(1), num(2), num(3)), "color_wheel(v1,v2,v3)"},
      {op(kExprNoise, var(kExprVarP), nullptr), "noise(P)"},
      {op(kExprNoise, var(kExprVarP), num(3)), "noise(P, v3)"},
      {op(kExprDnoise, var(kExprVarP), nullptr), "dnoise(P)"},
      {op(kExprBrownian, var(kExprVarP), num(2)), "fbm(P, v2)"},
      {op(kExprRotate, var(kExprVarP), vec(0, 90, 0)), "rotate(P, <0 90 0 >)"},
      {op(kExprPlus, nullptr, num(1)), "((NULL)+v1)"},
  };
  for (Case& c : cases) EXPECT_EQ(printed(c.tree), c.text);
}

TEST(ExprPrint, NullPrintsMarker) { EXPECT_EQ(printed(nullptr), "(NULL)"); }

// A coefficient of 1 is left out unless nothing else would be printed, an exponent of 1 is not
// written, and a variable with a zero or negative exponent is dropped: exponents -1, 0 and 1 give
// just "z".
TEST(ExprPrint, PolynomialTerms) {
  struct Case {
    double coefficient, ex, ey, ez;
    const char* text;
  } cases[] = {
      {1, 2, 0, 1, "x^2*z"}, {3, 0, 0, 0, "3"},       {1, 0, 0, 0, "1"},
      {1, 1, 1, 1, "x*y*z"}, {-2.5, 0, 3, 0, "-2.5*y^3"}, {1, -1, 0, 1, "z"},
  };
  for (const Case& c : cases) {
    ExprNode* t = make_term(c.coefficient);
    // Elements 1 to 3 hold the exponents of x, y and z, and element 0 the coefficient. make_term
    // leaves the exponents at 0.
    t->value[1] = c.ex;
    t->value[2] = c.ey;
    t->value[3] = c.ez;
    EXPECT_EQ(printed(t), c.text);
  }
}

// The transmission values 0.1 and 0.2 and the default colour do not appear in the text. Each
// entry, including the last, is followed by a newline.
TEST(ExprPrint, ColorMapEntries) {
  auto* e1 = new ColorMapEntry{0, 0.5, Vec(1, 0, 0), Vec(0, 1, 0), 0, 0, nullptr};
  auto* e2 = new ColorMapEntry{0.5, 1, Vec(0, 0, 1), Vec(0.25, 0.5, 0.75), 0.1, 0.2, nullptr};
  e1->next = e2;
  EXPECT_EQ(printed(make_color_map(e1, vec(1, 1, 1))),
            "color_map([0, 0.5, <1, 0, 0>, <0, 1, 0>]\n[0.5, 1, <0, 0, 1>, <0.25, 0.5, 0.75>]\n)");
}

TEST(ExprPrint, KindOutsideTableEndsRun) {
  ExprNode* n = var(kExprVarX);
  n->kind = 9999;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_status([&] { print_expr(n); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad node type: 9999\n");
  // The real kind must be back before the release, since free_expr ends the run on a kind it does
  // not know.
  n->kind = kExprVarX;
  free_expr(n);
}

// Three-operand nodes keep the first operand in arg[0], the second in left and the third in right.
// For a conditional these are the condition, the value when true and the value when false.
TEST(ExprConstruct, FieldsAndChildren) {
  ExprPtr f(make_function3(kExprPlanarMap, num(1), num(2), nullptr));
  EXPECT_EQ(f->kind, kExprPlanarMap);
  EXPECT_EQ(f->arg[0]->value[0], 1);
  EXPECT_EQ(f->left->value[0], 2);
  EXPECT_EQ(f->right, nullptr);
  ExprPtr t(make_term(4));
  EXPECT_EQ(t->kind, kExprTerm);
  EXPECT_EQ(t->value[0], 4);
  EXPECT_EQ(t->value[1] + t->value[2] + t->value[3], 0);
  ExprPtr c(make_conditional(num(1), num(2), num(3)));
  EXPECT_EQ(c->kind, kExprConditional);
  EXPECT_EQ(c->arg[0]->value[0], 1);
  EXPECT_EQ(c->left->value[0], 2);
  EXPECT_EQ(c->right->value[0], 3);
  ExprArg* a = make_arg(num(5));
  // A new argument stands alone; the list is made by linking next, and free_args releases it.
  EXPECT_EQ(a->next, nullptr);
  free_args(a);
}

TEST(ExprConstruct, DepthLimitIsAParseError) {
  ExprNode* n = num(0);
  // A leaf has depth 1, so kMaxExprDepth - 1 additions reach the limit exactly. Each adds 1 to the
  // starting 0, which gives the value expected below.
  for (int i = 1; i < kMaxExprDepth; i++) n = op(kExprPlus, n, num(1));
  EXPECT_EQ(n->depth, kMaxExprDepth);
  {
    // The deepest tree allowed is still evaluated, copied and released.
    ExprPtr copy(copy_expr(n));
    double d = 0;
    Vec v;
    EXPECT_EQ(eval_node(nullptr, copy.get(), d, v), kEvalNumber);
    EXPECT_EQ(d, kMaxExprDepth - 1);
  }
  testing::internal::CaptureStderr();
  // One more level is refused while the node is being built, so evaluation, copying and release
  // never meet a deeper tree.
  EXPECT_EQ(fatal_status([&] { op(kExprPlus, n, num(1)); }), kExitUsage);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Expression nested too deeply"), std::string::npos);
}

TEST(ExprCopy, CopySharesTheNodesAndOutlivesTheOriginal) {
  auto* e = new ColorMapEntry{0, 1, Vec(1, 0, 0), Vec(0, 0, 1), 0, 0, nullptr};
  ExprNode* tree = op(kExprSubscript, make_color_map(e, vec(0, 1, 0)),
                      make_conditional(op(kExprLess, var(kExprVarX), num(1)),
                                       make_function(kExprSin, num(2)),
                                       make_vector(num(1), num(2), num(3))));
  // printed releases the owner it is given, so it gets a copy and the tree stays usable. Otherwise
  // the count checked below would be 3 instead of 2.
  std::string original = printed(copy_expr(tree));
  ExprNode* copy = copy_expr(tree);
  // The same nodes, one owner more.
  EXPECT_EQ(copy, tree);
  EXPECT_EQ(tree->refs, 2);
  // Gives up one owner only; the nodes stay until the count reaches zero.
  free_expr(tree);
  EXPECT_EQ(copy->refs, 1);
  // The copy survives the original and prints the same (the sanitizer
  // build sees any node released too early).
  EXPECT_EQ(printed(copy), original);
  EXPECT_EQ(copy_expr(nullptr), nullptr);
}

TEST(ExprCopy, CloneSharesNoNode) {
  auto* e = new ColorMapEntry{0, 1, Vec(1, 0, 0), Vec(0, 0, 1), 0, 0, nullptr};
  // Used in two places of the tree through copy_expr, so this one node has two owners. That is the
  // sharing the clone has to undo.
  ExprNode* shared = make_function(kExprSin, num(2));
  ExprNode* tree = op(kExprSubscript, make_color_map(e, vec(0, 1, 0)),
                      make_conditional(op(kExprLess, var(kExprVarX), num(1)), shared,
                                       make_vector(num(1), copy_expr(shared), num(3))));
  std::string original = printed(copy_expr(tree));
  ExprNode* clone = clone_expr(tree);
  ASSERT_NE(clone, tree);
  EXPECT_NE(clone->left, tree->left);
  EXPECT_NE(clone->left->color_map, tree->left->color_map);
  EXPECT_NE(clone->right->arg[0], tree->right->arg[0]);
  // The subtree used twice becomes two nodes of one owner each.
  EXPECT_NE(clone->right->left, clone->right->right->arg[1]);
  EXPECT_EQ(clone->right->left->refs, 1);
  EXPECT_EQ(clone->depth, tree->depth);
  // The size counts a shared subtree at each place where it is used, so splitting it into separate
  // nodes does not change the number.
  EXPECT_EQ(clone->size, tree->size);
  // The original goes first, so printing the clone would touch released memory if any node were
  // still shared.
  free_expr(tree);
  EXPECT_EQ(printed(clone), original);
}

TEST(ExprCopy, SizeCountsSharedSubtreesWhereverTheyStand) {
  // a = x, then a = a + a again and again: after k steps 2^(k+1) - 1 nodes
  // written out, k + 1 in memory. The limit refuses the tree that would
  // pass it, before it is made.
  ExprNode* a = var(kExprVarX);
  int doublings = 0;
  testing::internal::CaptureStderr();
  const int status = fatal_status([&] {
    // The bound ends the test even if nothing is refused; thirty steps add only thirty nodes in
    // memory because the halves are shared.
    for (; doublings < 30; doublings++) {
      // The step takes two owners of a of its own, so a is still held
      // when the step is refused.
      ExprNode* b = op(kExprPlus, copy_expr(a), copy_expr(a));
      free_expr(a);
      a = b;
    }
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitUsage);
  EXPECT_NE(err.find("Expression too large (more than 1000000 nodes written out)"),
            std::string::npos)
      << err;
  // The 19th step (1048575 nodes) is refused.
  EXPECT_EQ(doublings, 18);
  // The last accepted tree has 2^19 - 1 = 524287 nodes. Another step would make 2 * 524287 + 1 =
  // 1048575, which is over the million.
  EXPECT_EQ(a->size, (int64_t{1} << 19) - 1);
  free_expr(a);
}

TEST(ExprCopy, CopyOfTermKeepsExponents) {
  ExprNode* t = make_term(2);
  t->value[1] = 3;
  ExprPtr c(copy_expr(t));
  // The copy is an owner in its own right, so the term and its exponents stay valid after this
  // release.
  free_expr(t);
  EXPECT_EQ(c->value[0], 2);
  EXPECT_EQ(c->value[1], 3);
}

TEST(ExprCopy, LogicalAndDotNodesCopyAndPrint) {
  ExprNode* n = op(kExprOr, op(kExprAnd, num(1), num(0)), op(kExprNot, num(0), nullptr));
  ExprNode* c = copy_expr(n);
  free_expr(n);
  // Not is printed as a prefix without brackets, while and, or and dot are bracketed.
  EXPECT_EQ(printed(c), "((v1&&v0)||!v0)");
  EXPECT_EQ(printed(op(kExprDot, var(kExprVarP), var(kExprVarN))), "(P.N)");
}

TEST(ExprCopy, KindOutsideTableEndsRun) {
  ExprNode* n = var(kExprVarX);
  // Copying and releasing check the kind separately, each with its own message, and neither may go
  // on with an unknown one.
  n->kind = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_status([&] { copy_expr(n); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad node type: 1\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_status([&] { free_expr(n); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't deallocate node of type: 1\n");
  // Both attempts ended before the node was released, so it is still owned here and can be freed
  // once its kind is valid again.
  n->kind = kExprVarX;
  free_expr(n);
}

TEST(ExprImage, CopiesShareTheImageAndReleaseItOnce) {
  ExprNode* image = make_image(kQuad.c_str());
  ASSERT_TRUE(image->image);
  EXPECT_EQ(image->image->width, 2);
  // A weak pointer watches the image without keeping it alive, so it expires exactly when the last
  // owner lets go.
  std::weak_ptr<Image> watch = image->image;
  ExprNode* map = make_function3(kExprPlanarMap, image, var(kExprVarP), nullptr);
  ExprNode* copy = copy_expr(map);
  EXPECT_EQ(copy->arg[0]->image.get(), map->arg[0]->image.get());
  free_expr(map);
  // One owner of the map node is left, so its image must still be loaded.
  EXPECT_FALSE(watch.expired());
  free_expr(copy);
  EXPECT_TRUE(watch.expired());
}

TEST(ExprImage, PrintedWithItsFileName) {
  EXPECT_EQ(printed(make_image(kQuad.c_str())), "image(\"" + kQuad + "\")");
}

// Only the exit status matters here. The captured text is fetched and dropped because a capture
// left open would make the next one fail.
TEST(ExprImage, MissingFileEndsRun) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatal_status([] { make_image("/nonexistent/none.tga"); }), 1);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
}

TEST(ExprFree, ColorMapNodeReleasesEntriesAndValue) {
  // Run under the address sanitizer this shows any leak or double release.
  auto* e1 = new ColorMapEntry{0, 1, Vec(), Vec(), 0, 0, nullptr};
  e1->next = new ColorMapEntry{1, 2, Vec(), Vec(), 0, 0, nullptr};
  free_expr(make_color_map(e1, make_vector(num(1), num(2), num(3))));
  // Releasing a null tree does nothing.
  free_expr(nullptr);
  ColorMapEntry* list = new ColorMapEntry{0, 1, Vec(1, 2, 3), Vec(), 0.5, 0, nullptr};
  list->next = new ColorMapEntry{1, 2, Vec(), Vec(4, 5, 6), 0, 0.25, nullptr};
  ColorMapEntry* copy = copy_color_map(list);
  // The original list is released before the copy is read, so the copy has to own every entry, not
  // just the first.
  free_color_map(list);
  // Stops the test here if the second entry is missing, because the lines below read through this
  // pointer.
  ASSERT_NE(copy->next, nullptr);
  EXPECT_EQ(copy->color_lo, Vec(1, 2, 3));
  EXPECT_EQ(copy->next->color_hi, Vec(4, 5, 6));
  EXPECT_EQ(copy->next->transmit_hi, 0.25);
  EXPECT_EQ(copy->next->next, nullptr);
  free_color_map(copy);
}

}  // namespace
}  // namespace vx
