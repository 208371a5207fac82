// The pinhole camera and the ray-traced image loop: plain sampling, the
// corner filter, jittered sampling and adaptive refinement.
#include "render/camera.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/console.h"
#include "base/error.h"
#include "base/noise.h"
#include "base/settings.h"
#include "image/targa.h"
#include "render/image_loop.h"
#include "render/preview.h"
#include "render/progress.h"

namespace vx {

Camera MakeCamera(const RenderSettings& s) {
  Camera c;
  c.eye = s.from;
  c.forward = s.at - s.from;
  VecNormalize(c.forward);
  c.right = VecCross(s.up, c.forward);
  VecNormalize(c.right);
  c.up_vector = VecCross(c.forward, c.right);
  VecNormalize(c.up_vector);
  c.t = std::tan(s.angle);
  c.screen_up = -c.t * c.up_vector;
  c.screen_right = s.aspect * c.t * c.right;
  return c;
}

Vec EyeDirection(const Camera& c, double u, double v) {
  Vec d = c.forward + u * c.screen_right + v * c.screen_up;
  VecNormalize(d);
  return d;
}

Vec SampleGrid::jittered(EyeRaySource& source, int x, int y, int samples) const {
  const double u = u_of(x), v = v_of(y);
  Vec sum;
  for (int i = 0; i < samples; ++i) {
    Vec d;
    for (int k = 0; k < 3; ++k) {
      const double r1 = source.random().random01();
      const double r2 = source.random().random01();
      d[k] = cam_.forward[k] + (r1 * dx_ + u) * cam_.screen_right[k] +
             (r2 * dy_ + v) * cam_.screen_up[k];
    }
    VecNormalize(d);
    sum += source.trace(d, x, y);
  }
  return sum * (1.0 / samples);
}

int g_last_row = -1;

// The preview is brought up to date here too, whether or not keys stop the
// image; a key hit in its window stops it like one on the terminal.
bool StopRequested() {
  const bool window_key = preview_poll();
  return (g_settings.abort_test && (window_key || key_waiting())) || g_run.break_requested;
}

namespace {

// One image on one thread: the camera, the output and the loop state shared
// by the modes.
class ImageLoop {
 public:
  ImageLoop(EyeRaySource& source, TargaWriter& out, const Camera& camera, int width, int height,
            int end, bool top_first)
      : source_(source),
        out_(out),
        grid_(camera, width, height),
        width_(width),
        height_(height),
        end_(end),
        top_first_(top_first) {}

  // Pixels refined by the adaptive mode (the jittered-ray counter).
  uint32_t jittered_pixels = 0;

  // Each returns false when the stop test ended the image.
  bool plain(int start, int column);
  bool filter(int start, int column);
  bool jitter(int start, int column);
  bool adaptive(int start, int column);

 private:
  Vec sample(int x, int y) {
    FrameProgress().add_rays(1);
    return grid_.sample(source_, x, y);
  }
  Vec jittered(int x, int y) {
    FrameProgress().add_rays(static_cast<uint64_t>(g_settings.max_samples));
    return grid_.jittered(source_, x, y, g_settings.max_samples);
  }
  void put(const Vec& color) {
    TargaPutColor(out_, color);
    FrameProgress().pixel_written();
  }
  // A pixel written and shown on the preview at once.
  void put_shown(int x, int y, const Vec& color) {
    put(color);
    preview_plot(x, y, color);
  }

  // After each traced sample or finished pixel: false when a key (with
  // abort_test) or a break stops the image. Prints the pixel status line.
  bool go_on(int row, int column) {
    if (StopRequested()) {
      g_run.aborted = true;
      return false;
    }
    if (g_settings.status == 3) std::fprintf(stderr, "\r[%d, %d]     ", row, column);
    return true;
  }

  void row_done(int row) {
    if (g_settings.status == 2) std::fprintf(stderr, "\r%d ", row);
  }

