#include "shade/surface.h"

#include <cmath>
#include <new>

#include "base/error.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "shade/texture.h"

namespace vx {

const Surface default_surface = {
    {1, 1, 1}, 0.2,  // ambient
    {1, 1, 1}, 0.8,  // diffuse
    {1, 1, 1}, 0,    // specular
    {1, 1, 1}, 0,    // reflect
    {1, 1, 1}, 0,    // transmit
    PhongMicrofacet, 1.0, 1.0,
};

// ---------------------------------------------------------------------------
// Microfacet models

double PhongMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param) {
  // Mirror of V about N.
  Vec R = 2 * VecDot(V, N) * N - V;
  VecNormalize(R);
  double d = VecDot(R, L);
  if (d < 0) return 0;
  return std::pow(d, param);
}

double BlinnMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param) {
  Vec H;
  HalfVector(V, L, H);
  double d = VecDot(N, H);
  if (d < 0) return 0;
  return std::pow(d, param);
}

double GaussianMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param) {
  Vec H;
  HalfVector(V, L, H);
  double d = VecDot(N, H);
  if (d < 0) return 0;
  // Rounding can push the cosine of two unit vectors just above 1.
  if (d > 1) d = 1;
  double a = param * std::acos(d);
  return std::exp(-(a * a));
}

double ReitzMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param) {
  Vec H;
  HalfVector(V, L, H);
  double d = VecDot(N, H);
  if (d < 0) return 0;
  double q = param / (d * d * (param - 1) + 1);
  return q * q;
}

double CookMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param) {
  Vec H;
  HalfVector(V, L, H);
  double d = VecDot(N, H);
  if (d < 0) return 0;
  double d2 = d * d;
  double denom = d2 * d2 * param * 4 * M_PI;
  // A zero cosine or a zero parameter (an infinitely sharp lobe) would
  // divide zero by zero; the lobe is 0 there.
  if (denom == 0) return 0;
  return std::exp(-(1 - d2) / (d2 * param)) / denom;
}

double PhongParam(double theta) {
  if (theta <= 0) return kLargeMicrofacetParam;
  if (theta >= M_PI / 4) return 0;
  return -std::log(2.0) / std::log(std::cos(2 * theta));
}

double BlinnParam(double theta) {
  if (theta <= 0) return kLargeMicrofacetParam;
  if (theta >= M_PI / 2) return 0;
  return -std::log(2.0) / std::log(std::cos(theta));
}

double GaussianParam(double theta) {
  if (theta <= 0) return kLargeMicrofacetParam;
  return std::sqrt(std::log(2.0)) / theta;
}

double ReitzParam(double theta) {
  if (theta <= 0) return 0;
  double c2 = std::cos(theta) * std::cos(theta);
  return (c2 - 1) / (c2 - std::sqrt(2.0));
}

double CookParam(double theta) {
  if (theta <= 0) return 0;
  if (theta >= M_PI / 2) return kLargeMicrofacetParam;
  double t = std::tan(theta);
  double c = std::cos(theta);
  return -(t * t) / std::log(c * c * c * c / 2);
}

