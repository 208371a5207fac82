// The whole parse of arbitrary bytes: lexer, grammar and scene statements.
// Every input must be accepted or rejected through the error path
// (FatalExit), never crash. The process-wide state of a parse (settings,
// scene tables, symbol table, construction state, lexer) is reset between
// inputs, as the frame loop does between frames.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "scene/tables.h"
#include "scene/lexer.h"
#include "scene/parse.h"
#include "scene/statements.h"

namespace parser_fuzz {

// Runs in a folder of its own that holds a few files for the statements
// that read files: "a" (a definition), "s" (includes itself) and "t.tga" (a
// 2 x 2 image for image maps and height fields). Other relative names find
// nothing.
void enter_empty_folder() {
  char tmpl[] = "/tmp/parser_fuzz_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return;
  if (std::FILE* f = std::fopen("a", "w")) {
    std::fputs("define inc_r 0.5\n", f);
    std::fclose(f);
  }
  if (std::FILE* f = std::fopen("s", "w")) {
    std::fputs("include \"s\"\ndefine deep 1\n", f);
    std::fclose(f);
  }
  if (std::FILE* f = std::fopen("t.tga", "wb")) {
    static const unsigned char kImage[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0,
                                           24, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
    std::fwrite(kImage, 1, sizeof kImage, f);
    std::fclose(f);
  }
}

// Names of devices and system files could block or never end; such inputs
// are skipped.
bool names_system_file(const uint8_t* data, size_t size) {
  static const char* const kBad[] = {"dev/", "/dev", "proc/", "/proc", "sys/", "/sys"};
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* b : kBad) {
    if (text.find(b) != std::string::npos) return true;
  }
  return false;
}

int one_input(const uint8_t* data, size_t size) {
  static const vx::RenderSettings defaults = vx::g_settings;
  if (names_system_file(data, size)) return 0;
  vx::g_settings = defaults;
  vx::allocate_scene_tables();
  vx::clear_frame_counters();
  std::FILE* f = size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : nullptr;
  vx::lexer_start(f, "fuzz.scn");
  try {
    vx::parse_scene();
  } catch (const vx::FatalExit&) {
  }
  vx::reset_construction_state();
  vx::release_scene();
  vx::clear_frame_counters();
  return 0;
}

}  // namespace parser_fuzz

#ifndef FUZZ_REPLAY
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  parser_fuzz::enter_empty_folder();
  vx::g_run.program_name = "vextrel";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return parser_fuzz::one_input(data, size);
}
#endif
