/* Scene language grammar: an LALR(1) parser over the lexer's tokens. Every
   action runs only while the conditional-parse stack is all true (the `if`
   bookkeeping excepted); suppressed rules reduce with no effect. */

%code requires {
#include "base/vector.h"

namespace vx {
struct ExprNode;
struct ExprArg;
struct Object;
struct Texture;
struct SurfaceDef;
struct ColorMapEntry;
struct CsgNode;
struct BezierPoints;
// A vector in the value record (the record must stay a plain union).
struct ValueVec {
  double x, y, z;
};
}  // namespace vx
}

%code {
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/error.h"
#include "base/settings.h"
#include "expr/expr.h"
#include "geom/object.h"
#include "prims/csg.h"
#include "scene/builtins.h"
#include "scene/lexer.h"
#include "scene/parse.h"
#include "scene/statements.h"
#include "scene/symtab.h"
#include "scene/tokens.h"
#include "shade/surface.h"
#include "shade/texture.h"

static int yylex();
static void yyerror(const char* msg);

// The parser stacks hold 150 entries each. The generated parser reports
// exhaustion as soon as it writes the last slot of its arrays, so they get
// one slot more.
#define YYINITDEPTH (vx::kParserStackDepth + 1)
#define YYMAXDEPTH (vx::kParserStackDepth + 1)

// Actions run only while every open condition holds.
#define ON (vx::actions_enabled())

// An error inside an action (reported, then thrown) is kept and the parse
// aborted, so that the parser releases the values still on its stack
// before parse_scene passes the error on.
#define ACTION_BEGIN try {
#define ACTION_END \
  } catch (...) { \
    keep_error(); \
    YYABORT; \
  }

using namespace vx;

namespace {
// A subscript node remembers the line it is written on, for the report of
// an index out of bounds found while rendering.
ExprNode* make_subscript(ExprNode* value, ExprNode* index) {
  ExprNode* n = make_node(kExprSubscript, value, index);
  n->value[0] = lexer_line_number();
  return n;
}

// A number token's value: the correctly rounded double nearest to its
// decimal text. The fast conversion gives exactly what strtod gives
// wherever it succeeds; strtod takes the rest (out of range, or text the
// fast one does not read whole).
double number_value(const char* text) {
  const char* end = text + std::strlen(text);
  double value = 0;
  const std::from_chars_result r = std::from_chars(text, end, value);
  if (r.ec == std::errc{} && r.ptr == end) return value;
  return std::strtod(text, nullptr);
}

ValueVec to_value(const Vec& v) { return {v.x, v.y, v.z}; }
Vec to_vec(const ValueVec& v) { return {v.x, v.y, v.z}; }

// The first error of the parse, rethrown once the parser has unwound. An
// error that names the scene position is reported here, while the lexer
// still stands where it was raised.
std::exception_ptr g_error;
void keep_error() {
  if (g_error) return;
  try {
    throw;
  } catch (const SourceError& e) {
    try {
      report_source_error(e, lexer_line_number(), lexer_file_name(), lexer_lexeme());
    } catch (...) {
      g_error = std::current_exception();
    }
  } catch (...) {
    g_error = std::current_exception();
  }
}
}  // namespace
}

%define api.token.prefix {TOK_}
%define parse.error simple

%union {
  double num;
  vx::ValueVec vec;
  const char* str;
  vx::ExprNode* expr;
  vx::ExprArg* args;
  vx::Object* obj;
  vx::Texture* tex;
  vx::SurfaceDef* surf;
  vx::Transform* xform;
  vx::ColorMapEntry* cmap;
  vx::BezierPoints* points;
  vx::CsgNode* csg;
  int code;
}

/* Keywords and token classes with their fixed numbers. */
%token AMBIENT 258 ANGLE 260 ASPECT 263 AT 264 BACKGROUND 266 BEZIER 267
%token BLINN 268 BLOB 269 BOUNDS 270 BOUNDING_SLAB 271 BOX 272 BUMP_SCALE 273
%token CHECKER 275 CLIPS 276 COLOR 277 COLOR_MAP 278 CONE 281 COOK 282
%token CYLINDER 286 DEFINE 288 DIFFUSE 290 DISC 291 DISTANCE 292 DITHER 293
%token DITHER_RAYS 294 DITHER_OBJECTS 295 ELSE 299 END_FRAME 300
%token EXPRESSION_NAME 303 FERRARI 306 FILE_FLUSH 307 FREQUENCY 311 FROM 312
%token FUNCTION 313 GAUSSIAN 314 HEIGHT_FIELD 317 HEIGHT_FN 318
%token HEMISPHERE 319 HEXAGON 320 HITHER 321 IF 323 IMAGE 324 INCLUDE 325
%token LATHE 327 LIGHT 329 LOOKUP_FN 332 MAX_TRACE_DEPTH 334 MICROFACET 335
%token NOISE 338 NORMAL 339 NUMBER 341 OBJECT 342 OBJECT_NAME 343 OCTAVES 344
%token OUTFILE 346 PARABOLA 348 PATCH 349 PHASE 350 PHONG 351 POLYGON 354
%token POLYNOMIAL 355 POSITION_FN 356 POSITION_SCALE 357 RADIAL 360
%token REFLECTION 362 REITZ 363 RESOLUTION 365 ROOT_SOLVER 366 ROTATE 367
%token SCALE 369 SHADING_FLAGS 370 SHEAR 371 SPECIAL 374 SPOT_LIGHT 377
%token SPECULAR 379 SPHERE 380 START_FRAME 381 STRING 382 STURM 383
%token SURFACE 385 SURFACE_NAME 386 SWEEP 387 TEXTURE 391 TEXTURE_NAME 392
%token IDENTIFIER 394 TORUS 395 TOTAL_FRAMES 396 TRANSFORM 397
%token TRANSFORM_NAME 398 TRANSLATE 399 TRANSMISSION 400 TURBULENCE 401
%token UP 404 U_STEPS 405 VIETA 406 VIEWPOINT 407 V_STEPS 410 YON 416
%token AND 418 OR 419 LE 420 GE 421 EQ 422 NE 423

