// Scene language: the construction state of one parse and the operations
// that the grammar's actions call to build objects, surfaces, textures,
// transforms, lights, the viewpoint and the frame settings. Every operation
// here is called only while the conditional-parse stack is all true.
#pragma once

#include <cstdint>

#include "base/vector.h"

namespace vx {

struct Object;
struct Texture;
struct SurfaceDef;
struct ExprNode;
struct ExprArg;
struct ColorMapEntry;
struct CsgNode;

// --- Conditional parse ------------------------------------------------------
// One flag per open `if`, above a bottom entry; 19 entries in all, so at most
// 18 `if` statements can be nested.
constexpr int kCondStackSize = 19;
// Empties the stack and sets the bottom entry to 1.
void cond_reset();
// True while every entry from the bottom to the top is nonzero.
bool actions_enabled();
// The `if` test: pushes 1 when the enclosing conditions hold and cond
// evaluates (with no context) to a nonzero number, else 0. A condition that
// was built is released either way. A 19th nested test is a parse error.
void cond_push_test(ExprNode* cond);
// The `else` marker: the top flag f becomes 1 - f.
void cond_flip();
// The end of an `if` statement.
void cond_pop();
// Number of open `if` statements.
int cond_depth();

// --- Whole parse --------------------------------------------------------------
// Releases whatever the construction state holds: the objects and textures
// on the stacks, the current surface and transform, the point buffers. The
// conditional-parse stack is left as it is.
void release_construction_state();
// Releases the construction state and resets the conditional-parse stack;
// parse_scene calls it first.
void reset_construction_state();
// End of the parse: every light's share becomes sqrt(n) / n for n lights.
void set_light_shares();

// --- Arguments ------------------------------------------------------------------
// Evaluate e with no context and release it. A result of the wrong kind is
// a parse error ("Bad point expression\n", "Bad fexper expression\n").
Vec eval_vector_argument(ExprNode* e);
double eval_number_argument(ExprNode* e);
// Truncation toward zero of an argument that is used as an integer; values
// outside the int range (and NaN, as 0) are clamped instead of overflowing.
int truncate_argument(double v);
// An argument stored in a 16-bit field: truncated when it lies in lo..hi,
// otherwise the parse error "<what> must be between <lo> and <hi>".
int16_t int16_argument(double v, const char* what, int lo, int hi);

// --- Objects ----------------------------------------------------------------------
Object* object_stack_top();  // the current object; nullptr when the stack is empty
void push_object(Object* obj);
Object* pop_object();
int object_stack_size();
// `object` "{": a new default object is pushed.
void begin_object();
// A copy of the object defined under name ("FATAL: Object '%s' not found in
// symbol table\n" on the error output, status 1, when it is not one).
Object* copy_named_object(const char* name);
// OBJECT_NAME "{": the copy is pushed.
void begin_named_object(const char* name);
// A top-level object: stored in the scene's object list, or reported as
// discarded and released when the list is full.
void add_scene_object(Object* obj);
// After a parse: when objects were discarded for want of room, one line
// with their count and one with the number the scene needs (with the
// nodes of the bounding hierarchy when it has slab directions).
void report_discarded_objects();

// Shapes: each makes the current object a primitive of its kind. Kinds this
// version does not build stop with a parse error naming the shape.
void shape_sphere(const Vec& center, double radius);
void shape_box(const Vec& a, const Vec& b);
void shape_disc(const Vec& center, const Vec& normal, double inner, double outer);
void shape_cylinder(const Vec& a, const Vec& b, double radius);
void shape_cone(const Vec& a, double ra, const Vec& b, double rb);
void shape_polynomial(ExprNode* e);
void shape_blob(double threshold);
void shape_torus(double r0, double r1, const Vec& center, const Vec& dir);
void shape_parabola(const Vec& a, const Vec& b, double r);
void shape_polygon(double n);
// Each corner followed by its normal, as written.
void shape_patch(const Vec& p0, const Vec& n0, const Vec& p1, const Vec& n1, const Vec& p2,
                 const Vec& n2);
void shape_height_field(const char* file);
void shape_height_fn(double nx, double nz, double x0, double x1, double z0, double z1,
                     ExprNode* e);
void shape_sweep(double type, const Vec& v, double n);
void shape_lathe(double type, const Vec& v, double n);
void shape_function(ExprNode* e);

// Bezier point list (at most 16 points).
struct BezierPoints {
  int16_t count = 0;
  Vec points[16];
};
BezierPoints* bezier_first_point(const Vec& p);
void bezier_add_point(BezierPoints* list, const Vec& p);
void shape_bezier(double type, double flatness, double usteps, double vsteps,
                  BezierPoints* points);

// Point buffers of polygon, sweep and lathe: the start checks the declared
// count; each point of the list is stored in turn.
void polygon_start(double n);
void sweep_start(double n);
void lathe_start(double n);
void store_point(const Vec& p);
int points_expected();  // points still expected by the open buffer

// Blob components, newest first.
void blob_start();
void blob_sphere(const Vec& center, double strength, double radius);
void blob_cylinder(const Vec& a, const Vec& b, double strength, double radius);
int blob_component_count();

// Solid-geometry expressions.
void csg_start();
CsgNode* csg_leaf(Object* obj);
CsgNode* csg_union(CsgNode* a, CsgNode* b);
CsgNode* csg_intersection(CsgNode* a, CsgNode* b);
CsgNode* csg_difference(CsgNode* a, CsgNode* b);
CsgNode* csg_inverse(CsgNode* a);
void shape_csg(CsgNode* tree);

// Modifiers acting on the current object.
void modifier_root_solver(int code);
// clip_start / bounds_start: the current object is pushed once more; the
// modifier pops it again before it applies the object.
void modifier_push_current();
void modifier_clips(Object* clip);
void modifier_bounds(Object* bounds);
void modifier_shading_flags(double n);
void modifier_u_steps(double n);
void modifier_v_steps(double n);
void modifier_dither(double p);
void modifier_translate(const Vec& v);
void modifier_scale(const Vec& v);
void modifier_rotate(const Vec& degrees);
void modifier_shear(const double s[6]);
void modifier_transform(Transform* t);  // consumes t
void modifier_texture(Texture* t);      // consumes t; replaces the texture

// --- Surfaces ---------------------------------------------------------------------
SurfaceDef* current_surface();
// `surface` "{": a fresh definition becomes the current one.
void surface_start();
// SURFACE_NAME: a copy of the named definition becomes the current one
// ("FATAL: Surface '%s' not found in symbol table\n" when it is not one).
void begin_named_surface(const char* name);
// The value at the end of a surface: the current definition, which the
// caller now owns.
SurfaceDef* take_current_surface();

enum class SurfaceField {
  Color, Ambient, Diffuse, Specular, Reflection, Transmission,
  BumpScale, Frequency, LookupFn, Normal, Octaves, Phase, PositionFn,
  PositionScale, Turbulence
};
// Stores the trees of one surface item. `ambient`, `diffuse`, `specular`,
// `reflection`: with e2 the colour is e1 and the coefficient e2, without it
// the colour is null and the coefficient e1. `transmission`: with e3 colour,
// coefficient and index of refraction; without it (e1, e2) the coefficient
// and the index, the colour null. The other fields take e1. A tree replaced
// by a later item is released.
void surface_item(SurfaceField field, ExprNode* e1, ExprNode* e2 = nullptr,
                  ExprNode* e3 = nullptr);
void surface_microfacet(int code, ExprNode* angle);
void surface_color_map(ColorMapEntry* entries, ExprNode* color);

// --- Textures ---------------------------------------------------------------------
Texture* texture_stack_top();
void push_texture(Texture* t);
Texture* pop_texture();
int texture_stack_size();
// `texture` "{": a zeroed record is pushed.
void texture_start();
// TEXTURE_NAME alone: a record sharing the definition's data ("FATAL:
// Texture '%s' not found in symbol table\n" when it is not one).
Texture* shared_named_texture(const char* name);
// TEXTURE_NAME "{": a deep copy of the definition is pushed.
void begin_named_texture(const char* name);
void texture_kind_surface(SurfaceDef* s);
void texture_kind_special(SurfaceDef* s);
void texture_kind_noise(SurfaceDef* s);
void texture_kind_checker(Texture* a, Texture* b);
void texture_kind_hexagon(Texture* a, Texture* b, Texture* c);
void texture_kind_radial(double wedges, double fraction, double ring1, double ring2,
                         Texture* t1, Texture* t2);
void texture_translate(const Vec& v);
void texture_scale(const Vec& v);
void texture_rotate(const Vec& degrees);
void texture_shear(const double s[6]);
void texture_transform(Transform* t);  // consumes t

// --- Transforms -----------------------------------------------------------------
Transform* current_transform();
// `transform` "{": a new identity transform becomes the current one.
void transform_start();
// TRANSFORM_NAME: a copy of the named transform becomes the current one
// ("FATAL: Transform '%s' not found in symbol table\n" when it is not one).
void begin_named_transform(const char* name);
// The value at the end of a transform; the caller owns it.
Transform* take_current_transform();
void transform_translate(const Vec& v);
void transform_scale(const Vec& v);
void transform_rotate(const Vec& degrees);

// --- Expressions and definitions ------------------------------------------------
// A deep copy of the named expression tree ("FATAL: Expression '%s' not
// found in symbol table\n" when it is not one).
ExprNode* copy_named_expression(const char* name);
// A number node with the current value of total_frames, start_frame or
// end_frame (given by its token code 396, 381, 300).
ExprNode* frame_setting_node(int token);
// The argument cell for e in front of list.
ExprArg* prepend_arg(ExprNode* e, ExprArg* list);
// `define`: the symbol kinds 160..165; the table owns the value from now on
// (a string is copied).
void define_name(const char* name, int kind, void* value);
ColorMapEntry* make_color_map_entry(double lo, double hi, const Vec& color_lo,
                                    double transmit_lo, const Vec& color_hi,
                                    double transmit_hi);
// entry in front of rest (lists are linked in written order).
ColorMapEntry* link_color_map_entry(ColorMapEntry* entry, ColorMapEntry* rest);

// --- Viewpoint --------------------------------------------------------------------
void view_from(const Vec& v);
void view_at(const Vec& v);
void view_up(const Vec& v);
void view_angle(double degrees);  // stores the half-angle in radians
void view_aspect(double a);
void view_hither(double d);
void view_yon(double d);
void view_resolution(double w, double h);
void view_max_trace_depth(double n);
void view_dither_rays(double d);
void view_dither_objects(double d);

// --- Lights and other statements ----------------------------------------------
void point_light(const Vec& color, const Vec& pos);
void spot_light(const Vec& color, const Vec& pos, const Vec& at, double exponent,
                double angle1, double angle2);
void set_background(ExprNode* e);  // consumes e
void add_bounding_slab(Vec v);
void set_file_flush(double n);
void set_outfile(const char* name);
void set_total_frames(double n);
void set_start_frame(double n);
void set_end_frame(double n);
void include_file(const char* name);

}  // namespace vx
