#include "driver/run.h"

#include <cstdio>
#include <ctime>

#include "base/console.h"
#include "base/error.h"
#include "base/settings.h"
#include "driver/ini.h"
#include "driver/options.h"
#include "geom/slabs.h"
#include "render/camera.h"
#include "scene/lexer.h"
#include "scene/statements.h"
#include "scene/tables.h"

namespace vx {

namespace {

long now_seconds() { return static_cast<long>(std::time(nullptr)); }

// The preview screen is not part of this version: say so once and render
// without it.
void warn_no_preview() {
  static bool warned = false;
  if (warned) return;
  warned = true;
  warning(Stream::Err, "The screen preview is not available in this version; rendering without it\n");
}

// The start-up of the scan converter would come here.
[[noreturn]] void set_up_scan_converter() {
  fatal(1, Stream::Err, "Scan conversion is not available in this version\n");
}

// Renders the current frame with the settings as they stand: the bounding
// hierarchy when the scene gives slab directions, then the image.
void render_frame() {
  RenderSettings& s = g_settings;
  if (s.renderer == 2) set_up_scan_converter();
  if (g_scene.slab_count > 0) BuildBoundingSlabs(g_scene, s.status);
  capture_trace_settings(g_scene, s);
  // Shadow searches stop at their first hit while this frame renders.
  struct AnyHitShadows {
    AnyHitShadows() { g_scene.shadow_any_hit = ShadowsStopAtFirstHit(g_scene); }
    ~AnyHitShadows() { g_scene.shadow_any_hit = false; }
  } any_hit;
  RayTraceImage(g_scene, s.output_name, s.x_resolution, s.y_resolution, s.resume, s.pixel_size,
                s.pixel_encoding != 0, s.image_descriptor, g_threads);
}

}  // namespace

int run_vextrel(int argc, char** argv) {
  RenderSettings& s = g_settings;
  ConsoleSession console;
  // However the run ends, even through a fatal error in the middle of a
  // parse or a render: close the scene files still open and release what
  // the parse was building and the scene of the frame.
  struct SceneCloser {
    ~SceneCloser() {
      try {
        lexer_reset();
        reset_construction_state();
        release_scene();
      } catch (const FatalExit&) {
        // The run is ending already; its status stands.
      }
    }
  } scene_closer;
  print_banner();
  if (argc < 2) {
    print_usage();
    std::fflush(stdout);
    return kExitUsage;
  }
  g_run.scene_file = argv[1];
  s.base_name = "out";
  s.output_name = "out.tga";
  long frame_start = now_seconds();

  read_initialization_file();
  g_run.program_name = program_name_from(argv[0]);
  scan_options(argc, argv);
  allocate_scene_tables();
  open_and_parse(g_run.scene_file);

  if (s.flush_every_line) s.flush_count = s.x_resolution;
  if (s.renderer == 2) {
    if (s.shade_flags < 0) s.shade_flags = 0;
    if (s.status > 1) std::printf("Initializing Z-buffer, S-buffer\n");
    set_up_scan_converter();
  } else if (s.shade_flags < 0) {
    s.shade_flags = 31;
  }
  g_run.first_parse_done = true;
  if (s.end_frame < 0) s.end_frame = s.total_frames;
  s.current_frame = s.start_frame;

  while (s.current_frame <= s.end_frame) {
    if (s.total_frames != 0) s.output_name = frame_output_name(s.base_name, s.current_frame);
    if (s.status >= 1 && (s.current_frame == s.start_frame || s.current_frame == s.end_frame)) {
      print_status_header();
    }
    if (s.display != 0) warn_no_preview();
    long trace_start = now_seconds();
    try {
      render_frame();
    } catch (const SourceError& e) {
      // An error of the scene text found while rendering names the
      // position where the reading stopped.
      report_source_error(e, lexer_line_number(), lexer_file_name());
    }
    long trace_end = now_seconds();
    print_statistics(trace_start - frame_start, trace_end - trace_start);
    if ((s.abort_test && g_run.aborted) || g_run.break_requested) break;
    // Stop after the last frame before counting past it, so that a last
    // frame of 32767 cannot wrap the 16-bit frame number round.
    if (s.current_frame >= s.end_frame) break;
    ++s.current_frame;
    frame_start = now_seconds();
    release_scene();
    clear_frame_counters();
    allocate_scene_tables();
    open_and_parse(g_run.scene_file);
  }
  if (key_waiting()) read_key();
  std::fflush(stdout);
  return 0;
}

}  // namespace vx
