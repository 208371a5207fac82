#include "scene/statements.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "expr/polynomial.h"
#include "geom/object.h"
#include "geom/slabs.h"
#include "prims/bezier.h"
#include "prims/blob.h"
#include "prims/box.h"
#include "prims/cone.h"
#include "prims/csg.h"
#include "prims/cylinder.h"
#include "prims/disc.h"
#include "prims/function_surface.h"
#include "prims/height_field.h"
#include "prims/lathe.h"
#include "prims/parabola.h"
#include "prims/patch.h"
#include "prims/polygon.h"
#include "prims/polynomial.h"
#include "prims/sphere.h"
#include "prims/sweep.h"
#include "prims/torus.h"
#include "scene/lexer.h"
#include "scene/symtab.h"
#include "scene/tables.h"
#include "scene/tokens.h"
#include "shade/light.h"
#include "shade/surface.h"
#include "shade/texture.h"

namespace vx {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kPi = 3.14159265358979323846;

// The conditional-parse stack: entry 0 is the bottom one.
int16_t g_cond[kCondStackSize] = {1};
// Index of the top entry. Entry 0 is a permanent 1, so a value of 0 means that no if statement is
// open.
int g_cond_top = 0;
// Number of entries that hold 0, so that the all-true test is one compare.
int g_cond_zeros = 0;

// The construction state of the parse.
std::vector<Object*> g_objects;
// release_construction_state frees each entry separately, without the duplicate test used for
// objects, so each entry must carry its own claim to its texture.
std::vector<Texture*> g_textures;
// Owned here from surface_start or begin_named_surface until take_current_surface; nullptr in
// between.
SurfaceDef* g_surface = nullptr;
Transform* g_transform = nullptr;

// Point buffer of polygon, sweep and lathe.
std::vector<Vec> g_points;
// Points still to come. store_point counts it down, so for a positive declared count
// g_points.size() plus this value stays equal to that count.
int g_points_expected = 0;

// Blob components of the blob being read, newest first.
std::vector<BlobComponentSpec> g_blob;

void free_stacked_objects() {
  // clip_start and bounds_start push the current object a second time, so
  // an object may sit on the stack twice in a row; release it once.
  Object* last = nullptr;
  // Only neighbours are compared, so the two entries of one object must be adjacent: A, A, B
  // releases A once and B once. After the release, last is used purely as an address to compare.
  for (Object* obj : g_objects) {
    if (obj != last) Free_Object(obj);
    last = obj;
  }
  g_objects.clear();
}

// An empty stack ends the run here, so callers use the result without a null test.
Object* current_object() {
  if (g_objects.empty()) fatal(1, Stream::Out, "Bad object stack: no current object\n");
  return g_objects.back();
}

Texture* current_texture() {
  if (g_textures.empty()) fatal(1, Stream::Out, "Bad texture stack: no current texture\n");
  return g_textures.back();
}

// Looks the name up and returns its value when the definition has the kind;
// otherwise prints the FATAL message of that kind.
void* lookup_defined(const char* name, int kind, const char* what) {
  void* value = nullptr;
  // A name defined as another kind gets the same message as an unknown one. The value still
  // belongs to the symbol table, so callers copy or share it and never release it directly.
  if (lookup_symbol(name, &value) != kind || value == nullptr)
    fatal(1, Stream::Err, "FATAL: %s '%s' not found in symbol table\n", what, name);
  return value;
}

Transform* new_transform_or_fail() {
  auto* t = new (std::nothrow) Transform;
  if (t == nullptr) parse_error("Failed to allocate a transform\n");
  // Matrix and inverse have to describe the same transform from the start; the identity is its own
  // inverse and leaves the first composed step unchanged.
  MatrixIdentity(t->matrix);
  MatrixIdentity(t->inverse);
  return t;
}

void replace_tree(ExprNode*& field, ExprNode* e) {
  // Every tree handed in carries a reference of its own, also when it is the
  // tree already there (a named expression given twice, "diffuse e, e
  // diffuse e, e"): the old reference goes in any case.
  ExprNode* old = field;
  field = e;
  free_expr(old);
}

SurfaceDef* surface_or_fail() {
  if (g_surface == nullptr) fatal(1, Stream::Out, "Bad surface state: no current surface\n");
  return g_surface;
}

void points_start(double n, int minimum, const char* too_few) {
  // The count is truncated before the test: a polygon declared with 4.9 points expects 4, and one
  // declared with 2.9 has 2 and is refused.
  int count = truncate_argument(n);
  if (count < minimum) parse_error("%s", too_few);
  g_points.clear();
  // The reservation is only a shortcut. A huge declared count reserves nothing, and the buffer
  // then grows with the points really read.
  g_points.reserve(count > 0 && count < 4096 ? static_cast<size_t>(count) : 0);
  g_points_expected = count > 0 ? count : 0;
}

// Objects nested deeper than the intersection can recurse end the parse.
void check_nesting(const Object* obj) {
  if (obj->nesting > kMaxObjectNesting)
    parse_error("Objects nested too deeply (more than %d levels)\n", kMaxObjectNesting);
}

// The point list of a polygon, sweep or lathe must fill its declared count.
void check_points_complete(const char* shape) {
  // Runs before a shape uses the buffer: a polygon declared with 4 points but given 3 stops here
  // with 1 more expected.
  if (g_points_expected > 0)
    parse_error("Too few points for the %s: %d more expected\n", shape, g_points_expected);
}

}  // namespace

