// Rendering: the pinhole camera and the ray-traced image loop with its four
// antialiasing modes. Drives shade (Trace) and image (the Targa writer).
#pragma once

#include <string>

#include "base/noise.h"
#include "base/vector.h"

namespace vx {

struct RenderSettings;
struct Scene;

// The pinhole camera built once per image from the viewpoint settings.
struct Camera {
  Vec eye, forward, right, up_vector;
  double t = 0;  // tan(angle)
  Vec screen_up, screen_right;
};

Camera MakeCamera(const RenderSettings& settings);
// Unit direction of the eye ray at screen coordinates (u, v); v = -1 is the top.
Vec EyeDirection(const Camera& camera, double u, double v);

// Traces one eye ray from the camera's eye along a unit direction and
// returns its colour. The frame's tracer calls Trace; tests supply their own.
class EyeRaySource {
 public:
  virtual ~EyeRaySource() = default;
  virtual Vec trace(const Vec& direction, int column, int row) = 0;
  // The random sequence the loop's jitter draws from, in order with the
  // tracer's own draws: the process-wide one unless the source holds it.
  virtual RandomGenerator& random() { return process_random(); }
};

// The ray-traced image of one frame: opens the output (resuming when asked),
// runs the loop of the selected antialiasing mode and closes the output.
// Called by the frame loop with the settings' values. Sets g_run.aborted
// when a key or a break stops the image; adds the frame's ray counters to
// g_run.stats.
void RayTraceImage(const Scene& scene, const std::string& output_name, int x_resolution,
                   int y_resolution, bool resume, int pixel_size, bool rle, int image_descriptor);

// The same loop with a caller-supplied ray source (tests, benchmarks).
void RayTraceImageWith(EyeRaySource& source, const std::string& output_name,
                       int x_resolution, int y_resolution, bool resume, int pixel_size,
                       bool rle, int image_descriptor);

}  // namespace vx
