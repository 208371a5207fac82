// Rendering: the pinhole camera and the ray-traced image loop with its four
// antialiasing modes. Drives shade (Trace) and image (the Targa writer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/noise.h"
#include "base/vector.h"

namespace vx {

struct RenderSettings;
struct Scene;
struct FrameScan;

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
  // tracer's own draws: the process-wide one unless the source holds it
  // (each source of the parallel loop must hold its own).
  virtual RandomGenerator& random() { return process_random(); }
};

// Last processing row of a slice (-Z); below 0, the image's last row.
extern int g_last_row;

// Makes the ray source of one worker thread.
using EyeRaySourceMaker = std::function<std::unique_ptr<EyeRaySource>()>;

// The ray-traced image of one frame: opens the output (resuming when asked),
// runs the loop of the selected antialiasing mode and closes the output.
// Called by the frame loop with the settings' values. Sets g_run.aborted
// when a key or a break stops the image; adds the frame's ray counters to
// g_run.stats. `threads` workers trace it (0: every core the process may
// use), unless the scene draws random numbers that cannot be counted in
// advance: then it renders on one thread and says why at status 1 and above.
void RayTraceImage(const Scene& scene, const std::string& output_name, int x_resolution,
                   int y_resolution, bool resume, int pixel_size, bool rle, int image_descriptor,
                   int threads);

// One walk over the scene's stored objects, in linear time: why its
// random draws cannot be counted, whether every hit blocks a shadow ray
// and the deepest nesting of objects. The frame loop takes it once per
// frame (Scene::frame_scan) and the renderers read that.
FrameScan ScanScene(const Scene& scene);

// Why the scene's random draws cannot be counted before its frame renders
// ("object dither", "ray dither", "brownian in an expression"), or nullptr
// when the only draws are the jittered rays of the image loop (the frame's
// scan when it is taken).
const char* UncountableDraws(const Scene& scene);

// The pixels the adaptive mode refines in a whole frame of the scene at
// this size, decided from its corner samples alone (one ray per grid
// point, no jittered rays), traced on `threads` workers (0: every core).
// Only for scenes whose draws can be counted (UncountableDraws is null).
// A break stops the count early; the caller looks at the break flag.
uint64_t CountAdaptiveRefinements(const Scene& scene, int width, int height, int threads);

// True when every hit blocks a shadow ray outright, so that a shadow
// search may stop at its first hit: no random draws, no solid-geometry
// composites, and every object's texture opaque everywhere (the default
// surface, plain surfaces without transmission, and patterns of them).
bool ShadowsStopAtFirstHit(const Scene& scene);

// The cores this process may run on (its CPU affinity), at least 1.
int AvailableCores();

// The one-thread loop with a caller-supplied ray source (tests, benchmarks).
void RayTraceImageWith(EyeRaySource& source, const std::string& output_name,
                       int x_resolution, int y_resolution, bool resume, int pixel_size,
                       bool rle, int image_descriptor);

// The loop on `threads` worker threads (at least 1), each with a source
// from make_source (made on the calling thread, which writes the rows in
// order). The sources' tracing must draw no random numbers: every jittered
// pixel starts from its index in `sequence` (the frame's sequence at the
// start of the image), so the bytes are those of the one-thread loop for
// any thread count, and a resumed or -z image has the uninterrupted
// picture's pixels. On return `sequence` has advanced past the picture's
// draws through its last row written. A failure in a worker is raised here
// after the rows before it are written.
void RayTraceImageParallel(const EyeRaySourceMaker& make_source, int threads,
                           RandomGenerator& sequence, const std::string& output_name,
                           int x_resolution, int y_resolution, bool resume, int pixel_size,
                           bool rle, int image_descriptor);

}  // namespace vx
