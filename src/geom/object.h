// Geometry core: the object record shared by every shape, the per-kind
// operation table, the hit list and the object-level routines. Includes only
// the vector layer; textures (shade) and solid-geometry trees are forward
// declared.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "base/error.h"
#include "base/owner.h"
#include "base/vector.h"

namespace vx {

struct Texture;       // shade/texture.h
struct CsgNode;       // solid-geometry tree
struct Ray;           // geom/slabs.h
struct TraceContext;  // geom/trace_context.h
struct ScanContext;   // geom/scan.h: the scan converter as the kinds see it
struct Object;

// Object kind numbers.
enum ObjectKind : int16_t {
  kSphere = 1,
  kPolygon = 2,
  kPatch = 3,
  kPolynomial = 4,
  kFunctionSurface = 5,
  kBlob = 6,
  kCsgComposite = 7,
  kBox = 8,
  kCone = 9,
  kCylinder = 10,
  kDisc = 11,
  kHeightField = 12,
  kBezierPatch = 13,
  kParabola = 14,
  kSweep = 15,
  kLathe = 16,
  kTorus = 17,
  kSlabNode = 18,
};
// The kind of a fresh record: the symbol table's mark for object
// definitions, replaced by every constructor.
constexpr int16_t kNewObjectKind = 161;

// One intersection. `point` is in the coordinates of the primitive hit;
// `normal` is not normalised; `object` is the primitive (a leaf for
// composites).
struct Hit {
  double t = 0;
  Vec normal;
  Vec point;
  const Object* object = nullptr;
};
constexpr int kMaxHits = 32;

// The data of a kind: each kind's record derives from it. An object holds
// its kind data through a shared pointer, so copies share it and the last
// owner releases it.
struct KindData {
  virtual ~KindData() = default;
};

// The operations of a kind, the only way to reach kind code. A table is made
// from six functions (references, so none can be missing): every kind, the
// bounding-slab node included, has all six, and a kind without a use for an
// operation names one of the defaults below.
struct ObjectProcs {
  using PrintFn = void(const Object* obj);
  using RenderFn = void(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted);
  using IntersectFn = int(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                          double max_dist, int& count, Hit* hits);
  using InsideFn = int(const Object* obj, const Vec& point);
  using CopyDataFn = void(const Object* source, Object* copy);
  using SetRootSolverFn = void(Object* obj, int solver);

  constexpr ObjectProcs(PrintFn& print_fn, RenderFn& render_fn, IntersectFn& intersect_fn,
                        InsideFn& inside_fn, CopyDataFn& copy_data_fn,
                        SetRootSolverFn& set_root_solver_fn)
      : print(&print_fn),
        render(&render_fn),
        intersect(&intersect_fn),
        inside(&inside_fn),
        copy_data(&copy_data_fn),
        set_root_solver(&set_root_solver_fn) {}

