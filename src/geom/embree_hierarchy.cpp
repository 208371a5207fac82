// The production hierarchy: Embree 3 over the top-level objects, each one a
// user primitive intersected by Intersect_Object.
//
// Exactness. Embree traverses in single precision, our objects answer in
// double. Each primitive's box is the object's box padded by a margin that
// covers the difference between the double ray and its single-precision
// copy anywhere inside the scene, and the rounding of Embree's own
// single-precision box tests many times over (a hundred thousandth of the
// scene's size), then rounded outward to float. The single-precision ray starts
// where the double ray enters the padded box of all bounded objects, so the
// origin error stays of the scene's own size however far away the ray
// comes from. The far limit handed back to Embree after each improvement is
// the best distance rounded up (a box entered at exactly the best distance
// is still visited, for the tie rule). So every object whose box the ray
// enters before the best hit is intersected, as the slab search does, and
// the answer is the smallest (distance, list position) over all hits: the
// same hit whatever the visiting order, the build or the thread count.
#include "geom/embree_hierarchy.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "geom/object.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"

#if defined(VEXTREL_HAVE_EMBREE)
#include <embree3/rtcore.h>
#endif

namespace vx {

#if defined(VEXTREL_HAVE_EMBREE)

namespace {

// Boxes reaching this far from the origin (the default box of shapes
// without bounds reaches 500000), boxes that are not finite and boxes that
// may not hold every hit (narrowed by a bound that does not enclose the
// object) are not put into the tree: those objects are tried on every ray.
constexpr double kFarCoordinate = 100000.0;

// Scenes of at most this many bounded objects build no tree.
constexpr size_t kListedObjects = 4;

// The margin of every box, as a share of the scene's size (its largest
// coordinate plus its diagonal): far above the single-precision error of
// the ray's origin and direction (2^-24 of that size) and of the box
// corners.
constexpr double kPadShare = 1e-5;

bool finite_bounds(const Object* obj) {
  for (int i = 0; i < 3; i++) {
    const double lo = obj->bounds_corner[i];
    const double hi = obj->bounds_corner[i] + obj->bounds_size[i];
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi >= lo)) return false;
    if (std::fabs(lo) >= kFarCoordinate || std::fabs(hi) >= kFarCoordinate) return false;
  }
  return true;
}

// The next float above a finite or infinite f (infinity stays).
float next_up(float f) {
  if (f == std::numeric_limits<float>::infinity()) return f;
  if (f == 0.0f) return std::numeric_limits<float>::denorm_min();
  uint32_t bits = std::bit_cast<uint32_t>(f);
  bits = f > 0.0f ? bits + 1 : bits - 1;
  return std::bit_cast<float>(bits);
}

float next_down(float f) { return -next_up(-f); }

float round_down(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) > x ? next_down(f) : f;
}

float round_up(double x) {
  if (!(x < static_cast<double>(std::numeric_limits<float>::max())))
    return std::numeric_limits<float>::infinity();
  const float f = static_cast<float>(x);
  return static_cast<double>(f) < x ? next_up(f) : f;
}

// A far limit for Embree at least one step above the distance x, without
// branches (the rounding direction is random from ray to ray): the nearest
// float and two steps up. Distances past 1e38 stay there, far beyond every
// box of the tree.
float far_limit(double x) {
  const float f = static_cast<float>(std::min(std::max(x, 0.0), 1e38));
  return std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 2);
}

}  // namespace

class ProductionHierarchy {
 public:
  ~ProductionHierarchy() {
    if (scene_ != nullptr) rtcReleaseScene(scene_);
    if (device_ != nullptr) rtcReleaseDevice(device_);
  }

  bool build(const SceneGeometry& geometry, int threads);
  int intersect(TraceContext& ctx, const SceneGeometry& geometry, const Ray& ray, Hit& hit,
                double min_dist, double max_dist) const;

 private:
  struct Query;
  static void bounds_of(const RTCBoundsFunctionArguments* args);
  static void intersect_one(const RTCIntersectFunctionNArguments* args);
  static void occluded_one(const RTCOccludedFunctionNArguments* args);
  static void report_error(void* self, RTCError code, const char* text);

