// The object record's life cycle, the per-object intersection step and the
// hit list.
#include "geom/object.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/error.h"
#include "base/settings.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"

namespace vx {

namespace {

// Degrees to radians, as the scene's rotate statement converts.
constexpr double kDegreesToRadians = 0.017453292519943295;

std::atomic<bool> g_hit_list_warned{false};

TextureLifetime g_texture_lifetime;

// Object records in existence; the parse is single-threaded.
int64_t g_live_objects = 0;

// A new record, counted; past the limit a parse error instead.
Object* counted_record(const char* failure) {
  if (g_live_objects >= kMaxObjects)
    parse_error("Too many objects (more than %lld in the scene)\n",
                static_cast<long long>(kMaxObjects));
  auto* obj = new (std::nothrow) Object;
  if (!obj) fatal(1, Stream::Out, "%s", failure);
  ++g_live_objects;
  return obj;
}

// A blank record for a copied bounding or clipping object.
Object* blank_record(const char* failure) { return counted_record(failure); }

}  // namespace

int64_t live_objects() { return g_live_objects; }

Object* New_Object() { return counted_record("Failed to allocate object memory\n"); }
Object* New_Object(const char* failure) { return counted_record(failure); }

void Copy_Object(const Object* source, Object* copy) {
  if (source->kind < 1 || source->kind > kSlabNode)
    fatal(1, Stream::Out, "Bad object type in Copy_Object: %d\n", source->kind);
  *copy = *source;
  // The owned parts are replaced by copies below; until then the copy only
  // views the source's (a copied owner does not own), and drops the views,
  // so that releasing a half-made copy (a fatal error on the way) never
  // releases the source's parts. Slab values belong to the hierarchy of
  // one frame and are never shared.
  copy->texture.release();
  copy->transform.release();
  copy->bounding_object.release();
  copy->clip_object.release();
  copy->slab_low = nullptr;
  copy->slab_high = nullptr;
  // The kind data stays the source's unless copy_data replaces it.
  if (source->procs) source->procs->copy_data(source, copy);

  if (source->texture) copy->texture.reset(g_texture_lifetime.copy(source->texture));

  if (source->transform) {
    auto* t = new (std::nothrow) Transform(*source->transform);
    if (!t) fatal(1, Stream::Out, "Failed to allocate transform data\n");
    copy->transform.reset(t);
  }

  // The blank records are attached before they are filled, so that a
  // half-made copy still owns everything it allocated.
  if (source->bounding_object) {
    copy->bounding_object.reset(blank_record("Failed to allocate bounding object\n"));
    Copy_Object(source->bounding_object, copy->bounding_object);
  }
  if (source->clip_object) {
    copy->clip_object.reset(blank_record("Failed to allocate clipping object\n"));
    Copy_Object(source->clip_object, copy->clip_object);
  }
}

Object* Clone_Object(const Object* source) {
  Object* copy = New_Object();
  // A copy that fails half-way (a limit of the scene) releases what it made.
  try {
    Copy_Object(source, copy);
  } catch (...) {
    Free_Object(copy);
    throw;
  }
  return copy;
}

void Free_Object(Object* obj) {
  if (!obj) return;
  // The kind data goes with its last owner (a slab node's child list
  // never owns the children).
  obj->texture.reset();
  obj->transform.reset();
  obj->bounding_object.reset();
  obj->clip_object.reset();
  delete[] obj->slab_low;
  delete[] obj->slab_high;
  delete obj;
  --g_live_objects;
}

void set_texture_lifetime(const TextureLifetime& lifetime) { g_texture_lifetime = lifetime; }

void ReleaseObjectTexture(Texture* t) {
  if (t && g_texture_lifetime.release) g_texture_lifetime.release(t);
}

void ResetHitListWarning() { g_hit_list_warned.store(false); }

void Add_Hit(const Object* obj, const Vec& point, const Vec& normal, double t, int& count,
             Hit* hits) {
  if (count < kMaxHits) {
    Hit& h = hits[count++];
    h.t = t;
    h.normal = normal;
    h.point = point;
    h.object = obj;
    return;
  }
  // Full list: keep the nearest hits by letting the new one replace every
  // farther entry.
  if (!g_hit_list_warned.exchange(true))
    warning(Stream::Err, "Information loss: too many intersections\n");
  for (int i = 0; i < kMaxHits; i++) {
    if (hits[i].t > t) {
      hits[i].t = t;
      hits[i].normal = normal;
      hits[i].point = point;
      hits[i].object = obj;
    }
  }
}

namespace {

// The inside test of the object's own shape: the point carried into object
// space and the kind's test; the clipping object is not consulted.
int inside_shape(const Object* obj, const Vec& point) {
  if (!obj->procs) return 0;
  if (!obj->transform) return obj->procs->inside(obj, point);
  Vec p;
  InverseTransformPoint(p, point, *obj->transform);
  return obj->procs->inside(obj, p);
}

// The per-object intersection step with `local` as the scratch list.
int intersect_object_with(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                          double max_dist, int& count, Hit* hits, Hit* local) {
  // Shadow rays pass objects that cast no shadow.
  if (ctx.shadow_query && (obj->shading_flags & kShadeCastsShadow) == 0) return 0;

  if (obj->dither > 0) {
    double r = ctx.random01();
    if (obj->dither < r) return 0;
  }

  // The bounding object's hits go to the scratch list: they only decide
  // whether the object is tried at all, and never overrun the caller's.
  if (obj->bounding_object) {
    int bound_count = 0;
    if (!Intersect_Object(ctx, obj->bounding_object, ray, min_dist, max_dist, bound_count, local))
      return 0;
  }

  // Carry the ray into object space; distances there are scaled by the
  // length of the carried direction.
  Ray local_ray = ray;
  double scale = 1.0;
  if (obj->transform) {
    InverseTransformPoint(local_ray.origin, ray.origin, *obj->transform);
    InverseTransformDirection(local_ray.direction, ray.direction, *obj->transform);
    scale = VecNormalize(local_ray.direction);
  }

  // A record that never became a shape has nothing to hit.
  if (!obj->procs) return 0;
  int local_count = 0;
  // The kind measures distances along the carried direction, so the
  // caller's limits are carried into object space too; the hits are
  // checked against the caller's limits again below.
  obj->procs->intersect(ctx, obj, local_ray, min_dist * scale, max_dist * scale, local_count,
                        local);

  int kept = 0;
  for (int i = 0; i < local_count; i++) {
    const Hit& h = local[i];
    Vec normal = h.normal;
    if (obj->transform) TransformNormal(normal, h.normal, *obj->transform);
    double t = h.t / scale;
    if (!(min_dist < t && t < max_dist)) continue;
    if (obj->clip_object) {
      Vec p = ray.origin + t * ray.direction;
      const Object* clip = obj->clip_object;
      if (!inside_shape(clip, p)) continue;
    }
    Add_Hit(h.object, h.point, normal, t, count, hits);
    kept = 1;
  }
  return kept;
}

[[gnu::noinline]] int intersect_object_deep(TraceContext& ctx, const Object* obj, const Ray& ray,
                                            double min_dist, double max_dist, int& count,
                                            Hit* hits) {
  Hit local[kMaxHits];
  return intersect_object_with(ctx, obj, ray, min_dist, max_dist, count, hits, local);
}

}  // namespace

int Intersect_Object(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                     double max_dist, int& count, Hit* hits) {
  if (ctx.scratch_depth >= TraceContext::kScratchLevels + ctx.deep_levels)
    return intersect_object_deep(ctx, obj, ray, min_dist, max_dist, count, hits);
  HitScratch level(ctx);
  return intersect_object_with(ctx, obj, ray, min_dist, max_dist, count, hits, level.list());
}

int Inside_Object(const Object* obj, const Vec& point) {
  if (!inside_shape(obj, point)) return 0;
  return obj->clip_object ? Inside_Object(obj->clip_object, point) : 1;
}

// Object transforms.

void ComposeObjectTransform(Object* obj, const Transform& m) {
  if (!obj->transform) obj->transform.reset(NewTransform());
  ComposeTransform(*obj->transform, m);
}

void TranslateObject(Object* obj, const Vec& v) {
  if (!obj) return;
  obj->bounds_corner += v;
  Transform m;
  TranslateTransform(m, v);
  ComposeObjectTransform(obj, m);
  TranslateObject(obj->bounding_object, v);
  TranslateObject(obj->clip_object, v);
}

void ScaleObject(Object* obj, const Vec& s) {
  if (!obj) return;
  for (int i = 0; i < 3; i++) {
    double lo = obj->bounds_corner[i] * s[i];
    double size = obj->bounds_size[i] * s[i];
    // A mirroring scale keeps the box in minimum-corner form.
    if (size < 0) {
      lo += size;
      size = -size;
    }
    obj->bounds_corner[i] = lo;
    obj->bounds_size[i] = size;
  }
  Transform m;
  ScaleTransform(m, s);
  ComposeObjectTransform(obj, m);
  ScaleObject(obj->bounding_object, s);
  ScaleObject(obj->clip_object, s);
}

void TransformObject(Object* obj, const Transform& m) {
  if (!obj) return;
  BoundsBox box = ObjectBounds(obj);
  BoxThroughForward(box, m);
  SetObjectBounds(obj, box);
  ComposeObjectTransform(obj, m);
  TransformObject(obj->bounding_object, m);
  TransformObject(obj->clip_object, m);
}

void RotateObject(Object* obj, const Vec& degrees) {
  Transform m;
  RotateTransform(m, degrees * kDegreesToRadians);
  TransformObject(obj, m);
}

void UpdateObjectNesting(Object* obj, int32_t inner) {
  int32_t n = inner;
  for (const Object* o : {obj->bounding_object, obj->clip_object})
    if (o) n = std::max(n, o->nesting);
  obj->nesting = 1 + n;
}

void SetBoundingObject(Object* obj, Object* bound) {
  obj->bounding_object.reset(bound);
  if (bound) obj->nesting = std::max(obj->nesting, 1 + bound->nesting);
  if (!bound) return;
  const BoundsBox own = ObjectBounds(obj), outer = ObjectBounds(bound);
  for (int i = 0; i < 3; i++) {
    if (!(outer.corner[i] <= own.corner[i] &&
          outer.corner[i] + outer.size[i] >= own.corner[i] + own.size[i]))
      obj->hits_outside_box = true;
  }
  BoundsBox box;
  BoxIntersect(box, own, outer);
  SetObjectBounds(obj, box);
}

void SetClipObject(Object* obj, Object* clip) {
  obj->clip_object.reset(clip);
  if (clip) obj->nesting = std::max(obj->nesting, 1 + clip->nesting);
}

const Texture* FindObjectTexture(const Object* obj, Vec& point) {
  for (const Object* o = obj; o; o = o->parent) {
    if (o->texture) return o->texture;
    if (o->transform) TransformPoint(point, point, *o->transform);
  }
  return nullptr;
}

}  // namespace vx
