// Rendering: the parts of the image loop that the one-thread loop and the
// parallel loop share: the sample grid with its plain and jittered eye
// rays, opening the output at its start position, and the stop test.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/vector.h"
#include "image/targa.h"
#include "render/camera.h"

namespace vx {

// Screen coordinates of the grid and the eye rays through them.
class SampleGrid {
 public:
  SampleGrid(const Camera& camera, int width, int height)
      : cam_(camera), width_(width), height_(height), dx_(2.0 / width), dy_(2.0 / height) {}

  double u_of(int x) const { return static_cast<double>(2 * x) / width_ - 1.0; }
  double v_of(int y) const { return static_cast<double>(2 * y) / height_ - 1.0; }

  // One eye ray at grid point (x, y).
  Vec sample(EyeRaySource& source, int x, int y) const {
    return source.trace(EyeDirection(cam_, u_of(x), v_of(y)), x, y);
  }

  // The average of `samples` rays jittered inside the cell whose upper left
  // corner is grid point (x, y); six draws per ray from the source's
  // sequence, two per component.
  Vec jittered(EyeRaySource& source, int x, int y, int samples) const;

 private:
  const Camera& cam_;
  int width_, height_;
  double dx_, dy_;
};

// Random numbers one jittered pixel draws.
inline uint64_t JitterDraws(int samples) { return 6 * static_cast<uint64_t>(samples); }

// Adaptive mode: whether pixel column p of the middle sample row is refined,
// its sample differing by more than the threshold from the one above, the
// one below, the left and the right neighbour (checked in that order). Each
// row holds columns -1 .. width at indices 0 .. width + 1.
inline bool NeedsRefinement(const Vec* oldest, const Vec* middle, const Vec* newest, int p,
                            double threshold) {
  const Vec& c = middle[p + 1];
  return VecLen(c - oldest[p + 1]) > threshold || VecLen(c - newest[p + 1]) > threshold ||
         VecLen(c - middle[p]) > threshold || VecLen(c - middle[p + 2]) > threshold;
}

// The output of one image opened at its start position: a fresh file, or a
// resumed one (width, height and orientation from the file), or -z.
struct ImageOutput {
  std::unique_ptr<TargaWriter> writer;
  int width = 0, height = 0;
  int row = 0, column = 0;  // first pixel to trace, in processing order
  int end = 0;              // processing rows before this one are traced
  bool top_first = true;
  bool complete = false;    // a resumed file that holds every pixel
};
ImageOutput OpenImageOutput(const std::string& output_name, int x_resolution, int y_resolution,
                            bool resume, int pixel_size, bool rle, int image_descriptor);

// Opens the output at its start position, runs `loop` over the rows still
// missing (none when a resumed file is complete), ends the status line and
// closes the output.
void RenderMissingRows(const std::string& output_name, int x_resolution, int y_resolution,
                       bool resume, int pixel_size, bool rle, int image_descriptor,
                       const std::function<void(ImageOutput&)>& loop);

// Image row of processing row i (top first, or bottom first).
inline int ImageRowOf(int i, int height, bool top_first) { return top_first ? i : height - 1 - i; }

// True when a key (with abort_test) or a break stops the image.
bool StopRequested();

}  // namespace vx