  EyeRaySource& source_;
  TargaWriter& out_;
  SampleGrid grid_;
  int width_, height_;
  int end_;  // processing rows before this one are written
  bool top_first_;
};

bool ImageLoop::plain(int start, int column) {
  for (int i = start; i < end_; ++i) {
    const int y = top_first_ ? i : height_ - 1 - i;
    for (int x = i == start ? column : 0; x < width_; ++x) {
      put_shown(x, y, sample(x, y));
      if (!go_on(y, x)) return false;
    }
    row_done(y);
  }
  return true;
}

bool ImageLoop::jitter(int start, int column) {
  for (int i = start; i < end_; ++i) {
    const int y = top_first_ ? i : height_ - 1 - i;
    for (int x = i == start ? column : 0; x < width_; ++x) {
      put_shown(x, y, jittered(x, y));
      if (!go_on(y, x)) return false;
    }
    row_done(y);
  }
  return true;
}

// Corner rows from `start` on; each pixel is the mean of its four corners.
// A partly written first row is completed from `column` on.
bool ImageLoop::filter(int start, int column) {
  std::vector<Vec> prev(static_cast<size_t>(width_) + 1), cur(prev.size());
  bool first = true;
  for (int i = start; i <= end_; ++i) {
    const int y = top_first_ ? i : height_ - i;
    for (int x = 0; x <= width_; ++x) {
      cur[x] = sample(x, y);
      preview_plot(x, y, cur[x]);
      if (!go_on(y, x)) return false;
    }
    if (!first) {
      for (int p = i == start + 1 ? column : 0; p < width_; ++p)
        put(0.25 * (prev[p] + prev[p + 1] + cur[p] + cur[p + 1]));
    }
    first = false;
    row_done(y);
    prev.swap(cur);
  }
  return true;
}

// Sample rows one beyond the image on every side; a pixel whose sample
// differs from a neighbour's by more than alias_threshold is refined with
// jittered rays. Three sample rows are kept (oldest, middle, newest); each
// buffer holds columns -1 .. width at indices 0 .. width + 1.
bool ImageLoop::adaptive(int start, int column) {
  const size_t n = static_cast<size_t>(width_) + 2;
  std::vector<Vec> oldest(n), middle(n), newest(n);
  const double threshold = g_settings.alias_threshold;
  int held = 0;
  for (int s = start; s <= end_ + 1; ++s) {
    const int y = top_first_ ? s - 1 : height_ - s;
    for (int x = -1; x <= width_; ++x) {
      newest[x + 1] = sample(x, y);
      preview_plot(x, y, newest[x + 1]);
      if (!go_on(y, x)) return false;
    }
    row_done(y);
    if (++held >= 3) {
      const int j = top_first_ ? y - 1 : y + 1;
      for (int p = s == start + 2 ? column : 0; p < width_; ++p) {
        const Vec& c = middle[p + 1];
        Vec color = c;
        if (NeedsRefinement(oldest.data(), middle.data(), newest.data(), p, threshold)) {
          ++jittered_pixels;
          color = jittered(p, j);
          preview_plot(p, j, color);
        }
        put(color);
        if (!go_on(j, p)) return false;
      }
    }
    // The rows move up by one; the oldest buffer takes the next sample row.
    oldest.swap(middle);
    middle.swap(newest);
  }
  return true;
}

}  // namespace

ImageOutput OpenImageOutput(const std::string& output_name, int x_resolution, int y_resolution,
                            bool resume, int pixel_size, bool rle, int image_descriptor) {
  // An image without pixels (a resolution of 0 or below, from the options
  // or the scene) would leave a header that promises pixels it lacks.
  auto check_size = [](int w, int h) {
    if (w < 1 || h < 1) fatal(1, Stream::Err, "\nFATAL: Bad image resolution %dx%d\n", w, h);
  };
  if (!resume) check_size(x_resolution, y_resolution);
  ImageOutput o;
  o.width = x_resolution;
  o.height = y_resolution;
  int descriptor = image_descriptor;
  o.writer = OpenTarga(output_name, o.width, o.height, resume, rle, pixel_size, o.column, o.row,
                       descriptor);
  o.top_first = (descriptor & 32) != 0;
  if (resume && o.row >= o.height && o.column >= o.width) {
    o.complete = true;
    return o;
  }
  check_size(o.width, o.height);
  if (!resume && g_settings.start_row >= 0) {
    o.row = g_settings.start_row;
    o.column = 0;
  }
  o.end = g_last_row >= 0 && g_last_row < o.height ? g_last_row + 1 : o.height;
  return o;
}

void RenderMissingRows(const std::string& output_name, int x_resolution, int y_resolution,
                       bool resume, int pixel_size, bool rle, int image_descriptor,
                       const std::function<void(ImageOutput&)>& loop) {
  ImageOutput o = OpenImageOutput(output_name, x_resolution, y_resolution, resume, pixel_size,
                                  rle, image_descriptor);
  if (o.complete) {
    CloseTarga(std::move(o.writer));
    return;
  }
  // A resumed file's size wins over the settings' on the preview too.
  preview_image_size(o.width, o.height);
  if (o.row < o.end) {
    const int64_t pixels = static_cast<int64_t>(o.end - o.row) * o.width - o.column;
    ProgressScope progress(pixels, o.width, o.end - o.row);
    loop(o);
  }
  if (g_settings.status > 1) std::fprintf(stderr, "\n");
  // A stop seen after the last pixel leaves the picture complete: the image
  // was not stopped, and a PNG is still made from it.
  if (o.writer->pixels >= static_cast<int64_t>(o.width) * o.height) g_run.aborted = false;
  CloseTarga(std::move(o.writer));
}

void RayTraceImageWith(EyeRaySource& source, const std::string& output_name, int x_resolution,
                       int y_resolution, bool resume, int pixel_size, bool rle,
                       int image_descriptor) {
  RenderMissingRows(output_name, x_resolution, y_resolution, resume, pixel_size, rle,
                    image_descriptor, [&](ImageOutput& o) {
                      const Camera camera = MakeCamera(g_settings);
                      ImageLoop loop(source, *o.writer, camera, o.width, o.height, o.end, o.top_first);
                      switch (g_settings.antialias) {
                        case 1:
                          loop.filter(o.row, o.column);
                          break;
                        case 2:
                          loop.jitter(o.row, o.column);
                          break;
                        case 3:
                          loop.adaptive(o.row, o.column);
                          break;
                        default:
                          loop.plain(o.row, o.column);
                          break;
                      }
                      g_run.stats.jittered_rays += loop.jittered_pixels;
                    });
}

}  // namespace vx
