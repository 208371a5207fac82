// The per-frame trace state: its fixed-size arrays are allocated here once.
#include "geom/trace_context.h"

#include <algorithm>

#include "base/error.h"
#include "base/settings.h"

namespace vx {

TraceContext::TraceContext(int queue_size, int slab_entries_in) {
  slab_entries = std::max(0, slab_entries_in);
  // At least one element each, so that empty tables are still valid arrays.
  int n = std::max(1, slab_entries);
  slab_origin = NewCacheLineArray<double>(static_cast<size_t>(n));
  slab_inverse = NewCacheLineArray<double>(static_cast<size_t>(n));
  if (!slab_origin || !slab_inverse)
    fatal(1, Stream::Err, "Failed to allocate space for bounding slabs\n");
  std::fill_n(slab_origin.get(), n, 0.0);
  std::fill_n(slab_inverse.get(), n, 0.0);

  queue.capacity = queue_size;
  queue.count = 0;
  queue.entries =
      NewCacheLineArray<PriorityQueue::Entry>(static_cast<size_t>(std::max(1, queue_size)));
  if (!queue.entries) fatal(1, Stream::Out, "Failed to allocate priority queue\n");
}

TraceContext::TraceContext(const SceneGeometry& scene)
    : TraceContext(g_settings.max_queue_size,
                   std::max<int>(g_settings.max_slab_count, scene.slab_count)) {
  // One list for every level of the most nested object past the inline ones
  // (and one more for the object itself).
  int32_t nesting = scene.deepest_nesting;
  if (nesting < 0 && scene.objects) {
    nesting = 0;
    for (uint32_t i = 0; i < scene.stored_objects(); ++i)
      if (scene.objects[i]) nesting = std::max(nesting, scene.objects[i]->nesting);
  }
  deep_levels = std::max(0, nesting + 1 - kScratchLevels);
  if (deep_levels > 0) {
    deep_hits = NewCacheLineArray<Hit>(static_cast<size_t>(deep_levels) * kMaxHits);
    if (!deep_hits) fatal(1, Stream::Err, "Failed to allocate space for hit lists\n");
  }
}

}  // namespace vx
