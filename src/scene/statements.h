// Scene language: the construction state of one parse and the operations
// that the grammar's actions call to build objects, surfaces, textures,
// transforms, lights, the viewpoint and the frame settings.
#pragma once

#include <cstdint>
#include <vector>

#include "geom/vector.h"

namespace vx {

struct Object;
struct Texture;
struct SurfaceDef;
struct ExprNode;
struct ColorMapEntry;

// --- Conditional parse --------------------------------------------------
// One flag per open `if`, above a bottom entry; 19 entries in all.
constexpr int kCondStackSize = 19;
// Empties the stack and sets the bottom entry to 1.
void cond_reset();
// True while every entry from the bottom to the top is nonzero: the actions
// of the grammar run only then.
bool actions_enabled();
// The `if` test: pushes 1 when the enclosing conditions hold and cond
// evaluates to a nonzero number, else 0. Releases cond when it was built.
// More than 18 nested tests are a parse error.
void cond_push_test(ExprNode* cond);
// The `else` marker: the top flag f becomes 1 - f.
void cond_flip();
// The end of an `if` statement.
void cond_pop();
int cond_depth();  // entries above the bottom one

// --- Whole parse ------------------------------------------------------
// Resets the construction state for a new parse (empty stacks, no current
// surface or transform, empty buffers) and the conditional stack.
void reset_construction_state();
// Releases whatever the construction state still holds (after an error).
void release_construction_state();
// End of the parse: every light's share becomes sqrt(n) / n.
void set_light_shares();

// --- Argument evaluation ----------------------------------------------
// Evaluate e with no context and release it. Failure is a parse error
// ("Bad point expression\n", "Bad fexper expression\n").
Vec eval_vector_argument(ExprNode* e);
double eval_number_argument(ExprNode* e);

// --- Objects --------------------------------------------------------------
Object* object_stack_top();  // the current object, nullptr when empty
void push_object(Object* obj);
Object* pop_object();
int object_stack_size();
// `object` "{": a new default object on the stack.
void begin_object();
// A copy of the named object (FATAL when the name is not an object).
Object* copy_named_object(const char* name);
// OBJECT_NAME "{": the copy is pushed.
void begin_named_object(const char* name);
// A top-level object statement: into the scene's object list.
void add_scene_object(Object* obj);

// Shapes acting on the current object.
void shape_sphere(const Vec& center, double radius);
void shape_box(const Vec& a, const Vec& b);
// A shape kind this version does not build: a parse error naming it.
[[noreturn]] void shape_unsupported(const char* name);

// Point buffers and component lists of the shapes that take them.
void polygon_start(double n);
void sweep_start(double n);
void lathe_start(double n);
void store_point(const Vec& p);
void blob_start();

// Modifiers acting on the current object.
void modifier_root_solver(int code);
void modifier_clips();   // pops the object pushed by clip_start
void modifier_bounds();  // pops the object pushed by bounds_start
// clip_start / bounds_start: the current object pushed once more.
void modifier_push_current();
void modifier_set_clip(Object* clip);
void modifier_set_bounds(Object* bounds);
void modifier_shading_flags(double n);
void modifier_u_steps(double n);
void modifier_v_steps(double n);
void modifier_dither(double p);
void modifier_translate(const Vec& v);
void modifier_scale(const Vec& v);
void modifier_rotate(const Vec& v);
void modifier_shear(const double s[6]);
void modifier_transform(Transform* t);  // consumes t
void modifier_texture(Texture* t);      // consumes t

// --- Surfaces -------------------------------------------------------------
SurfaceDef* current_surface();
void surface_start();
// SURFACE_NAME alone or before "{": the current surface definition becomes
// a copy of the named one, which is returned.
SurfaceDef* named_surface(const char* name);

enum class SurfaceField {
  Color, Ambient, Diffuse, Specular, Reflection, Transmission,
  BumpScale, Frequency, LookupFn, Normal, Octaves, Phase, PositionFn,
  PositionScale, Turbulence
};
// `ambient` e1 [, e2] and the like: with two expressions the colour field
// is e1 and the coefficient e2; with one (e2 null) the colour is null and
// the coefficient e1. `transmission` takes e1, e2[, e3] in the same way.
void surface_item(SurfaceField field, ExprNode* e1, ExprNode* e2 = nullptr,
                  ExprNode* e3 = nullptr);
void surface_microfacet(int code, ExprNode* angle);
void surface_color_map(ColorMapEntry* entries, ExprNode* color);

// --- Textures -------------------------------------------------------------
Texture* texture_stack_top();
void push_texture(Texture* t);
Texture* pop_texture();
int texture_stack_size();
void texture_start();
Texture* shared_named_texture(const char* name);
void begin_named_texture(const char* name);
void texture_kind_surface(SurfaceDef* s);
void texture_kind_special(SurfaceDef* s);
void texture_kind_noise(SurfaceDef* s);
void texture_kind_checker(Texture* a, Texture* b);
void texture_kind_hexagon(Texture* a, Texture* b, Texture* c);
void texture_kind_radial(double n, double a, double b, double c, Texture* t1, Texture* t2);
void texture_translate(const Vec& v);
void texture_scale(const Vec& v);
void texture_rotate(const Vec& v);
void texture_shear(const double s[6]);
void texture_transform(Transform* t);  // consumes t

// --- Transforms -----------------------------------------------------------
Transform* current_transform();
void transform_start();
Transform* named_transform(const char* name);
void transform_translate(const Vec& v);
void transform_scale(const Vec& v);
void transform_rotate(const Vec& v);

// --- Expressions and definitions ------------------------------------------
ExprNode* copy_named_expression(const char* name);
ExprNode* frame_setting_node(int token);  // total_frames, start_frame, end_frame
// define: the symbol kinds 160..165; value ownership passes to the table.
void define_name(const char* name, int kind, void* value);
ColorMapEntry* make_color_map_entry(double lo, double hi, const Vec& color_lo,
                                    double transmit_lo, const Vec& color_hi,
                                    double transmit_hi);

// --- Viewpoint --------------------------------------------------------------
void view_from(const Vec& v);
void view_at(const Vec& v);
void view_up(const Vec& v);
void view_angle(double a);
void view_aspect(double a);
void view_hither(double d);
void view_yon(double d);
void view_resolution(double w, double h);
void view_max_trace_depth(double n);
void view_dither_rays(double d);
void view_dither_objects(double d);

// --- Lights and other statements --------------------------------------------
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