%type <str> NUMBER STRING IDENTIFIER OBJECT_NAME SURFACE_NAME TEXTURE_NAME
%type <str> EXPRESSION_NAME TRANSFORM_NAME definable_name
%type <expr> expression condition
%type <args> expression_list
%type <vec> vector_argument
%type <num> number_argument
%type <obj> scene_object
%type <tex> texture_value
%type <surf> surface_value
%type <xform> transform_value
%type <cmap> color_map_entries color_map_entry
%type <points> point_list
%type <csg> csg_expression
%type <code> microfacet_kind

/* Values left on the stack when a parse stops are released. */
%destructor { free_expr($$); } <expr>
%destructor { free_args($$); } <args>
%destructor { Free_Object($$); } <obj>
%destructor { free_texture($$); } <tex>
%destructor { free_surface_def($$); } <surf>
%destructor { delete $$; } <xform>
%destructor { free_color_map($$); } <cmap>
%destructor { delete $$; } <points>
%destructor { delete $$; } <csg>

/* Precedence, weakest first. */
%precedence LOWER_THAN_ELSE
%precedence ELSE
%precedence '!'
%left AND OR
%left '+' '-'
%left '*' '/' '%' '.'
%left '^'
%precedence UMINUS '~'
%precedence '['

%start scene

%%

scene
  : scene_start statements { ACTION_BEGIN if (ON) set_light_shares(); ACTION_END }
  ;

scene_start
  : %empty { ACTION_BEGIN cond_reset(); ACTION_END }
  ;

statements
  : statements statement
  | statement
  ;

statement
  : scene_object { ACTION_BEGIN if (ON) add_scene_object($1); ACTION_END }
  | background_statement
  | viewpoint_statement
  | define_statement
  | file_flush_statement
  | frame_statement
  | if_statement
  | include_statement
  | light_statement
  | outfile_statement
  | bounding_slab_statement
  ;

define_statement
  : DEFINE definable_name expression { ACTION_BEGIN if (ON) define_name($2, kSymbolExpression, $3); ACTION_END }
  | DEFINE definable_name transform_value
      { ACTION_BEGIN if (ON) define_name($2, kSymbolTransform, $3); ACTION_END }
  | DEFINE definable_name scene_object { ACTION_BEGIN if (ON) define_name($2, kSymbolObject, $3); ACTION_END }
  | DEFINE definable_name texture_value
      { ACTION_BEGIN if (ON) define_name($2, kSymbolTexture, $3); ACTION_END }
  | DEFINE definable_name surface_value
      { ACTION_BEGIN if (ON) define_name($2, kSymbolSurface, $3); ACTION_END }
  | DEFINE definable_name STRING
      { ACTION_BEGIN if (ON) define_name($2, kSymbolString, const_cast<char*>($3)); ACTION_END }
  ;

definable_name
  : IDENTIFIER
  | TRANSFORM_NAME
  | EXPRESSION_NAME
  | STRING
  | OBJECT_NAME
  | TEXTURE_NAME
  | SURFACE_NAME
  ;

include_statement
  : INCLUDE STRING { ACTION_BEGIN if (ON) include_file($2); ACTION_END }
  ;

outfile_statement
  : OUTFILE STRING { ACTION_BEGIN if (ON) set_outfile($2); ACTION_END }
  | OUTFILE IDENTIFIER { ACTION_BEGIN if (ON) set_outfile($2); ACTION_END }
  ;

file_flush_statement
  : FILE_FLUSH number_argument { ACTION_BEGIN if (ON) set_file_flush($2); ACTION_END }
  ;

frame_statement
  : total_frames_statement
  | start_frame_statement
  | end_frame_statement
  ;

total_frames_statement
  : TOTAL_FRAMES number_argument { ACTION_BEGIN if (ON) set_total_frames($2); ACTION_END }
  ;

start_frame_statement
  : START_FRAME number_argument { ACTION_BEGIN if (ON) set_start_frame($2); ACTION_END }
  ;

end_frame_statement
  : END_FRAME number_argument { ACTION_BEGIN if (ON) set_end_frame($2); ACTION_END }
  ;

background_statement
  : BACKGROUND expression { ACTION_BEGIN if (ON) set_background($2); ACTION_END }
  ;

bounding_slab_statement
  : BOUNDING_SLAB vector_argument { ACTION_BEGIN if (ON) add_bounding_slab(to_vec($2)); ACTION_END }
  ;

if_statement
  : IF '(' condition ')' if_test conditional_body else_part
      { ACTION_BEGIN (void)$3; cond_pop(); ACTION_END }
  ;

if_test
  : %empty {
        // The test consumes the condition, which stays below on the stack.
        ACTION_BEGIN
        ExprNode* cond = $<expr>-1;
        $<expr>-1 = nullptr;
        cond_push_test(cond);
        ACTION_END
      }
  ;

conditional_body
  : '{' statements '}'
  | statement
  ;

else_part
  : ELSE else_marker conditional_body
  | %empty %prec LOWER_THAN_ELSE
  ;

else_marker
  : %empty { ACTION_BEGIN cond_flip(); ACTION_END }
  ;

/* Objects */

scene_object
  : OBJECT_NAME { ACTION_BEGIN $$ = ON ? copy_named_object($1) : nullptr; ACTION_END }
  | OBJECT_NAME '{' named_object_start object_modifiers '}'
      { ACTION_BEGIN $$ = ON ? pop_object() : nullptr; ACTION_END }
  | OBJECT '{' object_start object_body '}'
      { ACTION_BEGIN $$ = ON ? pop_object() : nullptr; ACTION_END }
  ;

named_object_start
  : %empty { ACTION_BEGIN if (ON) begin_named_object($<str>-1); ACTION_END }
  ;

object_start
  : %empty { ACTION_BEGIN if (ON) begin_object(); ACTION_END }
  ;

