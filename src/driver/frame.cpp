/*
 * Supports a frame's run around the actual rendering: it names the output picture, loads the scene
 * and prints the status header and closing statistics. The functions pass little to each other and
 * work from the shared g_settings, g_run and g_scene, so the reports show whatever those records
 * hold at the time of the call. Scene loading reports failure by throwing through fatal, whereas a
 * bad output name is repaired with a warning.
 */
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "driver/run.h"
#include "image/png_write.h"
#include "base/settings.h"
#include "scene/tables.h"
#include "scene/lexer.h"
#include "scene/parse.h"
#include "scene/statements.h"

namespace vx {

// Frame names: the base name, the frame number in three digits and ".tga",
// or ".png" when the output name standing before the frame (the -o name for
// the first frame, the previous frame's name after it) is a PNG picture.
std::string frame_output_name(std::string& base, int frame) {
  // The repair is made in the caller's string, so a later call with the same string does not warn
  // again.
  if (base.empty()) {
    warning(Stream::Err, "Zero length outfile name, resetting to 'out'\n");
    base = "out";
  } else if (base.size() > kMaxBaseName) {
    base.resize(kMaxBaseName);
    warning(Stream::Err, "Output file name too long, truncating to: '%s'\n", base.c_str());
  }
  char number[16];
  // Three digits is a minimum width, not a limit: base "out" gives "out007" for frame 7 and
  // "out1000" for frame 1000.
  std::snprintf(number, sizeof number, "%03d", frame);
  return base + number + (is_png_name(g_settings.output_name) ? ".png" : ".tga");
}

// Returns bytes, or 0 when the figure cannot be had: the file does not open, has no such line, or
// the number does not parse. A line reading "MemAvailable: 2048 kB" gives 2097152.
long free_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind("MemAvailable:", 0) == 0) {
      std::istringstream in(line.substr(std::strlen("MemAvailable:")));
      long kilobytes = 0;
      if (in >> kilobytes) return kilobytes * 1024;
      return 0;
    }
  }
  return 0;
}

void print_status_header() {
  const RenderSettings& s = g_settings;
  std::printf("Inputfile  = \"%s\", Outputfile = \"%s\"", g_run.scene_file.c_str(),
              s.output_name.c_str());
  if (s.flush_mode != 0) std::printf(", Flush every %d pixels", static_cast<int>(s.flush_count));
  std::printf("\n");
  std::printf("Primitives = %lu, Lights = %d, Slabs = %d\n",
              static_cast<unsigned long>(g_scene.object_count), g_scene.light_count,
              g_scene.slab_count);
  // shade_flags is a signed byte, so it goes through uint8_t first; otherwise -128 would be
  // sign-extended and print as ffffff80 instead of 80.
  std::printf("Resolution = %dx%d, Aspect ratio = %lg, Shade Flags = %x\n", s.x_resolution,
              s.y_resolution, s.aspect, static_cast<unsigned>(static_cast<uint8_t>(s.shade_flags)));
  if (s.total_frames != 0) {
    std::printf("Frame %d (in [%d, %d], out of %d total frames)\n", s.current_frame, s.start_frame,
                s.end_frame, s.total_frames);
  }
  std::printf("Free memory %ld\n", free_memory());
  // Flushing makes the header appear before the work that follows, even when the output is a pipe
  // or file and fully buffered.
  std::fflush(stdout);
}

void print_statistics(long preprocess_seconds, long tracing_seconds) {
  const RenderSettings& s = g_settings;
  if (s.status <= 0) return;
  const RenderStats& st = g_run.stats;
  // Widens the 32-bit counters to the type that %lu expects.
  auto count = [](uint32_t v) { return static_cast<unsigned long>(v); };
  std::printf("preprocess time            %-8ld seconds\n", preprocess_seconds);
  std::printf("tracing time               %-8ld seconds\n", tracing_seconds);
  if (s.renderer == 1) {
    std::printf("number of eye rays cast:   %-8lu\n", count(st.eye_rays));
    std::printf("number of shadow rays:     %-8lu\n", count(st.shadow_rays));
    // The eye and shadow counts are printed even when zero, these optional kinds only when they
    // occurred. The jittered count is not reset per frame, so it covers the run so far.
    if (st.reflected_rays != 0) std::printf("number of reflected rays:  %-8lu\n", count(st.reflected_rays));
    if (st.refracted_rays != 0) std::printf("number of refracted rays:  %-8lu\n", count(st.refracted_rays));
    if (st.jittered_rays != 0) std::printf("number of jittered rays:   %-8lu\n", count(st.jittered_rays));
  }
  // The queue and bound counters are shown only for a scene with slabs. As an example, 600 inserts
  // over 200 resets print an average of 3.
  if (g_scene.slab_count > 0) {
    // With no queue reset yet (no ray traced) the average is 0, not 0/0.
    double average = st.queue_resets != 0
                         ? static_cast<double>(st.queue_inserts) / static_cast<double>(st.queue_resets)
                         : 0.0;
    std::printf("number of queue inserts:   %-8lu\n", count(st.queue_inserts));
    std::printf("number of queue resets:    %-8lu\n", count(st.queue_resets));
    std::printf("avg number of queues/ray:  %-8g\n", average);
    std::printf("max queue size:            %-8lu\n", count(st.max_queue_size));
    std::printf("number of bound checks:    %-8lu\n", count(st.bound_checks));
    std::printf("number of bound queued:    %-8lu\n", count(st.bounds_queued));
  }
  std::printf("Remaining memory %ld\n", free_memory());
  std::fflush(stdout);
}

void open_and_parse(const std::string& scene_file) {
  std::FILE* file = std::fopen(scene_file.c_str(), "r");
  // A directory opens for reading on some systems but yields no text.
  struct stat info {};
  // The check uses the open descriptor, so it concerns the very file that would be read. A
  // directory is closed and set to null to share the error path of a file that did not open.
  if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    file = nullptr;
  }
  // fatal does not return, so the lexer is handed only an open file.
  if (file == nullptr) {
    fatal(kExitUsage, Stream::Err, "%s: cannot open %s\n", g_run.program_name.c_str(),
          scene_file.c_str());
  }
  // The lexer owns the file from here and closes it at its end.
  lexer_start(file, scene_file.c_str());
  // A non-zero result ends the run here, so the report below is reached only after a successful
  // parse.
  if (parse_scene() != 0) {
    fatal(kExitUsage, Stream::Err, "%s: invalid input specification\n", g_run.program_name.c_str());
  }
  report_discarded_objects();
}

}  // namespace vx
