// Rendering: the scan-conversion renderer. Every object's render operation
// tessellates its surface into polygons; render_polygon carries them into
// screen space with the perspective view transform, clips them to the
// homogeneous clip box and poly_scan fills their pixels. A pixel takes the
// colour of the nearest surface drawn there (the first drawn at equal
// depth), shaded by Shade with the interpolated normal.
//
// Two buffers in centred pixel coordinates hold the picture: the Z-buffer
// (depth of the nearest surface so far) and the S-buffer (its colour). The
// whole S-buffer is written through the Targa writer (and so to PNG for a
// ".png" name) when the frame ends, however it ends.
//
// Threads: scenes without random draws are drawn in screen bands on every
// core (each band scan-converts every polygon, in drawing order, within its
// rows) recording per pixel the surface that wins the depth test; the
// winners are then shaded once each, in parallel over rows. The picture is
// the same for any number of threads. Scenes with random draws (object
// dither, brownian expressions) are drawn and shaded pixel by pixel on one
// thread in drawing order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/vector.h"
#include "geom/scan.h"

namespace vx {

struct RenderSettings;
struct Scene;
struct TraceContext;

// The initial depth of every Z-buffer entry.
constexpr float kScanFarDepth = 1000000.0f;
// Surface points closer to the eye than this are never drawn.
constexpr double kScanNearest = 0.001;

// The view transform of the scan converter from the viewpoint settings
// (from, at, up, angle, aspect) and the resolutions. Replaces the settings'
// up by its orthonormalised form. "Eye position is same as point of
// interest\n" (status 1) when from equals at.
Transform ScanViewTransform(RenderSettings& settings);

// The window of pixel positions in centred coordinates, inclusive.
struct ScanWindow {
  int x_low = 0, x_high = 0, y_low = 0, y_high = 0;
};

// The pixel procedure of poly_scan: column and row in centred coordinates
// and the interpolated fields (indices kScan*).
class ScanPixelSink {
 public:
  virtual ~ScanPixelSink() = default;
  virtual void pixel(int x, int y, const double* values) = 0;
};

// Fills the polygon's pixels inside the window, calling the sink for each
// with the fields interpolated at the pixel (the fields of the mask are the
// ones that matter; the others are carried along but mean nothing).
// More than 32 vertices prints "poly_scan: too many vertices: %d, must be
// less than %d\n" on the error output and draws nothing.
void poly_scan(const ScanVertex* v, int count, uint16_t mask, const ScanWindow& window,
               ScanPixelSink& sink);

// The hook through which the screen preview receives the picture: each
// drawn pixel (centred coordinates) with its colour, from one thread, while
// `display` is not 0. The default does nothing.
using ScanPlotFn = void (*)(int x, int y, const Vec& color);
void set_scan_plot_hook(ScanPlotFn fn);

// The surface that won a pixel's depth test, kept for its shading.
struct ScanWinner {
  const Object* object;
  Vec world, point, normal;  // world point, object point, unit normal
};

// The scan converter's state for one frame: view transform, the two
// buffers, the clip box and the pixel window.
class ScanConverter final : public ScanContext {
 public:
  // scan_setup: builds the view transform from the settings, allocates the
  // buffers ("Failed to allocate the Z-Buffer\n", "Failed to allocate row
  // %d of Z-Buffer\n", "Failed to allocate row %d of S-Buffer\n" on the
  // standard output, status 1) and fills them: depth 1000000, and the
  // scene's background x 255 truncated (each component kept within 0..1;
  // a background expression is evaluated per pixel as the ray tracer does
  // for a ray that hits nothing). The scene's trace settings must be
  // captured.
  ScanConverter(RenderSettings& settings, const Scene& scene);
  ScanConverter(const ScanConverter&) = delete;
  ScanConverter& operator=(const ScanConverter&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  const Transform& view() const { return view_; }
  const ScanWindow& window() const { return window_; }

  // Buffer access in centred coordinates. Column x_resolution or row
  // y_resolution is ignored (a read gives 0); any other position outside
  // the buffer prints "Bad coordinate (%d, %d) in zbuffer_read\n", "... in
  // zbuffer_write\n" or "Bad coordinate (%d, %d)\n" with column and row on
  // the standard output and ends the run with status 1.
  float zbuffer_read(int x, int y) const;
  void zbuffer_write(int x, int y, float depth);
  // Each component x 256, truncated, within 0..255.
  void sbuffer_write(int x, int y, const Vec& color);
  // A row of the Z-buffer by buffer row.
  const float* zbuffer_row(int row) const { return z_[static_cast<size_t>(row)].get(); }
  // The stored bytes of a pixel by buffer column and row (red first).
  const uint8_t* sbuffer_pixel(int column, int row) const { return &s_[row][4 * column]; }
  // Sets the pixel at buffer column and row to the background bytes.
  void sbuffer_clear(int column, int row);

  // Projects, clips and fills one polygon (the kinds' entry point).
  void render_polygon(const Object* obj, ScanPolygon& poly, const CsgNode* clip) override;
  // Draws the polygons kept for the bands so far.
  void flush() override;

  // Renders the frame's objects (scan_convert_image steps 2 and 3) into
  // the buffers: `threads` workers (see the header comment), or one thread
  // in drawing order when the scene draws random numbers. Returns false
  // when a stop ended the drawing. Status lines "\r%d " and "Skipping
  // object type: %d\n" on the standard output at status 2 and above.
  bool render_scene(const Scene& scene, int threads);

  // Test entry: draws the polygons handed to render_polygon from now on
  // into the buffers, pixel by pixel, with immediate shading in the given
  // context (or, without one, a flat white colour), no threads.
  void begin_direct(const Scene* scene, TraceContext* ctx);
  void end_direct();

 private:
  friend class DirectFrame;
  friend class BandFrame;

 public:
  // What render_polygon does with each projected, clipped polygon.
  struct Frame;

 private:

  RenderSettings& settings_;
  int width_ = 0, height_ = 0;
  Transform view_;
  ScanWindow window_;
  double clip_low_[3] = {}, clip_high_[3] = {};
  uint8_t background_[4] = {};
  std::vector<std::unique_ptr<float[]>> z_;
  std::vector<std::unique_ptr<uint8_t[]>> s_;
  // The winner of each pixel while a frame is drawn with deferred shading
  // (valid where the pixel's depth was written).
  struct FreeWinners {
    void operator()(ScanWinner* p) const { std::free(p); }
  };
  std::unique_ptr<ScanWinner[], FreeWinners> winners_;
  // What render_polygon does with a clipped polygon this frame.
  Frame* frame_ = nullptr;
};

// The converter set up for the current frame (scan_setup / scan_release).
void scan_setup();
void scan_release();
ScanConverter* scan_converter();

// Renders one frame with the converter of scan_setup and writes the whole
// S-buffer to output_name (rows in the order of the descriptor). Sets
// g_run.aborted when a key (with abort_test) or a break stopped it.
void scan_convert_image(const Scene& scene, const std::string& output_name, int pixel_size,
                        bool rle, int image_descriptor, int threads);

}  // namespace vx
