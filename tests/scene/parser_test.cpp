// Grammar tests: scene text goes through the lexer and the parser, and the
// results are read back from the symbol table, the scene tables and the
// settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "scene/tables.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "scene/lexer.h"
#include "scene/parse.h"
#include "scene/statements.h"
#include "scene/symtab.h"
#include "scene_text_fixture.h"
#include "../support/fatal_capture.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Writes scene text to a file, parses it, and checks what the parser left in shared state:
// symbols, expression trees, g_scene, g_settings, the depth of open conditionals and the
// construction stacks. The tables must be allocated before a parse, and a successful parse must be
// confirmed before results are looked up by symbol name. Input that must fail takes one of two
// routes. Either a child process runs it and its exit status and stderr are matched, or a
// FatalExit is caught in this process, so that the state the parser had reached can still be
// examined.
class ParserTest : public SceneTextTest {
 protected:
  // The base fixture is set up first; the tables are allocated here because parse() does not do
  // it, and the tests count the lights, objects and slabs that land in g_scene.
  void SetUp() override {
    SceneTextTest::SetUp();
    allocate_scene_tables();
  }

  // Hands back the result of parse_file, which is 0 on success. The default file name matters: the
  // error tests match main.scn in the messages.
  int parse(const std::string& text, const std::string& name = "main.scn") {
    return parse_file(write(name, text));
  }

  // Parses in a child process and exits with the status of the error.
  void parse_and_exit(const std::string& text) {
    exit_with_status([&] { parse(text); });
  }

  // The number a defined expression evaluates to (NaN when it is no number).
  static double number(const char* name) {
    // The kind is checked before the cast, because v can be read as an ExprNode only when the
    // symbol is an expression.
    void* v = nullptr;
    if (lookup_symbol(name, &v) != kSymbolExpression) return NAN;
    double n = 0;
    Vec vec;
    // A vector result or a failed evaluation becomes NAN, which equals nothing, so a comparison in
    // a test fails instead of passing on the initial 0 of n.
    return eval_node(nullptr, static_cast<ExprNode*>(v), n, vec) == kEvalNumber ? n : NAN;
  }
  // Gives the stored node itself rather than a value, so that tests can check its shape. The
  // result is null for an undefined name or a symbol of another kind, hence the assertions before
  // most uses.
  static const ExprNode* tree(const char* name) {
    void* v = nullptr;
    return lookup_symbol(name, &v) == kSymbolExpression ? static_cast<ExprNode*>(v) : nullptr;
  }
  // The out vector means something only when this returns true. The null test comes first so that
  // a missing symbol is not evaluated.
  static bool vector(const char* name, Vec& out) {
    const ExprNode* t = tree(name);
    double n = 0;
    return t != nullptr && eval_node(nullptr, t, n, out) == kEvalVector;
  }
  // A kind of 0 means that no symbol has the name; strings and surfaces count as defined just as
  // expressions do.
  static bool defined(const char* name) { return lookup_symbol(name) != 0; }

};

using ParserDeathTest = ParserTest;

// --- Expressions: precedence and associativity -----------------------------

TEST_F(ParserTest, ExpressionPrecedenceAndAssociativity) {
  // Most values tell one grouping from another. 2 ^ 3 ^ 2 is 64 from the left but would be 512
  // from the right, and -2 ^ 2 is 4 because the minus binds first. 2 * 7 % 4 is 14 % 4 = 2, not 2
  // * 3 = 6. Bars around a vector give the squared length, 9 + 16 = 25, and the subscript 2.9 is
  // cut to 2.
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1 + 2 * 3", 7},        {"(1 + 2) * 3", 9},   {"10 - 4 - 3", 3},
      {"12 / 3 / 2", 2},       {"2 ^ 3 ^ 2", 64},    {"-2 ^ 2", 4},
      {"7 % 4 * 2", 6},        {"2 * 7 % 4", 2},     {"1 - 2 + 3", 2},
      {"2 ^ 3 * 2", 16},       {"- 3 - 2", -5},      {"2 ^ <1, 2, 3>[1]", 4},
      {"<1, 2, 3> . <1, 1, 1> * 2", 12},             {"|<3, 4, 0>|", 25},
      {"|-2| + 1", 3},         {"(1 < 2 ? 5 : 6)", 5}, {"(2 <= 1 ? 5 : 6)", 6},
      {"<4, 5, 6>[2.9]", 6},   {"noise(<0.5, 0.5, 0.5>) * 0", 0},
  };
  std::string text;
  int i = 0;
  // Row number i becomes the symbol e<i>, all in one scene. The check loop restarts i at 0 and
  // walks the same array, so names and rows stay paired.
  for (const Case& c : cases) text += "define e" + std::to_string(i++) + " " + c.text + "\n";
  ASSERT_EQ(parse(text), 0);
  i = 0;
  for (const Case& c : cases) {
    std::string name = "e" + std::to_string(i++);
    EXPECT_DOUBLE_EQ(number(name.c_str()), c.value) << c.text;
  }
}