  RTCDevice device_ = nullptr;
  RTCScene scene_ = nullptr;
  // The primitives of the tree: the object, its place in the object list,
  // its padded box in single precision (low x y z, high x y z).
  std::vector<const Object*> bounded_;
  std::vector<uint32_t> bounded_index_;
  std::vector<float> boxes_;
  // The objects tried on every ray, in list order: those without finite
  // bounds, or every object of a small scene.
  std::vector<const Object*> unbounded_;
  std::vector<uint32_t> unbounded_index_;
  // The padded box around every primitive, in double.
  double low_[3] = {0, 0, 0};
  double high_[3] = {0, 0, 0};
  bool failed_ = false;
};

// One search: Embree's context first, so that the callbacks find the rest
// from the context pointer Embree hands them.
struct ProductionHierarchy::Query {
  RTCIntersectContext base;
  const ProductionHierarchy* self;
  TraceContext* ctx;
  const Ray* ray;
  double min_dist, max_dist;
  // Distance along the double ray where the single-precision ray starts.
  double shift = 0;
  // The best hit so far, in double, and the list position of its object.
  double best;
  uint32_t best_index = 0;
  int found = 0;
  Hit best_hit;
  // A fatal error raised by an object's intersection (an exception) cannot
  // cross Embree, which would swallow it: it is kept here, the search
  // stops, and the error is raised again once Embree has returned.
  std::exception_ptr error;

  // consider() from inside Embree: false once an error is kept.
  bool consider_inside(const Object* obj, uint32_t index, bool& better) {
    if (error) return false;
    try {
      better = consider(obj, index);
    } catch (...) {
      error = std::current_exception();
      return false;
    }
    return true;
  }

  // Intersects one object; true when it gave a better hit: nearer, or as
  // near from an object earlier in the list (within one object the first
  // of equal hits stands).
  bool consider(const Object* obj, uint32_t index) {
    TraceContext& c = *ctx;
    c.hit_count = 0;
    Intersect_Object(c, obj, *ray, min_dist, max_dist, c.hit_count, c.hits);
    bool better = false;
    for (int i = 0; i < c.hit_count; i++) {
      const double t = c.hits[i].t;
      if (t < best || (found && t == best && index < best_index)) {
        best = t;
        best_index = index;
        best_hit = c.hits[i];
        found = 1;
        better = true;
      }
    }
    return better;
  }
};

void ProductionHierarchy::report_error(void* self, RTCError, const char* text) {
  // Reported once per hierarchy; the frame then renders without it.
  auto* h = static_cast<ProductionHierarchy*>(self);
  if (!h->failed_)
    warning(Stream::Err,
            "The production hierarchy is not available (%s); using the reference search\n",
            text != nullptr ? text : "unknown error");
  h->failed_ = true;
}

void ProductionHierarchy::bounds_of(const RTCBoundsFunctionArguments* args) {
  const auto* h = static_cast<const ProductionHierarchy*>(args->geometryUserPtr);
  const float* b = &h->boxes_[6 * static_cast<size_t>(args->primID)];
  RTCBounds* out = args->bounds_o;
  out->lower_x = b[0];
  out->lower_y = b[1];
  out->lower_z = b[2];
  out->upper_x = b[3];
  out->upper_y = b[4];
  out->upper_z = b[5];
}

void ProductionHierarchy::intersect_one(const RTCIntersectFunctionNArguments* args) {
  if (args->valid[0] == 0) return;
  auto& q = *reinterpret_cast<Query*>(args->context);
  const uint32_t prim = args->primID;
  RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, args->N);
  RTCHitN* hit = RTCRayHitN_HitN(args->rayhit, args->N);
  float& tfar = RTCRayN_tfar(ray, args->N, 0);
  bool better = false;
  if (!q.consider_inside(q.self->bounded_[prim], q.self->bounded_index_[prim], better)) {
    tfar = -std::numeric_limits<float>::infinity();  // nothing more to visit
    return;
  }
  if (!better) return;
  tfar = std::min(tfar, far_limit(q.best - q.shift));
  RTCHitN_geomID(hit, args->N, 0) = args->geomID;
  RTCHitN_primID(hit, args->N, 0) = prim;
}

void ProductionHierarchy::occluded_one(const RTCOccludedFunctionNArguments* args) {
  if (args->valid[0] == 0) return;
  auto& q = *reinterpret_cast<Query*>(args->context);
  const uint32_t prim = args->primID;
  bool better = false;
  const bool ok = q.consider_inside(q.self->bounded_[prim], q.self->bounded_index_[prim], better);
  if (!ok || q.found) RTCRayN_tfar(args->ray, args->N, 0) = -std::numeric_limits<float>::infinity();
}

