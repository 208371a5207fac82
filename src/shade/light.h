// Shading and surfaces: lights, the shading switches and the tracing of a
// ray into a colour (Trace, Shade, the shadow filter). Drives the geometry
// core's nearest-hit search; called by the camera.
#pragma once

#include <cstdint>

#include "base/settings.h"
#include "base/vector.h"

namespace vx {

struct Hit;
struct Ray;
struct Scene;
struct TraceContext;

enum LightKind : int16_t {
  kPointLight = 150,
  kSpotLight = 151,
};

struct Light {
  int16_t kind = kPointLight;
  Vec color{1, 1, 1};
  double share = 1.0;  // sqrt(n) / n for n lights, set at the end of the parse
  Vec position;
  Vec direction;  // unit; a point light's points toward the origin (unused)
  double exponent = 1.0;
  double cos_angle1 = 0;  // at or inside: edge factor 1
  double cos_angle2 = 0;  // outside: edge factor 0
};

// The light statements' records: a point light of the colour at pos, and a
// spot light aimed from pos at `at` with its exponent and two angles in
// degrees.
void MakePointLight(Light& light, const Vec& color, const Vec& pos);
void MakeSpotLight(Light& light, const Vec& color, const Vec& pos, const Vec& at,
                   double exponent, double angle1_degrees, double angle2_degrees);

// Fixed limits of the tracer.
constexpr double kSecondaryMin = 0.001, kSecondaryMax = 1000000;
constexpr double kMinRayWeight = 0.01;
constexpr int kMaxShadowSurfaces = 10;
constexpr double kScanShadowTolerance = 0.1;

// The ray counter a Trace call adds to.
using RayCounter = uint32_t RenderStats::*;

// The colour seen along a ray. level 0 is an eye ray; weight the product of
// the reflection and transmission scales along the path; ior the index of
// the medium the ray travels in; counter the statistic to add 1 to.
void Trace(TraceContext& ctx, const Scene& scene, int level, double weight, const Ray& ray,
           Vec& color, double ior, RayCounter counter);

// The colour at a hit: D the ray direction, P the world hit point,
// object_point the hit's object-space point, N its normal (not necessarily
// unit).
void Shade(TraceContext& ctx, const Scene& scene, const Hit& hit, int level, double weight,
           double ior, const Vec& D, const Vec& P, const Vec& object_point, const Vec& N,
           Vec& color);

// out = 2 (V . N) N - V, normalised; V points away from the surface.
void Reflect(const Vec& V, const Vec& N, Vec& out);
// Refraction from index_from into index_to: 0 on total internal
// reflection, else 1 with out (not normalised).
int Refract(double index_from, double index_to, const Vec& D, const Vec& N, Vec& out);

// The light reaching P from the unit direction L over `distance`: 1 lit
// (filter F, reduced by transparent occluders), 0 blocked.
int ShadowFilter(TraceContext& ctx, const Scene& scene, const Vec& P, const Vec& L,
                 double tolerance, double distance, Vec& F);

// Spot-light factor at P.
double SpotIntensity(const Light& light, const Vec& P);

// The colour of a ray that hits nothing: the background colour, or the
// background expression at the context's current pixel.
void Background(TraceContext& ctx, const Scene& scene, Vec& color);

// The shadow test behind the `visible` built-in: ShadowFilter from `from`
// along the unit `dir` over `distance` with tolerance 0.001; true when lit.
// While the scene is read (`use_slabs` false) there is no slab tree yet and
// the search goes over the stored objects directly.
bool SceneVisible(TraceContext& ctx, const Scene& scene, const Vec& from, const Vec& dir,
                  double distance, bool use_slabs);

}  // namespace vx
