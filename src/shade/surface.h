// Shading and surfaces: the optical coefficients at a hit point (Surface),
// the scene's expression-valued description of a surface (SurfaceDef), its
// evaluation, and the five specular microfacet models. Depends on the
// vector layer and on the expression evaluator.
#pragma once

#include <cstdint>

#include "base/vector.h"

namespace vx {

struct ExprNode;
struct ColorMapEntry;
struct EvalContext;
struct NoiseSurface;

// Specular distribution: N unit normal, L unit vector to the light, V unit
// vector to the viewer, param the surface's microfacet_param.
using MicrofacetFn = double (*)(const Vec& N, const Vec& L, const Vec& V, double param);

// The coefficients of the shading model at one hit point. A plain value
// record: copied whole, owns nothing.
struct Surface {
  Vec ambient;
  double ambient_scale = 0;
  Vec diffuse;
  double diffuse_scale = 0;
  Vec specular;
  double specular_scale = 0;
  Vec reflect;
  double reflect_scale = 0;
  Vec transmit;
  double transmit_scale = 0;
  MicrofacetFn microfacet = nullptr;  // may be null: the classic highlight
  double microfacet_param = 0;
  double ior = 1.0;
};

// The surface of objects with no texture anywhere up their parent chain.
extern const Surface default_surface;

// Keyword codes of the five models (the scene language's token codes).
enum MicrofacetCode : int16_t {
  kMicrofacetBlinn = 268,
  kMicrofacetCook = 282,
  kMicrofacetGaussian = 314,
  kMicrofacetPhong = 351,
  kMicrofacetReitz = 363,
};

// The largest single-precision value, used as an "infinitely sharp" lobe.
constexpr double kLargeMicrofacetParam = 3.4028234663852886e+38;

// The five models. Each returns 0 when its dot product is negative.
double PhongMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param);
double BlinnMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param);
double GaussianMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param);
double ReitzMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param);
double CookMicrofacet(const Vec& N, const Vec& L, const Vec& V, double param);

// Parameter of each model for a specular angle in radians: the value at
// that angle is one half of the value straight on.
double PhongParam(double theta);
double BlinnParam(double theta);
double GaussianParam(double theta);
double ReitzParam(double theta);
double CookParam(double theta);

// The scene's description of a surface: every expression is a tree or null
// (absent). The first eight are read only by noise textures.
struct SurfaceDef {
  ExprNode* position_fn = nullptr;
  ExprNode* position_scale = nullptr;
  ExprNode* lookup_fn = nullptr;
  ExprNode* turbulence = nullptr;
  ExprNode* octaves = nullptr;
  ExprNode* frequency = nullptr;
  ExprNode* phase = nullptr;
  ExprNode* bump_scale = nullptr;
  ExprNode* color = nullptr;
  ExprNode* normal = nullptr;
  ExprNode* ambient = nullptr;
  ExprNode* ambient_scale = nullptr;
  ExprNode* diffuse = nullptr;
  ExprNode* diffuse_scale = nullptr;
  ExprNode* specular = nullptr;
  ExprNode* specular_scale = nullptr;
  ExprNode* reflection = nullptr;
  ExprNode* reflection_scale = nullptr;
  ExprNode* transmission = nullptr;
  ExprNode* transmission_scale = nullptr;
  int16_t microfacet = kMicrofacetPhong;
  ExprNode* specular_angle = nullptr;
  ExprNode* ior = nullptr;
  // Owned until a noise texture built from the definition takes it over.
  ColorMapEntry* color_map = nullptr;
};

// A fresh definition (every expression absent, Phong, no colour map).
// Allocation failure goes through the parse-error report
// ("Failed to allocate a surface\n").
SurfaceDef* new_surface_def();

// Fills every field of `out` from the definition. ctx is null while the
// scene is read, the hit-point context for special textures. Bad values
// print a message on the standard output and the run goes on; an unknown
// microfacet code is fatal (status 1).
void generate_surface(const EvalContext* ctx, const SurfaceDef& def, Surface& out);

// Fills the fixed fields of a noise texture (its embedded surface must
// already be a copy of default_surface). Runs while the scene is read; most
// bad values are parse errors.
void generate_noise_surface(const SurfaceDef& def, NoiseSurface& out);

// Gives dst its own copies of the shading expressions and the microfacet
// code. The noise fields and the colour map of dst are left as they are.
void copy_surface_def(const SurfaceDef& src, SurfaceDef& dst);

// Releases every expression the definition holds, the colour map it still
// owns (none once a noise texture took it), then the record (from
// new_surface_def). nullptr is ignored.
void free_surface_def(SurfaceDef* def);

}  // namespace vx
