// Generated scenes: the input bytes choose, rule by rule, a scene written
// from the grammar (nested objects of every kind, bounding and clipping
// objects, solid geometry, every texture kind, surfaces, every built-in
// function, definitions and redefinition chains, includes, if/else and
// extreme numbers). The scene is parsed and, when it parses, a few rays are
// traced through it. Every scene must end in an image or a designed error
// (FatalExit), never a crash, a hang or undefined behaviour.
//
// With SCENE_GEN_PRINT set in the environment, the scene made from each
// input is written to the error output (to turn a crash into a scene file).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/noise.h"
#include "base/random.h"
#include "base/settings.h"
#include "expr/expr.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "scene/lexer.h"
#include "scene/parse.h"
#include "scene/statements.h"
#include "scene/tables.h"
#include "shade/light.h"
#include "shade/scene.h"

namespace scene_gen_fuzz {

// The input read as a stream of choices; past its end every choice is 0
// (the simplest alternative), so every input makes a finite scene.
class Choices {
 public:
  // Keeps the pointer without copying, so the input must outlive this object.
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // A number in 0..n-1.
  unsigned pick(unsigned n) {
    // A choice among one or none takes no byte, and n = 0 never reaches the remainder. Otherwise
    // one byte decides: 200 with n = 12 gives 8. As a single byte is read, an n above 256 could
    // not reach its upper values.
    if (n <= 1 || at_ >= size_) return 0;
    return data_[at_++] % n;
  }
  // True for about one byte in `in`, and always true once the input has run out. The builders
  // below rely on this: `chance(3)` then picks their short form, which ends the recursion.
  bool chance(unsigned in) { return pick(in) == 0; }
  // A count in 0..max, small values most often, up to max now and then.
  unsigned count(unsigned max) {
    if (at_ >= size_) return 0;
    const unsigned b = data_[at_++];
    // Bytes below 200 give 0..3, capped at max. Larger ones take a second byte as the low part:
    // with max = 2600, the bytes 210 and 5 give 10 * 256 + 5 = 2565, while 255 and 255 give 14335
    // % 2601 = 1330.
    if (b < 200) return b % 4 < max ? b % 4 : max;
    unsigned v = b - 200;
    if (at_ < size_) v = v * 256 + data_[at_++];
    return v % (max + 1);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Writes scene text from the choices. The statement builders append to out_, while those for parts
// of a statement return strings that the caller joins. The argument d is the nesting depth still
// allowed. Nested expressions, textures and objects get a smaller d, and at 0 or below they fall
// back to a name or a simple literal, which keeps the text finite.
class Generator {
 public:
  explicit Generator(Choices& c) : c_(c) {}

  // Meant for one call per generator, since out_ is not cleared and a second call would append
  // another scene. With empty input the result is the viewpoint followed by the single statement
  // "o0".
  std::string scene() {
    // A camera that looks at the origin, so that the traced rays meet the
    // objects placed around it.
    out_ += "viewpoint { from <0, 0, -8> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 4, 4 }\n";
    const unsigned n = 1 + c_.pick(12);
    for (unsigned i = 0; i < n; i++) statement(3);
    return out_;
  }

 private:
  // So few names per kind make it likely that a use meets an earlier definition, and that a
  // definition replaces one.
  static constexpr unsigned kNames = 3;

  void put(const std::string& s) { out_ += s; }

  std::string name(char kind) { return std::string(1, kind) + std::to_string(c_.pick(kNames)); }

  // Numbers, among them the extremes of every width that settings narrow to.
  std::string number() {
    static const char* const kNumbers[] = {
        "0",         "1",     "2",           "0.5",        "3.25",       "10",
        "0.001",     "63",    "64",          "255",        "32767",      "32768",
        "65535",     "65536", "70000",       "2147483648", "4294967297", "1.e308",
        "1.e400",    "1.e-320", "0.000001",  "100000",     "1.5e-3",     "1000000"};
    constexpr unsigned kCount = sizeof kNumbers / sizeof kNumbers[0];
    // One time in three the whole table is open, otherwise just its first six plain values, so
    // that most scenes keep moderate sizes. The order of the table therefore matters. With the
    // input used up both chances succeed and the result is "-0".
    std::string s = kNumbers[c_.chance(3) ? c_.pick(kCount) : c_.pick(6)];
    if (c_.chance(6)) s = "-" + s;
    return s;
  }

  std::string small() {
    // The table length must agree with the pick below; an entry added without raising the 8 would
    // not be chosen.
    static const char* const kSmall[] = {"0", "1", "2", "0.5", "1.5", "-1", "-0.5", "3"};
    return kSmall[c_.pick(8)];
  }

  std::string vec_const() { return "<" + small() + ", " + small() + ", " + small() + ">"; }

  std::string vector_arg(int d) {
    // Arguments are evaluated while the scene is read, where x, y and z
    // fail: expressions only now and then, so that most scenes parse.
    switch (c_.pick(12)) {
      case 0: return "<" + number() + ", " + number() + ", " + number() + ">";
      case 1: return "<" + expr(d) + ", " + expr(d) + ", " + expr(d) + ">";
      case 2: return expr(d);
      // Nine of the twelve choices end here, with constants that need no evaluation of x, y or z.
      default: return vec_const();
    }
  }

  std::string number_arg(int d) { return c_.chance(6) ? expr(d) : number(); }

  std::string color_map(int d) {
    std::string s = "color_map(";
    const unsigned n = 1 + c_.pick(3);
    for (unsigned i = 0; i < n; i++) {
      // An entry has two numbers and then either two vectors, or a vector, a number, a vector and
      // a number, as in "[0, 1, <0, 0, 0>, <1, 1, 1>]".
      s += "[" + small() + ", " + small() + ", " + vec_const() + ", ";
      s += c_.chance(2) ? vec_const() + "]" : small() + ", " + vec_const() + ", " + small() + "]";
    }
    if (c_.chance(2)) s += ", " + expr(d);
    return s + ")";
  }

  std::string expr(int d) {
    // The leaf case. It is forced at depth 0 and also taken once the input runs out, where
    // pick(10) gives 0 and the expression is "x", however large d still is.
    if (d <= 0 || c_.chance(3)) {
      switch (c_.pick(10)) {
        case 0: return "x";
        case 1: return "y";
        case 2: return "z";
        case 3: return c_.chance(2) ? "P" : (c_.chance(2) ? "N" : (c_.chance(2) ? "W" : "I"));
        case 4: return name('e');
        case 5: return c_.chance(2) ? "total_frames" : (c_.chance(2) ? "start_frame" : "frame");
        case 6: return vec_const();
        default: return number();
      }
    }
    // Operands are built one level shallower; passing d on instead would leave the input length as
    // the sole limit on the nesting.
    const int e = d - 1;
    static const char* const kOps[] = {" + ", " - ", " * ", " / ", " ^ ", " % ", " . "};
    static const char* const kFunctions[] = {
        "acos", "asin", "atan", "ceil", "cos", "cosh", "exp", "fabs", "floor", "ln", "log",
        "sawtooth", "sin", "sinh", "sqrt", "tan", "tanh", "degrees", "radians"};
    switch (c_.pick(16)) {
      case 0:
      // The parentheses keep the generated tree intact: without them the parser would regroup
      // nested operators by its own precedence.
      case 1: return "(" + expr(e) + kOps[c_.pick(7)] + expr(e) + ")";
      // The 19 is the length of kFunctions and has to change with it, as a larger number would
      // read past the table.
      case 2: return std::string(kFunctions[c_.pick(19)]) + "(" + expr(e) + ")";
      case 3: return "-" + expr(e);
      case 4: return "<" + expr(e) + ", " + expr(e) + ", " + expr(e) + ">";
      // The subscript is not held to a vector's three components: number() can supply a negative,
      // fractional or huge index.
      case 5: return "(" + expr(e) + ")[" + (c_.chance(2) ? expr(e) : number()) + "]";
      case 6:
        return "(" + expr(e) + (c_.chance(2) ? " < " : " > ") + expr(e) + " ? " + expr(e) + " : " +
               expr(e) + ")";
      case 7: return color_map(e) + (c_.chance(2) ? "[" + expr(e) + "]" : "");
      case 8:
        return c_.chance(2) ? "noise(" + expr(e) + ")" : "noise(" + expr(e) + ", " + number() + ")";
      case 9: return "rotate(" + expr(e) + ", " + expr(e) + ")";
      case 10: return "visible(" + vector_arg(e) + ", " + vector_arg(e) + ")";
      case 11: {
        static const char* const kMaps[] = {"planar_imagemap", "spherical_imagemap",
                                            "cylindrical_imagemap"};
        // The image is opened by a relative name, so it is found only if enter_folder has set up
        // the working directory.
        std::string s = std::string(kMaps[c_.pick(3)]) + "(image(\"t.tga\"), " + expr(e);
        if (c_.chance(2)) s += ", 1";
        return s + ")";
      }
      case 12: return (c_.chance(2) ? "dnoise(" : "brownian(") + expr(e) + ")";
      case 13: return "color_wheel(" + expr(e) + ", " + expr(e) + ", " + expr(e) + ")";
      case 14: return "fmod(" + expr(e) + ", " + expr(e) + ")";
      default: return "(" + expr(e) + ")";
    }
  }

  std::string surface_items(int d) {
    static const char* const kItems[] = {"color", "ambient", "diffuse", "specular", "reflection",
                                         "bump_scale", "frequency", "lookup_fn", "normal",
                                         "octaves", "phase", "position_fn", "position_scale",
                                         "turbulence"};
    std::string s;
    // Zero to four items, drawn independently, so the list may be empty or repeat an item with
    // different values.
    const unsigned n = c_.pick(5);
    for (unsigned i = 0; i < n; i++) {
      switch (c_.pick(4)) {
        case 0: s += " transmission " + expr(d) + ", " + expr(d) + (c_.chance(2) ? ", " + expr(d) : ""); break;
        case 1: {
          static const char* const kFacets[] = {"", "Phong ", "Blinn ", "Gaussian ", "Reitz ", "Cook "};
          s += std::string(" microfacet ") + kFacets[c_.pick(6)] + expr(d);
          break;
        }
        case 2: {
          const unsigned k = c_.pick(14);
          s += std::string(" ") + kItems[k] + " " + expr(d);
          // Entries 1 to 4, ambient to reflection, may carry a second value. Reordering kItems
          // would move this form to other items.
          if (k >= 1 && k <= 4 && c_.chance(2)) s += ", " + expr(d);
          break;
        }
        // Position 9 is the opening parenthesis after the nine letters of "color_map", so this
        // turns "color_map(" into "color_map (". It depends on color_map() starting its result
        // with exactly that text.
        default: s += " " + color_map(d).replace(9, 1, " ("); break;
      }
    }
    return s;
  }

  std::string surface(int d) {
    // The three forms are a bare name, a name with changes in braces and a full literal. Nothing
    // here tracks definitions, so the name may be undefined or bound to something else at that
    // point.
    switch (c_.pick(3)) {
      case 0: return name('s');
      case 1: return name('s') + " {" + surface_items(d) + " }";
      default: return "surface {" + surface_items(d) + " }";
    }
  }

  std::string transform_value(int d) {
    std::string items;
    const unsigned n = 1 + c_.pick(3);
    static const char* const kItems[] = {" translate ", " scale ", " rotate "};
    // The items are built before the form is chosen. When the bare name is picked they are
    // dropped, but their bytes are spent, which shifts the meaning of the input that follows.
    for (unsigned i = 0; i < n; i++) items += kItems[c_.pick(3)] + vector_arg(d);
    switch (c_.pick(3)) {
      case 0: return name('m');
      case 1: return name('m') + " {" + items + " }";
      default: return "transform {" + items + " }";
    }
  }

  std::string texture_modifiers(int d, bool at_least_one) {
    std::string s;
    unsigned n = c_.pick(3);
    // For callers that put the result alone between braces, as in "t0 { ... }", which would
    // otherwise be empty.
    if (at_least_one && n == 0) n = 1;
    for (unsigned i = 0; i < n; i++) {
      switch (c_.pick(5)) {
        case 0: s += " translate " + vector_arg(d); break;
        case 1: s += " scale " + vector_arg(d); break;
        case 2: s += " rotate " + vector_arg(d); break;
        case 3: s += " shear 1, 0.5, 0, 0, " + number() + ", 0"; break;
        default: s += " " + transform_value(d); break;
      }
    }
    return s;
  }

  std::string texture(int d) {
    const int e = d - 1;
    // As in expr, this is the stop for depth 0 and for used-up input. It also bounds the width:
    // hexagon has three children, so texture(3) can hold at most 3 * 3 * 3 = 27 leaf textures.
    if (d <= 0 || c_.chance(3)) {
      if (c_.chance(2)) return name('t');
      return "texture { surface { color " + vec_const() + " } }";
    }
    switch (c_.pick(8)) {
      case 0: return name('t') + " {" + texture_modifiers(e, true) + " }";
      case 1: return "texture { surface " + surface(e) + texture_modifiers(e, false) + " }";
      case 2: return "texture { special " + surface(e) + texture_modifiers(e, false) + " }";
      case 3: return "texture { noise " + surface(e) + texture_modifiers(e, false) + " }";
      case 4: return "texture { checker " + texture(e) + ", " + texture(e) + texture_modifiers(e, false) + " }";
      case 5:
        return "texture { hexagon " + texture(e) + ", " + texture(e) + ", " + texture(e) +
               texture_modifiers(e, false) + " }";
      case 6:
        return "texture { radial " + number() + ", " + small() + ", " + small() + ", " + small() +
               ", " + texture(e) + ", " + texture(e) + texture_modifiers(e, false) + " }";
      default: return "texture { special surface { color " + expr(e) + " ambient " + expr(e) + " } }";
    }
  }

  std::string shape(int d) {
    const int e = d - 1;
    switch (c_.pick(14)) {
      case 0: return "sphere " + vector_arg(e) + ", " + number_arg(e);
      case 1: return "box " + vec_const() + ", " + vector_arg(e);
      case 2: return "disc " + vec_const() + ", " + vec_const() + ", " + small() + (c_.chance(2) ? ", " + small() : "");
      case 3: return "cylinder " + vec_const() + ", " + vec_const() + ", " + number_arg(e);
      case 4: return "cone " + vec_const() + ", " + small() + ", " + vec_const() + ", " + small();
      case 5: return "parabola " + vec_const() + ", " + vec_const() + ", " + number_arg(e);
      case 6: {
        const unsigned n = 3 + c_.pick(3);
        // One polygon in eight lists a point more than it announces, such as "polygon 3" followed
        // by four points, to exercise the mismatch between count and list.
        const unsigned given = c_.chance(8) ? n + 1 : n;
        std::string s = "polygon " + std::to_string(n);
        for (unsigned i = 0; i < given; i++) s += ", " + vec_const();
        return s;
      }
      case 7: {
        std::string s = "patch ";
        for (int i = 0; i < 6; i++) s += (i ? ", " : "") + vec_const();
        return s;
      }
      case 8:
      // Solid geometry gets two of the fourteen choices. It goes back through csg and object with
      // e, so shapes nested in shapes lose a level each round.
      case 9: return csg(e);
      case 10: return "torus 1, 0.25, <0, 0, 0>, <0, 1, 0>";
      case 11: return "blob 0.5: 1, 1, <0, 0, 0>, sphere <1, 0, 0>, 1, 1";
      case 12: return "polynomial x * x + y * y + z * z - 1";
      default: return "function x * x + y * y - " + expr(e);
    }
  }

  std::string csg(int d) {
    // An operand is a plain object at depth 0 or one time in three. Otherwise it is a complement
    // or a parenthesised pair, giving text such as "(o0 - ~o1)".
    if (d <= 0 || c_.chance(3)) return object(d);
    static const char* const kOps[] = {" + ", " - ", " * "};
    if (c_.chance(5)) return "~" + csg(d - 1);
    return "(" + csg(d - 1) + kOps[c_.pick(3)] + csg(d - 1) + ")";
  }

  std::string modifiers(int d) {
    std::string s;
    // Up to three modifiers in random order and with repeats, so a later translate, texture or
    // bounds can follow one of the same kind.
    const unsigned n = c_.pick(4);
    for (unsigned i = 0; i < n; i++) {
      switch (c_.pick(12)) {
        case 0: s += " translate " + vector_arg(d); break;
        case 1: s += " scale " + vector_arg(d); break;
        case 2: s += " rotate " + vector_arg(d); break;
        case 3: s += " shear " + small() + ", " + small() + ", 0, 0, 0, " + number(); break;
        case 4: s += " " + transform_value(d); break;
        case 5:
        case 6: s += " " + texture(d); break;
        // Bounding and clipping objects are built at this method's own d. That still terminates
        // because object() calls modifiers with d - 1.
        case 7: s += " bounds " + object(d); break;
        case 8: s += " clips " + object(d); break;
        case 9: s += " dither " + number(); break;
        case 10: {
          static const char* const kFields[] = {" shading_flags ", " u_steps ", " v_steps "};
          // These fields take whole-number settings from the full number table, so values such as
          // 65536 or 4294967297 test how they are narrowed.
          s += kFields[c_.pick(3)] + number();
          break;
        }
        default: {
          static const char* const kSolvers[] = {" root_solver Sturm", " root_solver Vieta",
                                                 " root_solver Ferrari"};
          s += kSolvers[c_.pick(3)];
          break;
        }
      }
    }
    return s;
  }

  std::string object(int d) {
    // Depth 0 must not call shape or modifiers, or the recursion between them and object would go
    // on below zero.
    if (d <= 0) return c_.chance(2) ? name('o') : "object { sphere " + vec_const() + ", 1 }";
    switch (c_.pick(5)) {
      case 0: return name('o');
      case 1: {
        std::string m = modifiers(d - 1);
        // Keeps the braces from being empty when modifiers() picked none.
        if (m.empty()) m = " translate " + vec_const();
        return name('o') + " {" + m + " }";
      }
      default: return "object { " + shape(d) + modifiers(d - 1) + " }";
    }
  }

  // A definition repeated: each line wraps the last one's value once more,
  // so a few bytes ask for chains thousands of levels deep.
  void chain() {
    const std::string n = name('c');
    // Most bytes give at most three repeats. A long chain needs a byte of 200 or more, and then
    // two bytes can ask for up to 2600 lines, roughly 130 KB of text for the bounds form.
    const unsigned times = c_.count(2600);
    std::string line;
    switch (c_.pick(6)) {
      case 0: line = "define " + n + " object { sphere <0, 0, 0>, 1 bounds " + n + " }\n"; break;
      case 1: line = "define " + n + " object { sphere <0, 0, 0>, 1 clips " + n + " }\n"; break;
      // This form and the two below name the old value twice, so the value doubles with each line
      // if it is written out in full: ten lines stand for 2^10 = 1024 copies of the first one.
      case 2: line = "define " + n + " texture { checker " + n + ", " + n + " }\n"; break;
      case 3: line = "define " + n + " (" + n + " + " + n + ")\n"; break;
      case 4: line = "define " + n + " object { " + n + " + " + n + " }\n"; break;
      default: line = "define " + n + " texture { " + n + " { translate <1, 0, 0> } }\n"; break;
    }
    // The first value of the chain.
    switch (c_.pick(3)) {
      case 0: put("define " + n + " object { sphere <0, 0, 0>, 1 }\n"); break;
      case 1: put("define " + n + " texture { surface { color <1, 0, 0> } }\n"); break;
      default: put("define " + n + " x\n"); break;
    }
    // The first value has to be in the text before these lines, since each of them refers to the
    // definition above it.
    for (unsigned i = 0; i < times; i++) put(line);
    // And a use of it.
    switch (c_.pick(3)) {
      case 0: put(n + "\n"); break;
      case 1: put("object { sphere <0, 0, 0>, 1 " + n + " }\n"); break;
      default: put("background <" + n + ", 0, 0>\n"); break;
    }
  }

  void statement(int d) {
    // d is not tested here. Nested "if" statements may take it below zero, which the builders
    // treat as 0. The recursion ends because each level uses up input, and with none left the pick
    // is 0 and an object is written.
    switch (c_.pick(20)) {
      case 0:
      case 1:
      case 2: put(object(d) + "\n"); break;
      case 3: put("define " + name('e') + " " + expr(d) + "\n"); break;
      case 4: put("define " + name('o') + " " + object(d) + "\n"); break;
      case 5: put("define " + name('t') + " " + texture(d) + "\n"); break;
      case 6: put("define " + name('s') + " " + surface(d) + "\n"); break;
      case 7: put("define " + name('m') + " " + transform_value(d) + "\n"); break;
      case 8:
        put(c_.chance(2) ? "light " + vector_arg(d) + "\n"
                         : "light " + vec_const() + ", " + vector_arg(d) + "\n");
        break;
      case 9:
        put("spot_light " + vec_const() + ", " + vector_arg(d) + ", <0, 0, 0>, " + number() + ", " +
            small() + ", " + number() + "\n");
        break;
      case 10: put("background " + expr(d) + "\n"); break;
      case 11: {
        static const char* const kItems[] = {"resolution ", "max_trace_depth ", "angle ",
                                             "aspect ", "hither ", "yon ", "dither_rays ",
                                             "dither_objects "};
        const unsigned k = c_.pick(8);
        std::string item = std::string(kItems[k]) + number();
        // Of the viewpoint items, only resolution takes a pair, so it must stay first in kItems.
        if (k == 0) item += ", " + number();
        put("viewpoint { " + item + " }\n");
        break;
      }
      case 12:
        // The header is appended before the nested statement, because statement() writes straight
        // to out_ and returns nothing to join.
        put("if (" + expr(d) + (c_.chance(2) ? " < " : " > ") + expr(d) + ") {\n");
        statement(d - 1);
        put("}");
        if (c_.chance(2)) {
          put(" else {\n");
          statement(d - 1);
          put("}");
        }
        put("\n");
        break;
      case 13: {
        // The first three files come from enter_folder; the last is not created, so that a failing
        // include is covered.
        static const char* const kFiles[] = {"a", "s", "inc.vx", "missing"};
        put(std::string("include \"") + kFiles[c_.pick(4)] + "\"\n");
        break;
      }
      case 14: put("bounding_slab " + vector_arg(d) + "\n"); break;
      case 15: {
        static const char* const kFrames[] = {"total_frames ", "start_frame ", "end_frame ",
                                              "file_flush "};
        put(std::string(kFrames[c_.pick(4)]) + number() + "\n");
        break;
      }
      // Binds an expression name to a string, so that later uses in arithmetic meet a value of
      // another type.
      case 16: put("define " + name('e') + " \"text\"\n"); break;
      case 17:
      case 18: chain(); break;
      default: put("outfile out\n"); break;
    }
  }

  // A reference, so that all builders advance one shared position in the input. The Choices object
  // must outlive the generator.
  Choices& c_;
  std::string out_;
};

// Runs in a folder of its own with the files the generated includes and
// image maps name: "a" (a definition), "s" (includes itself), "inc.vx" (an
// object) and "t.tga" (a 2 x 2 image).
void enter_folder() {
  // A writable array, because mkdtemp replaces the XXXXXX in place. If the folder cannot be made
  // or entered, the function returns without writing files.
  char tmpl[] = "/tmp/scene_gen_fuzz_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return;
  auto write = [](const char* name, const char* text, size_t n) {
    if (std::FILE* f = std::fopen(name, "wb")) {
      std::fwrite(text, 1, n, f);
      std::fclose(f);
    }
  };
  const char kA[] = "define e0 0.5\n";
  const char kS[] = "include \"s\"\ndefine e1 1\n";
  const char kInc[] = "object { sphere <0, 0, 0>, 1 texture { special surface { color <x, y, z> } } }\n";
  // The - 1 leaves out the string's terminating zero byte, which would otherwise end up in the
  // scene file.
  write("a", kA, sizeof kA - 1);
  write("s", kS, sizeof kS - 1);
  write("inc.vx", kInc, sizeof kInc - 1);
  // The bytes are written as '\xff' because 255 in a braced list does not fit a signed char and
  // would not compile. This is no string, so its full size is written below.
  static const char kImage[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0,
                                0, 0, '\xff', 0, '\xff', 0, '\xff', 0, 0, '\xff', '\xff', '\xff'};
  write("t.tga", kImage, sizeof kImage);
}

// Traces a few eye rays of the parsed scene, as the image loop would.
void trace_scene() {
  using namespace vx;
  // A reference to the global settings: the changes below outlast this call until one_input
  // restores the defaults for the next input.
  RenderSettings& s = g_settings;
  // Few levels of reflection: a scene may ask for 63, which is a design
  // choice of the scene and not a fault.
  if (s.max_trace_level > 4) s.max_trace_level = 4;
  // Replaces whatever resolution the scene asked for, up to billions, with the 4 by 4 grid that
  // the loops below trace.
  s.x_resolution = 4;
  s.y_resolution = 4;
  if (g_scene.slab_count > 0) BuildBoundingSlabs(g_scene, 0);
  // Comes after the overrides above, so that what is captured for tracing includes the lowered
  // limits.
  capture_trace_settings(g_scene, s);
  TraceContext ctx(g_scene);
  // A fresh generator for each input, so that its rays do not depend on how many numbers earlier
  // inputs drew.
  ctx.random = RandomGenerator{};
  for (int row = 0; row < 4; row++) {
    for (int column = 0; column < 4; column++) {
      ctx.pixel_column = column;
      ctx.pixel_row = row;
      // The offsets centre the grid on the view axis: columns 0 to 3 give x = -0.15, -0.05, 0.05,
      // 0.15, and row 0 gives y = 0.15, the top. The origin below repeats the viewpoint that
      // scene() writes.
      Vec dir(0.1 * (column - 1.5), 0.1 * (1.5 - row), 1.0);
      VecNormalize(dir);
      Vec color;
      Trace(ctx, g_scene, 0, 1.0, Ray{Vec(0, 0, -8), dir}, color, 1.0, &RenderStats::eye_rays);
    }
  }
}

int one_input(const uint8_t* data, size_t size) {
  // Copied on the first call, before any scene has changed the settings, and kept for all later
  // inputs.
  static const vx::RenderSettings defaults = vx::g_settings;
  Choices choices(data, size);
  Generator gen(choices);
  std::string text = gen.scene();
  // Printed before the parse, so the text is already out if the parse or the trace crashes.
  if (std::getenv("SCENE_GEN_PRINT")) std::fprintf(stderr, "%s", text.c_str());

  vx::g_settings = defaults;
  // Shadows on while the scene is read, as the program sets them up.
  vx::g_settings.shade_flags = 31;
  vx::process_random() = vx::RandomGenerator{};
  vx::allocate_scene_tables();
  vx::clear_frame_counters();
  // The stream reads directly from text's buffer, so text must stay alive and unchanged during the
  // parse. The size is never 0, as scene() always writes the viewpoint first.
  std::FILE* f = fmemopen(text.data(), text.size(), "r");
  vx::lexer_start(f, "gen.vx");
  try {
    try {
      vx::parse_scene();
      trace_scene();
    } catch (const vx::SourceError& e) {
      // Handled in the inner try while the lexer still holds the line and file of the error. A
      // FatalExit thrown by the report itself is caught by the outer handler.
      vx::report_source_error(e, vx::lexer_line_number(), vx::lexer_file_name());
    }
  } catch (const vx::FatalExit&) {
  }
  // Reached after a clean parse and after either kind of error, so a half-built scene does not
  // leak into the next input.
  vx::reset_construction_state();
  vx::release_scene();
  vx::clear_frame_counters();
  // The background is kept from frame to frame; each input is a run of its own.
  vx::free_expr(vx::g_scene.background_expr);
  // Cleared right after the free; otherwise the next input would start with a dangling pointer and
  // free it again.
  vx::g_scene.background_expr = nullptr;
  vx::g_scene.background = vx::Vec(0, 0, 0);
  return 0;
}

}  // namespace scene_gen_fuzz

#ifndef FUZZ_REPLAY
// libFuzzer calls this once before the first input, so the folder and its files serve the whole
// run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scene_gen_fuzz::enter_folder();
  vx::g_run.program_name = "vextrel";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return scene_gen_fuzz::one_input(data, size);
}
#endif
