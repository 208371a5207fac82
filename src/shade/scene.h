// Shading and surfaces: the scene record of one frame, which the scene
// statements build and the tracing path reads as `const Scene&`. It holds
// the geometry (objects, bounding slabs), the lights, the background and a
// copy of the run settings that tracing reads, so that nothing on the
// tracing path reads a process-wide record.
#pragma once

#include <cstdint>
#include <memory>

#include "base/settings.h"
#include "base/vector.h"
#include "geom/slabs.h"
#include "shade/light.h"

namespace vx {

struct ExprNode;

// The run settings that tracing reads, copied when a frame starts (and
// while the scene is read, for the shadow test of `visible`).
struct TraceSettings {
  unsigned shade_flags = 0;  // no bits while the setting is unset
  int max_trace_level = 5;
  double hither = 0.001, yon = 1000000;
  bool dither_rays = false;
  double dither_rays_value = 1.0;
  double shadow_tolerance = 0.001;
  int renderer = 1;
  int x_resolution = 512, y_resolution = 512;
};

// What one walk over a scene's objects learns before its frame renders
// (see ScanScene in the render layer).
struct FrameScan {
  bool done = false;  // set while the frame renders
  // Why the random draws cannot be counted in advance, or nullptr.
  const char* uncountable = nullptr;
  // Every hit blocks a shadow ray outright.
  bool shadows_stop_at_first_hit = false;
  // The most levels of objects in one stored object (Object::nesting).
  int32_t deepest_nesting = 0;
};

struct Scene : SceneGeometry {
  std::unique_ptr<Light[]> lights;
  int16_t light_capacity = 0;
  int16_t light_count = 0;

  // The background colour, or the expression evaluated per pixel (owned).
  // Both are kept from frame to frame, like the other scene settings, until
  // a background statement replaces them.
  Vec background{0, 0, 0};
  ExprNode* background_expr = nullptr;

  TraceSettings trace;

  // The walk over the objects of the frame being rendered; not done
  // outside a frame.
  FrameScan frame_scan;
};

// Copies the settings that tracing reads from the run settings into the
// scene (and the object dither into its geometry).
void capture_trace_settings(Scene& scene, const RenderSettings& settings);

}  // namespace vx