object_body
  : shape object_modifiers
  | shape
  ;

object_modifiers
  : object_modifier object_modifiers
  | object_modifier
  ;

shape
  : bezier_shape
  | blob_shape
  | box_shape
  | cone_shape
  | cylinder_shape
  | csg_shape
  | disc_shape
  | function_shape
  | height_field_shape
  | height_fn_shape
  | lathe_shape
  | parabola_shape
  | polygon_shape
  | polynomial_shape
  | patch_shape
  | sphere_shape
  | sweep_shape
  | torus_shape
  ;

bezier_shape
  : BEZIER number_argument ',' number_argument ',' number_argument ','
    number_argument ',' point_list
      { ACTION_BEGIN if (ON) shape_bezier($2, $4, $6, $8, $10); ACTION_END }
  ;

point_list
  : vector_argument { ACTION_BEGIN $$ = ON ? bezier_first_point(to_vec($1)) : nullptr; ACTION_END }
  | point_list ',' vector_argument
      { ACTION_BEGIN if (ON) bezier_add_point($1, to_vec($3)); $$ = $1; ACTION_END }
  ;

blob_shape
  : BLOB number_argument ':' blob_start blob_components
      { ACTION_BEGIN if (ON) shape_blob($2); ACTION_END }
  ;

blob_start
  : %empty { ACTION_BEGIN if (ON) blob_start(); ACTION_END }
  ;

blob_components
  : blob_component
  | blob_components ',' blob_component
  ;

blob_component
  : CYLINDER vector_argument ',' vector_argument ',' number_argument ','
    number_argument
      { ACTION_BEGIN if (ON) blob_cylinder(to_vec($2), to_vec($4), $6, $8); ACTION_END }
  | SPHERE vector_argument ',' number_argument ',' number_argument
      { ACTION_BEGIN if (ON) blob_sphere(to_vec($2), $4, $6); ACTION_END }
  | number_argument ',' number_argument ',' vector_argument
      { ACTION_BEGIN if (ON) blob_sphere(to_vec($5), $1, $3); ACTION_END }
  ;

box_shape
  : BOX vector_argument ',' vector_argument
      { ACTION_BEGIN if (ON) shape_box(to_vec($2), to_vec($4)); ACTION_END }
  ;

cone_shape
  : CONE vector_argument ',' number_argument ',' vector_argument ',' number_argument
      { ACTION_BEGIN if (ON) shape_cone(to_vec($2), $4, to_vec($6), $8); ACTION_END }
  ;

cylinder_shape
  : CYLINDER vector_argument ',' vector_argument ',' number_argument
      { ACTION_BEGIN if (ON) shape_cylinder(to_vec($2), to_vec($4), $6); ACTION_END }
  ;

csg_shape
  : csg_start csg_expression { ACTION_BEGIN if (ON) shape_csg($2); ACTION_END }
  ;

csg_start
  : %empty { ACTION_BEGIN if (ON) csg_start(); ACTION_END }
  ;

csg_expression
  : csg_expression '+' csg_expression
      { ACTION_BEGIN $$ = ON ? csg_union($1, $3) : nullptr; ACTION_END }
  | csg_expression '-' csg_expression
      { ACTION_BEGIN $$ = ON ? csg_difference($1, $3) : nullptr; ACTION_END }
  | csg_expression '*' csg_expression
      { ACTION_BEGIN $$ = ON ? csg_intersection($1, $3) : nullptr; ACTION_END }
  | '~' csg_expression { ACTION_BEGIN $$ = ON ? csg_inverse($2) : nullptr; ACTION_END }
  | '(' csg_expression ')' { ACTION_BEGIN $$ = $2; ACTION_END }
  | scene_object { ACTION_BEGIN $$ = ON ? csg_leaf($1) : nullptr; ACTION_END }
  ;

disc_shape
  : DISC vector_argument ',' vector_argument ',' number_argument
      { ACTION_BEGIN if (ON) shape_disc(to_vec($2), to_vec($4), 0.0, $6); ACTION_END }
  | DISC vector_argument ',' vector_argument ',' number_argument ',' number_argument
      { ACTION_BEGIN if (ON) shape_disc(to_vec($2), to_vec($4), $6, $8); ACTION_END }
  ;

function_shape
  : FUNCTION expression { ACTION_BEGIN if (ON) shape_function($2); ACTION_END }
  ;

height_field_shape
  : HEIGHT_FIELD STRING { ACTION_BEGIN if (ON) shape_height_field($2); ACTION_END }
  ;

height_fn_shape
  : HEIGHT_FN number_argument ',' number_argument ',' number_argument ','
    number_argument ',' number_argument ',' number_argument ',' expression
      { ACTION_BEGIN if (ON) shape_height_fn($2, $4, $6, $8, $10, $12, $14); ACTION_END }
  | HEIGHT_FN number_argument ',' number_argument ',' expression
      { ACTION_BEGIN if (ON) shape_height_fn($2, $4, 0.0, 1.0, 0.0, 1.0, $6); ACTION_END }
  ;

lathe_shape
  : LATHE number_argument ',' vector_argument ',' number_argument ',' lathe_start
    vector_list
      { ACTION_BEGIN if (ON) shape_lathe($2, to_vec($4), $6); ACTION_END }
  ;

lathe_start
  : %empty { ACTION_BEGIN if (ON) lathe_start($<num>-1); ACTION_END }
  ;

parabola_shape
  : PARABOLA vector_argument ',' vector_argument ',' number_argument
      { ACTION_BEGIN if (ON) shape_parabola(to_vec($2), to_vec($4), $6); ACTION_END }
  ;

polygon_shape
  : POLYGON number_argument ',' polygon_start vector_list
      { ACTION_BEGIN if (ON) shape_polygon($2); ACTION_END }
  ;

polygon_start
  : %empty { ACTION_BEGIN if (ON) polygon_start($<num>-1); ACTION_END }
  ;

