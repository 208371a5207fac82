// Run control: the process-wide settings record, the run state beside it
// and the statistics counters. Read directly by every subsystem.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "base/vector.h"

namespace vx {

struct ExprNode;

// The shading switches as bits, of the global shade_flags and of each
// object's shading_flags alike.
constexpr unsigned kShadeShadows = 1, kShadeReflect = 2, kShadeTransmit = 4, kShadeTwoSided = 8,
                   kShadeCastsShadow = 16;

struct RenderSettings {
  int16_t renderer = 1;        // 1 ray trace, 2 scan convert
  int8_t shade_flags = -128;   // unset until start-up picks 31 or 0
  uint32_t max_primitives = 1024;
  int16_t max_lights = 5;
  int16_t max_slab_count = 6;
  int16_t max_queue_size = 100;
  int16_t max_trace_level = 5;
  int16_t display = 0;         // 0 none, 1 VGA, 2 Super VGA
  bool wait_for_key = false;
  int16_t antialias = 0;       // 0 none, 1 filter, 2 jitter, 3 adaptive
  int16_t max_samples = 4;
  double alias_threshold = 0.2;
  int16_t pixel_size = 16;     // bits per pixel: 16, 24 or 32
  int16_t pixel_encoding = 1;  // 1 run-length packets, 0 plain
  int16_t status = 0;          // 0 none, 1 totals, 2 line, 3 pixel
  bool abort_test = false;
  double shadow_tolerance = 0.001;
  int16_t flush_mode = 0;      // 0 none, 1 command line, 2 scene
  int32_t flush_count = 0;     // pixels between flushes
  bool flush_every_line = false;  // -B given: flush_count becomes the width after the first parse
  int16_t start_row = -1;
  bool resume = false;
  uint8_t image_descriptor = 32;  // 32 top row first, 0 bottom row first
  std::string output_name = "out.tga";  // at most 127 characters
  std::string base_name = "out";        // at most 120 characters
  int16_t x_resolution = 512, y_resolution = 512;
  bool x_given = false, y_given = false;
  double aspect = 1.0;
  bool dither_rays = false;
  double dither_rays_value = 1.0;
  bool dither_objects = false;
  double dither_objects_value = 1.0;
  // Viewpoint. `angle` is stored as the viewpoint item stores it; the
  // default is the number 45 in that unit.
  Vec from{0, 0, -1}, at{0, 0, 0}, up{0, 1, 0};
  double angle = 45, hither = 0.001, yon = 1000000;
  int16_t total_frames = 0;
  int16_t start_frame = 0;
  int16_t end_frame = -1;
  int16_t current_frame = 0;
};

// Statistics counters. Each trace context keeps its own; the frame's totals
// are summed into RunState::stats when the image is finished.
struct RenderStats {
  uint32_t eye_rays = 0, shadow_rays = 0, reflected_rays = 0, refracted_rays = 0;
  uint32_t jittered_rays = 0;  // counts over the whole run
  uint32_t queue_inserts = 0, queue_resets = 0, max_queue_size = 0;
  uint32_t bound_checks = 0, bounds_queued = 0;

  void add(const RenderStats& o);
  // Clears every counter but the jittered-ray counter.
  void clear_frame();
};

struct RunState {
  std::string program_name = "vextrel";
  std::string scene_file;
  bool first_parse_done = false;
  bool aborted = false;
  volatile std::sig_atomic_t break_requested = 0;
  RenderStats stats;
};

extern RenderSettings g_settings;
extern RunState g_run;

}  // namespace vx