// --- Conditional parse --------------------------------------------------------

void cond_reset() {
  g_cond[0] = 1;
  g_cond_top = 0;
  g_cond_zeros = 0;
}

// One false level anywhere disables everything inside it, whatever the inner flags are. An else
// branch within a disabled if thus stays disabled although its own flag becomes 1.
bool actions_enabled() { return g_cond_zeros == 0; }

void cond_push_test(ExprNode* cond) {
  // Taken before the push, since the new flag changes the count. The condition is evaluated or
  // freed only when the enclosing levels are enabled; otherwise cond is not touched and the flag
  // is 0.
  bool enabled = actions_enabled();
  if (g_cond_top + 1 >= kCondStackSize) {
    // The error does not return, so the tree has to be released first. Entry 0 is reserved, which
    // leaves kCondStackSize - 1 levels for if statements.
    if (enabled) free_expr(cond);
    parse_error("Too many nested if statements (at most %d)\n", kCondStackSize - 1);
  }
  int16_t flag = 0;
  if (enabled) {
    ExprPtr tree(cond);
    double n = 0;
    Vec v;
    int r = eval_node(nullptr, tree.get(), n, v);
    // Only a nonzero number is true. A vector, or an expression that yields no number, counts as
    // false.
    if (r == kEvalNumber && n != 0.0) flag = 1;
  }
  g_cond[++g_cond_top] = flag;
  if (flag == 0) ++g_cond_zeros;
}

// Switches the innermost level to its else branch. With no open if it does nothing, which keeps
// entry 0 at 1.
void cond_flip() {
  if (g_cond_top == 0) return;
  int16_t& f = g_cond[g_cond_top];
  // The count is corrected from the old value, before the flag changes: leaving 0 removes a zero,
  // leaving 1 adds one.
  if (f == 0) --g_cond_zeros; else ++g_cond_zeros;
  f = static_cast<int16_t>(1 - f);
}

void cond_pop() {
  if (g_cond_top == 0) return;
  // The count must drop before the index moves, or a popped false level would keep all later
  // statements disabled.
  if (g_cond[g_cond_top] == 0) --g_cond_zeros;
  --g_cond_top;
}

int cond_depth() { return g_cond_top; }

// --- Whole parse ------------------------------------------------------------------

void release_construction_state() {
  free_stacked_objects();
  for (Texture* t : g_textures) free_texture(t);
  g_textures.clear();
  free_surface_def(g_surface);
  g_surface = nullptr;
  delete g_transform;
  g_transform = nullptr;
  g_points.clear();
  g_points_expected = 0;
  g_blob.clear();
}

void reset_construction_state() {
  release_construction_state();
  cond_reset();
}

// Depends on the final number of lights, so it has to run after the last light is stored.
void set_light_shares() {
  int n = g_scene.light_count;
  if (n <= 0) return;
  // This equals 1/sqrt(n): one light has share 1, four lights have 0.5 each. The shares add up to
  // sqrt(n), so more lights brighten the scene, but less than proportionally.
  double share = std::sqrt(static_cast<double>(n)) / n;
  for (int i = 0; i < n; i++) g_scene.lights[i].share = share;
}

// --- Arguments ----------------------------------------------------------------------

Vec eval_vector_argument(ExprNode* e) {
  // Held while it is evaluated: an evaluation may end the parse.
  ExprPtr tree(e);
  double n = 0;
  Vec v;
  int r = eval_node(nullptr, tree.get(), n, v);
  // Released before the type test because parse_error does not return. The caller's pointer is
  // dead after this call in every case.
  tree.reset();
  if (r != kEvalVector) parse_error("Bad point expression\n");
  return v;
}

// Consumes the tree as eval_vector_argument does. A vector result is an error; no component is
// picked from it.
double eval_number_argument(ExprNode* e) {
  ExprPtr tree(e);
  double n = 0;
  Vec v;
  int r = eval_node(nullptr, tree.get(), n, v);
  tree.reset();
  if (r != kEvalNumber) parse_error("Bad fexper expression\n");
  return n;
}