polynomial_shape
  : POLYNOMIAL expression { ACTION_BEGIN if (ON) shape_polynomial($2); ACTION_END }
  ;

patch_shape
  : PATCH vector_argument ',' vector_argument ',' vector_argument ','
    vector_argument ',' vector_argument ',' vector_argument
      { ACTION_BEGIN if (ON) shape_patch(to_vec($2), to_vec($4), to_vec($6), to_vec($8),
                            to_vec($10), to_vec($12));
        ACTION_END }
  ;

sphere_shape
  : SPHERE vector_argument ',' number_argument
      { ACTION_BEGIN if (ON) shape_sphere(to_vec($2), $4); ACTION_END }
  ;

sweep_shape
  : SWEEP number_argument ',' vector_argument ',' number_argument ',' sweep_start
    vector_list
      { ACTION_BEGIN if (ON) shape_sweep($2, to_vec($4), $6); ACTION_END }
  ;

sweep_start
  : %empty { ACTION_BEGIN if (ON) sweep_start($<num>-1); ACTION_END }
  ;

torus_shape
  : TORUS number_argument ',' number_argument ',' vector_argument ',' vector_argument
      { ACTION_BEGIN if (ON) shape_torus($2, $4, to_vec($6), to_vec($8)); ACTION_END }
  ;

vector_list
  : vector_argument { ACTION_BEGIN if (ON) store_point(to_vec($1)); ACTION_END }
  | vector_list ',' vector_argument { ACTION_BEGIN if (ON) store_point(to_vec($3)); ACTION_END }
  ;

object_modifier
  : ROOT_SOLVER STURM { ACTION_BEGIN if (ON) modifier_root_solver(2); ACTION_END }
  | ROOT_SOLVER VIETA { ACTION_BEGIN if (ON) modifier_root_solver(1); ACTION_END }
  | ROOT_SOLVER FERRARI { ACTION_BEGIN if (ON) modifier_root_solver(0); ACTION_END }
  | CLIPS clip_start scene_object { ACTION_BEGIN if (ON) modifier_clips($3); ACTION_END }
  | BOUNDS bounds_start scene_object { ACTION_BEGIN if (ON) modifier_bounds($3); ACTION_END }
  | SHADING_FLAGS number_argument { ACTION_BEGIN if (ON) modifier_shading_flags($2); ACTION_END }
  | U_STEPS number_argument { ACTION_BEGIN if (ON) modifier_u_steps($2); ACTION_END }
  | V_STEPS number_argument { ACTION_BEGIN if (ON) modifier_v_steps($2); ACTION_END }
  | DITHER number_argument { ACTION_BEGIN if (ON) modifier_dither($2); ACTION_END }
  | SCALE vector_argument { ACTION_BEGIN if (ON) modifier_scale(to_vec($2)); ACTION_END }
  | TRANSLATE vector_argument { ACTION_BEGIN if (ON) modifier_translate(to_vec($2)); ACTION_END }
  | ROTATE vector_argument { ACTION_BEGIN if (ON) modifier_rotate(to_vec($2)); ACTION_END }
  | SHEAR number_argument ',' number_argument ',' number_argument ','
    number_argument ',' number_argument ',' number_argument
      { ACTION_BEGIN
        if (ON) {
          const double s[6] = {$2, $4, $6, $8, $10, $12};
          modifier_shear(s);
        }
        ACTION_END }
  | transform_value { ACTION_BEGIN if (ON) modifier_transform($1); ACTION_END }
  | texture_value { ACTION_BEGIN if (ON) modifier_texture($1); ACTION_END }
  ;

clip_start
  : %empty { ACTION_BEGIN if (ON) modifier_push_current(); ACTION_END }
  ;

bounds_start
  : %empty { ACTION_BEGIN if (ON) modifier_push_current(); ACTION_END }
  ;

/* Surfaces */

surface_value
  : SURFACE_NAME
      {
        ACTION_BEGIN
        $$ = nullptr;
        if (ON) {
          begin_named_surface($1);
          $$ = take_current_surface();
        }
        ACTION_END
      }
  | SURFACE_NAME '{' named_surface_start surface_items '}'
      { ACTION_BEGIN $$ = ON ? take_current_surface() : nullptr; ACTION_END }
  | SURFACE '{' surface_start surface_items '}'
      { ACTION_BEGIN $$ = ON ? take_current_surface() : nullptr; ACTION_END }
  ;

named_surface_start
  : %empty { ACTION_BEGIN if (ON) begin_named_surface($<str>-1); ACTION_END }
  ;

surface_start
  : %empty { ACTION_BEGIN if (ON) surface_start(); ACTION_END }
  ;

surface_items
  : surface_item surface_items
  | %empty
  ;

