/*
 * Holds the process-wide settings and run state, and merges or resets the ray counters.
 */
#include "base/settings.h"

namespace vx {

RenderSettings g_settings;
RunState g_run;

void RenderStats::add(const RenderStats& o) {
  eye_rays += o.eye_rays;
  shadow_rays += o.shadow_rays;
  reflected_rays += o.reflected_rays;
  refracted_rays += o.refracted_rays;
  jittered_rays += o.jittered_rays;
  queue_inserts += o.queue_inserts;
  queue_resets += o.queue_resets;
  // A peak, not a sum: merging 40 and 25 gives 40, not 65.
  if (o.max_queue_size > max_queue_size) max_queue_size = o.max_queue_size;
  bound_checks += o.bound_checks;
  bounds_queued += o.bounds_queued;
}

void RenderStats::clear_frame() {
  uint32_t jittered = jittered_rays;
  *this = RenderStats{};
  jittered_rays = jittered;
}

}  // namespace vx
