// The Targa reader on arbitrary bytes: every file is either read into a
// well-formed image or rejected through a fatal error, never a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/vector.h"
#include "image/targa.h"

#ifndef FUZZ_CHECK
#define FUZZ_CHECK(ok) \
  do {                 \
    if (!(ok)) __builtin_trap(); \
  } while (0)
#endif

namespace targa_fuzz {

const std::string& temp_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/targa_fuzz_" + std::to_string(getpid()) +
           ".tga";
  }();
  return path;
}

int one_input(const uint8_t* data, size_t size) {
  const std::string& path = temp_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    std::shared_ptr<vx::Image> image = vx::read_targa_image(path);
    FUZZ_CHECK(image != nullptr);
    // Look up a few colours across the image and beyond its edges.
    const double uv[][2] = {{0, 0}, {0.5, 0.5}, {0.999, 0.999}, {1, 1}, {-0.25, 1.75}, {3.5, -2}};
    for (const auto& p : uv) {
      vx::Vec c;
      vx::lookup_image_color(*image, p[0], p[1], true, c);
      vx::lookup_image_color(*image, p[0], p[1], false, c);
    }
  } catch (const vx::FatalExit&) {
  }
  std::remove(path.c_str());
  return 0;
}

}  // namespace targa_fuzz

#ifndef FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return targa_fuzz::one_input(data, size);
}
#endif