TEST_F(ParserTest, VectorLiteralsAndTheTwoComponentForm) {
  ASSERT_EQ(parse("define a <1, 2>\ndefine b <1, 2, 3> * <0, 1, 0>\n"
                  "define c -<1, 2, 3>\n"),
            0);
  Vec v;
  ASSERT_TRUE(vector("a", v));
  EXPECT_EQ(v.x, 1);
  EXPECT_EQ(v.y, 2);
  EXPECT_EQ(v.z, 0);
  // Between two vectors, * is the cross product: (2*0 - 3*1, 3*0 - 1*0, 1*1 - 2*0) = (-3, 0, 1). A
  // product by components would give (0, 2, 0).
  ASSERT_TRUE(vector("b", v));
  EXPECT_EQ(v.x, -3);
  EXPECT_EQ(v.y, 0);
  EXPECT_EQ(v.z, 1);
  ASSERT_TRUE(vector("c", v));
  EXPECT_EQ(v.x, -1);
  EXPECT_EQ(v.z, -3);
  // Unary minus is a product with -1 on the left.
  const ExprNode* c = tree("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, kExprTimes);
  ASSERT_NE(c->left, nullptr);
  EXPECT_EQ(c->left->kind, kExprNumber);
  EXPECT_EQ(c->left->value[0], -1);
}

TEST_F(ParserTest, ConditionsGroupFromTheLeftWithEqualPrecedence) {
  // a || b && c is (a || b) && c; "!" takes the whole condition after it.
  ASSERT_EQ(parse("define a (1 < 2 || 1 < 0 && 1 < 0 ? 1 : 0)\n"
                  "define b (1 < 0 && 1 < 0 || 1 < 2 ? 1 : 0)\n"
                  "define c (!1 < 0 && 1 < 0 ? 1 : 0)\n"
                  "define d (!(1 < 0) && 1 < 0 ? 1 : 0)\n"
                  "define e (1 == 1 && (2 >= 3 || 2 > 1) ? 1 : 0)\n"),
            0);
  // Grouped from the left this is (true || false) && false, so 0. With the C rule that && binds
  // tighter it would be true || false, so 1.
  EXPECT_EQ(number("a"), 0);
  // From the left, (false && false) || true is 1; grouping from the right would give false &&
  // (false || true), so 0.
  EXPECT_EQ(number("b"), 1);
  // The negation covers false && false and gives 1. If it took only the first comparison, true &&
  // false would give 0.
  EXPECT_EQ(number("c"), 1);
  EXPECT_EQ(number("d"), 1);  // !((1 < 0) && 1 < 0)
  EXPECT_EQ(number("e"), 1);
  // The values alone could come from another tree, so the shape is checked too. A conditional
  // keeps its test in arg[0], and a negation keeps its operand in left and leaves right null.
  const ExprNode* a = tree("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->kind, kExprConditional);
  ASSERT_EQ(a->arg[0]->kind, kExprAnd);
  EXPECT_EQ(a->arg[0]->left->kind, kExprOr);
  const ExprNode* c = tree("c");
  ASSERT_EQ(c->arg[0]->kind, kExprNot);
  EXPECT_EQ(c->arg[0]->left->kind, kExprAnd);
  EXPECT_EQ(c->arg[0]->right, nullptr);
}

TEST_F(ParserTest, NodeKindsOfOperatorsAndCalls) {
  ASSERT_EQ(parse("define a 1 + 2\ndefine b 1 - 2\ndefine c 1 / 2\ndefine d 1 ^ 2\n"
                  "define e 5 % 2\ndefine f <1,0,0>[0]\ndefine g rotate(<1,0,0>, <0,0,90>)\n"
                  "define h noise(<1,1,1>)\ndefine i noise(<1,1,1>, 3)\ndefine j |2|\n"
                  "define k color_map([0, 1, <0,0,0>, <1,1,1>])\n"
                  "define l color_map([0, 1, <0,0,0>, 0.5, <1,1,1>, 0.25], <1,0,0>)\n"
                  "define m sin(1)\n"),
            0);
  struct Case {
    const char* name;
    int kind;
  } cases[] = {{"a", kExprPlus},     {"b", kExprMinus},    {"c", kExprDivide},
               {"d", kExprPower},    {"e", kExprFmod},     {"f", kExprSubscript},
               {"g", kExprRotate},   {"h", kExprNoise},    {"i", kExprNoise},
               {"j", kExprFabs},     {"k", kExprColorMap}, {"l", kExprColorMap},
               {"m", kExprSin}};
  for (const Case& c : cases) {
    const ExprNode* t = tree(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->kind, c.kind) << c.name;
  }
  // The optional second argument of noise sits in right, which stays null when it is left out;
  // both forms share one node kind.
  EXPECT_EQ(tree("h")->right, nullptr);
  EXPECT_NE(tree("i")->right, nullptr);
  // The optional argument after the bracketed entries of a color_map sits in left, so the
  // one-argument form leaves left null.
  EXPECT_EQ(tree("k")->left, nullptr);
  const ColorMapEntry* e = tree("l")->color_map;
  ASSERT_NE(e, nullptr);
  // In the long form of an entry each color is followed by its own transmission: 0.5 belongs to
  // the low color and 0.25 to the high one.
  EXPECT_EQ(e->transmit_lo, 0.5);
  EXPECT_EQ(e->transmit_hi, 0.25);
  EXPECT_EQ(e->color_hi.y, 1);
  ASSERT_NE(tree("l")->left, nullptr);
}

TEST_F(ParserTest, ColorMapEntriesAreLinkedInWrittenOrder) {
  ASSERT_EQ(parse("define m color_map([0, 1, <0,0,0>, <1,1,1>] [1, 2, <1,0,0>, <0,1,0>]"
                  " [2, 3, <0,0,1>, <1,1,0>])\n"),
            0);
  const ColorMapEntry* e = tree("m")->color_map;
  // Each written range starts where the one before ended, so lo and hi identify the entry. The
  // null check after the loop shows that the list holds exactly three.
  for (double lo : {0.0, 1.0, 2.0}) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lo, lo);
    EXPECT_EQ(e->hi, lo + 1);
    e = e->next;
  }
  EXPECT_EQ(e, nullptr);
}