surface_item
  : COLOR expression { ACTION_BEGIN if (ON) surface_item(SurfaceField::Color, $2); ACTION_END }
  | AMBIENT expression { ACTION_BEGIN if (ON) surface_item(SurfaceField::Ambient, $2); ACTION_END }
  | AMBIENT expression ',' expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Ambient, $2, $4); ACTION_END }
  | DIFFUSE expression { ACTION_BEGIN if (ON) surface_item(SurfaceField::Diffuse, $2); ACTION_END }
  | DIFFUSE expression ',' expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Diffuse, $2, $4); ACTION_END }
  | SPECULAR expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Specular, $2); ACTION_END }
  | SPECULAR expression ',' expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Specular, $2, $4); ACTION_END }
  | REFLECTION expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Reflection, $2); ACTION_END }
  | REFLECTION expression ',' expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Reflection, $2, $4); ACTION_END }
  | TRANSMISSION expression ',' expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Transmission, $2, $4); ACTION_END }
  | TRANSMISSION expression ',' expression ',' expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Transmission, $2, $4, $6); ACTION_END }
  | BUMP_SCALE expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::BumpScale, $2); ACTION_END }
  | FREQUENCY expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Frequency, $2); ACTION_END }
  | LOOKUP_FN expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::LookupFn, $2); ACTION_END }
  | NORMAL expression { ACTION_BEGIN if (ON) surface_item(SurfaceField::Normal, $2); ACTION_END }
  | OCTAVES expression { ACTION_BEGIN if (ON) surface_item(SurfaceField::Octaves, $2); ACTION_END }
  | PHASE expression { ACTION_BEGIN if (ON) surface_item(SurfaceField::Phase, $2); ACTION_END }
  | POSITION_FN expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::PositionFn, $2); ACTION_END }
  | POSITION_SCALE expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::PositionScale, $2); ACTION_END }
  | TURBULENCE expression
      { ACTION_BEGIN if (ON) surface_item(SurfaceField::Turbulence, $2); ACTION_END }
  | MICROFACET expression { ACTION_BEGIN if (ON) surface_microfacet(tok::PHONG, $2); ACTION_END }
  | MICROFACET microfacet_kind expression
      { ACTION_BEGIN if (ON) surface_microfacet($2, $3); ACTION_END }
  | COLOR_MAP '(' color_map_entries ')'
      { ACTION_BEGIN if (ON) surface_color_map($3, nullptr); ACTION_END }
  | COLOR_MAP '(' color_map_entries ',' expression ')'
      { ACTION_BEGIN if (ON) surface_color_map($3, $5); ACTION_END }
  ;

microfacet_kind
  : PHONG { ACTION_BEGIN $$ = tok::PHONG; ACTION_END }
  | BLINN { ACTION_BEGIN $$ = tok::BLINN; ACTION_END }
  | GAUSSIAN { ACTION_BEGIN $$ = tok::GAUSSIAN; ACTION_END }
  | REITZ { ACTION_BEGIN $$ = tok::REITZ; ACTION_END }
  | COOK { ACTION_BEGIN $$ = tok::COOK; ACTION_END }
  ;

/* Textures */

texture_value
  : TEXTURE_NAME { ACTION_BEGIN $$ = ON ? shared_named_texture($1) : nullptr; ACTION_END }
  | TEXTURE_NAME '{' named_texture_start texture_modifiers '}'
      { ACTION_BEGIN $$ = ON ? pop_texture() : nullptr; ACTION_END }
  | TEXTURE '{' texture_start texture_body '}'
      { ACTION_BEGIN $$ = ON ? pop_texture() : nullptr; ACTION_END }
  ;

named_texture_start
  : %empty { ACTION_BEGIN if (ON) begin_named_texture($<str>-1); ACTION_END }
  ;

texture_start
  : %empty { ACTION_BEGIN if (ON) texture_start(); ACTION_END }
  ;

texture_body
  : texture_kind texture_modifiers
  | texture_kind
  ;

texture_modifiers
  : texture_modifier texture_modifiers
  | texture_modifier
  ;

texture_kind
  : surface_value { ACTION_BEGIN if (ON) texture_kind_surface($1); ACTION_END }
  | SPECIAL surface_value { ACTION_BEGIN if (ON) texture_kind_special($2); ACTION_END }
  | NOISE surface_value { ACTION_BEGIN if (ON) texture_kind_noise($2); ACTION_END }
  | CHECKER texture_value ',' texture_value
      { ACTION_BEGIN if (ON) texture_kind_checker($2, $4); ACTION_END }
  | HEXAGON texture_value ',' texture_value ',' texture_value
      { ACTION_BEGIN if (ON) texture_kind_hexagon($2, $4, $6); ACTION_END }
  | RADIAL number_argument ',' number_argument ',' number_argument ','
    number_argument ',' texture_value ',' texture_value
      { ACTION_BEGIN if (ON) texture_kind_radial($2, $4, $6, $8, $10, $12); ACTION_END }
  ;

texture_modifier
  : SCALE vector_argument { ACTION_BEGIN if (ON) texture_scale(to_vec($2)); ACTION_END }
  | TRANSLATE vector_argument { ACTION_BEGIN if (ON) texture_translate(to_vec($2)); ACTION_END }
  | ROTATE vector_argument { ACTION_BEGIN if (ON) texture_rotate(to_vec($2)); ACTION_END }
  | SHEAR number_argument ',' number_argument ',' number_argument ','
    number_argument ',' number_argument ',' number_argument
      { ACTION_BEGIN
        if (ON) {
          const double s[6] = {$2, $4, $6, $8, $10, $12};
          texture_shear(s);
        }
        ACTION_END }
  | transform_value { ACTION_BEGIN if (ON) texture_transform($1); ACTION_END }
  ;

/* Transforms */

transform_value
  : TRANSFORM_NAME
      {
        ACTION_BEGIN
        $$ = nullptr;
        if (ON) {
          begin_named_transform($1);
          $$ = take_current_transform();
        }
        ACTION_END
      }
  | TRANSFORM_NAME '{' named_transform_start transform_items '}'
      { ACTION_BEGIN $$ = ON ? take_current_transform() : nullptr; ACTION_END }
  | TRANSFORM '{' transform_start transform_items '}'
      { ACTION_BEGIN $$ = ON ? take_current_transform() : nullptr; ACTION_END }
  ;

named_transform_start
  : %empty { ACTION_BEGIN if (ON) begin_named_transform($<str>-1); ACTION_END }
  ;

transform_start
  : %empty { ACTION_BEGIN if (ON) transform_start(); ACTION_END }
  ;

transform_items
  : transform_item
  | transform_items transform_item
  ;

transform_item
  : TRANSLATE vector_argument { ACTION_BEGIN if (ON) transform_translate(to_vec($2)); ACTION_END }
  | SCALE vector_argument { ACTION_BEGIN if (ON) transform_scale(to_vec($2)); ACTION_END }
  | ROTATE vector_argument { ACTION_BEGIN if (ON) transform_rotate(to_vec($2)); ACTION_END }
  ;

/* Viewpoint and lights */

viewpoint_statement
  : VIEWPOINT '{' viewpoint_items '}'
  ;