bool ProductionHierarchy::build(const SceneGeometry& geometry, int threads) {
  const uint32_t n = geometry.objects ? geometry.stored_objects() : 0;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, largest = 0;
  bool any = false;
  for (uint32_t k = 0; k < n; k++) {
    const Object* obj = geometry.objects[k];
    if (obj->kind == kSlabNode) continue;
    if (!finite_bounds(obj) || obj->hits_outside_box) {
      unbounded_.push_back(obj);
      unbounded_index_.push_back(k);
      continue;
    }
    bounded_.push_back(obj);
    bounded_index_.push_back(k);
    for (int i = 0; i < 3; i++) {
      const double a = obj->bounds_corner[i], b = a + obj->bounds_size[i];
      lo[i] = any ? std::min(lo[i], a) : a;
      hi[i] = any ? std::max(hi[i], b) : b;
      largest = std::max({largest, std::fabs(a), std::fabs(b)});
    }
    any = true;
  }
  // A handful of objects is tried on every ray, as the objects without
  // bounds are: cheaper than a call into the tree, and the same hits.
  if (bounded_.size() <= kListedObjects) {
    unbounded_.clear();
    unbounded_index_.clear();
    for (uint32_t k = 0; k < n; k++) {
      if (geometry.objects[k]->kind == kSlabNode) continue;
      unbounded_.push_back(geometry.objects[k]);
      unbounded_index_.push_back(k);
    }
    bounded_.clear();
    bounded_index_.clear();
  }
  if (bounded_.empty()) return true;

  double diagonal = 0;
  for (int i = 0; i < 3; i++) diagonal += (hi[i] - lo[i]) * (hi[i] - lo[i]);
  diagonal = std::sqrt(diagonal);
  const double pad = kPadShare * (largest + diagonal) + std::numeric_limits<double>::min();
  for (int i = 0; i < 3; i++) {
    low_[i] = lo[i] - 2 * pad;
    high_[i] = hi[i] + 2 * pad;
  }
  boxes_.resize(6 * bounded_.size());
  for (size_t p = 0; p < bounded_.size(); p++) {
    const Object* obj = bounded_[p];
    for (int i = 0; i < 3; i++) {
      const double a = obj->bounds_corner[i];
      boxes_[6 * p + i] = round_down(a - pad);
      boxes_[6 * p + 3 + i] = round_up(a + obj->bounds_size[i] + pad);
    }
  }

  const std::string config = threads > 0 ? "threads=" + std::to_string(threads) : "";
  device_ = rtcNewDevice(config.c_str());
  if (device_ == nullptr) {
    warning(Stream::Err,
            "The production hierarchy is not available (Embree cannot start); using the "
            "reference search\n");
    return false;
  }
  rtcSetDeviceErrorFunction(device_, report_error, this);
  scene_ = rtcNewScene(device_);
  rtcSetSceneFlags(scene_, RTC_SCENE_FLAG_NONE);
  rtcSetSceneBuildQuality(scene_, RTC_BUILD_QUALITY_HIGH);
  RTCGeometry geom = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_USER);
  rtcSetGeometryUserPrimitiveCount(geom, static_cast<unsigned>(bounded_.size()));
  rtcSetGeometryUserData(geom, this);
  rtcSetGeometryBoundsFunction(geom, bounds_of, nullptr);
  rtcSetGeometryIntersectFunction(geom, intersect_one);
  rtcSetGeometryOccludedFunction(geom, occluded_one);
  rtcCommitGeometry(geom);
  rtcAttachGeometry(scene_, geom);
  rtcReleaseGeometry(geom);
  rtcCommitScene(scene_);
  return !failed_;
}

