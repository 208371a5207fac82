// Geometry core: the object record shared by every shape, the per-kind
// operation table, the hit list and the object-level routines. Includes only
// the vector layer; textures (shade) and solid-geometry trees are forward
// declared.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "base/error.h"
#include "base/vector.h"

namespace vx {

struct Texture;       // shade/texture.h
struct CsgNode;       // solid-geometry tree
struct Ray;           // geom/slabs.h
struct TraceContext;  // geom/trace_context.h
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

// Per-object shading switches.
constexpr uint16_t kShadeShadows = 1, kShadeReflect = 2, kShadeTransmit = 4,
                   kShadeTwoSided = 8, kShadeCastsShadow = 16;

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

// The six operations of a kind, always in this order.
struct ObjectProcs {
  // Writes the kind data to the standard output in the kind's own format.
  void (*print)(const Object* obj);
  // Scan conversion; clip is a solid-geometry tree or nullptr, inverted 0/1.
  void (*render)(Object* obj, CsgNode* clip, int inverted);
  // The kind's own intersection: ray in object space with a unit
  // direction; appends hits with Add_Hit; nonzero when it appended any.
  int (*intersect)(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                   double max_dist, int& count, Hit* hits);
  // Nonzero when the point (in the space of the object's container) is
  // inside or on the solid.
  int (*inside)(const Object* obj, const Vec& point);
  // Called by Copy_Object after the record was copied.
  void (*copy_data)(const Object* source, Object* copy);
  // Releases the kind data; called only when shares_data is zero.
  void (*free_data)(Object* obj);
};

struct Object {
  int16_t kind = kNewObjectKind;
  double dither = -1;
  const ObjectProcs* procs = nullptr;
  Texture* texture = nullptr;         // owned
  Object* parent = nullptr;           // enclosing composite; not owned
  Object* bounding_object = nullptr;  // owned
  Object* clip_object = nullptr;      // owned
  Transform* transform = nullptr;     // owned; nullptr = identity
  int16_t shares_data = 0;
  int16_t u_steps = 8;
  int16_t v_steps = 16;
  uint16_t shading_flags = 31;
  double* slab_low = nullptr;   // one per slab direction; owned
  double* slab_high = nullptr;  // owned
  Vec bounds_corner{-500000, -500000, -500000};
  Vec bounds_size{1000000, 1000000, 1000000};
  void* data = nullptr;  // kind data; owned unless shares_data
};

// A fresh record with the defaults; procs unset. Allocation failure is fatal.
Object* New_Object();
// Copies source into copy (an existing record): kind data shared through
// copy_data, texture, transform, bounding and clipping objects deep-copied.
void Copy_Object(const Object* source, Object* copy);
// A new record filled by Copy_Object.
Object* Clone_Object(const Object* source);
// Releases the object and everything it owns. nullptr is ignored.
void Free_Object(Object* obj);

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

// The default kind-data operations.
void DefaultCopyData(const Object* source, Object* copy);
void DefaultFreeData(Object* obj);

// Allocates a kind-data record for DefaultFreeData (which releases it with
// ::operator delete), printing `failure` on the standard output and ending
// the run with status 1 when the allocation fails.
template <class T>
T* NewKindData(const char* failure) {
  static_assert(std::is_trivially_destructible_v<T>, "kind data released by DefaultFreeData");
  void* p = ::operator new(sizeof(T), std::nothrow);
  if (!p) fatal(1, Stream::Out, "%s", failure);
  return new (p) T{};
}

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
