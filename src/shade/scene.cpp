/*
 * Snapshots run settings into the scene by value, so later changes to them need another call to
 * reach tracing.
 */
#include "shade/scene.h"

namespace vx {

void capture_trace_settings(Scene& scene, const RenderSettings& s) {
  TraceSettings& t = scene.trace;
  // Cast directly, a negative value such as -1 would set every bit and enable all features.
  t.shade_flags = s.shade_flags < 0 ? 0u : static_cast<unsigned>(s.shade_flags);
  t.max_trace_level = s.max_trace_level;
  t.hither = s.hither;
  t.yon = s.yon;
  t.dither_rays = s.dither_rays;
  t.dither_rays_value = s.dither_rays_value;
  t.shadow_tolerance = s.shadow_tolerance;
  t.renderer = s.renderer;
  t.x_resolution = s.x_resolution;
  t.y_resolution = s.y_resolution;
  scene.dither_objects = s.dither_objects;
  scene.dither_objects_value = s.dither_objects_value;
}

}  // namespace vx