viewpoint_items
  : viewpoint_items viewpoint_item
  | viewpoint_item
  ;

viewpoint_item
  : FROM vector_argument { ACTION_BEGIN if (ON) view_from(to_vec($2)); ACTION_END }
  | AT vector_argument { ACTION_BEGIN if (ON) view_at(to_vec($2)); ACTION_END }
  | UP vector_argument { ACTION_BEGIN if (ON) view_up(to_vec($2)); ACTION_END }
  | ANGLE number_argument { ACTION_BEGIN if (ON) view_angle($2); ACTION_END }
  | ASPECT number_argument { ACTION_BEGIN if (ON) view_aspect($2); ACTION_END }
  | HITHER number_argument { ACTION_BEGIN if (ON) view_hither($2); ACTION_END }
  | YON number_argument { ACTION_BEGIN if (ON) view_yon($2); ACTION_END }
  | MAX_TRACE_DEPTH number_argument { ACTION_BEGIN if (ON) view_max_trace_depth($2); ACTION_END }
  | DITHER_RAYS number_argument { ACTION_BEGIN if (ON) view_dither_rays($2); ACTION_END }
  | RESOLUTION number_argument ',' number_argument
      { ACTION_BEGIN if (ON) view_resolution($2, $4); ACTION_END }
  | DITHER_OBJECTS number_argument dither_objects_end
      { ACTION_BEGIN if (ON) view_dither_objects($2); ACTION_END }
  ;

dither_objects_end
  : %empty
  ;

light_statement
  : LIGHT vector_argument { ACTION_BEGIN if (ON) point_light(Vec(1, 1, 1), to_vec($2)); ACTION_END }
  | LIGHT vector_argument ',' vector_argument
      { ACTION_BEGIN if (ON) point_light(to_vec($2), to_vec($4)); ACTION_END }
  | SPOT_LIGHT vector_argument ',' vector_argument
      {
        ACTION_BEGIN
        if (ON) spot_light(Vec(1, 1, 1), to_vec($2), to_vec($4), 10.0, 0.35, 0.35);
        ACTION_END
      }
  | SPOT_LIGHT vector_argument ',' vector_argument ',' vector_argument ','
    number_argument ',' number_argument ',' number_argument
      {
        ACTION_BEGIN
        if (ON) spot_light(to_vec($2), to_vec($4), to_vec($6), $8, $10, $12);
        ACTION_END
      }
  ;

/* Conditions and expressions */

condition
  : expression '<' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprLess, $1, $3) : nullptr; ACTION_END }
  | expression '>' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprGreater, $1, $3) : nullptr; ACTION_END }
  | expression LE expression { ACTION_BEGIN $$ = ON ? make_node(kExprLessEqual, $1, $3) : nullptr; ACTION_END }
  | expression GE expression { ACTION_BEGIN $$ = ON ? make_node(kExprGreaterEqual, $1, $3) : nullptr; ACTION_END }
  | expression EQ expression { ACTION_BEGIN $$ = ON ? make_node(kExprEqual, $1, $3) : nullptr; ACTION_END }
  | '!' condition { ACTION_BEGIN $$ = ON ? make_node(kExprNot, $2, nullptr) : nullptr; ACTION_END }
  | condition OR condition { ACTION_BEGIN $$ = ON ? make_node(kExprOr, $1, $3) : nullptr; ACTION_END }
  | condition AND condition { ACTION_BEGIN $$ = ON ? make_node(kExprAnd, $1, $3) : nullptr; ACTION_END }
  | '(' condition ')' { ACTION_BEGIN $$ = $2; ACTION_END }
  ;

expression
  : expression '+' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprPlus, $1, $3) : nullptr; ACTION_END }
  | expression '-' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprMinus, $1, $3) : nullptr; ACTION_END }
  | expression '*' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprTimes, $1, $3) : nullptr; ACTION_END }
  | expression '/' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprDivide, $1, $3) : nullptr; ACTION_END }
  | expression '^' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprPower, $1, $3) : nullptr; ACTION_END }
  | expression '%' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprFmod, $1, $3) : nullptr; ACTION_END }
  | expression '.' expression
      { ACTION_BEGIN $$ = ON ? make_node(kExprDot, $1, $3) : nullptr; ACTION_END }
  | '-' expression %prec UMINUS
      { ACTION_BEGIN $$ = ON ? make_node(kExprTimes, make_number(-1.0), $2) : nullptr; ACTION_END }
  | NUMBER { ACTION_BEGIN $$ = ON ? make_number(number_value($1)) : nullptr; ACTION_END }
  | EXPRESSION_NAME { ACTION_BEGIN $$ = ON ? copy_named_expression($1) : nullptr; ACTION_END }
  | IDENTIFIER { ACTION_BEGIN $$ = ON ? resolve_name($1) : nullptr; ACTION_END }
  | IDENTIFIER '(' expression_list ')'
      { ACTION_BEGIN $$ = ON ? call_builtin($1, $3) : nullptr; ACTION_END }
  | TOTAL_FRAMES { ACTION_BEGIN $$ = ON ? frame_setting_node(tok::TOTAL_FRAMES) : nullptr; ACTION_END }
  | START_FRAME { ACTION_BEGIN $$ = ON ? frame_setting_node(tok::START_FRAME) : nullptr; ACTION_END }
  | END_FRAME { ACTION_BEGIN $$ = ON ? frame_setting_node(tok::END_FRAME) : nullptr; ACTION_END }
  | ROTATE '(' expression ',' expression ')'
      { ACTION_BEGIN $$ = ON ? make_node(kExprRotate, $3, $5) : nullptr; ACTION_END }
  | NOISE '(' expression ')'
      { ACTION_BEGIN $$ = ON ? make_node(kExprNoise, $3, nullptr) : nullptr; ACTION_END }
  | NOISE '(' expression ',' expression ')'
      { ACTION_BEGIN $$ = ON ? make_node(kExprNoise, $3, $5) : nullptr; ACTION_END }
  | IMAGE '(' STRING ')' { ACTION_BEGIN $$ = ON ? make_image($3) : nullptr; ACTION_END }
  | COLOR_MAP '(' color_map_entries ')'
      { ACTION_BEGIN $$ = ON ? make_color_map($3, nullptr) : nullptr; ACTION_END }
  | COLOR_MAP '(' color_map_entries ',' expression ')'
      { ACTION_BEGIN $$ = ON ? make_color_map($3, $5) : nullptr; ACTION_END }
  | '|' expression '|' { ACTION_BEGIN $$ = ON ? make_function(kExprFabs, $2) : nullptr; ACTION_END }
  | '(' condition '?' expression ':' expression ')'
      { ACTION_BEGIN $$ = ON ? make_conditional($2, $4, $6) : nullptr; ACTION_END }
  | expression '[' expression ']'
      { ACTION_BEGIN $$ = ON ? make_subscript($1, $3) : nullptr; ACTION_END }
  | '<' expression ',' expression ',' expression '>'
      { ACTION_BEGIN $$ = ON ? make_vector($2, $4, $6) : nullptr; ACTION_END }
  | '<' expression ',' expression '>'
      { ACTION_BEGIN $$ = ON ? make_vector($2, $4, make_number(0.0)) : nullptr; ACTION_END }
  | '(' expression ')' { ACTION_BEGIN $$ = $2; ACTION_END }
  ;

