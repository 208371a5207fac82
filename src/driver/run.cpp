#include "driver/run.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/console.h"
#include "base/error.h"
#include "base/noise.h"
#include "base/settings.h"
#include "driver/ini.h"
#include "driver/options.h"
#include "geom/embree_hierarchy.h"
#include "geom/slabs.h"
#include "image/targa.h"
#include "render/camera.h"
#include "render/image_loop.h"
#include "render/search_draws.h"
#include "render/scan_convert.h"
#include "render/preview.h"
#include "shade/scene.h"
#include "scene/lexer.h"
#include "scene/statements.h"
#include "scene/tables.h"

namespace vx {

namespace {

long now_seconds() { return static_cast<long>(std::time(nullptr)); }

// Renders the current frame with the settings as they stand into `output`.
// Ray tracing builds the bounding hierarchy when the scene gives slab
// directions; scan conversion only when the shading also traces rays
// (shadows, reflection or transmission: shade flag bits 0 to 2), and sets
// its buffers up for the frame (the first frame's were set up at start-up)
// after the frame's scene was read, so that each frame has its own
// viewpoint and background.
void render_frame(const std::string& output, bool resume) {
  RenderSettings& s = g_settings;
  const bool scan = s.renderer == 2;
  // Numbers the objects in list order for the tie rule of both searches
  // (of two hits at one distance the object listed first wins).
  NumberTopLevelObjects(g_scene);
  if (resume && !scan) {
    // A resumed file keeps its own size: taken before the frame's settings
    // are captured, so the background and everything else use it too.
    int width = s.x_resolution, height = s.y_resolution;
    AdoptResumedSize(output, width, height);
    s.x_resolution = static_cast<int16_t>(width);
    s.y_resolution = static_cast<int16_t>(height);
  }
  capture_trace_settings(g_scene, s);
  // The production hierarchy, unless the statistics or the search's draws
  // would show which search ran; the slab tree where it is not built.
  // Scan conversion traces rays only for shadows, reflection or
  // transmission (shade flag bits 0 to 2); without them no search is built.
  const bool traces = !scan || (s.shade_flags & 7) != 0;
  const bool production = traces && g_hierarchy == HierarchyChoice::kProduction &&
                          s.status < 1 && !SearchDrawsAtRandom(g_scene);
  ProductionHierarchyScope hierarchy(g_scene, production, g_threads);
  if (traces && g_scene.slab_count > 0 && !hierarchy.built())
    BuildBoundingSlabs(g_scene, s.status);
  // One walk over the objects for the whole frame: what the renderer and
  // every trace context need to know of them (shadow searches stop at
  // their first hit when every hit blocks).
  struct ScannedFrame {
    ScannedFrame() {
      g_scene.frame_scan = ScanScene(g_scene);
      g_scene.frame_scan.done = true;
      g_scene.shadow_any_hit = g_scene.frame_scan.shadows_stop_at_first_hit;
      g_scene.deepest_nesting = g_scene.frame_scan.deepest_nesting;
    }
    ~ScannedFrame() {
      g_scene.frame_scan = FrameScan{};
      g_scene.shadow_any_hit = false;
      g_scene.deepest_nesting = -1;
    }
  } scanned;
  if (scan) {
    if (scan_converter() == nullptr) scan_setup();
    struct Release {
      ~Release() { scan_release(); }
    } release;
    // The scan converter writes a fresh picture: it has nothing to resume.
    scan_convert_image(g_scene, output, s.pixel_size, s.pixel_encoding != 0, s.image_descriptor,
                       g_threads);
    return;
  }
  RayTraceImage(g_scene, output, s.x_resolution, s.y_resolution, resume, s.pixel_size,
                s.pixel_encoding != 0, s.image_descriptor, g_threads);
}

// The frame range of this run: -F and -L replace the scene's.
void apply_frame_range() {
  RenderSettings& s = g_settings;
  if (g_first_frame != kNoFrame) s.start_frame = static_cast<int16_t>(g_first_frame);
  if (g_last_frame != kNoFrame) s.end_frame = static_cast<int16_t>(g_last_frame);
}

// A range from -F and -L is held to the scene's own frames, as a farm
// that splits frames into equal chunks expects of its last chunk: the part
// outside is dropped with a warning. False when nothing is left to render.
bool clip_frame_range(int scene_first, int scene_last) {
  RenderSettings& s = g_settings;
  if (g_first_frame == kNoFrame && g_last_frame == kNoFrame) return true;
  if (s.start_frame >= scene_first && s.end_frame <= scene_last) return true;
  if (s.end_frame < scene_first || s.start_frame > scene_last) {
    warning(Stream::Err, "Frames %d to %d lie outside the scene's frames %d to %d: nothing to render\n",
            s.start_frame, s.end_frame, scene_first, scene_last);
    return false;
  }
  const int first = std::max<int>(s.start_frame, scene_first);
  const int last = std::min<int>(s.end_frame, scene_last);
  warning(Stream::Err, "Frames %d to %d reach outside the scene's frames %d to %d: rendering %d to %d\n",
          s.start_frame, s.end_frame, scene_first, scene_last, first, last);
  g_first_frame = first;
  g_last_frame = last;
  apply_frame_range();
  return true;
}

// Reads the scene again for the next frame number.
void parse_next_frame() {
  // The scan converter's buffers are set up again once the frame is read.
  if (g_settings.renderer == 2) scan_release();
  release_scene();
  clear_frame_counters();
  allocate_scene_tables();
  open_and_parse(g_run.scene_file);
  apply_frame_range();
}

// A frame before the first one of this run: the random sequence advances
// by the draws the frame makes in a whole run, so the frames rendered have
// the whole run's pixels. Plain and filtered frames draw nothing and
// jittered ones a count known from the size, adaptive ones a count of the
// pixels their corner samples refine; scenes with other draws are rendered
// into a scratch file that is removed.
void catch_up_frame() {
  RenderSettings& s = g_settings;
  capture_trace_settings(g_scene, s);
  const bool countable = UncountableDraws(g_scene) == nullptr;
  // The scan converter draws random numbers only where they cannot be
  // counted; plain and filtered ray-traced frames draw none.
  if (countable && (s.renderer == 2 || s.antialias == 0 || s.antialias == 1)) return;
  if (countable && s.antialias == 2) {
    process_random().skip(static_cast<uint64_t>(s.x_resolution) *
                          static_cast<uint64_t>(s.y_resolution) * JitterDraws(s.max_samples));
    return;
  }
  if (countable && s.antialias == 3) {
    // The refined pixels follow from the corner samples alone, traced as
    // the frame would trace them.
    if (g_scene.slab_count > 0) BuildBoundingSlabs(g_scene, 0);
    const uint64_t refined = CountAdaptiveRefinements(g_scene, s.x_resolution, s.y_resolution,
                                                      g_threads);
    process_random().skip(refined * JitterDraws(s.max_samples));
    return;
  }
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                     "/vextrel-frame-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) fatal(1, Stream::Err, "Cannot make a scratch file for frame %d\n", s.current_frame);
  close(fd);
  struct Remove {
    const std::string& name;
    ~Remove() { std::remove(name.c_str()); }
  } remove{name};
  // Slices and status lines belong to the frames of this run only.
  struct Quiet {
    int16_t status = g_settings.status, start_row = g_settings.start_row;
    int last_row = g_last_row;
    Quiet() {
      g_settings.status = 0;
      g_settings.start_row = -1;
      g_last_row = -1;
    }
    ~Quiet() {
      g_settings.status = status;
      g_settings.start_row = start_row;
      g_last_row = last_row;
    }
  } quiet;
  render_frame(name, false);
}

// After a break by a signal or a key (-Q): one line on the error output
// naming the file to finish and how.
void report_break(const char* cause) {
  const RenderSettings& s = g_settings;
  std::fflush(stdout);
  std::string again = "-R";
  if (s.total_frames != 0) again += " -F " + std::to_string(s.current_frame);
  if (s.renderer == 2) {
    // A scan-converted picture is written whole: what was drawn, and the
    // background elsewhere. It is not resumed but drawn again.
    std::string from = s.total_frames != 0 ? " with -F " + std::to_string(s.current_frame) : "";
    std::fprintf(stderr,
                 "%s: render stopped by %s; '%s' holds the picture drawn so far: run the same "
                 "command%s to draw it again\n",
                 g_run.program_name.c_str(), cause, s.output_name.c_str(),
                 from.c_str());
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr,
               "%s: render stopped by %s; '%s' keeps every finished pixel: run the same command "
               "with %s to finish it\n",
               g_run.program_name.c_str(), cause, s.output_name.c_str(),
               again.c_str());
  std::fflush(stderr);
}

// Frames of this run finished so far; a stop while the scene of the next
// one is read names it.
int g_frames_finished = 0;

// After a break that came while a scene was read: no image of that frame
// exists yet. The status is that of a stop during a render.
int report_reading_stopped() {
  const RenderSettings& s = g_settings;
  const int sig = break_signal();
  std::fflush(stdout);
  if (g_frames_finished == 0) {
    std::fprintf(stderr,
                 "%s: render stopped by %s while the scene was read; no image exists yet: run "
                 "the same command again\n",
                 g_run.program_name.c_str(), break_signal_name(sig));
  } else {
    std::fprintf(stderr,
                 "%s: render stopped by %s while the scene of frame %d was read; no image of it "
                 "exists yet: run the same command with -F %d to go on\n",
                 g_run.program_name.c_str(), break_signal_name(sig), s.current_frame,
                 s.current_frame);
  }
  std::fflush(stderr);
  return break_exit_status(sig);
}

// After a break that came once the last pixel of the frame was written (its
// file is complete, a PNG converted): what is left is the next frame, or
// nothing after the last one.
int report_break_after_frame(int sig) {
  const RenderSettings& s = g_settings;
  std::fflush(stdout);
  if (s.current_frame >= s.end_frame) return 0;
  const int next = s.current_frame + 1;
  std::fprintf(stderr,
               "%s: render stopped by %s after frame %d was finished; run the same command "
               "with -R -F %d to go on\n",
               g_run.program_name.c_str(), break_signal_name(sig), s.current_frame, next);
  std::fflush(stderr);
  return break_exit_status(sig);
}

int run_frames(int argc, char** argv);

}  // namespace

int run_vextrel(int argc, char** argv) {
  g_frames_finished = 0;
  ConsoleSession console;
  // However the run ends, the preview window goes (a fatal error does not
  // wait for a key).
  struct PreviewCloser {
    ~PreviewCloser() { preview_close(false); }
  } preview_closer;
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
  try {
    return run_frames(argc, argv);
  } catch (const ReadingStopped&) {
    return report_reading_stopped();
  }
}

namespace {

int run_frames(int argc, char** argv) {
  RenderSettings& s = g_settings;
  // Help and version, asked for as the first word.
  if (argc >= 2) {
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
      print_banner();
      print_help();
      std::fflush(stdout);
      return 0;
    }
    if (first == "--version") {
      print_banner();
      std::fflush(stdout);
      return 0;
    }
  }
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
  if (s.start_row >= 0 && g_last_row >= 0 && g_last_row < s.start_row) {
    fatal(1, Stream::Err, "The last row %d of the slice is before its first row %d\n", g_last_row,
          s.start_row);
  }
  allocate_scene_tables();
  open_and_parse(g_run.scene_file);

