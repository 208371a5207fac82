#include "shade/light.h"

#include <cmath>

#include "base/error.h"
#include "base/noise.h"
#include "expr/eval.h"
#include "geom/object.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "shade/scene.h"
#include "shade/surface.h"
#include "shade/texture.h"

namespace vx {

namespace {

// A feature switched on both globally and for the object hit.
bool feature_on(const Scene& scene, const Object* obj, unsigned bit) {
  unsigned object_flags = obj ? obj->shading_flags : 31u;
  return (scene.trace.shade_flags & bit) && (object_flags & bit);
}

// Raises the shadow-search mark for the life of the scope and restores the
// previous value.
class ShadowSearch {
 public:
  explicit ShadowSearch(TraceContext& ctx) : ctx_(ctx), saved_(ctx.shadow_query) {
    ctx.shadow_query = true;
  }
  ~ShadowSearch() { ctx_.shadow_query = saved_; }
  ShadowSearch(const ShadowSearch&) = delete;
  ShadowSearch& operator=(const ShadowSearch&) = delete;

 private:
  TraceContext& ctx_;
  bool saved_;
};

// The shadow filter's walk along L. While the scene is read there is no
// slab tree yet, so the search goes over the stored objects directly.
int shadow_filter(TraceContext& ctx, const Scene& scene, const Vec& P, const Vec& L,
                  double tolerance, double distance, Vec& F, bool use_slabs) {
  F = Vec{1, 1, 1};
  if (!(scene.trace.shade_flags & kShadeShadows)) return 1;

  ShadowSearch mark(ctx);
  Vec p = P;
  double remaining = distance;
  int crossed = 0;
  while (VecDot(F, F) > 0.001 && remaining > 0.001 && crossed < kMaxShadowSurfaces) {
    Hit hit;
    Ray ray{p, L};
    int found = use_slabs ? Intersect(ctx, scene, ray, hit, tolerance, remaining)
                          : IntersectWithoutSlabs(ctx, scene, ray, hit, tolerance, remaining);
    if (!found) return 1;

    Vec W = p + hit.t * L;
    Vec N = hit.normal;
    VecNormalize(N);
    Surface work;
    const Surface* s =
        surface_at_hit(ctx, scene, hit.object, W, hit.point, N, Vec{1, 0, 0}, 7, work);
    if (s->transmit_scale == 0) {
      F = Vec{0, 0, 0};
      return 0;
    }
    F = VecMul(F, s->transmit_scale * s->transmit);
    p = W;
    remaining -= hit.t;
    crossed++;
  }
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Light records

void MakePointLight(Light& light, const Vec& color, const Vec& pos) {
  light = Light{};
  light.kind = kPointLight;
  light.color = color;
  light.position = pos;
  // Toward the origin (never read for a point light; a light at the origin
  // keeps a zero direction instead of reporting a degenerate vector).
  Vec dir = -pos;
  if (VecDot(dir, dir) > 0) VecNormalize(dir);
  light.direction = dir;
  light.exponent = 1;
  light.cos_angle1 = std::cos(M_PI / 2);
  light.cos_angle2 = std::cos(M_PI / 2);
}

void MakeSpotLight(Light& light, const Vec& color, const Vec& pos, const Vec& at,
                   double exponent, double angle1_degrees, double angle2_degrees) {
  light = Light{};
  light.kind = kSpotLight;
  light.color = color;
  light.position = pos;
  Vec dir = at - pos;
  VecNormalize(dir);
  light.direction = dir;
  light.exponent = exponent;
  light.cos_angle1 = std::cos(angle1_degrees * M_PI / 180);
  light.cos_angle2 = std::cos(angle2_degrees * M_PI / 180);
}

// ---------------------------------------------------------------------------
// Ray geometry

void Reflect(const Vec& V, const Vec& N, Vec& out) {
  out = 2 * VecDot(V, N) * N - V;
  VecNormalize(out);
}

int Refract(double index_from, double index_to, const Vec& D, const Vec& N, Vec& out) {
  double eta = index_from / index_to;
  double c1 = -VecDot(D, N);
  double k = 1 - eta * eta * (1 - c1 * c1);
  if (k < 0) return 0;
  out = eta * D + (eta * c1 - std::sqrt(k)) * N;
  return 1;
}

// ---------------------------------------------------------------------------
// Lights and shadows

double SpotIntensity(const Light& light, const Vec& P) {
  Vec v = light.position - P;
  double d = VecLen(v);
  if (d < 0.0001) return 1;
  double a = -(VecDot(light.direction, v) / d);
  if (a <= 0) return 0;
  double i = std::pow(a, light.exponent);
  if (light.cos_angle1 > 0) {
    double edge;
    if (a < light.cos_angle2) {
      edge = 0;
    } else if (a > light.cos_angle1) {
      edge = 1;
    } else if (light.cos_angle1 == light.cos_angle2) {
      edge = 0;
    } else {
      double m = (a - light.cos_angle2) / (light.cos_angle1 - light.cos_angle2);
      edge = m * m * (3 - 2 * m);
    }
    i *= edge;
  }
  return i;
}

int ShadowFilter(TraceContext& ctx, const Scene& scene, const Vec& P, const Vec& L,
                 double tolerance, double distance, Vec& F) {
  return shadow_filter(ctx, scene, P, L, tolerance, distance, F, true);
}

bool SceneVisible(TraceContext& ctx, const Scene& scene, const Vec& from, const Vec& dir,
                  double distance, bool use_slabs) {
  // A `visible` reached while another one of this trace is tracing (through
  // the surface of an object its ray crosses) would trace again without end.
  // It answers "visible" (1) without tracing: the answer of a way on which
  // nothing is looked for, as with shadows switched off. The outer test
  // still decides by the transparency of what it crosses, and a surface
  // term scaled by the inner call keeps its full value.
  if (ctx.visible_in_progress) return true;
  struct Mark {
    TraceContext& ctx;
    explicit Mark(TraceContext& c) : ctx(c) { ctx.visible_in_progress = true; }
    ~Mark() { ctx.visible_in_progress = false; }
  } mark(ctx);
  Vec F;
  return shadow_filter(ctx, scene, from, dir, 0.001, distance, F, use_slabs) != 0;
}

// ---------------------------------------------------------------------------
// Tracing

void Background(TraceContext& ctx, const Scene& scene, Vec& color) {
  const ExprNode* expr = scene.background_expr;
  if (!expr) {
    color = scene.background;
    return;
  }
  const TraceSettings& t = scene.trace;
  EvalContext ec;
  ec.x = static_cast<double>(ctx.pixel_column) / t.x_resolution;
  ec.z = static_cast<double>(t.y_resolution - ctx.pixel_row) / t.y_resolution;
  ec.trace = &ctx;
  ec.scene = &scene;
  ec.random = &ctx.random;
  double num = 0;
  Vec v;
  if (eval_node(&ec, expr, num, v) != kEvalVector)
    fatal(1, Stream::Err, "Unresolved background expression\n");
  color = v;
}

void Trace(TraceContext& ctx, const Scene& scene, int level, double weight, const Ray& ray,
           Vec& color, double ior, RayCounter counter) {
  const TraceSettings& t = scene.trace;
  if (level >= t.max_trace_level) {
    color = Vec{0, 0, 0};
    return;
  }
  ctx.stats.*counter += 1;

  double lo = kSecondaryMin, hi = kSecondaryMax;
  if (level == 0) {
    lo = t.hither;
    hi = t.yon;
  }

  bool miss = false;
  if (t.dither_rays) {
    double r = ctx.random01();
    if (r >= t.dither_rays_value) miss = true;
  }
  Hit hit;
  if (!miss && Intersect(ctx, scene, ray, hit, lo, hi)) {
    Vec P = ray.origin + hit.t * ray.direction;
    Shade(ctx, scene, hit, level, weight, ior, ray.direction, P, hit.point, hit.normal, color);
    return;
  }
  Background(ctx, scene, color);
}

void Shade(TraceContext& ctx, const Scene& scene, const Hit& hit, int level, double weight,
           double ior, const Vec& D, const Vec& P, const Vec& object_point, const Vec& N_in,
           Vec& color) {
  const Object* obj = hit.object;
  Vec V = -D;
  Vec N = N_in;
  VecNormalize(N);

  // The surface at the hit. Per-hit surfaces live in this frame's `work`, so
  // the recursive traces below cannot overwrite them.
  Surface work;
  const Surface& s = *surface_at_hit(ctx, scene, obj, P, object_point, N, D, level, work);

  color = s.ambient * s.ambient_scale;

  // Reflected and transmitted rays.
  if (s.reflect_scale > 0 || s.transmit_scale > 0) {
    Vec Nf = VecDot(N, D) >= 0 ? -N : N;  // facing the incoming ray

    if (feature_on(scene, obj, kShadeReflect)) {
      double w = s.reflect_scale * weight;
      if (w > kMinRayWeight) {
        Vec R, c;
        Reflect(V, Nf, R);
        Trace(ctx, scene, level + 1, w, Ray{P, R}, c, ior, &RenderStats::reflected_rays);
        color += s.reflect_scale * VecMul(s.reflect, c);
      }
    }

    if (feature_on(scene, obj, kShadeTransmit)) {
      double w = weight * s.transmit_scale;
      if (w > kMinRayWeight) {
        double n = s.ior;
        Vec T, R, c;
        if (ior == 1.0) {
          // Entering a medium, or passing a surface of index 1.
          if (n == 1.0) {
            Trace(ctx, scene, level + 1, w, Ray{P, D}, c, 1.0, &RenderStats::refracted_rays);
          } else if (Refract(1.0, n, D, Nf, T)) {
            Trace(ctx, scene, level + 1, w, Ray{P, T}, c, n, &RenderStats::refracted_rays);
          } else {
            Reflect(V, Nf, R);
            Trace(ctx, scene, level + 1, w, Ray{P, R}, c, ior, &RenderStats::reflected_rays);
          }
        } else {
          // Leaving a medium.
          if (Refract(n, 1.0, D, Nf, T)) {
            Trace(ctx, scene, level + 1, w, Ray{P, T}, c, 1.0, &RenderStats::refracted_rays);
          } else {
            Reflect(V, Nf, R);
            Trace(ctx, scene, level + 1, w, Ray{P, R}, c, ior, &RenderStats::reflected_rays);
          }
        }
        color += s.transmit_scale * VecMul(s.transmit, c);
      }
    }
  }

  if (s.diffuse_scale == 0 && s.specular_scale == 0) return;

  const double tolerance =
      scene.trace.renderer == 2 ? kScanShadowTolerance : scene.trace.shadow_tolerance;
  for (int i = 0; i < scene.light_count; i++) {
    const Light& light = scene.lights[i];
    ctx.stats.shadow_rays++;

    double f;
    if (light.kind == kPointLight) {
      f = light.share;
    } else if (light.kind == kSpotLight) {
      f = SpotIntensity(light, P);
    } else {
      fatal(1, Stream::Out, "Bad light type: %d in Shade\n", light.kind);
    }

    Vec L = light.position - P;
    double d = VecNormalize(L);
    double c = VecDot(N, L);
    if (c <= 0) {
      if (!feature_on(scene, obj, kShadeTwoSided)) continue;
      // Lit through the flipped normal, which stays flipped for the
      // remaining lights of this hit.
      c = -c;
      N = -N;
    }

    Vec F;
    if (!ShadowFilter(ctx, scene, P, L, tolerance, d, F)) continue;

    color += VecMul(F, (c * s.diffuse_scale * f) * s.diffuse);

    double spec = 0;
    if (s.microfacet) {
      spec = s.microfacet(N, L, V, s.microfacet_param);
    } else if (s.microfacet_param > 1e-6) {
      Vec R;
      Reflect(V, N, R);
      double rl = VecDot(R, L);
      // A negative base would give NaN for a fractional power.
      spec = rl > 0 ? std::pow(rl, s.microfacet_param) : 0;
    }
    color += VecMul(F, VecMul((spec * s.specular_scale * f) * s.specular, light.color));
  }
}

}  // namespace vx