expression_list
  : expression { ACTION_BEGIN $$ = ON ? make_arg($1) : nullptr; ACTION_END }
  | expression ',' expression_list
      { ACTION_BEGIN $$ = ON ? prepend_arg($1, $3) : nullptr; ACTION_END }
  ;

vector_argument
  : expression
      { ACTION_BEGIN $$ = ON ? to_value(eval_vector_argument($1)) : ValueVec{0, 0, 0}; ACTION_END }
  ;

number_argument
  : expression { ACTION_BEGIN $$ = ON ? eval_number_argument($1) : 0.0; ACTION_END }
  ;

color_map_entries
  : color_map_entry
  | color_map_entry color_map_entries
      { ACTION_BEGIN $$ = ON ? link_color_map_entry($1, $2) : nullptr; ACTION_END }
  ;

color_map_entry
  : '[' number_argument ',' number_argument ',' vector_argument ',' number_argument ','
    vector_argument ',' number_argument ']'
      {
        ACTION_BEGIN
        $$ = ON ? make_color_map_entry($2, $4, to_vec($6), $8, to_vec($10), $12) : nullptr;
        ACTION_END
      }
  | '[' number_argument ',' number_argument ',' vector_argument ',' vector_argument ']'
      {
        ACTION_BEGIN
        $$ = ON ? make_color_map_entry($2, $4, to_vec($6), 0.0, to_vec($8), 0.0) : nullptr;
        ACTION_END
      }
  ;

%%

// Tokens come from the lexer; the value record gets the token's text. An
// error in the lexer is kept and handed to the parser as the error token,
// which aborts the parse.
static int yylex() {
  try {
    int token = next_token();
    yylval.str = token_text();
    return token;
  } catch (...) {
    keep_error();
    yylval.str = nullptr;
    return TOK_YYerror;
  }
}

// The first syntax error is reported at once (with the line of the token
// that the parser could not accept) and kept; stack exhaustion is the
// parser stack overflow.
static void yyerror(const char* msg) {
  if (g_error) return;
  try {
    if (std::strcmp(msg, "memory exhausted") == 0) parse_error("Parser stack overflow");
    parse_error("Syntax error");
  } catch (...) {
    keep_error();
  }
}