  if (s.flush_every_line) s.flush_count = s.x_resolution;
  if (s.renderer == 2) {
    if (s.shade_flags < 0) s.shade_flags = 0;
    if (s.status > 1) std::printf("Initializing Z-buffer, S-buffer\n");
    scan_setup();
  } else if (s.shade_flags < 0) {
    s.shade_flags = 31;
  }
  g_run.first_parse_done = true;
  if (s.total_frames == 0 && (s.start_frame != 0 || (s.end_frame != -1 && s.end_frame != 0))) {
    // A still scene has one frame, frame 0: a frame range of the scene has
    // nothing to pick either.
    warning(Stream::Err, "The scene is not an animation: start_frame and end_frame are ignored\n");
    const bool reread = s.current_frame != 0;
    s.start_frame = 0;
    s.end_frame = 0;
    s.current_frame = 0;
    // The scene was read with the frame number of its start_frame.
    if (reread) {
      parse_next_frame();
      s.start_frame = 0;
      s.end_frame = 0;
    }
  }
  if (s.end_frame < 0) s.end_frame = s.total_frames;
  const int scene_first = s.start_frame, scene_last = s.end_frame;
  s.current_frame = s.start_frame;
  if (s.total_frames == 0 && (g_first_frame != kNoFrame || g_last_frame != kNoFrame)) {
    // A still scene has one frame: the range options have nothing to pick.
    warning(Stream::Err, "The scene is not an animation: -F and -L are ignored\n");
    g_first_frame = g_last_frame = kNoFrame;
  }
  apply_frame_range();
  if ((g_first_frame != kNoFrame || g_last_frame != kNoFrame) && s.start_frame > s.end_frame) {
    fatal(1, Stream::Err, "The first frame %d is after the last frame %d\n", s.start_frame,
          s.end_frame);
  }
  if (!clip_frame_range(scene_first, scene_last)) return 0;
  if (s.start_frame < scene_first) {
    s.current_frame = s.start_frame;
    parse_next_frame();
  }
  // Frames of the scene before the first of this run only advance the
  // random sequence.
  while (s.current_frame < s.start_frame && !g_run.break_requested) {
    catch_up_frame();
    ++s.current_frame;
    parse_next_frame();
  }
  if (g_run.break_requested) {
    // Stopped before the first frame of the run: no file of it is written.
    const int sig = break_signal();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: render stopped by %s before frame %d; run the same command again\n",
                 g_run.program_name.c_str(), break_signal_name(sig), s.start_frame);
    return break_exit_status(sig);
  }
  frame_start = now_seconds();