TEST_F(ParserTest, FrameSettingsInExpressionsHoldTheirValueAtThatPoint) {
  ASSERT_EQ(parse("define a total_frames\ntotal_frames 12\ndefine b total_frames\n"
                  "start_frame 3\nend_frame 9\ndefine c start_frame + end_frame\n"),
            0);
  // The setting still had its initial 0 when a was defined, and the later total_frames 12 does not
  // reach back into a.
  EXPECT_EQ(number("a"), 0);
  EXPECT_EQ(number("b"), 12);
  // This 12 is 3 + 9 from the start and end frames, not the total_frames value that b holds.
  EXPECT_EQ(number("c"), 12);
}

TEST_F(ParserTest, DefinedExpressionsAreCopiedWhereUsed) {
  ASSERT_EQ(parse("define a 2\ndefine b a * a + a\ndefine a 10\ndefine c a\n"), 0);
  // Built while a was 2: 2 * 2 + 2 = 6. If b looked a up again when evaluated, it would give 10 *
  // 10 + 10 = 110.
  EXPECT_EQ(number("b"), 6);
  EXPECT_EQ(number("c"), 10);
}

// --- Conditional parse ----------------------------------------------------------

TEST_F(ParserTest, ExactlyOneBranchTakesEffect) {
  ASSERT_EQ(parse("if (1 < 2) define a 1 else define a 2\n"
                  "if (2 < 1) define b 1 else define b 2\n"
                  "if (1 < 2) { define c 3 define d 4 } else { define c 5 define e 6 }\n"
                  "if (2 < 1) define f 1\n"
                  "define g 7\n"),
            0);
  EXPECT_EQ(number("a"), 1);
  EXPECT_EQ(number("b"), 2);
  EXPECT_EQ(number("c"), 3);
  EXPECT_EQ(number("d"), 4);
  // Only the else block of a true test defines e, so its absence shows that the whole block was
  // skipped, not just its first statement.
  EXPECT_FALSE(defined("e"));
  EXPECT_FALSE(defined("f"));
  EXPECT_EQ(number("g"), 7);
  // Each if has to close its own level, including one without an else; otherwise the depth would
  // grow and later statements could stay disabled.
  EXPECT_EQ(cond_depth(), 0);
  EXPECT_TRUE(actions_enabled());
}

