// Built-in names: variables, the frame number, colour names and function
// calls with their argument counts.
#include "scene/builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "expr/eval.h"
#include "../support/fatal_capture.h"

namespace vx {
namespace {

// What a call under test left behind: the exit status of a fatal error and the text it reported,
// or -1 and an empty message if it returned normally.
struct Outcome {
  int status = -1;  // -1: no fatal error
  std::string message;
};

// Runs f and returns the status and the last line of a parse error.
Outcome run(const std::function<void()>& f) {
  Outcome o;
  testing::internal::CaptureStderr();
  try {
    // A fatal error leaves this wrapper as a FatalExit exception, so the test program goes on and
    // can look at the status.
    ReportingSourceErrors([&] {
      f();
    });
  } catch (const FatalExit& e) {
    o.status = e.status;
  }
  // The capture is closed after the catch block, so it ends on both paths and the next call can
  // start a new one.
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string prefix = g_run.program_name + ": ";
  // Searching from the end finds the last report if several were printed. The text after the
  // program name and its colon is kept with its trailing newlines, which is why the expected
  // messages end in two of them.
  const size_t pos = err.rfind(prefix);
  if (pos != std::string::npos) o.message = err.substr(pos + prefix.size());
  return o;
}

// Builds the linked argument list the parser would hand to call_builtin, in the order written; no
// values give a null list.
ExprArg* args(std::initializer_list<double> values) {
  ExprArg* head = nullptr;
  // Points at the link to fill next, first the head and then the next field of the newest node, so
  // appending needs no special case for the first argument.
  ExprArg** tail = &head;
  for (double v : values) {
    *tail = make_arg(make_number(v));
    tail = &(*tail)->next;
  }
  return head;
}

// Converts a 0 to 255 component to the fraction stored in the colour table, rounded to six
// decimals: 252 / 255 becomes 0.988235. The tests compare with exact equality, so dropping the
// rounding would make them fail.
double component(double k) { return std::round(k / 255 * 1e6) / 1e6; }

// A variable resolves to a node without children whose kind alone tells which variable it is;
// ExprPtr takes over the node and frees it.
TEST(ResolveName, Variables) {
  struct Case {
    const char* name;
    int kind;
  } cases[] = {{"i", kExprVarI}, {"l", kExprVarL}, {"n", kExprVarN}, {"p", kExprVarP},
               {"w", kExprVarW}, {"x", kExprVarX}, {"y", kExprVarY}, {"z", kExprVarZ}};
  for (const Case& c : cases) {
    ExprPtr n(resolve_name(c.name));
    EXPECT_EQ(n->kind, c.kind) << c.name;
    EXPECT_EQ(n->left, nullptr);
    EXPECT_EQ(n->right, nullptr);
  }
}

TEST(ResolveName, FrameIsTheCurrentFrameNumber) {
  // The setting is put back before the node is examined. The value 17 must therefore have been
  // copied when the name was resolved, not read from the settings later.
  const int16_t saved = g_settings.current_frame;
  g_settings.current_frame = 17;
  ExprPtr n(resolve_name("frame"));
  g_settings.current_frame = saved;
  ASSERT_EQ(n->kind, kExprNumber);
  EXPECT_EQ(n->value[0], 17);
}

// A colour name becomes a constant vector node, so nothing about the name is left to look up
// during evaluation. The cases mix capitals, joined words and underscores, which must lead to the
// same entry.
TEST(ResolveName, ColourNames) {
  struct Case {
    const char* name;
    int r, g, b;
  } cases[] = {
      {"red", 255, 0, 0},          {"Red", 255, 0, 0},
      {"RED", 255, 0, 0},          {"darkslategray", 47, 79, 79},
      {"dark_slate_gray", 47, 79, 79}, {"white", 252, 252, 252},
      {"gray", 192, 192, 192},     {"lightgray", 168, 168, 168},
      {"tan", 219, 147, 112},      {"aquamarine", 112, 219, 147},
      {"yellow_green", 153, 204, 50}, {"medium_spring_green", 127, 255, 0},
  };
  for (const Case& c : cases) {
    ExprPtr n(resolve_name(c.name));
    ASSERT_EQ(n->kind, kExprVectorConstant) << c.name;
    EXPECT_EQ(n->value[0], component(c.r)) << c.name;
    EXPECT_EQ(n->value[1], component(c.g)) << c.name;
    EXPECT_EQ(n->value[2], component(c.b)) << c.name;
  }
  // These numbers are written out instead of computed by component, so a mistake in that helper
  // could not hide a wrong table value.
  Vec white;
  ASSERT_TRUE(lookup_color("White", white));
  EXPECT_EQ(white.x, 0.988235);
  Vec tan;
  ASSERT_TRUE(lookup_color("tan", tan));
  EXPECT_EQ(tan, Vec(0.858824, 0.576471, 0.439216));
  Vec gray, light;
  ASSERT_TRUE(lookup_color("Gray", gray));
  ASSERT_TRUE(lookup_color("LightGray", light));
  EXPECT_EQ(gray.x, 0.752941);
  EXPECT_EQ(light.x, 0.658824);
}

TEST(LookupColor, EveryColourInBothSpellings) {
  // Joined capitalised name, underscored name and components of all 71.
  struct Row {
    const char* joined;
    const char* underscored;
    int r, g, b;
  } rows[] = {
      {"Aquamarine", "aquamarine", 112, 219, 147}, {"Black", "black", 0, 0, 0},
      {"Blue", "blue", 0, 0, 255}, {"BlueViolet", "blue_violet", 159, 95, 159},
      {"Brown", "brown", 165, 42, 42}, {"CadetBlue", "cadet_blue", 95, 159, 159},
      {"Coral", "coral", 255, 127, 0}, {"CornflowerBlue", "cornflower_blue", 66, 66, 111},
      {"Cyan", "cyan", 0, 255, 255}, {"DarkGreen", "dark_green", 47, 79, 47},
      {"DarkOliveGreen", "dark_olive_green", 79, 79, 47},
      {"DarkOrchid", "dark_orchid", 153, 50, 204},
      {"DarkSlateBlue", "dark_slate_blue", 107, 35, 142},
      {"DarkSlateGray", "dark_slate_gray", 47, 79, 79},
      {"DarkSlateGrey", "dark_slate_grey", 47, 79, 79},
      {"DarkTurquoise", "dark_turquoise", 112, 147, 219}, {"DimGray", "dim_gray", 84, 84, 84},
      {"DimGrey", "dim_grey", 84, 84, 84}, {"Firebrick", "firebrick", 142, 35, 35},
      {"ForestGreen", "forest_green", 35, 142, 35}, {"Gold", "gold", 204, 127, 50},
      {"Goldenrod", "goldenrod", 219, 219, 112}, {"Gray", "gray", 192, 192, 192},
      {"Green", "green", 0, 255, 0}, {"GreenYellow", "green_yellow", 147, 219, 112},
      {"Grey", "grey", 192, 192, 192}, {"IndianRed", "indian_red", 79, 47, 47},
      {"Khaki", "khaki", 159, 159, 95}, {"LightBlue", "light_blue", 191, 216, 216},
      {"LightGray", "light_gray", 168, 168, 168}, {"LightGrey", "light_grey", 168, 168, 168},
      {"LightSteelBlue", "light_steel_blue", 143, 143, 188},
      {"LimeGreen", "lime_green", 50, 204, 50}, {"Magenta", "magenta", 255, 0, 255},
      {"Maroon", "maroon", 142, 35, 107},
      {"MediumAquamarine", "medium_aquamarine", 50, 204, 153},
      {"MediumBlue", "medium_blue", 50, 50, 204},
      {"MediumForestGreen", "medium_forest_green", 107, 142, 35},
      {"MediumGoldenrod", "medium_goldenrod", 234, 234, 173},
      {"MediumOrchid", "medium_orchid", 147, 112, 219},
      {"MediumSeaGreen", "medium_sea_green", 66, 111, 66},
      {"MediumSlateBlue", "medium_slate_blue", 127, 0, 255},
      {"MediumSpringGreen", "medium_spring_green", 127, 255, 0},
      {"MediumTurquoise", "medium_turquoise", 112, 219, 219},
      {"MediumVioletRed", "medium_violet_red", 219, 112, 147},
      {"MidnightBlue", "midnight_blue", 47, 47, 79}, {"Navy", "navy", 35, 35, 142},
      {"NavyBlue", "navy_blue", 35, 35, 142}, {"Orange", "orange", 204, 50, 50},
      {"OrangeRed", "orange_red", 255, 0, 127}, {"Orchid", "orchid", 219, 112, 219},
      {"PaleGreen", "pale_green", 143, 188, 143}, {"Pink", "pink", 188, 143, 143},
      {"Plum", "plum", 234, 173, 234}, {"Red", "red", 255, 0, 0},
      {"Salmon", "salmon", 111, 66, 66}, {"SeaGreen", "sea_green", 35, 142, 107},
      {"Sienna", "sienna", 142, 107, 35}, {"SkyBlue", "sky_blue", 50, 153, 204},
      {"SlateBlue", "slate_blue", 0, 127, 255}, {"SpringGreen", "spring_green", 0, 255, 127},
      {"SteelBlue", "steel_blue", 35, 107, 142}, {"Tan", "tan", 219, 147, 112},
      {"Thistle", "thistle", 216, 191, 216}, {"Turquoise", "turquoise", 173, 234, 234},
      {"Violet", "violet", 79, 47, 79}, {"VioletRed", "violet_red", 204, 50, 153},
      {"Wheat", "wheat", 216, 216, 191}, {"White", "white", 252, 252, 252},
      {"Yellow", "yellow", 255, 255, 0}, {"YellowGreen", "yellow_green", 153, 204, 50},
  };
  // Guards the list itself: a row lost in editing would otherwise silently reduce what is tested.
  ASSERT_EQ(std::size(rows), 71u);
  for (const Row& row : rows) {
    const Vec want(component(row.r), component(row.g), component(row.b));
    std::string lowered = row.joined;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string upper = row.underscored;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Four spellings are tried for each row, for example DarkSlateGray, darkslategray,
    // dark_slate_gray and DARK_SLATE_GRAY.
    for (const std::string& name : {std::string(row.joined), lowered,
                                    std::string(row.underscored), upper}) {
      Vec got;
      ASSERT_TRUE(lookup_color(name.c_str(), got)) << name;
      EXPECT_EQ(got, want) << name;
    }
  }
  Vec none;
  // A name has to match as a whole: neither an extra letter nor a mere beginning of a colour name
  // is accepted, and spaces do not stand in for underscores.
  EXPECT_FALSE(lookup_color("redd", none));
  EXPECT_FALSE(lookup_color("re", none));
  EXPECT_FALSE(lookup_color("", none));
  EXPECT_FALSE(lookup_color("dark slate gray", none));
}

TEST(ResolveName, Failures) {
  // A word that is neither a variable, a function nor a colour ends in a usage error instead of a
  // null node.
  Outcome o = run([] { resolve_name("nosuchword"); });
  EXPECT_EQ(o.status, kExitUsage);
  EXPECT_EQ(o.message, "Token undefined: \"nosuchword\"\n\n");
  // A function name standing alone is treated as a call with no arguments, so the message is about
  // the count and not about an unknown word.
  o = run([] { resolve_name("sin"); });
  EXPECT_EQ(o.status, kExitUsage);
  EXPECT_EQ(o.message, "Wrong # of arguments (0) for: \"sin\"\n\n");
  o = run([] { resolve_name("color_wheel"); });
  EXPECT_EQ(o.message, "Wrong # of arguments (0) for: \"color_wheel\"\n\n");
}

// The node's kind is the code of the function's name, and the single argument sits in arg[0]
// rather than in left or right.
TEST(CallBuiltin, OneArgumentFunctions) {
  for (const char* name : {"acos", "asin", "atan", "ceil", "cos", "cosh", "exp", "fabs", "floor",
                           "ln", "log", "sawtooth", "sin", "sinh", "sqrt", "tan", "tanh"}) {
    ExprPtr n(call_builtin(name, args({0.5})));
    EXPECT_EQ(n->kind, builtin_code(name));
    // Stops the test here if the argument is missing, since the next line reads through the
    // pointer.
    ASSERT_NE(n->arg[0], nullptr);
    EXPECT_EQ(n->arg[0]->value[0], 0.5);
  }
  // tan with an argument is the tangent, alone it is a colour.
  ExprPtr t(call_builtin("tan", args({1})));
  double d;
  Vec v;
  // The return value tells which output was filled: kEvalNumber means the result is in d, so v is
  // not looked at.
  ASSERT_EQ(eval_node(nullptr, t.get(), d, v), kEvalNumber);
  EXPECT_DOUBLE_EQ(d, std::tan(1.0));
}

// The two conversions have no node kind of their own. They become a multiplication with the factor
// on the left and the argument on the right: degrees(2) is 57.29577951308232 * 2, and radians(2)
// is 0.017453292519943295 * 2.
TEST(CallBuiltin, DegreesAndRadiansAreProducts) {
  ExprPtr deg(call_builtin("degrees", args({2})));
  ASSERT_EQ(deg->kind, kExprTimes);
  EXPECT_EQ(deg->left->value[0], 57.29577951308232);
  EXPECT_EQ(deg->right->value[0], 2);
  ExprPtr rad(call_builtin("radians", args({2})));
  ASSERT_EQ(rad->kind, kExprTimes);
  EXPECT_EQ(rad->left->value[0], 0.017453292519943295);
  EXPECT_EQ(rad->right->value[0], 2);
}

TEST(CallBuiltin, TwoChildFunctions) {
  ExprPtr d1(call_builtin("dnoise", args({1})));
  EXPECT_EQ(d1->kind, kExprDnoise);
  // The second argument is optional for dnoise, and a null right child records that it was left
  // out.
  EXPECT_EQ(d1->right, nullptr);
  // Two-argument functions keep their arguments in left and right, in the order written, unlike
  // the one-argument functions, which use arg[0].
  ExprPtr b2(call_builtin("brownian", args({1, 2})));
  EXPECT_EQ(b2->kind, kExprBrownian);
  EXPECT_EQ(b2->left->value[0], 1);
  EXPECT_EQ(b2->right->value[0], 2);
  ExprPtr f(call_builtin("fmod", args({7, 2})));
  EXPECT_EQ(f->kind, kExprFmod);
  ExprPtr vis(call_builtin("visible", args({1, 2})));
  EXPECT_EQ(vis->kind, kExprVisible);
}

// With three arguments the first goes to arg[0], the second to left and the third to right. Code
// that reads these nodes depends on this order.
TEST(CallBuiltin, ColourWheelAndImageMaps) {
  ExprPtr w(call_builtin("color_wheel", args({1, 2, 3})));
  ASSERT_EQ(w->kind, kExprColorWheel);
  EXPECT_EQ(w->arg[0]->value[0], 1);
  EXPECT_EQ(w->left->value[0], 2);
  EXPECT_EQ(w->right->value[0], 3);
  // The image maps take two or three arguments; without the third, right stays null.
  for (const char* name : {"planar_imagemap", "spherical_imagemap", "cylindrical_imagemap"}) {
    ExprPtr two(call_builtin(name, args({1, 2})));
    EXPECT_EQ(two->kind, builtin_code(name));
    EXPECT_EQ(two->arg[0]->value[0], 1);
    EXPECT_EQ(two->left->value[0], 2);
    EXPECT_EQ(two->right, nullptr);
    ExprPtr three(call_builtin(name, args({1, 2, 3})));
    EXPECT_EQ(three->right->value[0], 3);
  }
}

// The cases also fix the order of the checks. More than three arguments are refused before the
// name is looked at, so an unknown name with five arguments reports the count, while with three it
// reports the name.
TEST(CallBuiltin, ArgumentCountErrors) {
  struct Case {
    const char* name;
    std::initializer_list<double> values;
    const char* message;
  } cases[] = {
      {"sin", {1, 2}, "Wrong # of arguments (2) for: \"sin\"\n\n"},
      {"x", {1}, "Wrong # of arguments (1) for: \"x\"\n\n"},
      {"color_wheel", {1, 2}, "Wrong # of arguments (2) for: \"color_wheel\"\n\n"},
      {"fmod", {1}, "Wrong # of arguments (1) for: \"fmod\"\n\n"},
      {"fmod", {1, 2, 3}, "Wrong # of arguments (3) for: \"fmod\"\n\n"},
      {"frame", {1}, "Wrong # of arguments (1) for: \"frame\"\n\n"},
      {"nosuch", {1}, "Token undefined: \"nosuch\"\n\n"},
      {"nosuch", {1, 2, 3}, "Token undefined: \"nosuch\"\n\n"},
      {"red", {1}, "Token undefined: \"red\"\n\n"},
      {"sin", {1, 2, 3, 4}, "Too many arguments\n\n"},
      {"nosuch", {1, 2, 3, 4, 5}, "Too many arguments\n\n"},
  };
  for (const Case& c : cases) {
    // The error is thrown inside call_builtin, so no node comes back that would have to be freed.
    Outcome o = run([&] { call_builtin(c.name, args(c.values)); });
    EXPECT_EQ(o.status, kExitUsage) << c.name;
    EXPECT_EQ(o.message, c.message) << c.name;
  }
}

// These codes double as node kinds, as the call tests above show by comparing kind with
// builtin_code, so the numbers are fixed here one by one.
TEST(BuiltinCode, EveryNameHasItsCode) {
  struct Row {
    const char* name;
    int code;
  } rows[] = {
      {"acos", 257}, {"asin", 262}, {"atan", 265}, {"brownian", 305}, {"ceil", 274},
      {"color_map", 278}, {"color_wheel", 279}, {"cos", 283}, {"cosh", 284},
      {"cylindrical_imagemap", 287}, {"degrees", 289}, {"dnoise", 297}, {"end_frame", 300},
      {"exp", 302}, {"fabs", 304}, {"floor", 308}, {"fmod", 309}, {"frame", 310}, {"i", 322},
      {"image", 324}, {"l", 326}, {"ln", 330}, {"log", 331}, {"n", 337}, {"p", 347},
      {"planar_imagemap", 352}, {"radians", 361}, {"sawtooth", 368}, {"sin", 372},
      {"sinh", 373}, {"spherical_imagemap", 376}, {"sqrt", 378}, {"start_frame", 381},
      {"tan", 388}, {"tanh", 389}, {"total_frames", 396}, {"visible", 408}, {"w", 413},
      {"x", 414}, {"y", 415}, {"z", 417},
  };
  for (const Row& r : rows) EXPECT_EQ(builtin_code(r.name), r.code) << r.name;
}

// Function and variable names are compared with their case, unlike colour names. A miss is
// reported through the return value kExprNotFound and raises no error, which leaves the caller
// free to try something else.
TEST(BuiltinCode, Table) {
  EXPECT_EQ(builtin_code("acos"), 257);
  EXPECT_EQ(builtin_code("z"), 417);
  EXPECT_EQ(builtin_code("frame"), 310);
  EXPECT_EQ(builtin_code("color_map"), 278);
  EXPECT_EQ(builtin_code("total_frames"), 396);
  EXPECT_EQ(builtin_code("Sin"), kExprNotFound);  // exact comparison
  EXPECT_EQ(builtin_code("fbm"), kExprNotFound);
  EXPECT_EQ(builtin_code(""), kExprNotFound);
}

}  // namespace
}  // namespace vx
