// The ray-traced image of one frame through the shading path: one trace
// context per thread, their counters summed into the run's statistics.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/noise.h"
#include "base/settings.h"
#include "expr/expr.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/csg.h"
#include "render/camera.h"
#include "render/image_loop.h"
#include "shade/light.h"
#include "shade/scene.h"
#include "shade/surface.h"
#include "shade/texture.h"

namespace vx {

namespace {

// The eye rays of a frame traced through the shading path with one trace
// context. A worker reads its source on every ray: on lines of its own, no
// other thread's writes evict it.
class alignas(kCacheLine) TracerSource final : public EyeRaySource {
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

// Draw-making nodes of expression trees: brownian jitters with the random
// sequence.
bool ExprDraws(const ExprNode* node) {
  if (node == nullptr) return false;
  if (node->kind == kExprBrownian) return true;
  for (const ExprNode* a : node->arg)
    if (ExprDraws(a)) return true;
  return ExprDraws(node->left) || ExprDraws(node->right);
}

bool SurfaceDefDraws(const SurfaceDef* d) {
  if (d == nullptr) return false;
  const ExprNode* const fields[] = {
      d->position_fn, d->position_scale, d->lookup_fn,      d->turbulence,      d->octaves,
      d->frequency,   d->phase,          d->bump_scale,     d->color,           d->normal,
      d->ambient,     d->ambient_scale,  d->diffuse,        d->diffuse_scale,   d->specular,
      d->specular_scale, d->reflection,  d->reflection_scale, d->transmission,
      d->transmission_scale, d->specular_angle, d->ior};
  for (const ExprNode* e : fields)
    if (ExprDraws(e)) return true;
  return false;
}

// Textures evaluated per hit: special textures evaluate their definition,
// the pattern kinds their sub-textures; surface and noise textures hold
// values fixed when the scene was read.
// Pattern textures share their sub-textures' data when a named texture is
// used twice (`checker t, t`), so the walks remember the data they have seen:
// each shared piece is looked at once, not once per path to it.
using SeenTextures = std::unordered_set<const void*>;

// The sub-textures of a pattern texture (none for the other kinds).
std::vector<const Texture*> SubTextures(const Texture* t) {
  switch (t->kind) {
    case TEXTURE_CHECKER: {
      const auto* d = static_cast<const CheckerData*>(t->data);
      return {d->first, d->second};
    }
    case TEXTURE_HEXAGON: {
      const auto* d = static_cast<const HexagonData*>(t->data);
      return {d->sub[0], d->sub[1], d->sub[2]};
    }
    case TEXTURE_RADIAL: {
      const auto* d = static_cast<const RadialData*>(t->data);
      return {d->first, d->second};
    }
    default:
      return {};
  }
}

// The walks below share one record of the texture data seen across all the
// objects of a scene: a piece seen before was answered where it was first
// seen (a walk stops at the first answer that decides it), so it adds
// nothing. Surface and noise textures answer without the record, which
// keeps the walk over a scene of many plainly textured objects linear and
// free of allocation.
bool TextureDraws(const Texture* t, SeenTextures& seen) {
  if (t == nullptr || t->data == nullptr) return false;
  if (t->kind != TEXTURE_SPECIAL && t->kind != TEXTURE_CHECKER && t->kind != TEXTURE_HEXAGON &&
      t->kind != TEXTURE_RADIAL)
    return false;
  if (!seen.insert(t->data).second) return false;
  if (t->kind == TEXTURE_SPECIAL)
    return SurfaceDefDraws(static_cast<const SpecialData*>(t->data)->def);
  for (const Texture* sub : SubTextures(t))
    if (TextureDraws(sub, seen)) return true;
  return false;
}

const char* ObjectDraws(const Object* obj, SeenTextures& seen, int depth = 0);

// The parts of a solid-geometry tree draw as the objects they are.
const char* CsgDraws(const CsgNode* node, SeenTextures& seen, int depth) {
  if (node == nullptr || depth > kMaxCsgDepth + 64) return nullptr;
  if (node->type == kCsgLeaf) return ObjectDraws(node->object.get(), seen, depth + 1);
  if (const char* why = CsgDraws(node->left.get(), seen, depth + 1)) return why;
  return CsgDraws(node->right.get(), seen, depth + 1);
}

const char* ObjectDraws(const Object* obj, SeenTextures& seen, int depth) {
  if (obj == nullptr || depth > kMaxCsgDepth + 64) return nullptr;
  if (obj->dither > 0) return "object dither";
  if (TextureDraws(obj->texture, seen)) return "brownian in an expression";
  if (obj->kind == kCsgComposite && obj->data) {
    if (const char* why = CsgDraws(KindDataOf<CsgData>(obj).tree.get(), seen, depth + 1))
      return why;
  }
  if (const char* why = ObjectDraws(obj->bounding_object, seen, depth + 1)) return why;
  return ObjectDraws(obj->clip_object, seen, depth + 1);
}

// A texture whose surface has no transmission at any point.
bool OpaqueTexture(const Texture* t, SeenTextures& seen) {
  if (t == nullptr) return default_surface.transmit_scale == 0;
  if (t->data == nullptr) return false;
  switch (t->kind) {
    case TEXTURE_SURFACE:
      return static_cast<const Surface*>(t->data)->transmit_scale == 0;
    case TEXTURE_CHECKER:
    case TEXTURE_HEXAGON:
    case TEXTURE_RADIAL:
      if (!seen.insert(t->data).second) return true;  // answered where first seen
      for (const Texture* sub : SubTextures(t))
        if (!OpaqueTexture(sub, seen)) return false;
      return true;
    default:
      return false;
  }
}

}  // namespace

FrameScan ScanScene(const Scene& scene) {
  FrameScan scan;
  if (scene.dither_objects) {
    scan.uncountable = "object dither";
  } else if (scene.trace.dither_rays) {
    scan.uncountable = "ray dither";
  } else if (ExprDraws(scene.background_expr)) {
    scan.uncountable = "brownian in an expression";
  }
  bool every_hit_blocks = scene.objects != nullptr;
  SeenTextures seen_draws, seen_opaque;
  const uint32_t n = scene.objects ? scene.stored_objects() : 0;
  // The hierarchy's build leaves the list in spatial order, so the walk
  // visits the records out of memory order: it asks for them (and their
  // textures) a few steps ahead, which keeps many loads in flight.
  constexpr uint32_t kAhead = 16;
  for (uint32_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(scene.objects[k + kAhead]);
    if (k + kAhead / 2 < n && scene.objects[k + kAhead / 2] != nullptr)
      __builtin_prefetch(scene.objects[k + kAhead / 2]->texture);
    const Object* obj = scene.objects[k];
    if (obj == nullptr) continue;
    scan.deepest_nesting = std::max(scan.deepest_nesting, obj->nesting);
    if (obj->kind == kSlabNode) continue;
    if (scan.uncountable == nullptr) scan.uncountable = ObjectDraws(obj, seen_draws);
    // A composite's hits name its parts, whose textures are not walked.
    if (every_hit_blocks)
      every_hit_blocks = obj->kind != kCsgComposite && obj->parent == nullptr &&
                         OpaqueTexture(obj->texture, seen_opaque);
  }
  scan.shadows_stop_at_first_hit = every_hit_blocks && scan.uncountable == nullptr;
  return scan;
}

bool ShadowsStopAtFirstHit(const Scene& scene) {
  return ScanScene(scene).shadows_stop_at_first_hit;
}

const char* UncountableDraws(const Scene& scene) {
  return scene.frame_scan.done ? scene.frame_scan.uncountable : ScanScene(scene).uncountable;
}

uint64_t CountAdaptiveRefinements(const Scene& scene, int width, int height, int threads) {
  if (width < 1 || height < 1) return 0;
  if (threads <= 0) threads = AvailableCores();
  const Camera camera = MakeCamera(g_settings);
  const SampleGrid grid(camera, width, height);
  const double threshold = g_settings.alias_threshold;
  const size_t n = static_cast<size_t>(width) + 2;
  // Bands of image rows, each with the sample rows from one above its
  // first row to one below its last.
  constexpr int kBand = 16;
  const int bands = (height + kBand - 1) / kBand;
  std::atomic<int> next{0};
  std::atomic<uint64_t> refined{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&]() {
    try {
      TraceContext ctx(scene);
      TracerSource source(ctx, scene, g_settings.from);
      std::vector<Vec> rows((kBand + 2) * n);
      for (int b = next++; b < bands; b = next++) {
        if (g_run.break_requested) return;
        const int first = b * kBand, last = std::min(height, first + kBand);
        for (int y = first - 1; y <= last; ++y) {
          Vec* row = rows.data() + static_cast<size_t>(y - first + 1) * n;
          for (int x = -1; x <= width; ++x) row[x + 1] = grid.sample(source, x, y);
        }
        uint64_t count = 0;
        for (int j = first; j < last; ++j) {
          const Vec* middle = rows.data() + static_cast<size_t>(j - first + 1) * n;
          for (int p = 0; p < width; ++p)
            count += NeedsRefinement(middle - n, middle, middle + n, p, threshold);
        }
        refined += count;
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
      next = bands;
    }
  };
  const int workers = std::max(1, std::min(threads, bands));
  std::vector<std::thread> pool;
  for (int i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return refined;
}

void RayTraceImage(const Scene& scene, const std::string& output_name, int x_resolution,
                   int y_resolution, bool resume, int pixel_size, bool rle, int image_descriptor,
                   int threads) {
  if (threads <= 0) threads = AvailableCores();
  const char* why = UncountableDraws(scene);
  if (why != nullptr) {
    if (threads > 1 && g_settings.status >= 1)
      std::printf("Rendering on one thread: the scene uses %s\n", why);
    TraceContext ctx(scene);
    // The frame's trace context holds the one random sequence while it
    // renders.
    RandomLoan loan(ctx);
    TracerSource source(ctx, scene, g_settings.from);
    RayTraceImageWith(source, output_name, x_resolution, y_resolution, resume, pixel_size, rle,
                      image_descriptor);
    g_run.stats.add(ctx.stats);
    return;
  }

  // One context per worker.
  std::vector<std::unique_ptr<TraceContext>> contexts;
  struct SumStats {
    std::vector<std::unique_ptr<TraceContext>>& contexts;
    ~SumStats() {
      for (const auto& c : contexts) g_run.stats.add(c->stats);
    }
  } sum{contexts};
  auto make_source = [&]() -> std::unique_ptr<EyeRaySource> {
    contexts.push_back(std::make_unique<TraceContext>(scene));
    return std::make_unique<TracerSource>(*contexts.back(), scene, g_settings.from);
  };
  RayTraceImageParallel(make_source, threads, process_random(), output_name, x_resolution,
                        y_resolution, resume, pixel_size, rle, image_descriptor);
}

}  // namespace vx