// The grammar's token numbers are the lexer's.
static_assert(TOK_AMBIENT == vx::tok::AMBIENT);
static_assert(TOK_ANGLE == vx::tok::ANGLE);
static_assert(TOK_ASPECT == vx::tok::ASPECT);
static_assert(TOK_AT == vx::tok::AT);
static_assert(TOK_BACKGROUND == vx::tok::BACKGROUND);
static_assert(TOK_BEZIER == vx::tok::BEZIER);
static_assert(TOK_BLINN == vx::tok::BLINN);
static_assert(TOK_BLOB == vx::tok::BLOB);
static_assert(TOK_BOUNDS == vx::tok::BOUNDS);
static_assert(TOK_BOUNDING_SLAB == vx::tok::BOUNDING_SLAB);
static_assert(TOK_BOX == vx::tok::BOX);
static_assert(TOK_BUMP_SCALE == vx::tok::BUMP_SCALE);
static_assert(TOK_CHECKER == vx::tok::CHECKER);
static_assert(TOK_CLIPS == vx::tok::CLIPS);
static_assert(TOK_COLOR == vx::tok::COLOR);
static_assert(TOK_COLOR_MAP == vx::tok::COLOR_MAP);
static_assert(TOK_CONE == vx::tok::CONE);
static_assert(TOK_COOK == vx::tok::COOK);
static_assert(TOK_CYLINDER == vx::tok::CYLINDER);
static_assert(TOK_DEFINE == vx::tok::DEFINE);
static_assert(TOK_DIFFUSE == vx::tok::DIFFUSE);
static_assert(TOK_DISC == vx::tok::DISC);
static_assert(TOK_DISTANCE == vx::tok::DISTANCE);
static_assert(TOK_DITHER == vx::tok::DITHER);
static_assert(TOK_DITHER_RAYS == vx::tok::DITHER_RAYS);
static_assert(TOK_DITHER_OBJECTS == vx::tok::DITHER_OBJECTS);
static_assert(TOK_ELSE == vx::tok::ELSE);
static_assert(TOK_END_FRAME == vx::tok::END_FRAME);
static_assert(TOK_EXPRESSION_NAME == vx::tok::EXPRESSION_NAME);
static_assert(TOK_FERRARI == vx::tok::FERRARI);
static_assert(TOK_FILE_FLUSH == vx::tok::FILE_FLUSH);
static_assert(TOK_FREQUENCY == vx::tok::FREQUENCY);
static_assert(TOK_FROM == vx::tok::FROM);
static_assert(TOK_FUNCTION == vx::tok::FUNCTION);
static_assert(TOK_GAUSSIAN == vx::tok::GAUSSIAN);
static_assert(TOK_HEIGHT_FIELD == vx::tok::HEIGHT_FIELD);
static_assert(TOK_HEIGHT_FN == vx::tok::HEIGHT_FN);
static_assert(TOK_HEMISPHERE == vx::tok::HEMISPHERE);
static_assert(TOK_HEXAGON == vx::tok::HEXAGON);
static_assert(TOK_HITHER == vx::tok::HITHER);
static_assert(TOK_IF == vx::tok::IF);
static_assert(TOK_IMAGE == vx::tok::IMAGE);
static_assert(TOK_INCLUDE == vx::tok::INCLUDE);
static_assert(TOK_LATHE == vx::tok::LATHE);
static_assert(TOK_LIGHT == vx::tok::LIGHT);
static_assert(TOK_LOOKUP_FN == vx::tok::LOOKUP_FN);
static_assert(TOK_MAX_TRACE_DEPTH == vx::tok::MAX_TRACE_DEPTH);
static_assert(TOK_MICROFACET == vx::tok::MICROFACET);
static_assert(TOK_NOISE == vx::tok::NOISE);
static_assert(TOK_NORMAL == vx::tok::NORMAL);
static_assert(TOK_NUMBER == vx::tok::NUMBER);
static_assert(TOK_OBJECT == vx::tok::OBJECT);
static_assert(TOK_OBJECT_NAME == vx::tok::OBJECT_NAME);
static_assert(TOK_OCTAVES == vx::tok::OCTAVES);
static_assert(TOK_OUTFILE == vx::tok::OUTFILE);
static_assert(TOK_PARABOLA == vx::tok::PARABOLA);
static_assert(TOK_PATCH == vx::tok::PATCH);
static_assert(TOK_PHASE == vx::tok::PHASE);
static_assert(TOK_PHONG == vx::tok::PHONG);
static_assert(TOK_POLYGON == vx::tok::POLYGON);
static_assert(TOK_POLYNOMIAL == vx::tok::POLYNOMIAL);
static_assert(TOK_POSITION_FN == vx::tok::POSITION_FN);
static_assert(TOK_POSITION_SCALE == vx::tok::POSITION_SCALE);
static_assert(TOK_RADIAL == vx::tok::RADIAL);
static_assert(TOK_REFLECTION == vx::tok::REFLECTION);
static_assert(TOK_REITZ == vx::tok::REITZ);
static_assert(TOK_RESOLUTION == vx::tok::RESOLUTION);
static_assert(TOK_ROOT_SOLVER == vx::tok::ROOT_SOLVER);
static_assert(TOK_ROTATE == vx::tok::ROTATE);
static_assert(TOK_SCALE == vx::tok::SCALE);
static_assert(TOK_SHADING_FLAGS == vx::tok::SHADING_FLAGS);
static_assert(TOK_SHEAR == vx::tok::SHEAR);
static_assert(TOK_SPECIAL == vx::tok::SPECIAL);
static_assert(TOK_SPOT_LIGHT == vx::tok::SPOT_LIGHT);
static_assert(TOK_SPECULAR == vx::tok::SPECULAR);
static_assert(TOK_SPHERE == vx::tok::SPHERE);
static_assert(TOK_START_FRAME == vx::tok::START_FRAME);
static_assert(TOK_STRING == vx::tok::STRING);
static_assert(TOK_STURM == vx::tok::STURM);
static_assert(TOK_SURFACE == vx::tok::SURFACE);
static_assert(TOK_SURFACE_NAME == vx::tok::SURFACE_NAME);
static_assert(TOK_SWEEP == vx::tok::SWEEP);
static_assert(TOK_TEXTURE == vx::tok::TEXTURE);
static_assert(TOK_TEXTURE_NAME == vx::tok::TEXTURE_NAME);
static_assert(TOK_IDENTIFIER == vx::tok::IDENTIFIER);
static_assert(TOK_TORUS == vx::tok::TORUS);
static_assert(TOK_TOTAL_FRAMES == vx::tok::TOTAL_FRAMES);
static_assert(TOK_TRANSFORM == vx::tok::TRANSFORM);
static_assert(TOK_TRANSFORM_NAME == vx::tok::TRANSFORM_NAME);
static_assert(TOK_TRANSLATE == vx::tok::TRANSLATE);
static_assert(TOK_TRANSMISSION == vx::tok::TRANSMISSION);
static_assert(TOK_TURBULENCE == vx::tok::TURBULENCE);
static_assert(TOK_UP == vx::tok::UP);
static_assert(TOK_U_STEPS == vx::tok::U_STEPS);
static_assert(TOK_VIETA == vx::tok::VIETA);
static_assert(TOK_VIEWPOINT == vx::tok::VIEWPOINT);
static_assert(TOK_V_STEPS == vx::tok::V_STEPS);
static_assert(TOK_YON == vx::tok::YON);
static_assert(TOK_AND == vx::tok::AND);
static_assert(TOK_OR == vx::tok::OR);
static_assert(TOK_LE == vx::tok::LE);
static_assert(TOK_GE == vx::tok::GE);
static_assert(TOK_EQ == vx::tok::EQ);
static_assert(TOK_NE == vx::tok::NE);

namespace vx {

int parse_scene() {
  reset_construction_state();
  g_error = nullptr;
  int result = yyparse();
  if (g_error) {
    std::exception_ptr error = g_error;
    g_error = nullptr;
    release_construction_state();
    std::rethrow_exception(error);
  }
  if (result != 0) {
    try {
      parse_error("Syntax error");
    } catch (const SourceError& e) {
      report_source_error(e, lexer_line_number(), lexer_file_name(), lexer_lexeme());
    }
  }
  return 0;
}

}  // namespace vx