  while (s.current_frame <= s.end_frame) {
    if (s.total_frames != 0) s.output_name = frame_output_name(s.base_name, s.current_frame);
    if (s.status >= 1 && (s.current_frame == s.start_frame || s.current_frame == s.end_frame)) {
      print_status_header();
    }
    if (s.display != 0) {
      preview_open(s.display, s.x_resolution, s.y_resolution);
      // The scan converter plots its pixels at centred coordinates.
      set_scan_plot_hook(preview_plot_centred);
    }
    long trace_start = now_seconds();
    try {
      render_frame(s.output_name, s.resume);
    } catch (const SourceError& e) {
      // An error of the scene text found while rendering names the
      // position where the reading stopped.
      report_source_error(e, lexer_line_number(), lexer_file_name());
    }
    long trace_end = now_seconds();
    // The preview closes when the run ends here: after the last frame, or
    // a stop by key or break; with -W only once a key is hit.
    if (s.display != 0 && (s.current_frame >= s.end_frame || (s.abort_test && g_run.aborted) ||
                           g_run.break_requested))
      preview_close(s.wait_for_key);
    print_statistics(trace_start - frame_start, trace_end - trace_start);
    // A renderer that stops an image sets `aborted`; a break or key that
    // comes once every pixel is written leaves the frame complete.
    if (!g_run.aborted) ++g_frames_finished;
    if ((s.abort_test && g_run.aborted) || g_run.break_requested) break;
    // Stop after the last frame before counting past it, so that a last
    // frame of 32767 cannot wrap the 16-bit frame number round.
    if (s.current_frame >= s.end_frame) break;
    ++s.current_frame;
    frame_start = now_seconds();
    parse_next_frame();
  }
  if (g_run.break_requested) {
    const int sig = break_signal();
    if (!g_run.aborted) return report_break_after_frame(sig);
    report_break(break_signal_name(sig));
    return break_exit_status(sig);
  }
  if (s.abort_test && g_run.aborted) {
    // Stopped by a key: the same line as after Ctrl-C, and its status.
    report_break("a key");
    return break_exit_status(SIGINT);
  }
  if (key_waiting()) read_key();
  std::fflush(stdout);
  return 0;
}

}  // namespace

}  // namespace vx