// The skipped block is still read as grammar, but its actions are held back. The statements
// therefore cover different kinds of effect: symbols, an include, scene tables, settings and a
// nested if whose own test is true.
TEST_F(ParserTest, FalseBranchHasNoEffectWhateverItHolds) {
  std::string inc = write("inc.scn", "define from_include 1\nlight <0, 10, 0>\n");
  ASSERT_EQ(parse("if (2 < 1) {\n"
                  "  define a 1\n"
                  "  include \"" + inc + "\"\n"
                  "  light <1, 2, 3>\n"
                  "  spot_light <1, 2, 3>, <0, 0, 0>\n"
                  "  object { sphere <0, 0, 0>, 1 }\n"
                  "  bounding_slab <0, 0, 0>\n"
                  "  light <x, undefined_word, 0>\n"     // never evaluated nor resolved
                  "  object { torus 1, 2, <0,0,0>, <0,1,0> }\n"  // no unsupported-shape error
                  "  viewpoint { max_trace_depth 99 from <1, 1, 1> }\n"
                  "  outfile \"never.tga\"\n"
                  "  if (1 < 2) define b 1 else define b 2\n"
                  "}\n"
                  "define c 1\n"),
            0);
  EXPECT_FALSE(defined("a"));
  EXPECT_FALSE(defined("b"));
  EXPECT_FALSE(defined("from_include"));
  EXPECT_EQ(number("c"), 1);
  EXPECT_EQ(g_scene.light_count, 0);
  EXPECT_EQ(g_scene.object_count, 0u);
  EXPECT_EQ(g_scene.slab_count, 0);
  // These are the settings as they stand before any statement changes them. The skipped viewpoint
  // would have set 99 and a from.z of 1, and outfile another base name.
  EXPECT_EQ(g_settings.max_trace_level, 5);
  EXPECT_EQ(g_settings.from.z, -1);
  EXPECT_EQ(g_settings.base_name, "out");
}

TEST_F(ParserTest, NestedIfsInsideATrueBranch) {
  ASSERT_EQ(parse("if (1 < 2) {\n"
                  "  if (2 < 1) define a 1 else { if (1 < 2) define a 2 }\n"
                  "  if (1 < 2) if (2 < 1) define b 1 else define b 2\n"  // else of the nearest if
                  "}\n"),
            0);
  EXPECT_EQ(number("a"), 2);
  // If the else belonged to the outer if, whose test is true, neither definition would run and b
  // would be undefined.
  EXPECT_EQ(number("b"), 2);
}

