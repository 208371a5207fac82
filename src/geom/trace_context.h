// Geometry core: the mutable state of one tracing path (the intersection
// queue, the per-ray slab values, a hit list, the current pixel, the
// shadow-search mark and the statistics counters). Made once per frame;
// nothing on the per-ray path allocates.
#pragma once

#include <memory>

#include "base/cache_line.h"
#include "base/noise.h"
#include "base/random.h"
#include "base/settings.h"
#include "geom/object.h"
#include "geom/slabs.h"

namespace vx {

// A kind's per-ray working storage (event lists, subdivision pieces, caches
// of the last cell hit). Each trace context holds its own, so the scene stays
// read-only while it renders and threads never share one.
struct KindScratch {
  virtual ~KindScratch() = default;
};

// Each context starts and ends on cache lines of its own, as do its
// arrays, so that the threads tracing with their contexts never write to a
// line that another thread uses.
struct alignas(kCacheLine) TraceContext {
  // Allocates the two slab work arrays (slab_entries each; failure prints
  // "Failed to allocate space for bounding slabs\n" on the error output)
  // and the queue (queue_size entries; failure prints "Failed to allocate
  // priority queue\n" on the standard output); both end the run, status 1.
  TraceContext(int queue_size, int slab_entries);
  // Sized for a scene: the queue from the settings' max_queue_size, the slab
  // arrays from the larger of max_slab_count and the scene's slab count,
  // the deep hit lists from the scene's deepest_nesting (a walk over its
  // objects when that is not known).
  explicit TraceContext(const SceneGeometry& scene);
  TraceContext(const TraceContext&) = delete;
  TraceContext& operator=(const TraceContext&) = delete;

  PriorityQueue queue;
  // Per-ray slab values: origin . direction_i and 1 / (ray direction .
  // direction_i), or 1000000 when that product is exactly 0.
  CacheLineArray<double> slab_origin;
  CacheLineArray<double> slab_inverse;
  int slab_entries = 0;

  // Scratch hit list of the nearest-hit search.
  Hit hits[kMaxHits];
  int hit_count = 0;

  // Local hit lists of Intersect_Object, one per nesting level (bounding
  // objects and composites nest); deeper levels use lists of their own.
  static constexpr int kScratchLevels = 16;
  Hit scratch_hits[kScratchLevels][kMaxHits];
  int scratch_depth = 0;
  // The lists of the levels past kScratchLevels, made with a context for a
  // scene as deep as its most nested object (deep_levels lists of kMaxHits),
  // so that deep chains of bounding objects keep them off the stack.
  CacheLineArray<Hit> deep_hits;
  int deep_levels = 0;

  // The pixel the image loop is tracing.
  int pixel_column = 0;
  int pixel_row = 0;

  // Raised by the shadow filter while it traces shadow rays: objects
  // without the casts-shadow bit are then skipped.
  bool shadow_query = false;

  // Raised while the shadow test of a `visible` call traces its ray: a
  // `visible` met on the way (in the surface of an object the ray crosses)
  // answers without tracing.
  bool visible_in_progress = false;

  // This context's counters; summed into the run's statistics at the end
  // of a frame.
  RenderStats stats;

  // The scratch record of a kind in this context (T derives from
  // KindScratch), made on its first use and kept for the context's life, so
  // later rays allocate nothing. A kind whose intersection can nest inside
  // itself (through solid geometry or bounding objects) keeps a level count
  // in its record.
  template <class T>
  T& kind_scratch(int kind) {
    std::unique_ptr<KindScratch>& slot = kind_scratch_[kind];
    if (!slot) slot = std::make_unique<T>();
    return static_cast<T&>(*slot);
  }

  // The random sequence while this context traces (object dither, ray
  // dither, jitter, brownian); a frame takes it over from the process-wide
  // sequence and gives it back when done.
  RandomGenerator random;
  double random01() { return random.random01(); }

 private:
  std::unique_ptr<KindScratch> kind_scratch_[kSlabNode + 1];
};

// Lends the process's one random sequence to the context of a frame drawn
// on one thread, and gives it back however the frame ends.
class RandomLoan final {
 public:
  explicit RandomLoan(TraceContext& ctx) : ctx_(ctx) { ctx.random = process_random(); }
  ~RandomLoan() { process_random() = ctx_.random; }
  RandomLoan(const RandomLoan&) = delete;
  RandomLoan& operator=(const RandomLoan&) = delete;

 private:
  TraceContext& ctx_;
};

// Takes the next level of a context's scratch hit lists for the life of a
// call (check scratch_depth < kScratchLevels + deep_levels first). The lists are not
// cleared: a caller writes before it reads.
class HitScratch {
 public:
  explicit HitScratch(TraceContext& ctx) : ctx_(ctx) { ctx_.scratch_depth++; }
  ~HitScratch() { ctx_.scratch_depth--; }
  HitScratch(const HitScratch&) = delete;
  HitScratch& operator=(const HitScratch&) = delete;
  Hit* list() {
    const int level = ctx_.scratch_depth - 1;
    if (level < TraceContext::kScratchLevels) return ctx_.scratch_hits[level];
    return &ctx_.deep_hits[static_cast<size_t>(level - TraceContext::kScratchLevels) * kMaxHits];
  }

 private:
  TraceContext& ctx_;
};

}  // namespace vx