// The model's function and parameter for a microfacet code; false for a
// code that names no model.
static bool select_microfacet(int16_t code, double theta, MicrofacetFn& fn, double& param) {
  switch (code) {
    case kMicrofacetPhong:
      fn = PhongMicrofacet;
      param = PhongParam(theta);
      return true;
    case kMicrofacetBlinn:
      fn = BlinnMicrofacet;
      param = BlinnParam(theta);
      return true;
    case kMicrofacetGaussian:
      fn = GaussianMicrofacet;
      param = GaussianParam(theta);
      return true;
    case kMicrofacetReitz:
      fn = ReitzMicrofacet;
      param = ReitzParam(theta);
      return true;
    case kMicrofacetCook:
      fn = CookMicrofacet;
      param = CookParam(theta);
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Definitions

SurfaceDef* new_surface_def() {
  SurfaceDef* def = new (std::nothrow) SurfaceDef{};
  if (!def) parse_error("Failed to allocate a surface\n");
  return def;
}

// Evaluation of one optional term. An absent expression writes the default;
// a present one writes its value, or leaves the field as the evaluator left
// it and reports `message` when the value has the wrong kind.
namespace {

struct TermEval {
  const EvalContext* ctx;

  bool vector(const ExprNode* e, Vec& out, const Vec& fallback) const {
    if (!e) {
      out = fallback;
      return true;
    }
    double num = 0;
    return eval_node(ctx, e, num, out) == kEvalVector;
  }
  bool scalar(const ExprNode* e, double& out, double fallback) const {
    if (!e) {
      out = fallback;
      return true;
    }
    Vec vec;
    return eval_node(ctx, e, out, vec) == kEvalNumber;
  }
};

}  // namespace

void generate_surface(const EvalContext* ctx, const SurfaceDef& def, Surface& out) {
  TermEval ev{ctx};
  const Vec white{1, 1, 1};
  auto bad = [](const char* msg) { warning(Stream::Out, "%s", msg); };

  Vec base = white;
  if (!ev.vector(def.color, base, white)) bad("Bad vector in generate_surface\n");

  if (!ev.vector(def.ambient, out.ambient, base)) bad("Bad Ka vector in generate_surface\n");
  if (!ev.scalar(def.ambient_scale, out.ambient_scale, 0.1))
    bad("Bad Ka scale in generate_surface\n");

  if (!ev.vector(def.diffuse, out.diffuse, base)) bad("Bad Kd vector in generate_surface\n");
  if (!ev.scalar(def.diffuse_scale, out.diffuse_scale, 0.9))
    bad("Bad scale in generate_surface\n");

  if (!ev.vector(def.specular, out.specular, base)) bad("Bad Ks vector in generate_surface\n");
  if (!ev.scalar(def.specular_scale, out.specular_scale, 0))
    bad("Bad Ks scale in generate_surface\n");

  if (!ev.vector(def.reflection, out.reflect, base)) bad("Bad vector in generate_surface\n");
  if (!ev.scalar(def.reflection_scale, out.reflect_scale, 0))
    bad("Bad Kr scale in generate_surface\n");

  if (!ev.vector(def.transmission, out.transmit, base)) bad("Bad Kt vector in generate_surface\n");
  if (!ev.scalar(def.transmission_scale, out.transmit_scale, 0)) {
    bad("Bad Kt scale in generate_surface\n");
    print_expr(def.transmission_scale);
    bad("\n");
  }

  if (!ev.scalar(def.ior, out.ior, 1.0)) bad("Bad ior in generate_surface\n");

  double angle = 10;
  if (!ev.scalar(def.specular_angle, angle, 10)) bad("Bad specular angle in generate_surface\n");
  double theta = angle * M_PI / 180;

  if (!select_microfacet(def.microfacet, theta, out.microfacet, out.microfacet_param))
    fatal(1, Stream::Err, "Bad microfacet type in 'generate_surface'\n");
}

void generate_noise_surface(const SurfaceDef& def, NoiseSurface& out) {
  TermEval ev{nullptr};
  Surface& s = out.surface;
  auto bad = [](const char* msg) { warning(Stream::Out, "%s", msg); };
  double v = 0;

  // 1. Pattern colour.
  if (!ev.vector(def.color, out.color, Vec{1, 1, 1})) bad("Bad vector in generate_surface\n");

  // 2. Ambient and diffuse coefficients (both default to 0 here).
  if (!ev.scalar(def.ambient_scale, s.ambient_scale, 0))
    parse_error("Bad Ka scale in generate_noise_surface\n");
  if (!ev.scalar(def.diffuse_scale, s.diffuse_scale, 0))
    parse_error("Bad Kd scale in generate_noise_surface\n");

  // 3. Position scale.
  if (!ev.scalar(def.position_scale, out.position_scale, 1.0))
    parse_error("Bad position scaling value generate_noise_surface\n");

  // 4. Lookup function 0..3.
  if (!def.lookup_fn) {
    out.lookup_fn = 0;
  } else {
    if (!ev.scalar(def.lookup_fn, v, 0) || !(v >= 0 && v <= 3))
      parse_error("Bad lookup function generate_noise_surface\n");
    out.lookup_fn = static_cast<int16_t>(v);
  }

  // 5. Normal modifier 0..3.
  if (!def.normal) {
    out.normal_fn = 0;
  } else {
    if (!ev.scalar(def.normal, v, 0) || !(v >= 0 && v <= 3))
      parse_error("Bad normal modifier function generate_noise_surface\n");
    out.normal_fn = static_cast<int16_t>(v);
  }

  // 6. Octaves, at least 1. Counts beyond the 16-bit range (and a NaN) are
  // reported rather than converted into an undefined count.
  if (!def.octaves) {
    out.octaves = 1;
  } else {
    if (!ev.scalar(def.octaves, v, 1) || !(v >= 1) || v >= 32768)
      parse_error("Bad Octaves value in generate_noise_surface\n");
    out.octaves = static_cast<int16_t>(v);
  }

  // 7. Frequency: above 0, truncated to a 16-bit integer (values beyond that
  // range are reported like the others).
  if (!def.frequency) {
    out.frequency = 1.0;
  } else {
    if (!ev.scalar(def.frequency, v, 1) || !(v > 0) || v >= 32768)
      parse_error("Bad Frequency value in generate_noise_surface\n");
    out.frequency = static_cast<double>(static_cast<int16_t>(v));
  }

  // 8. Phase, truncated to an integer.
  if (!def.phase) {
    out.phase = 0;
  } else {
    if (!ev.scalar(def.phase, v, 0))
      parse_error("Bad Phase value in generate_noise_surface\n");
    out.phase = std::trunc(v);
  }

  // 9. Bump scale, truncated to an integer.
  if (!def.bump_scale) {
    out.bump_scale = 1.0;
  } else {
    if (!ev.scalar(def.bump_scale, v, 1))
      parse_error("Bad Bump_scale value in generate_noise_surface\n");
    out.bump_scale = std::trunc(v);
  }

  // 10. Position function 0..6.
  if (!def.position_fn) {
    out.position_fn = 0;
  } else {
    if (!ev.scalar(def.position_fn, v, 0) || !(v >= 0 && v <= 6))
      parse_error("Bad position modifier function in generate_noise_surface\n");
    out.position_fn = static_cast<int16_t>(v);
  }

  // 11. Reflection coefficient (the colour expression is not read).
  if (!ev.scalar(def.reflection_scale, s.reflect_scale, 0))
    parse_error("Bad Kr scale in generate_noise_surface\n");

  // 12. Specular colour and coefficient.
  if (!ev.vector(def.specular, s.specular, out.color)) bad("Bad Ks vector in generate_noise_surface\n");
  if (!ev.scalar(def.specular_scale, s.specular_scale, 0))
    parse_error("Bad Ks scale in generate_noise_surface\n");

  // 13. Transmission colour: a fixed one, or the pattern colour per hit.
  out.transmit_follows_color = 0;
  if (!def.transmission) {
    out.transmit_follows_color = 1;
  } else if (!ev.vector(def.transmission, s.transmit, out.color)) {
    bad("Bad Kt vector in generate_noise_surface\n");
  }

  // 14. Transmission coefficient.
  if (!ev.scalar(def.transmission_scale, s.transmit_scale, 0))
    parse_error("Bad Kt scale in generate_noise_surface\n");

  // 15. Turbulence.
  if (!ev.scalar(def.turbulence, out.turbulence, 0))
    parse_error("Bad Turbulence value generate_noise_surface\n");

  // 16. Index of refraction.
  if (!ev.scalar(def.ior, s.ior, 1.0)) bad("Bad ior in generate_noise_surface\n");

  // 17. Specular angle and model.
  double angle = 10;
  if (!ev.scalar(def.specular_angle, angle, 10))
    bad("Bad specular angle in generate_noise_surface\n");
  double theta = angle * M_PI / 180;
  if (!select_microfacet(def.microfacet, theta, s.microfacet, s.microfacet_param))
    parse_error("Bad microfacet type in 'generate_noise_surface'\n");

  // 18. The colour map stays shared with the definition.
  out.color_map = def.color_map;
}

void copy_surface_def(const SurfaceDef& src, SurfaceDef& dst) {
  dst.color = copy_expr(src.color);
  dst.normal = copy_expr(src.normal);
  dst.ambient = copy_expr(src.ambient);
  dst.ambient_scale = copy_expr(src.ambient_scale);
  dst.diffuse = copy_expr(src.diffuse);
  dst.diffuse_scale = copy_expr(src.diffuse_scale);
  dst.specular = copy_expr(src.specular);
  dst.specular_scale = copy_expr(src.specular_scale);
  dst.reflection = copy_expr(src.reflection);
  dst.reflection_scale = copy_expr(src.reflection_scale);
  dst.transmission = copy_expr(src.transmission);
  dst.transmission_scale = copy_expr(src.transmission_scale);
  dst.specular_angle = copy_expr(src.specular_angle);
  dst.ior = copy_expr(src.ior);
  dst.microfacet = src.microfacet;
}

void free_surface_def(SurfaceDef* def) {
  if (!def) return;
  ExprNode* fields[] = {
      def->position_fn,   def->position_scale, def->lookup_fn,       def->turbulence,
      def->octaves,       def->frequency,      def->phase,           def->bump_scale,
      def->color,         def->normal,         def->ambient,         def->ambient_scale,
      def->diffuse,       def->diffuse_scale,  def->specular,        def->specular_scale,
      def->reflection,    def->reflection_scale, def->transmission,  def->transmission_scale,
      def->specular_angle, def->ior,
  };
  for (ExprNode* e : fields) free_expr(e);
  // A noise texture built from the definition has taken the colour map
  // over (and cleared it here); any map still held has no other owner.
  free_color_map(def->color_map);
  delete def;
}

}  // namespace vx
