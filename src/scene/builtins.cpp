/*
 * Turns the names of scene expressions into expression nodes, using one sorted table of built-in
 * names and two sorted tables of colour names, all constant and searched by halving. A name
 * standing alone and a name with arguments take separate paths, but both first ask the built-in
 * table for a code and then choose a node by it. Built-in names must match in case, while colour
 * names need not. A name that fits no case ends in a parse error, and the call path first gives up
 * the argument expressions it has taken over.
 */
#include "scene/builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "base/error.h"
#include "base/settings.h"

namespace vx {

namespace {

// The code is a plain int because the table holds both expression kinds and bare numbers.
struct NameCode {
  const char* name;
  int code;
};

// The built-in name table, sorted by name in byte order for binary search.
// color_map, image, start_frame, end_frame and total_frames are listed too,
// although the lexer always returns them as keywords.
constexpr NameCode kBuiltinNames[] = {
    {"acos", kExprAcos},
    {"asin", kExprAsin},
    {"atan", kExprAtan},
    {"brownian", kExprBrownian},
    {"ceil", kExprCeil},
    {"color_map", kExprColorMap},
    {"color_wheel", kExprColorWheel},
    {"cos", kExprCos},
    {"cosh", kExprCosh},
    {"cylindrical_imagemap", kExprCylindricalMap},
    {"degrees", kExprDegrees},
    {"dnoise", kExprDnoise},
    {"end_frame", 300},
    {"exp", kExprExp},
    {"fabs", kExprFabs},
    {"floor", kExprFloor},
    {"fmod", kExprFmod},
    {"frame", kExprFrame},
    {"i", kExprVarI},
    {"image", kExprImage},
    {"l", kExprVarL},
    {"ln", kExprLn},
    {"log", kExprLog},
    {"n", kExprVarN},
    {"p", kExprVarP},
    {"planar_imagemap", kExprPlanarMap},
    {"radians", kExprRadians},
    {"sawtooth", kExprSawtooth},
    {"sin", kExprSin},
    {"sinh", kExprSinh},
    {"spherical_imagemap", kExprSphericalMap},
    {"sqrt", kExprSqrt},
    {"start_frame", 381},
    {"tan", kExprTan},
    {"tanh", kExprTanh},
    {"total_frames", 396},
    {"visible", kExprVisible},
    {"w", kExprVarW},
    {"x", kExprVarX},
    {"y", kExprVarY},
    {"z", kExprVarZ},
};

// Components stay whole numbers here and are turned into fractions only when a search finds the
// entry.
struct ColorName {
  const char* name;
  int r, g, b;  // components as k of k / 255
};

// Joined capitalised names, sorted in byte order.
constexpr ColorName kJoinedColors[] = {
    {"Aquamarine", 112, 219, 147},       {"Black", 0, 0, 0},
    {"Blue", 0, 0, 255},                 {"BlueViolet", 159, 95, 159},
    {"Brown", 165, 42, 42},              {"CadetBlue", 95, 159, 159},
    {"Coral", 255, 127, 0},              {"CornflowerBlue", 66, 66, 111},
    {"Cyan", 0, 255, 255},               {"DarkGreen", 47, 79, 47},
    {"DarkOliveGreen", 79, 79, 47},      {"DarkOrchid", 153, 50, 204},
    {"DarkSlateBlue", 107, 35, 142},     {"DarkSlateGray", 47, 79, 79},
    {"DarkSlateGrey", 47, 79, 79},       {"DarkTurquoise", 112, 147, 219},
    {"DimGray", 84, 84, 84},             {"DimGrey", 84, 84, 84},
    {"Firebrick", 142, 35, 35},          {"ForestGreen", 35, 142, 35},
    {"Gold", 204, 127, 50},              {"Goldenrod", 219, 219, 112},
    {"Gray", 192, 192, 192},             {"Green", 0, 255, 0},
    {"GreenYellow", 147, 219, 112},      {"Grey", 192, 192, 192},
    {"IndianRed", 79, 47, 47},           {"Khaki", 159, 159, 95},
    {"LightBlue", 191, 216, 216},        {"LightGray", 168, 168, 168},
    {"LightGrey", 168, 168, 168},        {"LightSteelBlue", 143, 143, 188},
    {"LimeGreen", 50, 204, 50},          {"Magenta", 255, 0, 255},
    {"Maroon", 142, 35, 107},            {"MediumAquamarine", 50, 204, 153},
    {"MediumBlue", 50, 50, 204},         {"MediumForestGreen", 107, 142, 35},
    {"MediumGoldenrod", 234, 234, 173},  {"MediumOrchid", 147, 112, 219},
    {"MediumSeaGreen", 66, 111, 66},     {"MediumSlateBlue", 127, 0, 255},
    {"MediumSpringGreen", 127, 255, 0},  {"MediumTurquoise", 112, 219, 219},
    {"MediumVioletRed", 219, 112, 147},  {"MidnightBlue", 47, 47, 79},
    {"Navy", 35, 35, 142},               {"NavyBlue", 35, 35, 142},
    {"Orange", 204, 50, 50},             {"OrangeRed", 255, 0, 127},
    {"Orchid", 219, 112, 219},           {"PaleGreen", 143, 188, 143},
    {"Pink", 188, 143, 143},             {"Plum", 234, 173, 234},
    {"Red", 255, 0, 0},                  {"Salmon", 111, 66, 66},
    {"SeaGreen", 35, 142, 107},          {"Sienna", 142, 107, 35},
    {"SkyBlue", 50, 153, 204},           {"SlateBlue", 0, 127, 255},
    {"SpringGreen", 0, 255, 127},        {"SteelBlue", 35, 107, 142},
    {"Tan", 219, 147, 112},              {"Thistle", 216, 191, 216},
    {"Turquoise", 173, 234, 234},        {"Violet", 79, 47, 79},
    {"VioletRed", 204, 50, 153},         {"Wheat", 216, 216, 191},
    {"White", 252, 252, 252},            {"Yellow", 255, 255, 0},
    {"YellowGreen", 153, 204, 50},
};

// The same colours with lower-case words joined by underscores.
constexpr ColorName kUnderscoredColors[] = {
    {"aquamarine", 112, 219, 147},        {"black", 0, 0, 0},
    {"blue", 0, 0, 255},                  {"blue_violet", 159, 95, 159},
    {"brown", 165, 42, 42},               {"cadet_blue", 95, 159, 159},
    {"coral", 255, 127, 0},               {"cornflower_blue", 66, 66, 111},
    {"cyan", 0, 255, 255},                {"dark_green", 47, 79, 47},
    {"dark_olive_green", 79, 79, 47},     {"dark_orchid", 153, 50, 204},
    {"dark_slate_blue", 107, 35, 142},    {"dark_slate_gray", 47, 79, 79},
    {"dark_slate_grey", 47, 79, 79},      {"dark_turquoise", 112, 147, 219},
    {"dim_gray", 84, 84, 84},             {"dim_grey", 84, 84, 84},
    {"firebrick", 142, 35, 35},           {"forest_green", 35, 142, 35},
    {"gold", 204, 127, 50},               {"goldenrod", 219, 219, 112},
    {"gray", 192, 192, 192},              {"green", 0, 255, 0},
    {"green_yellow", 147, 219, 112},      {"grey", 192, 192, 192},
    {"indian_red", 79, 47, 47},           {"khaki", 159, 159, 95},
    {"light_blue", 191, 216, 216},        {"light_gray", 168, 168, 168},
    {"light_grey", 168, 168, 168},        {"light_steel_blue", 143, 143, 188},
    {"lime_green", 50, 204, 50},          {"magenta", 255, 0, 255},
    {"maroon", 142, 35, 107},             {"medium_aquamarine", 50, 204, 153},
    {"medium_blue", 50, 50, 204},         {"medium_forest_green", 107, 142, 35},
    {"medium_goldenrod", 234, 234, 173},  {"medium_orchid", 147, 112, 219},
    {"medium_sea_green", 66, 111, 66},    {"medium_slate_blue", 127, 0, 255},
    {"medium_spring_green", 127, 255, 0}, {"medium_turquoise", 112, 219, 219},
    {"medium_violet_red", 219, 112, 147}, {"midnight_blue", 47, 47, 79},
    {"navy", 35, 35, 142},                {"navy_blue", 35, 35, 142},
    {"orange", 204, 50, 50},              {"orange_red", 255, 0, 127},
    {"orchid", 219, 112, 219},            {"pale_green", 143, 188, 143},
    {"pink", 188, 143, 143},              {"plum", 234, 173, 234},
    {"red", 255, 0, 0},                   {"salmon", 111, 66, 66},
    {"sea_green", 35, 142, 107},          {"sienna", 142, 107, 35},
    {"sky_blue", 50, 153, 204},           {"slate_blue", 0, 127, 255},
    {"spring_green", 0, 255, 127},        {"steel_blue", 35, 107, 142},
    {"tan", 219, 147, 112},               {"thistle", 216, 191, 216},
    {"turquoise", 173, 234, 234},         {"violet", 79, 47, 79},
    {"violet_red", 204, 50, 153},         {"wheat", 216, 216, 191},
    {"white", 252, 252, 252},             {"yellow", 255, 255, 0},
    {"yellow_green", 153, 204, 50},
};

// Catches a colour added to one table and forgotten in the other. It checks the counts only: order
// and matching values have to be kept by hand.
static_assert(std::size(kJoinedColors) == 71 && std::size(kUnderscoredColors) == 71);

// Byte comparison with the letters A to Z taken as lower case; a prefix
// sorts first.
int compare_ignoring_case(const char* a, const char* b) {
  // Needs no length: the loop ends at the first differing byte or at the common end, so both
  // strings must end in NUL.
  for (;; a++, b++) {
    // Bytes are compared unsigned, so those above 127 sort after the ASCII letters whether or not
    // plain char is signed.
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    // An underscore (95) sorts before the folded letters (97 and up). The colour tables must be
    // ascending in this order, not just in plain byte order, or the search misses entries.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// A component k / 255 rounded to six decimal places.
double color_component(int k) { return std::round(k / 255.0 * 1e6) / 1e6; }

// Halving search over the half-open range [lo, hi). On a miss the colour is left untouched. For
// "blue" among the 71 joined names it probes 35 (MediumAquamarine), 17 (DimGrey), 8 (Cyan), 4
// (Brown) and finds entry 2.
bool search_colors(const ColorName* table, std::size_t count, const char* name, Vec& color) {
  std::size_t lo = 0, hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare_ignoring_case(name, table[mid].name);
    if (c == 0) {
      // Coral, stored as 255, 127, 0, comes out as (1, 0.498039, 0).
      color = Vec(color_component(table[mid].r), color_component(table[mid].g),
                  color_component(table[mid].b));
      return true;
    }
    // Both branches drop the probed entry, so the range shrinks on each pass and the loop ends.
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return false;
}

// Selects the codes that may stand alone as a node without children; resolve_name relies on it to
// tell them from functions, which need arguments.
bool is_variable(int code) {
  switch (code) {
    case kExprVarI:
    case kExprVarL:
    case kExprVarN:
    case kExprVarP:
    case kExprVarW:
    case kExprVarX:
    case kExprVarY:
    case kExprVarZ:
      return true;
    default:
      return false;
  }
}

// These three kinds share one rule in call_builtin: two or three arguments.
bool is_image_map(int code) {
  return code == kExprPlanarMap || code == kExprSphericalMap || code == kExprCylindricalMap;
}

}  // namespace

// An exact, case-sensitive lookup: "sin" is found, "Sin" is not. The table must stay sorted in
// strcmp order for it to work.
int builtin_code(const char* name) {
  if (name == nullptr) return kExprNotFound;
  const NameCode* begin = std::begin(kBuiltinNames);
  const NameCode* end = std::end(kBuiltinNames);
  const NameCode* it = std::lower_bound(begin, end, name, [](const NameCode& e, const char* n) {
    return std::strcmp(e.name, n) < 0;
  });
  // lower_bound gives the first entry not below the name, which need not be equal: "sinus" lands
  // on "spherical_imagemap". A name past "z" gives the end, which must not be read, so that test
  // comes first.
  if (it != end && std::strcmp(it->name, name) == 0) return it->code;
  return kExprNotFound;
}

bool lookup_color(const char* name, Vec& color) {
  if (name == nullptr) return false;
  // The second table is searched only when the first has no match. "DARKGREEN" is found in the
  // first, "Dark_Green" only in the second.
  return search_colors(kJoinedColors, std::size(kJoinedColors), name, color) ||
         search_colors(kUnderscoredColors, std::size(kUnderscoredColors), name, color);
}

// The order of the tests matters for "tan", which is both a function and a colour: standing alone
// it becomes the colour, while call_builtin makes it the tangent.
ExprNode* resolve_name(const char* name) {
  if (name == nullptr) name = "";
  const int code = builtin_code(name);
  if (is_variable(code)) return make_node(code, nullptr, nullptr);
  // The frame becomes a number node built from the settings at this moment, so the current frame
  // must be set before the expression is parsed.
  if (code == kExprFrame) return make_number(g_settings.current_frame);
  Vec color;
  if (lookup_color(name, color)) return make_vector_constant(color.x, color.y, color.z);
  // Nothing is returned after the two reports, so this function depends on parse_error not coming
  // back.
  if (code == kExprNotFound) parse_error("Token undefined: \"%s\"\n", name);
  // Reached by names in the table that need arguments, such as "sin" alone.
  parse_error("Wrong # of arguments (0) for: \"%s\"\n", name);
}

// Takes ownership of the whole argument list: each expression ends up either as a child of the new
// node or freed before an error is reported.
ExprNode* call_builtin(const char* name, ExprArg* args) {
  // Take the expressions out of the cells, releasing each cell once read.
  ExprNode* a[3] = {nullptr, nullptr, nullptr};
  int count = 0;
  while (args != nullptr) {
    // A fourth cell is waiting. The cells already read are deleted and their expressions sit in
    // the array, so the rest of the list and the array are released separately, with no overlap.
    if (count == 3) {
      free_args(args);
      for (ExprNode* e : a) free_expr(e);
      parse_error("Too many arguments\n");
    }
    // The link is saved first because the cell is deleted before the loop moves on.
    ExprArg* next = args->next;
    a[count++] = args->expr;
    delete args;
    args = next;
  }
  const int code = builtin_code(name);
  // The argument count is matched before the code, so a known function with the wrong count falls
  // through to the errors at the end. An empty list goes to the default.
  switch (count) {
    case 1:
      if (is_math_function(code)) return make_function(code, a[0]);
      // Degrees and radians get no node kind of their own: they become a product with 180/pi or
      // pi/180, so radians(180) is 180 times 0.01745, about 3.14159.
      if (code == kExprDegrees) return make_node(kExprTimes, make_number(57.29577951308232), a[0]);
      if (code == kExprRadians)
        return make_node(kExprTimes, make_number(0.017453292519943295), a[0]);
      // The second child stays null when these two are called with one argument, which tells the
      // node apart from the two-argument form.
      if (code == kExprDnoise || code == kExprBrownian) return make_node(code, a[0], nullptr);
      break;
    case 2:
      if (code == kExprDnoise || code == kExprBrownian || code == kExprFmod ||
          code == kExprVisible)
        return make_node(code, a[0], a[1]);
      // A null third child marks the argument that was left out.
      if (is_image_map(code)) return make_function3(code, a[0], a[1], nullptr);
      break;
    case 3:
      // The colour wheel is accepted with exactly three arguments.
      if (code == kExprColorWheel || is_image_map(code))
        return make_function3(code, a[0], a[1], a[2]);
      break;
    default:
      break;
  }
  // No node took the expressions, as in sin(x, y), so they are released before the report, after
  // which control does not return here. Slots past the count are still null.
  for (ExprNode* e : a) free_expr(e);
  if (code == kExprNotFound) parse_error("Token undefined: \"%s\"\n", name);
  parse_error("Wrong # of arguments (%d) for: \"%s\"\n", count, name);
}

}  // namespace vx
