// Scene language: the token codes returned by the lexical analyzer and read
// by the grammar. Codes below 256 are single characters; 0 is the end of
// input. The keyword codes, the value-carrying token classes and the
// two-character operators share one numbering with the expression node kinds
// (a keyword such as `noise` or `rotate` has the same code as its node), so
// the numbers are fixed and must not change.
#pragma once

#include <cstddef>

namespace vx::tok {

constexpr int END_OF_INPUT = 0;

// Tokens that carry a text value (see next_token in scene/lexer.h).
constexpr int NUMBER = 341;
constexpr int STRING = 382;
constexpr int IDENTIFIER = 394;
constexpr int OBJECT_NAME = 343;
constexpr int SURFACE_NAME = 386;
constexpr int TEXTURE_NAME = 392;
constexpr int EXPRESSION_NAME = 303;
constexpr int TRANSFORM_NAME = 398;

// Two-character operators. NE is recognised but no grammar rule accepts it.
constexpr int AND = 418;  // &&
constexpr int OR = 419;   // ||
constexpr int LE = 420;   // <=
constexpr int GE = 421;   // >=
constexpr int EQ = 422;   // ==
constexpr int NE = 423;   // !=

// Keywords, compared with exact case. The constant is the keyword in upper
// case (Blinn and the other capitalised keywords have no lower-case twin).
constexpr int BLINN = 268;  // Blinn
constexpr int COOK = 282;  // Cook
constexpr int FERRARI = 306;  // Ferrari
constexpr int GAUSSIAN = 314;  // Gaussian
constexpr int PHONG = 351;  // Phong
constexpr int REITZ = 363;  // Reitz
constexpr int STURM = 383;  // Sturm
constexpr int VIETA = 406;  // Vieta
constexpr int AMBIENT = 258;
constexpr int ANGLE = 260;
constexpr int ASPECT = 263;
constexpr int AT = 264;
constexpr int BACKGROUND = 266;
constexpr int BEZIER = 267;
constexpr int BLOB = 269;
constexpr int BOUNDING_SLAB = 271;
constexpr int BOUNDS = 270;
constexpr int BOX = 272;
constexpr int BUMP_SCALE = 273;
constexpr int CHECKER = 275;
constexpr int CLIPS = 276;
constexpr int COLOR = 277;
constexpr int COLOR_MAP = 278;
constexpr int CONE = 281;
constexpr int CYLINDER = 286;
constexpr int DEFINE = 288;
constexpr int DIFFUSE = 290;
constexpr int DISC = 291;
constexpr int DISTANCE = 292;
constexpr int DITHER = 293;
constexpr int DITHER_OBJECTS = 295;
constexpr int DITHER_RAYS = 294;
constexpr int ELSE = 299;
constexpr int END_FRAME = 300;
constexpr int FILE_FLUSH = 307;
constexpr int FREQUENCY = 311;
constexpr int FROM = 312;
constexpr int FUNCTION = 313;
constexpr int HEIGHT_FIELD = 317;
constexpr int HEIGHT_FN = 318;
constexpr int HEMISPHERE = 319;
constexpr int HEXAGON = 320;
constexpr int HITHER = 321;
constexpr int IF = 323;
constexpr int IMAGE = 324;
constexpr int INCLUDE = 325;
constexpr int LATHE = 327;
constexpr int LIGHT = 329;
constexpr int LOOKUP_FN = 332;
constexpr int MAX_TRACE_DEPTH = 334;
constexpr int MICROFACET = 335;
constexpr int NOISE = 338;
constexpr int NORMAL = 339;
constexpr int OBJECT = 342;
constexpr int OCTAVES = 344;
constexpr int OUTFILE = 346;
constexpr int PARABOLA = 348;
constexpr int PATCH = 349;
constexpr int PHASE = 350;
constexpr int POLYGON = 354;
constexpr int POLYNOMIAL = 355;
constexpr int POSITION_FN = 356;
constexpr int POSITION_SCALE = 357;
constexpr int RADIAL = 360;
constexpr int REFLECTION = 362;
constexpr int RESOLUTION = 365;
constexpr int ROOT_SOLVER = 366;
constexpr int ROTATE = 367;
constexpr int SCALE = 369;
constexpr int SHADING_FLAGS = 370;
constexpr int SHEAR = 371;
constexpr int SPECIAL = 374;
constexpr int SPECULAR = 379;
constexpr int SPHERE = 380;
constexpr int SPOT_LIGHT = 377;
constexpr int START_FRAME = 381;
constexpr int SURFACE = 385;
constexpr int SWEEP = 387;
constexpr int TEXTURE = 391;
constexpr int TORUS = 395;
constexpr int TOTAL_FRAMES = 396;
constexpr int TRANSFORM = 397;
constexpr int TRANSLATE = 399;
constexpr int TRANSMISSION = 400;
constexpr int TURBULENCE = 401;
constexpr int U_STEPS = 405;
constexpr int UP = 404;
constexpr int V_STEPS = 410;
constexpr int VIEWPOINT = 407;
constexpr int YON = 416;

struct Keyword {
  const char* word;
  int code;
};

// The keyword table sorted by byte value (strcmp order), so the capitalised
// keywords come first; the lexer searches it by bisection.
inline constexpr Keyword kKeywords[] = {
    {"Blinn", BLINN},
    {"Cook", COOK},
    {"Ferrari", FERRARI},
    {"Gaussian", GAUSSIAN},
    {"Phong", PHONG},
    {"Reitz", REITZ},
    {"Sturm", STURM},
    {"Vieta", VIETA},
    {"ambient", AMBIENT},
    {"angle", ANGLE},
    {"aspect", ASPECT},
    {"at", AT},
    {"background", BACKGROUND},
    {"bezier", BEZIER},
    {"blob", BLOB},
    {"bounding_slab", BOUNDING_SLAB},
    {"bounds", BOUNDS},
    {"box", BOX},
    {"bump_scale", BUMP_SCALE},
    {"checker", CHECKER},
    {"clips", CLIPS},
    {"color", COLOR},
    {"color_map", COLOR_MAP},
    {"cone", CONE},
    {"cylinder", CYLINDER},
    {"define", DEFINE},
    {"diffuse", DIFFUSE},
    {"disc", DISC},
    {"distance", DISTANCE},
    {"dither", DITHER},
    {"dither_objects", DITHER_OBJECTS},
    {"dither_rays", DITHER_RAYS},
    {"else", ELSE},
    {"end_frame", END_FRAME},
    {"file_flush", FILE_FLUSH},
    {"frequency", FREQUENCY},
    {"from", FROM},
    {"function", FUNCTION},
    {"height_field", HEIGHT_FIELD},
    {"height_fn", HEIGHT_FN},
    {"hemisphere", HEMISPHERE},
    {"hexagon", HEXAGON},
    {"hither", HITHER},
    {"if", IF},
    {"image", IMAGE},
    {"include", INCLUDE},
    {"lathe", LATHE},
    {"light", LIGHT},
    {"lookup_fn", LOOKUP_FN},
    {"max_trace_depth", MAX_TRACE_DEPTH},
    {"microfacet", MICROFACET},
    {"noise", NOISE},
    {"normal", NORMAL},
    {"object", OBJECT},
    {"octaves", OCTAVES},
    {"outfile", OUTFILE},
    {"parabola", PARABOLA},
    {"patch", PATCH},
    {"phase", PHASE},
    {"polygon", POLYGON},
    {"polynomial", POLYNOMIAL},
    {"position_fn", POSITION_FN},
    {"position_scale", POSITION_SCALE},
    {"radial", RADIAL},
    {"reflection", REFLECTION},
    {"resolution", RESOLUTION},
    {"root_solver", ROOT_SOLVER},
    {"rotate", ROTATE},
    {"scale", SCALE},
    {"shading_flags", SHADING_FLAGS},
    {"shear", SHEAR},
    {"special", SPECIAL},
    {"specular", SPECULAR},
    {"sphere", SPHERE},
    {"spot_light", SPOT_LIGHT},
    {"start_frame", START_FRAME},
    {"surface", SURFACE},
    {"sweep", SWEEP},
    {"texture", TEXTURE},
    {"torus", TORUS},
    {"total_frames", TOTAL_FRAMES},
    {"transform", TRANSFORM},
    {"translate", TRANSLATE},
    {"transmission", TRANSMISSION},
    {"turbulence", TURBULENCE},
    {"u_steps", U_STEPS},
    {"up", UP},
    {"v_steps", V_STEPS},
    {"viewpoint", VIEWPOINT},
    {"yon", YON},
};
inline constexpr std::size_t kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];
static_assert(kKeywordCount == 90);

}  // namespace vx::tok