TEST_F(ParserTest, TestsThatGiveNoNonzeroNumberAreFalse) {
  // A comparison of the wrong operands, or of a variable that has no
  // value while the scene is read, fails and counts as false.
  ASSERT_EQ(parse("if (<1, 1, 1> < 2) define a 1 else define a 2\n"
                  "if (x < 1) define b 1 else define b 2\n"
                  "if (-0 == 0 && 2 < 1) define c 1 else define c 2\n"
                  "if (!(2 < 1)) define d 1 else define d 2\n"
                  "if (1 < 2 || x < 1) define e 1 else define e 2\n"),
            0);
  EXPECT_EQ(number("a"), 2);
  EXPECT_EQ(number("b"), 2);
  EXPECT_EQ(number("c"), 2);
  EXPECT_EQ(number("d"), 1);
  // The left side of || is true, yet the result is the else branch: the failed comparison on the
  // right makes the whole condition fail, so a true left side does not hide it.
  EXPECT_EQ(number("e"), 2);
}

// Together with the next test this pins the limit from both sides: 18 open levels pass and 19 stop
// the run.
TEST_F(ParserTest, EighteenNestedIfsAreAccepted) {
  std::string text;
  for (int i = 0; i < 18; i++) text += "if (1 < 2) ";
  text += "define deep 1\n";
  ASSERT_EQ(parse(text), 0);
  EXPECT_EQ(number("deep"), 1);
}

TEST_F(ParserDeathTest, NineteenNestedIfsAreAParseError) {
  std::string text;
  // The tests are false here, which shows that levels inside a skipped branch count towards the
  // limit too.
  for (int i = 0; i < 19; i++) text += "if (2 < 1) ";
  text += "define deep 1\n";
  EXPECT_EXIT(parse_and_exit(text), ::testing::ExitedWithCode(kExitUsage),
              "error at line 1 of file .*main.scn\n.*: Too many nested if statements");
}

// --- Reductions that read no further token ------------------------------------

TEST_F(ParserTest, IncludedTokensFollowTheStringDirectly) {
  // If the parser read a token after the string before opening the file,
  // "define" of the main file would come before the included text.
  std::string inc = write("inc.scn", "define a 3\n");
  ASSERT_EQ(parse("include \"" + inc + "\"\ndefine b a * 2\n"), 0);
  // The value 3 * 2 is possible only if the included definition was complete before the main
  // file's next statement was parsed.
  EXPECT_EQ(number("b"), 6);
}

// A lexeme longer than the lexer accepts stops the run when it is read; the
// state at that moment shows whether the reduction before it had run.
std::string too_long_word() { return std::string(kMaxLexeme + 5, 'w'); }

TEST_F(ParserTest, IfTestRunsWhenItsParenthesisIsRead) {
  // Guards the checks below: without the fatal stop the parse would have run on, and the state
  // would say nothing about the moment the long word was read.
  bool stopped = false;
  testing::internal::CaptureStderr();
  try {
    ReportingSourceErrors([&] {
      parse("if (1 < 0)\n" + too_long_word() + "\n");
    });
  } catch (const FatalExit&) {
    stopped = true;
  }
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped);
  // The throw leaves the conditional state as it was. Depth 1 with actions off means that the
  // false test had already been applied; had the parser wanted one more token first, the depth
  // would still be 0.
  EXPECT_EQ(cond_depth(), 1);
  EXPECT_FALSE(actions_enabled());
}

TEST_F(ParserTest, ElseMarkerRunsWhenElseIsRead) {
  bool stopped = false;
  testing::internal::CaptureStderr();
  try {
    ReportingSourceErrors([&] {
      parse("if (2 < 1) define a 1 else\n" + too_long_word() + "\n");
    });
  } catch (const FatalExit&) {
    stopped = true;
  }
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(cond_depth(), 1);
  // The false test had turned actions off, so finding them on shows that the else had already
  // switched the branch. The depth stays 1 because the else branch is not finished.
  EXPECT_TRUE(actions_enabled());
}

TEST_F(ParserTest, IncludeRunsWhenItsStringIsRead) {
  // A string definition is complete at its string, so the included file
  // is read to its end (and the main file's next token after it).
  std::string inc = write("inc.scn", "define a \"text\"\n");
  bool stopped = false;
  testing::internal::CaptureStderr();
  try {
    ReportingSourceErrors([&] {
      parse("include \"" + inc + "\"\n" + too_long_word() + "\n");
    });
  } catch (const FatalExit&) {
    stopped = true;
  }
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(lookup_symbol("a"), kSymbolString);
  // The definition of a proves that the included file was processed, and the file name in the
  // message proves that the lexer had returned to the main file before it met the long word.
  EXPECT_NE(err.find("of file " + dir_ + "/main.scn"), std::string::npos) << err;
}