int ProductionHierarchy::intersect(TraceContext& ctx, const SceneGeometry& geometry, const Ray& ray,
                                   Hit& hit, double min_dist, double max_dist) const {
  Query q;
  q.self = this;
  q.ctx = &ctx;
  q.ray = &ray;
  q.min_dist = min_dist;
  q.max_dist = max_dist;
  q.best = max_dist;
  const bool any_hit = ctx.shadow_query && geometry.shadow_any_hit;

  for (size_t k = 0; k < unbounded_.size(); k++) {
    q.consider(unbounded_[k], unbounded_index_[k]);
    if (q.found && any_hit) break;
  }

  if (!bounded_.empty() && !(q.found && any_hit)) {
    // Where the ray crosses the box of all primitives, in double (a ray
    // starting inside it, looking forward only, crosses it from 0).
    double enter = 0, leave = std::numeric_limits<double>::infinity();
    bool crosses = true;
    const bool inside = min_dist >= 0 && ray.origin.x >= low_[0] && ray.origin.x <= high_[0] &&
                        ray.origin.y >= low_[1] && ray.origin.y <= high_[1] &&
                        ray.origin.z >= low_[2] && ray.origin.z <= high_[2];
    if (!inside) {
      enter = -std::numeric_limits<double>::infinity();
      for (int i = 0; i < 3 && crosses; i++) {
        const double o = ray.origin[i], d = ray.direction[i];
        if (d == 0) {
          crosses = o >= low_[i] && o <= high_[i];
          continue;
        }
        // The box is padded well beyond the rounding of a product with
        // the reciprocal.
        const double inverse = 1.0 / d;
        double t1 = (low_[i] - o) * inverse, t2 = (high_[i] - o) * inverse;
        if (t2 < t1) std::swap(t1, t2);
        enter = std::max(enter, t1);
        leave = std::min(leave, t2);
      }
    }
    if (crosses && leave >= enter && leave >= 0 && enter <= q.best) {
      // Hits lie beyond the entry into the box, and beyond min_dist.
      q.shift = inside ? 0.0 : std::max(enter, std::min(0.0, min_dist));
      rtcInitIntersectContext(&q.base);
      const Vec start = ray.origin + q.shift * ray.direction;
      const float tfar = far_limit(std::min(q.best, leave) - q.shift);
      if (any_hit) {
        RTCRay r;
        r.org_x = static_cast<float>(start.x);
        r.org_y = static_cast<float>(start.y);
        r.org_z = static_cast<float>(start.z);
        r.tnear = 0.0f;
        r.dir_x = static_cast<float>(ray.direction.x);
        r.dir_y = static_cast<float>(ray.direction.y);
        r.dir_z = static_cast<float>(ray.direction.z);
        r.time = 0.0f;
        r.tfar = tfar;
        r.mask = 0xFFFFFFFFu;
        r.id = 0;
        r.flags = 0;
        rtcOccluded1(scene_, &q.base, &r);
      } else {
        RTCRayHit rh;
        rh.ray.org_x = static_cast<float>(start.x);
        rh.ray.org_y = static_cast<float>(start.y);
        rh.ray.org_z = static_cast<float>(start.z);
        rh.ray.tnear = 0.0f;
        rh.ray.dir_x = static_cast<float>(ray.direction.x);
        rh.ray.dir_y = static_cast<float>(ray.direction.y);
        rh.ray.dir_z = static_cast<float>(ray.direction.z);
        rh.ray.time = 0.0f;
        rh.ray.tfar = tfar;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene_, &q.base, &rh);
      }
      if (q.error) std::rethrow_exception(q.error);
    }
  }

  if (q.found) hit = q.best_hit;
  return q.found;
}

void ProductionHierarchyDeleter::operator()(ProductionHierarchy* h) const { delete h; }

bool ProductionHierarchyBuilt() { return true; }

bool BuildProductionHierarchy(SceneGeometry& scene, int threads) {
  scene.production.reset();
  std::unique_ptr<ProductionHierarchy, ProductionHierarchyDeleter> h(new (std::nothrow)
                                                                         ProductionHierarchy);
  if (!h) fatal(1, Stream::Err, "Failed to allocate the production hierarchy\n");
  if (!h->build(scene, threads)) return false;
  scene.production = std::move(h);
  return true;
}

int IntersectProduction(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                        double min_dist, double max_dist) {
  return scene.production->intersect(ctx, scene, ray, hit, min_dist, max_dist);
}

#else  // a build without Embree: the reference search only

class ProductionHierarchy {};

void ProductionHierarchyDeleter::operator()(ProductionHierarchy* h) const { delete h; }

bool ProductionHierarchyBuilt() { return false; }

bool BuildProductionHierarchy(SceneGeometry& scene, int) {
  scene.production.reset();
  return false;
}

int IntersectProduction(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                        double min_dist, double max_dist) {
  return IntersectWithoutSlabs(ctx, scene, ray, hit, min_dist, max_dist);
}

#endif

void ReleaseProductionHierarchy(SceneGeometry& scene) { scene.production.reset(); }

ProductionHierarchyScope::ProductionHierarchyScope(SceneGeometry& scene, bool use, int threads)
    : scene_(scene) {
  if (use) built_ = BuildProductionHierarchy(scene, threads);
}

ProductionHierarchyScope::~ProductionHierarchyScope() { ReleaseProductionHierarchy(scene_); }

}  // namespace vx