int16_t int16_argument(double v, const char* what, int lo, int hi) {
  // Checked at full width, before any narrowing: NaN and values outside the
  // range are refused rather than wrapped.
  if (!(v > lo - 1.0 && v < hi + 1.0)) parse_error("%s must be between %d and %d\n", what, lo, hi);
  return static_cast<int16_t>(truncate_argument(v));
}

// Drops the fraction towards zero, so 3.9 gives 3 and -3.9 gives -3. Converting a double outside
// the int range is undefined in C++, hence the clamping: 1e12 gives the largest int. NaN gives 0,
// which callers with a lower bound of 1 or more then refuse.
int truncate_argument(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// --- Objects ----------------------------------------------------------------------

Object* object_stack_top() { return g_objects.empty() ? nullptr : g_objects.back(); }

void push_object(Object* obj) {
  try {
    g_objects.push_back(obj);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate a node on the object stack\n");
  }
}

// The caller takes over the object, unless modifier_push_current made this entry; then the same
// object is still held by the entry below.
Object* pop_object() {
  Object* obj = current_object();
  g_objects.pop_back();
  return obj;
}

int object_stack_size() { return static_cast<int>(g_objects.size()); }

void begin_object() { push_object(New_Object()); }

Object* copy_named_object(const char* name) {
  auto* def = static_cast<const Object*>(lookup_defined(name, kSymbolObject, "Object"));
  // Released again when the copy fails half-way (a limit of the scene).
  return Clone_Object(def);
}

// The new top entry is a copy, so the modifiers that follow leave the named definition unchanged
// for its next use.
void begin_named_object(const char* name) { push_object(copy_named_object(name)); }

void add_scene_object(Object* obj) {
  if (obj == nullptr) return;
  if (!store_object(obj)) {
    // The first object past the limit is named; report_discarded_objects
    // gives the count of them all once the scene is read.
    if (g_scene.object_count == g_scene.object_capacity + 1)
      warning(Stream::Err, "Discarding object: %d\n", static_cast<int>(g_scene.object_count - 1));
    Free_Object(obj);
  }
}

void report_discarded_objects() {
  const uint32_t total = g_scene.object_count, capacity = g_scene.object_capacity;
  if (total <= capacity) return;
  const uint64_t needed = g_scene.slab_directions() > 0 ? SlabTableSize(total) : total;
  warning(Stream::Err, "Discarded %u objects in all: the scene has %u, the limit is %u\n%s",
          total - capacity, total, capacity, NeededPrimitivesLine(needed).c_str());
}

void shape_sphere(const Vec& center, double radius) {
  MakeSphere(current_object(), center, radius);
}

void shape_box(const Vec& a, const Vec& b) { MakeBox(current_object(), a, b); }


void shape_disc(const Vec& center, const Vec& normal, double inner, double outer) {
  MakeDisc(current_object(), center, normal, inner, outer);
}
void shape_cylinder(const Vec& a, const Vec& b, double radius) {
  MakeCylinder(current_object(), a, b, radius);
}
void shape_cone(const Vec& a, double ra, const Vec& b, double rb) {
  MakeCone(current_object(), a, ra, b, rb);
}
void shape_polynomial(ExprNode* e) {
  ExprPtr whole(e);
  // The order is known before anything is multiplied out: beyond what the
  // expansion or the surface can take, the scene is refused at once.
  const OrderBound bound = check_expansion_order(whole.get());
  if (bound.known && bound.exact) CheckPolyOrder(static_cast<int>(bound.order));
  ExprPtr tree = expand_terms(std::move(whole), false);
  TermList terms = make_term_list(std::move(tree));
  int order = 0;
  std::vector<double> coeffs = polynomial_coefficients(terms.get(), order);
  MakePoly(current_object(), order, std::move(coeffs), kVieta);
}
void shape_blob(double threshold) {
  std::vector<BlobComponentSpec> components;
  components.swap(g_blob);
  MakeBlob(current_object(), threshold, components, kVieta);
}
void shape_torus(double major, double minor, const Vec& center, const Vec& direction) {
  MakeTorus(current_object(), major, minor, center, direction);
}
void shape_parabola(const Vec& tip, const Vec& rim_center, double radius) {
  MakeParabola(current_object(), tip, rim_center, radius);
}
void shape_polygon(double) {
  check_points_complete("polygon");
  std::vector<Vec> points = std::move(g_points);
  g_points.clear();
  MakePolygon(current_object(), std::move(points));
}
// The six vectors in written order: each corner followed by its normal.
void shape_patch(const Vec& p0, const Vec& n0, const Vec& p1, const Vec& n1, const Vec& p2,
                 const Vec& n2) {
  MakePatch(current_object(), p0, n0, p1, n1, p2, n2);
}
// A relative image name not found in the working directory is looked up
// next to the scene file being read, so that a scene and its images can be
// rendered from anywhere.
void shape_height_field(const char* file) {
  std::string name = file;
  std::error_code ec;
  const std::filesystem::path given(name);
  const char* scene = lexer_file_name();
  if (scene && given.is_relative() && !std::filesystem::exists(given, ec)) {
    const std::filesystem::path beside = std::filesystem::path(scene).parent_path() / given;
    if (!beside.parent_path().empty() && std::filesystem::exists(beside, ec))
      name = beside.string();
  }
  MakeHeightFieldFromFile(current_object(), name.c_str());
}
void shape_height_fn(double nx, double nz, double x0, double x1, double z0, double z1,
                     ExprNode* e) {
  MakeHeightFieldFromFunction(current_object(), truncate_argument(nx), truncate_argument(nz), x0,
                              x1, z0, z1, e);
}
void shape_sweep(double type, const Vec& v, double) {
  check_points_complete("sweep");
  MakeSweep(current_object(), truncate_argument(type), v, static_cast<int>(g_points.size()),
            g_points.data());
}
void shape_lathe(double type, const Vec& v, double) {
  check_points_complete("lathe");
  MakeLathe(current_object(), truncate_argument(type), v, static_cast<int>(g_points.size()),
            g_points.data());
}
void shape_function(ExprNode* e) { MakeFunction(current_object(), e); }

BezierPoints* bezier_first_point(const Vec& p) {
  auto* list = new (std::nothrow) BezierPoints;
  if (list == nullptr) fatal(1, Stream::Err, "Failed to allocate Bezier structure\n");
  list->points[0] = p;
  list->count = 1;
  return list;
}

void bezier_add_point(BezierPoints* list, const Vec& p) {
  // count is also the next free index, and the list holds 16 points. The seventeenth ends the
  // parse, so the list is released before the error.
  if (list->count >= 16) {
    delete list;
    parse_error("Too many points for the Bezier patch (16 expected)\n");
  }
  list->points[list->count++] = p;
}

void shape_bezier(double type, double flatness, double usteps, double vsteps,
                  BezierPoints* points) {
  // Takes over the list and frees it when the routine is left, by return or by error. A list of
  // fewer than 16 points is not refused here; its count goes to MakeBezier.
  std::unique_ptr<BezierPoints> list(points);
  MakeBezier(current_object(), truncate_argument(type), flatness, truncate_argument(usteps),
             truncate_argument(vsteps), list->points, list->count);
}

void polygon_start(double n) { points_start(n, 3, "polygons must have at least 3 sides\n"); }
// One side needs two points, hence the minimum of 2.
void sweep_start(double n) { points_start(n, 2, "sweeps must have at least 1 side\n"); }
// A lathe has no lower bound: with a count below 1 its first point is
// already one too many.
void lathe_start(double n) { points_start(n, std::numeric_limits<int>::min(), ""); }

// Serves polygon, sweep and lathe alike. The matching start routine must have set the count, or
// the first point is already one too many.
void store_point(const Vec& p) {
  if (g_points_expected <= 0) parse_error("Too many points for the polygon\n");
  g_points.push_back(p);
  --g_points_expected;
}

int points_expected() { return g_points_expected; }

void blob_start() { g_blob.clear(); }

void blob_sphere(const Vec& center, double strength, double radius) {
  BlobComponentSpec c;
  c.type = 0;
  c.a = center;
  c.strength = strength;
  c.radius = radius;
  // Inserting at the front makes the list run opposite to the written order: components read as A,
  // B, C are handed to MakeBlob as C, B, A.
  g_blob.insert(g_blob.begin(), c);
}

void blob_cylinder(const Vec& a, const Vec& b, double strength, double radius) {
  BlobComponentSpec c;
  c.type = 1;
  c.a = a;
  c.b = b;
  c.strength = strength;
  c.radius = radius;
  g_blob.insert(g_blob.begin(), c);
}

int blob_component_count() { return static_cast<int>(g_blob.size()); }

// Solid geometry: the trees are built bottom-up as the expression is read.
// Each routine owns its operands from the call on, so that an error on the
// way releases them (the parser releases only the values on its stack).

namespace {

// A node deeper than the limit ends the parse before any walk of the tree
// could run out of stack. A chain of one operation (a union of many
// objects written a + b + c + ...) is rebalanced first, so that only trees
// that really nest reach the limit; rebalancing only then keeps a long
// chain's cost to one rebuild per limit's worth of operands.
CsgNode* checked_csg_node(CsgTree node) {
  if (node->depth > kMaxCsgDepth) node = balance_csg_run(std::move(node));
  if (node->depth > kMaxCsgDepth)
    parse_error("CSG tree too deep: more than %d levels", kMaxCsgDepth);
  return node.release();
}

}  // namespace

// Nothing to prepare: partial trees travel as arguments and results, not through a global.
void csg_start() {}

CsgNode* csg_leaf(Object* obj) { return checked_csg_node(make_csg_leaf(obj)); }

CsgNode* csg_union(CsgNode* a, CsgNode* b) {
  return checked_csg_node(make_csg_node(kCsgUnion, CsgTree(a), CsgTree(b)));
}

CsgNode* csg_intersection(CsgNode* a, CsgNode* b) {
  return checked_csg_node(make_csg_node(kCsgIntersection, CsgTree(a), CsgTree(b)));
}

CsgNode* csg_difference(CsgNode* a, CsgNode* b) {
  // Both operands need an owner before the inverse is built, since building it may fail and a
  // would otherwise be lost.
  CsgTree tree_a(a);
  // A difference is the part of a outside b, stored as the intersection of a with the inverse of
  // b. The operand b ends up below two new nodes, so nesting differences in b uses up the depth
  // limit faster than nesting unions.
  CsgTree inverse = make_csg_node(kCsgInverse, CsgTree(b), nullptr);
  return checked_csg_node(make_csg_node(kCsgIntersection, std::move(tree_a), std::move(inverse)));
}

CsgNode* csg_inverse(CsgNode* a) {
  return checked_csg_node(make_csg_node(kCsgInverse, CsgTree(a), nullptr));
}

void shape_csg(CsgNode* tree) {
  CsgTree owned(tree);
  if (!owned) return;
  MakeCsg(current_object(), std::move(owned));
  // Can be judged only once the tree is part of the object. A null tree returns earlier and leaves
  // the object as it was.
  check_nesting(current_object());
}

// Modifiers.

void modifier_root_solver(int code) {
  // The kinds that keep a solver choice store it; the others ignore it.
  Object* obj = current_object();
  // An object without procs ignores the code, so the shape has to be set before this modifier.
  if (obj->procs) obj->procs->set_root_solver(obj, code);
}

// Doubles the top entry while a clip or bounds object is read; modifier_clips or modifier_bounds
// removes the extra one. The stack goes from A to A, A and back to A.
void modifier_push_current() { push_object(current_object()); }

void modifier_clips(Object* clip) {
  // Removes only the extra entry from modifier_push_current. The object stays on the stack below
  // it, so later modifiers still find it.
  Object* obj = pop_object();
  SetClipObject(obj, clip);
  check_nesting(obj);
}

void modifier_bounds(Object* bounds) {
  Object* obj = pop_object();
  SetBoundingObject(obj, bounds);
  check_nesting(obj);
}

void modifier_shading_flags(double n) {
  // Any 16-bit pattern of switches; the bits above the five named are unused.
  if (!(n > -1.0 && n < 65536.0)) parse_error("shading_flags must be between 0 and 65535\n");
  // int16_argument would not do here, because 32768 to 65535 are valid patterns but do not fit its
  // signed result.
  current_object()->shading_flags = static_cast<uint16_t>(truncate_argument(n));
}
void modifier_u_steps(double n) {
  current_object()->u_steps = int16_argument(n, "u_steps", -32768, 32767);
}
void modifier_v_steps(double n) {
  current_object()->v_steps = int16_argument(n, "v_steps", -32768, 32767);
}
void modifier_dither(double p) { current_object()->dither = p; }
void modifier_translate(const Vec& v) { TranslateObject(current_object(), v); }
void modifier_scale(const Vec& v) { ScaleObject(current_object(), v); }
// The angles are passed on in degrees, whereas transform_rotate converts them before it calls
// RotateTransform.
void modifier_rotate(const Vec& degrees) { RotateObject(current_object(), degrees); }

void modifier_shear(const double s[6]) {
  Transform m;
  ShearTransform(m, s[0], s[1], s[2], s[3], s[4], s[5]);
  TransformObject(current_object(), m);
}

void modifier_transform(Transform* t) {
  TransformObject(current_object(), *t);
  // The transform is applied once and then released, so the caller must give up its pointer.
  delete t;
}

void modifier_texture(Texture* t) {
  Object* obj = current_object();
  obj->texture.reset(t);
}

// --- Surfaces ----------------------------------------------------------------------

SurfaceDef* current_surface() { return g_surface; }

void surface_start() {
  free_surface_def(g_surface);
  g_surface = new_surface_def();
}

// The lookup can end the parse, and the copy is complete before the old surface is released, so
// g_surface does not point to a freed surface in between.
void begin_named_surface(const char* name) {
  auto* def = static_cast<const SurfaceDef*>(lookup_defined(name, kSymbolSurface, "Surface"));
  SurfaceDef* copy = new_surface_def();
  copy_surface_def(*def, *copy);
  free_surface_def(g_surface);
  g_surface = copy;
}

SurfaceDef* take_current_surface() {
  SurfaceDef* s = surface_or_fail();
  // Emptying the slot leaves the caller as sole owner; another surface_item then needs a new
  // surface_start or begin_named_surface.
  g_surface = nullptr;
  return s;
}

void surface_item(SurfaceField field, ExprNode* e1, ExprNode* e2, ExprNode* e3) {
  SurfaceDef& s = *surface_or_fail();
  // The pairs: colour and coefficient, or the coefficient alone.
  auto pair = [&](ExprNode*& color, ExprNode*& scale) {
    if (e2 != nullptr) {
      replace_tree(color, e1);
      replace_tree(scale, e2);
    } else {
      // With one expression the colour is cleared, even one copied from a named surface: "ambient
      // 0.2" leaves no ambient colour and a coefficient of 0.2.
      replace_tree(color, nullptr);
      replace_tree(scale, e1);
    }
  };
  switch (field) {
    // Cases that store a single tree look at e1 only. e2 and e3 are neither stored nor freed
    // there, so they must be nullptr.
    case SurfaceField::Color: replace_tree(s.color, e1); break;
    case SurfaceField::Ambient: pair(s.ambient, s.ambient_scale); break;
    case SurfaceField::Diffuse: pair(s.diffuse, s.diffuse_scale); break;
    case SurfaceField::Specular: pair(s.specular, s.specular_scale); break;
    case SurfaceField::Reflection: pair(s.reflection, s.reflection_scale); break;
    case SurfaceField::Transmission:
      // Three expressions are colour, coefficient and ior. With fewer, the colour is cleared and
      // e2 is taken as ior, not as a coefficient.
      if (e3 != nullptr) {
        replace_tree(s.transmission, e1);
        replace_tree(s.transmission_scale, e2);
        replace_tree(s.ior, e3);
      } else {
        replace_tree(s.transmission, nullptr);
        replace_tree(s.transmission_scale, e1);
        replace_tree(s.ior, e2);
      }
      break;
    case SurfaceField::BumpScale: replace_tree(s.bump_scale, e1); break;
    case SurfaceField::Frequency: replace_tree(s.frequency, e1); break;
    case SurfaceField::LookupFn: replace_tree(s.lookup_fn, e1); break;
    case SurfaceField::Normal: replace_tree(s.normal, e1); break;
    case SurfaceField::Octaves: replace_tree(s.octaves, e1); break;
    case SurfaceField::Phase: replace_tree(s.phase, e1); break;
    case SurfaceField::PositionFn: replace_tree(s.position_fn, e1); break;
    case SurfaceField::PositionScale: replace_tree(s.position_scale, e1); break;
    case SurfaceField::Turbulence: replace_tree(s.turbulence, e1); break;
  }
}

void surface_microfacet(int code, ExprNode* angle) {
  SurfaceDef& s = *surface_or_fail();
  s.microfacet = static_cast<int16_t>(code);
  replace_tree(s.specular_angle, angle);
}

void surface_color_map(ColorMapEntry* entries, ExprNode* color) {
  SurfaceDef& s = *surface_or_fail();
  // The definition does not own its colour map (a noise texture keeps it);
  // one replaced within the same definition was never handed on.
  if (s.color_map != entries) free_color_map(s.color_map);
  s.color_map = entries;
  // A missing colour leaves the earlier one in place, unlike the pairs in surface_item, where it
  // clears the field.
  if (color != nullptr) replace_tree(s.color, color);
}

// --- Textures ----------------------------------------------------------------------

Texture* texture_stack_top() { return g_textures.empty() ? nullptr : g_textures.back(); }

void push_texture(Texture* t) {
  try {
    g_textures.push_back(t);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate a node on the texture stack\n");
  }
}

Texture* pop_texture() {
  Texture* t = current_texture();
  g_textures.pop_back();
  return t;
}

int texture_stack_size() { return static_cast<int>(g_textures.size()); }

void texture_start() { push_texture(new_texture()); }

// Leaves the stack alone and returns a shared texture, while begin_named_texture pushes a copy
// that the transform routines may change without altering the definition.
Texture* shared_named_texture(const char* name) {
  auto* def = static_cast<const Texture*>(lookup_defined(name, kSymbolTexture, "Texture"));
  return share_texture(def);
}

void begin_named_texture(const char* name) {
  auto* def = static_cast<const Texture*>(lookup_defined(name, kSymbolTexture, "Texture"));
  push_texture(copy_texture(def));
}

void texture_kind_surface(SurfaceDef* s) { make_surface_texture(current_texture(), s); }
void texture_kind_special(SurfaceDef* s) { make_special_texture(current_texture(), s); }
void texture_kind_noise(SurfaceDef* s) { make_noise_texture(current_texture(), s); }
void texture_kind_checker(Texture* a, Texture* b) {
  make_checker_texture(current_texture(), a, b);
}
void texture_kind_hexagon(Texture* a, Texture* b, Texture* c) {
  make_hexagon_texture(current_texture(), a, b, c);
}
void texture_kind_radial(double wedges, double fraction, double ring1, double ring2,
                         Texture* t1, Texture* t2) {
  // The sub-textures are this routine's from the call on: a refused count
  // releases them.
  int count = 0;
  try {
    // The count is truncated, so 6.7 wedges become 6. A refused count leaves by exception, which
    // is why the handler catches everything and rethrows.
    count = int16_argument(wedges, "The wedge count of a radial texture", -32768, 32767);
  } catch (...) {
    free_texture(t1);
    free_texture(t2);
    throw;
  }
  make_radial_texture(current_texture(), count, fraction, ring1, ring2, t1, t2);
}

void texture_translate(const Vec& v) { TranslateTexture(current_texture(), v); }
void texture_scale(const Vec& v) { ScaleTexture(current_texture(), v); }
void texture_rotate(const Vec& degrees) { RotateTexture(current_texture(), degrees); }
void texture_shear(const double s[6]) { ShearTexture(current_texture(), s); }
void texture_transform(Transform* t) {
  TransformTexture(current_texture(), *t);
  delete t;
}

// --- Transforms ------------------------------------------------------------------

Transform* current_transform() { return g_transform; }

void transform_start() {
  delete g_transform;
  g_transform = new_transform_or_fail();
}

void begin_named_transform(const char* name) {
  auto* def = static_cast<const Transform*>(lookup_defined(name, kSymbolTransform, "Transform"));
  Transform* t = new_transform_or_fail();
  *t = *def;
  // Replaced only after the copy is complete. The copy is independent, so later steps do not reach
  // the named definition.
  delete g_transform;
  g_transform = t;
}

// The caller becomes the owner. modifier_transform and texture_transform release what they are
// given, so the result can go straight to them.
Transform* take_current_transform() {
  if (g_transform == nullptr) fatal(1, Stream::Out, "Bad transform state: no current transform\n");
  Transform* t = g_transform;
  g_transform = nullptr;
  return t;
}

// Like the scale and rotate routines, folds one step into the accumulated transform, so the order
// of the statements matters: moving then turning differs from turning then moving. A current
// transform must exist.
void transform_translate(const Vec& v) {
  Transform m;
  TranslateTransform(m, v);
  ComposeTransform(*g_transform, m);
}

void transform_scale(const Vec& v) {
  Transform m;
  ScaleTransform(m, v);
  ComposeTransform(*g_transform, m);
}

void transform_rotate(const Vec& degrees) {
  Transform m;
  // RotateTransform gets radians: 180 degrees become about 3.14159.
  RotateTransform(m, degrees * kDegreesToRadians);
  ComposeTransform(*g_transform, m);
}

// --- Expressions and definitions ------------------------------------------------

ExprNode* copy_named_expression(const char* name) {
  auto* def =
      static_cast<const ExprNode*>(lookup_defined(name, kSymbolExpression, "Expression"));
  // Copied because the routines that receive an expression free or keep it, while the definition
  // may be used again.
  return copy_expr(def);
}

// The setting is read when the statement is parsed and becomes a plain number, so a later change
// of the setting does not reach expressions already built.
ExprNode* frame_setting_node(int token) {
  double v = 0;
  switch (token) {
    case tok::TOTAL_FRAMES: v = g_settings.total_frames; break;
    case tok::START_FRAME: v = g_settings.start_frame; break;
    case tok::END_FRAME: v = g_settings.end_frame; break;
    default: fatal(1, Stream::Out, "Bad frame setting token: %d\n", token);
  }
  return make_number(v);
}

// Arguments have to be added from last to first to end up in written order: for a, b, c the calls
// prepend c to an empty list, then b, then a.
ExprArg* prepend_arg(ExprNode* e, ExprArg* list) {
  ExprArg* cell = make_arg(e);
  cell->next = list;
  return cell;
}

// The value loses its type here, and the lookups cast it back going by kind alone, so kind must
// match what value really points to.
void define_name(const char* name, int kind, void* value) { define_symbol(name, kind, value); }

ColorMapEntry* make_color_map_entry(double lo, double hi, const Vec& color_lo,
                                    double transmit_lo, const Vec& color_hi,
                                    double transmit_hi) {
  auto* e = new (std::nothrow) ColorMapEntry;
  if (e == nullptr) fatal(1, Stream::Err, "Failed to allocate a color map entry\n");
  e->lo = lo;
  e->hi = hi;
  e->color_lo = color_lo;
  e->color_hi = color_hi;
  e->transmit_lo = transmit_lo;
  e->transmit_hi = transmit_hi;
  return e;
}

ColorMapEntry* link_color_map_entry(ColorMapEntry* entry, ColorMapEntry* rest) {
  // Overwrites the link, so entry must be a single entry and not the head of a longer list, whose
  // remainder would be lost.
  entry->next = rest;
  return entry;
}

// --- Viewpoint -------------------------------------------------------------------

void view_from(const Vec& v) { g_settings.from = v; }
void view_at(const Vec& v) { g_settings.at = v; }
void view_up(const Vec& v) { g_settings.up = v; }
// Stored as half the angle, in radians: 90 degrees become 45, which is about 0.7854.
void view_angle(double degrees) { g_settings.angle = degrees / 2.0 * kPi / 180.0; }
void view_aspect(double a) { g_settings.aspect = a; }
void view_hither(double d) { g_settings.hither = d; }
void view_yon(double d) { g_settings.yon = d; }

void view_resolution(double w, double h) {
  // The statement is ignored only when both sizes were already given; with one of them given, it
  // sets both.
  if (g_settings.x_given && g_settings.y_given) return;
  // The image size is a 16-bit setting: a larger one is refused, not
  // wrapped (a size of 0 or below is refused when the image is opened).
  if (!(w > -32769.0 && w < 32768.0 && h > -32769.0 && h < 32768.0))
    parse_error("Resolution %gx%g too large: at most 32767x32767\n", w, h);
  g_settings.x_resolution = static_cast<int16_t>(truncate_argument(w));
  g_settings.y_resolution = static_cast<int16_t>(truncate_argument(h));
}

void view_max_trace_depth(double n) {
  int depth = truncate_argument(n);
  // Tested after truncation, so 0.9 becomes 0 and is refused while 63.9 becomes 63 and is
  // accepted. NaN becomes 0 and is refused too.
  if (depth < 1 || depth > 63) parse_error("maxlevel must be between 1 and 63");
  g_settings.max_trace_level = static_cast<int16_t>(depth);
}

void view_dither_rays(double d) {
  // The flag also marks the value as settled: the first one stays, and later statements are
  // ignored.
  if (g_settings.dither_rays) return;
  g_settings.dither_rays = true;
  g_settings.dither_rays_value = d;
}

void view_dither_objects(double d) {
  if (g_settings.dither_objects) return;
  g_settings.dither_objects = true;
  g_settings.dither_objects_value = d;
}

// --- Lights and other statements ----------------------------------------------

namespace {
Light& light_slot_or_fail() {
  Light* slot = next_light_slot();
  if (slot == nullptr) fatal(1, Stream::Err, "Too many lights: %d\n", g_scene.light_count);
  return *slot;
}
}  // namespace

void point_light(const Vec& color, const Vec& pos) {
  MakePointLight(light_slot_or_fail(), color, pos);
}

void spot_light(const Vec& color, const Vec& pos, const Vec& at, double exponent,
                double angle1, double angle2) {
  MakeSpotLight(light_slot_or_fail(), color, pos, at, exponent, angle1, angle2);
}

void set_background(ExprNode* e) {
  ExprPtr tree(e);
  double n = 0;
  Vec v;
  free_expr(g_scene.background_expr);
  // Cleared before the evaluation, which may end the parse and would otherwise leave a pointer to
  // a freed tree in the scene.
  g_scene.background_expr = nullptr;
  // An expression that already yields a vector is stored as a fixed colour and its tree freed. Any
  // other result keeps the tree for later evaluation.
  if (eval_node(nullptr, tree.get(), n, v) == kEvalVector)
    g_scene.background = v;
  else
    g_scene.background_expr = tree.release();
}

void add_bounding_slab(Vec v) {
  double len = std::sqrt(VecDot(v, v));
  // Written as a negated comparison so that a NaN length is refused as well. The limit also keeps
  // the division below from blowing up: (0, 0, 2) has length 2 and is stored as (0, 0, 1).
  if (!(len >= 1e-10)) parse_error("Bad bounding slab\n");
  v = v / len;
  if (!store_slab_direction(v))
    parse_error("Too many bounding slabs: at most %d\n", static_cast<int>(g_scene.slab_capacity));
}

void set_file_flush(double n) {
  // A mode of 1 takes precedence over the scene's statement; otherwise the last statement read
  // decides the count.
  if (g_settings.flush_mode == 1) return;
  g_settings.flush_mode = 2;
  g_settings.flush_count = truncate_argument(n);
}

void set_outfile(const char* name) {
  // The scene is parsed again for each frame, and only the first parse may set the output name.
  if (g_run.first_parse_done) return;
  g_settings.base_name = name;
}

// Frame numbers are 16-bit settings; a count below zero would render
// nothing and report success.
void set_total_frames(double n) {
  g_settings.total_frames = int16_argument(n, "total_frames", 0, 32767);
}

void set_start_frame(double n) {
  g_settings.start_frame = int16_argument(n, "start_frame", -32768, 32767);
  // Set on the first parse only; doing it on every frame's parse would throw the run back to its
  // first frame.
  if (!g_run.first_parse_done) g_settings.current_frame = g_settings.start_frame;
}

void set_end_frame(double n) { g_settings.end_frame = int16_argument(n, "end_frame", -32768, 32767); }

void include_file(const char* name) { open_include(name); }

}  // namespace vx