// --- Syntax errors ---------------------------------------------------------------

TEST_F(ParserDeathTest, SyntaxErrorsReportTheLineOfTheOffendingToken) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"define a 1\n\nsphere <0,0,0>, 1\n", 3},
      {"define a 1 +\n\n\n}\n", 4},              // the construct ends a line
      {"define a (1 < 2 < 3 ? 1 : 0)\n", 1},     // comparisons do not chain
      {"viewpoint {\n}\n", 2},                   // a viewpoint needs an item
      {"define a 1 != 2\n", 1},
      {"\n\nobject { sphere <0,0,0>, 1 distance 3 }\n", 3},
      {"light <1, 2, 3>\nif (1 < 2) { light <1,1,1> \n", 3},  // end of input
      {"define 3 4\n", 1},
      {"define sphere 4\n", 1},                  // keywords cannot be defined
      {"if (1) define a 1\n", 1},               // a test is a condition, not a number
      {"object { spher <0,0,0>, 1 }\n", 1},     // no shape starts with this word
      {"object { Sphere <0,0,0>, 1 }\n", 1},
      {"\nobject {\n}\n", 3},
  };
  for (const Case& c : cases) {
    // The [^\n]* part keeps the match within the second line of the message, so the error text
    // must directly follow the location line.
    std::string re = "error at line " + std::to_string(c.line) +
                     " of file .*main.scn\n[^\n]*: Syntax error\n";
    // Each case runs in its own child process, so the exit of one leaves nothing behind for the
    // next.
    EXPECT_EXIT(parse_and_exit(c.text), ::testing::ExitedWithCode(kExitUsage), re) << c.text;
  }
}

TEST_F(ParserDeathTest, EmptyOrCommentOnlySceneIsASyntaxError) {
  EXPECT_EXIT(parse_and_exit(""), ::testing::ExitedWithCode(kExitUsage), "Syntax error");
  EXPECT_EXIT(parse_and_exit("# only a comment\n// and another\n\n"),
              ::testing::ExitedWithCode(kExitUsage), "error at line 4 .*\n.*Syntax error");
}

TEST_F(ParserDeathTest, SyntaxErrorLinesAcrossIncludedFiles) {
  std::string inc = write("inc.scn", "define a 1\ndefine b\n}\n");
  EXPECT_EXIT(parse_and_exit("\ninclude \"" + inc + "\"\n"), ::testing::ExitedWithCode(kExitUsage),
              "error at line 3 of file .*inc.scn\n.*Syntax error");
  // After the included file ends, lines count in the including file again.
  std::string ok = write("ok.scn", "define a 1\n\n\n\n\n\n");
  EXPECT_EXIT(parse_and_exit("define z 0\ninclude \"" + ok + "\"\n\n) \n"),
              ::testing::ExitedWithCode(kExitUsage),
              "error at line 4 of file .*main.scn\n.*Syntax error");
}

// Unlike a viewpoint, which needs at least one item, a surface may be empty and still defines its
// symbol.
TEST_F(ParserTest, EmptySurfaceBlockIsAccepted) {
  EXPECT_EQ(parse("define s surface { }\n"), 0);
  EXPECT_EQ(lookup_symbol("s"), kSymbolSurface);
}

// --- Stack depth -----------------------------------------------------------------

std::string nested_parentheses(int n) {
  // For n = 2 this gives define a ((1)), so n sets how many open parentheses wait on the parser
  // stack at once.
  return "define a " + std::string(n, '(') + "1" + std::string(n, ')') + "\n";
}

