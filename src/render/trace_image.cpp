// The ray-traced image of one frame through the shading path: one trace
// context per frame, its counters summed into the run's statistics.
#include "base/noise.h"
#include "base/settings.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "render/camera.h"
#include "shade/light.h"
#include "shade/scene.h"

namespace vx {

namespace {

// The eye rays of a frame traced through the shading path with one trace
// context.
class TracerSource final : public EyeRaySource {
 public:
  TracerSource(TraceContext& ctx, const Scene& scene, const Vec& eye)
      : ctx_(ctx), scene_(scene), eye_(eye) {}
  Vec trace(const Vec& direction, int column, int row) override {
    ctx_.pixel_column = column;
    ctx_.pixel_row = row;
    Vec color;
    Trace(ctx_, scene_, 0, 1.0, Ray{eye_, direction}, color, 1.0, &RenderStats::eye_rays);
    return color;
  }
  RandomGenerator& random() override { return ctx_.random; }

 private:
  TraceContext& ctx_;
  const Scene& scene_;
  Vec eye_;
};

}  // namespace

void RayTraceImage(const Scene& scene, const std::string& output_name, int x_resolution,
                   int y_resolution, bool resume, int pixel_size, bool rle, int image_descriptor) {
  TraceContext ctx(scene);
  // The frame's trace context holds the one random sequence while it
  // renders and gives it back however the image ends.
  ctx.random = process_random();
  struct GiveBack {
    TraceContext& ctx;
    ~GiveBack() { process_random() = ctx.random; }
  } give_back{ctx};
  TracerSource source(ctx, scene, g_settings.from);
  RayTraceImageWith(source, output_name, x_resolution, y_resolution, resume, pixel_size, rle,
                    image_descriptor);
  g_run.stats.add(ctx.stats);
}

}  // namespace vx
