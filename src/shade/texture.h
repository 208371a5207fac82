// Shading and surfaces: textures, which tell what Surface an object has at
// a hit point. Six kinds behind one record with per-kind procedures; every
// texture may carry a transform into texture space.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/vector.h"
#include "shade/surface.h"

namespace vx {

struct Object;
struct Scene;
struct TraceContext;
struct ColorMapEntry;

enum TextureKind : int16_t {
  TEXTURE_SURFACE = 100,
  TEXTURE_CHECKER = 101,
  TEXTURE_SPECIAL = 103,
  TEXTURE_HEXAGON = 104,
  TEXTURE_RADIAL = 105,
  TEXTURE_NOISE = 106,
};

struct Texture;

// The surface at a hit. W is the world point, P the object-space point, N
// the unit normal (special and noise kinds may change it in place), I the
// incoming direction, depth the trace level. Kinds that compute a surface
// per hit write it into `work` (the caller's) and return &work; the surface
// kind returns its stored surface. The texture itself is never written, so
// the returned surface stays valid across nested evaluations.
using TextureEvalFn = const Surface* (*)(TraceContext& ctx, const Scene& scene, const Object* obj,
                                         const Texture* tex, const Vec& W, const Vec& P, Vec& N,
                                         const Vec& I, int depth, Surface& work);
// Gives dst (a field-by-field copy of src) its own kind data.
using TextureCopyFn = void (*)(const Texture* src, Texture* dst);
// Releases the kind data.
using TextureFreeFn = void (*)(Texture* tex);

// The operations of a texture kind, reached only through its table, as the
// object kinds are: every slot is filled for every kind.
struct TextureProcs {
  using EvalFn = std::remove_pointer_t<TextureEvalFn>;
  using CopyFn = std::remove_pointer_t<TextureCopyFn>;
  using FreeFn = std::remove_pointer_t<TextureFreeFn>;
  // Made from three functions (references, so none can be missing).
  constexpr TextureProcs(EvalFn& eval_fn, CopyFn& copy_fn, FreeFn& free_fn)
      : eval(&eval_fn), copy(&copy_fn), free(&free_fn) {}
  const TextureEvalFn eval;
  const TextureCopyFn copy;
  const TextureFreeFn free;
};

struct Texture {
  int16_t kind = 0;
  int16_t shared = 0;  // nonzero: refers to another texture's data
  const TextureProcs* procs = nullptr;  // nullptr until a kind constructor ran
  Transform* transform = nullptr;  // owned unless shared; nullptr = identity
  void* data = nullptr;
  // Levels of textures in this one, itself included (pattern kinds: one more
  // than their deepest sub-texture). Evaluation, copy and release recurse
  // that deep.
  int32_t depth = 1;
};

// The deepest nesting of textures a scene may build; a deeper one is a
// parse error.
constexpr int32_t kMaxTextureDepth = 1000;
// The most texture records that may exist at once; one more is a parse
// error. Copies of a pattern copy its sub-textures, so a short scene could
// otherwise ask for more memory than there is.
constexpr int64_t kMaxTextures = 2000000;
// Texture records in existence (made and not yet released).
int64_t live_textures();

// The data of a noise texture.
struct NoiseSurface {
  int16_t normal_fn = 0;    // 0 none, 1 noise bumps, 2 ripples, 3 modulated bumps
  int16_t position_fn = 0;  // 0..6
  double position_scale = 1.0;
  int16_t lookup_fn = 0;    // 0..3
  double turbulence = 0;
  int16_t octaves = 1;
  double frequency = 1.0;   // holds an integer
  double phase = 0;         // holds an integer
  double bump_scale = 1.0;  // holds an integer
  Vec color{1, 1, 1};
  int16_t transmit_follows_color = 0;
  ColorMapEntry* color_map = nullptr;  // shared with the definition
  Surface surface;
};

// Kind data of the pattern kinds; the sub-textures are owned.
struct CheckerData {
  Texture* first = nullptr;
  Texture* second = nullptr;
};
struct HexagonData {
  Texture* sub[3] = {};
};
struct RadialData {
  int16_t wedges = 0;
  double wedge_fraction = 0;
  double ring1 = 0;
  double ring2 = 0;
  Texture* first = nullptr;
  Texture* second = nullptr;
};
struct SpecialData {
  SurfaceDef* def = nullptr;  // owned
};

// A zeroed record (the texture statement's start). Failure goes through the
// parse-error report ("Failed to allocate a texture\n").
Texture* new_texture();

// Kind constructors: make `tex` (a zeroed or reused record) a texture of
// the kind. The surface and noise kinds consume and free `def`; the special
// kind keeps it. The pattern kinds take ownership of their sub-textures.
void make_surface_texture(Texture* tex, SurfaceDef* def);
void make_special_texture(Texture* tex, SurfaceDef* def);
void make_noise_texture(Texture* tex, SurfaceDef* def);
void make_checker_texture(Texture* tex, Texture* first, Texture* second);
void make_hexagon_texture(Texture* tex, Texture* first, Texture* second, Texture* third);
void make_radial_texture(Texture* tex, int wedges, double wedge_fraction, double ring1,
                         double ring2, Texture* first, Texture* second);

// Deep copy into an existing record: every field, new kind data, a
// duplicated transform. The copy is not shared.
void copy_texture_into(const Texture* src, Texture* dst);
// A new record filled by copy_texture_into. nullptr for nullptr.
Texture* copy_texture(const Texture* src);
// A new record that refers to src's data (shared set): freeing it frees
// only the record.
Texture* share_texture(const Texture* src);
// Releases the kind data and the transform unless shared, then the record.
// nullptr is ignored.
void free_texture(Texture* tex);

// Texture transform statements, composed in statement order onto the
// texture's transform (created as the identity when absent).
void TranslateTexture(Texture* tex, const Vec& v);
void ScaleTexture(Texture* tex, const Vec& s);
void RotateTexture(Texture* tex, const Vec& degrees);
void ShearTexture(Texture* tex, const double s[6]);
void TransformTexture(Texture* tex, const Transform& m);

// Evaluates one texture at a hit (its eval procedure).
const Surface* eval_texture(TraceContext& ctx, const Scene& scene, const Object* obj,
                            const Texture* tex, const Vec& W, const Vec& P, Vec& N, const Vec& I,
                            int depth, Surface& work);

// The surface of a hit through the object's parent chain: the first object
// up the chain with a texture evaluates it, the object-space point carried
// through the forward transform of each object passed; default_surface
// when no texture applies.
const Surface* surface_at_hit(TraceContext& ctx, const Scene& scene, const Object* obj,
                              const Vec& W, const Vec& P, Vec& N, const Vec& I, int depth,
                              Surface& work);

}  // namespace vx