TEST_F(ParserTest, DeepestExpressionThatFitsTheStacks) {
  // Initial state, scene_start, define, the name, the parentheses, the
  // expression and the innermost ")" make 150 entries.
  ASSERT_EQ(parse(nested_parentheses(kParserStackDepth - 6)), 0);
  // With a depth of 150 and six other entries, 144 parentheses fill the stacks exactly, and the
  // value still comes through unchanged.
  EXPECT_EQ(number("a"), 1);
}

TEST_F(ParserDeathTest, OneLevelMoreOverflowsTheStacks) {
  // One more parenthesis, 145, needs 151 entries. A change to the grammar that adds or removes an
  // entry on this path shifts both this count and the one in the test above.
  EXPECT_EXIT(parse_and_exit(nested_parentheses(kParserStackDepth - 5)),
              ::testing::ExitedWithCode(kExitUsage), ".*: Parser stack overflow\n");
}

TEST_F(ParserDeathTest, LongRightRecursiveListOverflows) {
  std::string text = "object { sphere <0,0,0>, 1";
  // A right-recursive list is reduced only after its last item, so the earlier items stay on the
  // stack. 160 of them exceed the 150 entries although nothing is nested.
  for (int i = 0; i < 160; i++) text += " dither 1";
  text += " }\n";
  EXPECT_EXIT(parse_and_exit(text), ::testing::ExitedWithCode(kExitUsage),
              "Parser stack overflow");
}

// --- Argument evaluation ---------------------------------------------------------

TEST_F(ParserDeathTest, ArgumentsOfTheWrongKind) {
  // A point argument must evaluate to a vector and a fexper argument to a number. The sum 1 + <1,
  // 1, 1> is valid grammar but has no value, and x has none while the scene is read, so both fail
  // on evaluation, not on syntax.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      // The argument ends at the next token, on the same line here.
      {"light 1", "Bad point expression\n"},
      {"light <x, 0, 0> light <1, 1, 1>\n", "Bad point expression\n"},
      {"light 1 + <1, 1, 1>", "Bad point expression\n"},
      {"file_flush <1, 2, 3>", "Bad fexper expression\n"},
      {"object { sphere <0,0,0>, <1,1,1> }\n", "Bad fexper expression\n"},
  };
  for (const Case& c : cases) {
    std::string re = "error at line 1 of file .*main.scn\n[^\n]*: " + std::string(c.message);
    EXPECT_EXIT(parse_and_exit(c.text), ::testing::ExitedWithCode(kExitUsage), re) << c.text;
  }
}

TEST_F(ParserTest, ParseAgainAfterAFailedParse) {
  testing::internal::CaptureStderr();
  // The number after scale stops the parse while the sphere is still under construction, so the
  // second parse has leftovers to cope with.
  EXPECT_THROW(parse("object { sphere <0,0,0>, 1 scale 1 }\n"), FatalExit);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(parse("object { sphere <0,0,0>, 1 }\n"), 0);
  // A count of 1 shows that the unfinished sphere of the failed scene was not kept beside the new
  // one.
  EXPECT_EQ(g_scene.object_count, 1u);
  EXPECT_EQ(object_stack_size(), 0);
  EXPECT_EQ(texture_stack_size(), 0);
  EXPECT_TRUE(actions_enabled());
}