  // Writes the kind data to the standard output in the kind's own format.
  PrintFn* const print;
  // Scan conversion: tessellates the surface for the scan converter's
  // state; clip is a solid-geometry tree or nullptr, inverted 0/1.
  RenderFn* const render;
  // The kind's own intersection: ray in object space with a unit
  // direction; appends hits with Add_Hit; nonzero when it appended any.
  IntersectFn* const intersect;
  // Nonzero when the point, in the object's own space (Inside_Object has
  // applied the inverse transform), is inside or on the solid.
  InsideFn* const inside;
  // Called by Copy_Object after the record was copied: the copy shares the
  // kind data until this replaces it (kinds whose data refers to other
  // objects give the copy its own).
  CopyDataFn* const copy_data;
  // The `root_solver` statement: 0 Ferrari, 1 Vieta, 2 Sturm.
  SetRootSolverFn* const set_root_solver;
};

// True when every operation of the table is filled (always, for a table
// made by the constructor; the tests check each kind's table with it).
inline bool ProcsComplete(const ObjectProcs& p) {
  return p.print && p.render && p.intersect && p.inside && p.copy_data && p.set_root_solver;
}

// Defaults for kinds without a use for an operation.
// The copy shares the kind data.
inline void ShareKindData(const Object*, Object*) {}
// Kinds with closed-form intersections ignore the solver choice.
inline void IgnoreRootSolver(Object*, int) {}

// The releases of an object's owned parts: the texture through the texture
// lifetime (the texture kinds live in a layer above), the transform by
// delete, a bounding or clipping object by Free_Object.
void ReleaseObjectTexture(Texture* t);
inline void ReleaseObjectTransform(Transform* t) { delete t; }
void Free_Object(Object* obj);
using TextureOwner = Owner<Texture, ReleaseObjectTexture>;
using TransformOwner = Owner<Transform, ReleaseObjectTransform>;
using ObjectOwner = Owner<Object, Free_Object>;

struct Object {
  int16_t kind = kNewObjectKind;
  // A top-level object's place in the scene's object list as written (see
  // NumberTopLevelObjects): of two hits at one distance the nearest-hit
  // search keeps the one on the object listed first.
  uint32_t list_index = 0;
  double dither = -1;
  const ObjectProcs* procs = nullptr;
  // The owned parts release themselves with the record, so that no error on
  // the way can leave one behind; they read as plain pointers.
  TextureOwner texture;
  Object* parent = nullptr;  // enclosing composite; not owned
  ObjectOwner bounding_object;
  ObjectOwner clip_object;
  TransformOwner transform;  // nullptr = identity
  int16_t u_steps = 8;
  int16_t v_steps = 16;
  uint16_t shading_flags = 31;
  double* slab_low = nullptr;   // one per slab direction; owned
  double* slab_high = nullptr;  // owned
  Vec bounds_corner{-500000, -500000, -500000};
  Vec bounds_size{1000000, 1000000, 1000000};
  std::shared_ptr<KindData> data;  // shared with copies
  // Levels of objects in this one, itself included: one more than the
  // deepest of its bounding object, its clipping object and (for a
  // composite) its tree's leaf objects. Intersections and inside tests
  // recurse that deep.
  int32_t nesting = 1;
  // Set when a `bounds` object that does not enclose the object's box
  // narrowed it (or, for a composite, one of its parts'): a ray that hits the
  // bound may then find hits outside the box, so a search must not skip the
  // object by its box.
  bool hits_outside_box = false;
};

// The deepest nesting of objects a scene may build (see Object::nesting);
// the intersection recurses once per level, and this many levels fit the
// stack with room to spare.
constexpr int32_t kMaxObjectNesting = 1000;
// The most object records that may exist at once; one more is a parse
// error. Copies of a defined object copy its bounding and clipping objects
// and its tree's leaves, so a short scene could otherwise ask for more
// memory than there is.
constexpr int64_t kMaxObjects = 2000000;
// Object records in existence (made and not yet released).
int64_t live_objects();

// The kind data of an object of a known kind.
template <class T>
const T& KindDataOf(const Object* obj) {
  return *static_cast<const T*>(obj->data.get());
}

// A new kind-data record, printing `failure` on the standard output and
// ending the run with status 1 when the allocation fails.
template <class T>
std::shared_ptr<T> NewKindData(const char* failure) {
  T* p = new (std::nothrow) T{};
  if (!p) fatal(1, Stream::Out, "%s", failure);
  return std::shared_ptr<T>(p);
}

// A fresh record with the defaults; procs unset. Allocation failure is fatal
// ("Failed to allocate object memory\n", or the failure message given); a
// record past kMaxObjects is a parse error.
Object* New_Object();
Object* New_Object(const char* failure);
// Copies source into copy (an existing record): kind data shared (or
// copied by copy_data), texture, transform, bounding and clipping objects
// deep-copied.
void Copy_Object(const Object* source, Object* copy);
// A new record filled by Copy_Object.
Object* Clone_Object(const Object* source);
// Releases the object and everything it owns. nullptr is ignored.
void Free_Object(Object* obj);

// The inside test of an object given a point in the space of its
// container: the point is carried through the inverse transform into the
// kind's own test; a point inside must also be inside the clipping object.
int Inside_Object(const Object* obj, const Vec& point);

// Intersects an object given a ray in the space of its container: shadow
// test, dither, bounding object, transform, kind intersection, clipping.
// Kept hits are appended to the caller's list; 1 if any was kept.
int Intersect_Object(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                     double max_dist, int& count, Hit* hits);

// Appends a hit; on a full list (32 entries) warns once per run and lets
// the new hit replace every held hit that is farther.
void Add_Hit(const Object* obj, const Vec& point, const Vec& normal, double t, int& count,
             Hit* hits);
// Lets the next full-list warning print again (tests).
void ResetHitListWarning();

// Object transforms: applied to the object, then by the same rule to its
// bounding and clipping objects. The kind data is never changed.
void TranslateObject(Object* obj, const Vec& v);
void ScaleObject(Object* obj, const Vec& s);
void RotateObject(Object* obj, const Vec& degrees);
// Shear or a named transform: any matrix pair.
void TransformObject(Object* obj, const Transform& m);
// Composes m into obj->transform (created as the identity when empty).
void ComposeObjectTransform(Object* obj, const Transform& m);
// `bounds`: sets the bounding object (owned) and shrinks the object's box
// to its intersection with the bounding object's box.
void SetBoundingObject(Object* obj, Object* bound);
// `clips`: sets the clipping object (owned); the box is unchanged.
void SetClipObject(Object* obj, Object* clip);
// The nesting of obj from its bounding and clipping objects and `inner`
// (the levels of a composite's tree, 0 for other kinds).
void UpdateObjectNesting(Object* obj, int32_t inner);

// The texture services the object model needs: a deep copy of an object's
// texture and its release. Textures belong to the shading layer, which
// installs these when it is linked in; without them no texture exists.
struct TextureLifetime {
  Texture* (*copy)(const Texture* t) = nullptr;
  void (*release)(Texture* t) = nullptr;
};
void set_texture_lifetime(const TextureLifetime& lifetime);

// Texture lookup through the parent chain: returns the texture that
// applies to the object at an object-space point and turns `point` into
// that texture's object space (through the forward transform of every
// object without a texture on the way). nullptr: the default surface.
const Texture* FindObjectTexture(const Object* obj, Vec& point);

}  // namespace vx