TEST_F(ParserTest, FailedParsesReleaseWhatTheyBuilt) {
  // Each scene stops with values of every kind pending on the parser's
  // stacks and in the construction state; the sanitizer build checks that
  // nothing is left behind.
  std::string tex = "define red texture { surface { diffuse <1, 0, 0>, 0.5 } }\n";
  // The scenes stop in different ways: wrong argument kinds, too many arguments or points, input
  // that ends inside a construct, a stack overflow from 200 parentheses and a lexeme one character
  // too long.
  const std::string cases[] = {
      tex + "object { sphere <0,0,0>, 1 texture { checker red, red { scale 1 } } }",
      tex + "object { sphere <0,0,0>, 1 clips object { box <0,0,0>, <1,1,1> dither <1,1,1> } }",
      "define s surface { color color_map([0, 1, <0,0,0>, <1,1,1>] [1, 2, <1,1,1>, <0,0,0>] ",
      "define t transform { translate <1, 2, 3> scale <1, 1, 1> rotate 1 }",
      "define e sin(1, 2, 3, 4)",
      "if (1 < 2) { define a <1, 2, 3> + (2 < 1 ? <1,1,1> : <0,0,0>) * ",
      "object { bezier 1, 0.1, 4, 4, <0,0,0>, <1,0,0>, <1,1,0>, ) }",
      "object { polygon 3, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,1> }",
      "define a " + std::string(200, '(') + "1" + std::string(200, ')'),
      "define a 1 + " + std::string(kMaxLexeme + 1, 'q'),
  };
  // The scenes run one after another in the same process with no new setup, so each parse also
  // starts from whatever the failed one before it left.
  for (const std::string& text : cases) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(parse(text), FatalExit) << text;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error at line"), std::string::npos) << text << "\n" << err;
    EXPECT_EQ(object_stack_size(), 0) << text;
    EXPECT_EQ(texture_stack_size(), 0) << text;
    // The surface and transform under construction must be null again, or the next scene could add
    // its items to a half-built one.
    EXPECT_EQ(current_surface(), nullptr) << text;
    EXPECT_EQ(current_transform(), nullptr) << text;
  }
}

// A number in the text reads as the double that strtod makes of it, bit
// for bit: short and long mantissas, halfway cases, the largest and
// smallest doubles, subnormals and values out of range.
TEST_F(ParserTest, NumbersReadAsStrtodReadsThem) {
  // Several entries sit just beside a rounding boundary. 9007199254740993 is 2^53 + 1, halfway
  // between two doubles. The values ending in 327e-324 and 328e-324 lie on either side of half the
  // smallest subnormal, so one becomes 0 and the other does not. Of the three near 1.79769e308,
  // the last rounds to infinity.
  std::vector<std::string> texts = {"0",
                                    "1",
                                    "0.1",
                                    "0.3",
                                    "1.",
                                    "007",
                                    "123456789012345678901234567890",
                                    "0.1000000000000000055511151231257827021181583404541015625",
                                    "9007199254740993",
                                    "2.2250738585072011e-308",
                                    "2.2250738585072014e-308",
                                    "4.9e-324",
                                    "2.4703282292062327e-324",
                                    "2.4703282292062328e-324",
                                    "1.e-400",
                                    "1.7976931348623157e308",
                                    "1.7976931348623158e308",
                                    "1.7976931348623159e308",
                                    "1.e400",
                                    "3.14159265358979323846264338327950288",
                                    "0.000000000000000000001e-5",
                                    "1.5e3",
                                    "1.5e-3",
                                    "12.e-0"};
  // A fixed seed lets a failing number come back on the next run.
  std::mt19937_64 rng(18);
  for (int i = 0; i < 300; ++i) {
    char buf[64];
    // Shifting 64 random bits right by 11 leaves 53, which a double holds exactly. The power of
    // two runs from -150 to 49, giving both small and large values.
    const double v =
        std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
    // The # flag keeps the point even when the precision is 0, as in 3.e+05, because an exponent
    // is accepted only after a point. Precisions from 0 to 19 give short mantissas as well as ones
    // longer than a double needs.
    std::snprintf(buf, sizeof buf, "%#.*e", static_cast<int>(rng() % 20), v);
    std::string t = buf;
    // The language writes an exponent after a point, as "e" with an
    // optional "-" only.
    const size_t plus = t.find("e+");
    // Drops only the plus sign, so 1.5e+03 becomes 1.5e03; negative exponents are left alone.
    if (plus != std::string::npos) t.erase(plus + 1, 1);
    texts.push_back(t);
  }
  std::string text;
  for (size_t i = 0; i < texts.size(); ++i)
    text += "define n" + std::to_string(i) + " " + texts[i] + "\n";
  ASSERT_EQ(parse(text), 0);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const double got = number(("n" + std::to_string(i)).c_str());
    const double want = std::strtod(texts[i].c_str(), nullptr);
    // Comparing bytes accepts no rounding difference at all, whereas EXPECT_DOUBLE_EQ would let
    // neighboring doubles pass; it also tells 0 from -0.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
  }
}

}  // namespace
}  // namespace vx
