/*
 * Builds, evaluates, copies and releases textures, each a record whose procs table selects the
 * code for its kind. A hit enters at surface_at_hit, which finds the object's texture and hands it
 * to eval_texture. Pattern kinds map the point into their own space, choose one sub-texture and
 * call eval_texture again, so a chain of patterns ends at a plain, special or noise texture, or at
 * default_surface when there is none. Constructors attach kind data through set_procs, and copy
 * and release recurse through the same tables. All counted records share g_live_textures, which
 * new records raise and free_texture lowers.
 */
#include "shade/texture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "base/error.h"
#include "base/noise.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "geom/object.h"
#include "geom/trace_context.h"

namespace vx {

namespace {

// Allocation for the kind data and records; on failure the message goes
// through the parse-error report (while the scene is read) or ends the run
// with status 1 from the standard output (copies).
template <class T>
T* alloc_or_parse_error(const char* message) {
  // T{} gives every field its default, so pointers start null and a half-built object can be
  // released. The nothrow form returns null instead of throwing, which lets the caller's own
  // message be reported. Callers use the result unchecked and so rely on parse_error not
  // returning.
  T* p = new (std::nothrow) T{};
  if (!p) parse_error("%s", message);
  return p;
}

template <class T>
T* alloc_or_fatal(const char* message) {
  T* p = new (std::nothrow) T{};
  if (!p) fatal(1, Stream::Out, "%s", message);
  return p;
}

// W and P carried into texture space by the inverse of the texture's
// transform.
void to_texture_space(const Texture* tex, const Vec& W, const Vec& P, Vec& mW, Vec& mP) {
  // The inverse is used because the transform moves the texture, not the point: with a texture
  // translated by 1 along x, a hit at x = 3 is looked up at x = 2. A null transform stands for the
  // identity.
  if (tex->transform) {
    InverseTransformPoint(mW, W, *tex->transform);
    InverseTransformPoint(mP, P, *tex->transform);
  } else {
    mW = W;
    mP = P;
  }
}

// ---------------------------------------------------------------------------
// Surface kind

const Surface* eval_plain(TraceContext&, const Scene&, const Object*, const Texture* tex,
                          const Vec&, const Vec&, Vec&, const Vec&, int, Surface&) {
  // The stored surface is returned and work stays untouched, so callers must read the returned
  // pointer, not the work record they passed in.
  return static_cast<const Surface*>(tex->data);
}

// Surface owns nothing, so assigning the whole record is already a full copy.
void copy_plain(const Texture* src, Texture* dst) {
  auto* s = alloc_or_fatal<Surface>("Failed to allocate a surface\n");
  *s = *static_cast<const Surface*>(src->data);
  dst->data = s;
}

void free_plain(Texture* tex) { delete static_cast<Surface*>(tex->data); }

// ---------------------------------------------------------------------------
// Special kind: the surface's expressions evaluated at every hit

const Surface* eval_special(TraceContext& ctx, const Scene& scene, const Object*,
                            const Texture* tex, const Vec& W, const Vec& P, Vec& N, const Vec& I,
                            int, Surface& work) {
  // The definition is kept as expression trees because their values may differ from hit to hit;
  // nothing is cached between calls.
  const SurfaceDef* def = static_cast<const SpecialData*>(tex->data)->def;
  Vec mW, mP;
  to_texture_space(tex, W, P, mW, mP);

  EvalContext ec;
  ec.x = mP.x;
  ec.y = mP.y;
  ec.z = mP.z;
  ec.W = mW;
  ec.N = N;
  ec.I = I;
  ec.L = 0;
  ec.trace = &ctx;
  ec.scene = &scene;
  ec.random = &ctx.random;

  // A normal expression must yield a vector; any other result prints the expression and the
  // position and ends the run with status 1.
  if (def->normal) {
    double num = 0;
    Vec v;
    if (eval_node(&ec, def->normal, num, v) != kEvalVector) {
      warning(Stream::Out, "Bad normal vector in eval_surface\n");
      warning(Stream::Out, "Function was: ");
      print_expr(def->normal);
      fatal(1, Stream::Out, "\nPosition was <%g, %g, %g>, Normal <%g, %g, %g>\n", mP.x, mP.y,
            mP.z, ec.N.x, ec.N.y, ec.N.z);
    }
    // This writes the caller's normal, so the change outlives the call. ec.N is not updated here
    // and keeps the normal the hit came with. The expression may give a vector of any length,
    // hence the normalizing.
    N = v;
    VecNormalize(N);
  }

  // Whatever work held before is replaced first, so nothing from an earlier evaluation carries
  // over.
  work = default_surface;
  generate_surface(&ec, *def, work);
  return &work;
}

void copy_special(const Texture* src, Texture* dst) {
  const auto* s = static_cast<const SpecialData*>(src->data);
  auto* d = alloc_or_fatal<SpecialData>("Failed to allocate a special surface\n");
  // The new definition starts with every expression null. copy_surface_def leaves the noise fields
  // and the colour map alone, so in the copy they stay null, and free_surface_def can later
  // release it as it stands.
  d->def = new (std::nothrow) SurfaceDef{};
  if (!d->def) fatal(1, Stream::Out, "Failed to allocate a special surface\n");
  copy_surface_def(*s->def, *d->def);
  dst->data = d;
}

void free_special(Texture* tex) {
  auto* s = static_cast<SpecialData*>(tex->data);
  free_surface_def(s->def);
  delete s;
}

// ---------------------------------------------------------------------------
// Noise kind

const Surface* eval_noise(TraceContext&, const Scene&, const Object*, const Texture* tex,
                          const Vec& W, const Vec& P, Vec& N, const Vec&, int, Surface& work) {
  const auto& ns = *static_cast<const NoiseSurface*>(tex->data);
  Vec mW, mP;
  to_texture_space(tex, W, P, mW, mP);

  // Position value.
  double pos = 0;
  // Case 3 is the distance from the texture's z axis. The fmod cases keep the sign of their
  // argument, so x = 1.25 gives 0.25 but x = -1.25 gives -0.25.
  switch (ns.position_fn) {
    case 1: pos = mP.x; break;
    case 2: pos = mW.x; break;
    case 3: pos = std::sqrt(mP.x * mP.x + mP.y * mP.y); break;
    case 4: pos = std::fmod(mP.x, 1.0); break;
    case 5: pos = std::fmod(mP.x * mP.y, 1.0); break;
    case 6: pos = std::fmod(mP.x * mP.y * mP.z, 1.0); break;
    default: pos = 0; break;
  }

  // Normal modifier; the frequency is an octave count here.
  const int f = static_cast<int>(ns.frequency);
  // Cases 1 and 3 add a noise vector to the normal and restore its unit length; case 3 also
  // weights that vector by fbm3 at the same point, so the bumps vary in strength. Only these two
  // use the truncated f, while case 2 passes the frequency as it is stored.
  switch (ns.normal_fn) {
    case 1: {
      Vec D = dnoise3(mP, f);
      N += ns.bump_scale * D;
      VecNormalize(N);
      break;
    }
    case 2:
      ripple_normal(mP, N, ns.frequency, ns.phase, ns.bump_scale);
      break;
    case 3: {
      Vec D = dnoise3(mP, f) * ns.bump_scale;
      double t = fbm3(mP, f);
      N += t * D;
      VecNormalize(N);
      break;
    }
    default:
      break;
  }

  // Pattern value and its shaping.
  double value = pos * ns.position_scale;
  // Turbulence shifts the value before the lookup, so it bends the bands of the pattern rather
  // than its colours. At zero the noise call is skipped.
  if (ns.turbulence != 0) value += ns.turbulence * fbm3(mP, ns.octaves);
  double t = value;
  // The sine and cosine lookups bring a wave between -1 and 1 into 0 to 1, the cosine giving 1 at
  // value 0 and the sine 0.5. Without a lookup t is the raw value and may lie outside every colour
  // map range.
  switch (ns.lookup_fn) {
    case 1: t = (sawtooth(value) + 1) / 2; break;
    case 2: t = (std::cos(value) + 1) / 2; break;
    case 3: t = (std::sin(value) + 1) / 2; break;
    default: break;
  }

  // Works on a copy because the texture is read-only during evaluation. Fields not set below, such
  // as the specular ones, come from the stored surface.
  work = ns.surface;
  Vec color;
  bool matched = false;
  // The first entry that contains t wins, so where one range ends at the start of the next, the
  // earlier entry's upper colour is used. Testing the ends for equality first also keeps an entry
  // with lo equal to hi from reaching the division.
  for (const ColorMapEntry* e = ns.color_map; e; e = e->next) {
    if (t == e->lo) {
      color = e->color_lo;
      work.transmit_scale = e->transmit_lo;
    } else if (t == e->hi) {
      color = e->color_hi;
      work.transmit_scale = e->transmit_hi;
    } else if (e->lo <= t && t <= e->hi) {
      // For lo = 0.2, hi = 0.6 and t = 0.3, a is 0.25: a quarter of the upper colour and three
      // quarters of the lower. The transmission scale is blended with the same weights.
      double a = (t - e->lo) / (e->hi - e->lo);
      color = a * e->color_hi + (1 - a) * e->color_lo;
      work.transmit_scale = a * e->transmit_hi + (1 - a) * e->transmit_lo;
    } else {
      continue;
    }
    matched = true;
    break;
  }
  // Reached with no colour map at all or with t outside its ranges. transmit_scale then keeps the
  // value of the stored surface.
  if (!matched) {
    color = ns.color;
    work.transmit = ns.color;
  }
  // Only the colours are replaced; the matching scales still come from the stored surface.
  work.ambient = color;
  work.diffuse = color;
  work.reflect = color;
  if (ns.transmit_follows_color) work.transmit = color;
  return &work;
}

// The colour map is owned by the texture (taken over from its definition),
// so a copy gets its own list.
void copy_noise(const Texture* src, Texture* dst) {
  auto* n = alloc_or_fatal<NoiseSurface>("Failed to allocate a special surface\n");
  *n = *static_cast<const NoiseSurface*>(src->data);
  // The assignment above copied the source's list pointer. Without a list of its own, the copy and
  // the source would each free the same entries in free_noise.
  n->color_map = copy_color_map(n->color_map);
  dst->data = n;
}

void free_noise(Texture* tex) {
  auto* n = static_cast<NoiseSurface*>(tex->data);
  free_color_map(n->color_map);
  delete n;
}

// ---------------------------------------------------------------------------
// Pattern kinds

// Parity of floor(v), exact for every finite value.
bool floor_is_odd(double v) {
  // The floor stays a double, since a large coordinate would not fit an integer. fmod keeps the
  // sign, so v = -0.5 has floor -1 and remainder -1, which is why both 1 and -1 count as odd.
  double r = std::fmod(std::floor(v), 2.0);
  return r == 1.0 || r == -1.0;
}

const Surface* eval_checker(TraceContext& ctx, const Scene& scene, const Object* obj,
                            const Texture* tex, const Vec& W, const Vec& P, Vec& N, const Vec& I,
                            int depth, Surface& work) {
  const auto* d = static_cast<const CheckerData*>(tex->data);
  Vec mW, mP;
  to_texture_space(tex, W, P, mW, mP);
  // The parity of the sum of the three floors.
  bool odd = floor_is_odd(mP.x) != floor_is_odd(mP.y);
  // Comparing parities with != acts as an exclusive or, so crossing one cell face swaps the
  // sub-texture. The point (0.5, 0.5, 0.5) has three even floors and takes second; (1.5, 0.5, 0.5)
  // takes first.
  odd = odd != floor_is_odd(mP.z);
  const Texture* sub = odd ? d->first : d->second;
  // The sub-texture receives the points already mapped, so its own transform applies inside this
  // pattern's space. N and work are passed straight through for the chosen texture to fill.
  return eval_texture(ctx, scene, obj, sub, mW, mP, N, I, depth, work);
}

// floor(v) as an integer, with the coordinate held to a range where the
// cell arithmetic cannot overflow.
int64_t cell_floor(double v) {
  // Written as a negated comparison so that NaN also lands on the lower bound; converting NaN to
  // an integer would be undefined.
  if (!(v > -1e9)) v = -1e9;
  if (v > 1e9) v = 1e9;
  return static_cast<int64_t>(std::floor(v));
}

const Surface* eval_hexagon(TraceContext& ctx, const Scene& scene, const Object* obj,
                            const Texture* tex, const Vec& W, const Vec& P, Vec& N, const Vec& I,
                            int depth, Surface& work) {
  const auto* d = static_cast<const HexagonData*>(tex->data);
  Vec mW, mP;
  to_texture_space(tex, W, P, mW, mP);

  // The pattern lies in the x-z plane and ignores y. These scales make a grid of unit cells in
  // which each hexagon centre sits on a corner whose two indices have an even sum.
  double u = 2 * mP.x / 3;
  double v = 2 * mP.z / std::sqrt(3.0);
  int64_t i = cell_floor(u);
  int64_t j = cell_floor(v);
  double fu = u - static_cast<double>(i);
  double fv = v - static_cast<double>(j);

  int64_t a, b;
  // A cell has two such corners, on one diagonal or the other depending on the parity of i + j.
  // The left and right thirds belong to the corner on their side, and in the middle third a
  // slanted edge decides. Testing against zero also handles negative sums, whose remainder is -1.
  if ((i + j) % 2 != 0) {
    if (fu < 0.333333) {
      a = i, b = j + 1;
    } else if (fu > 0.666666) {
      a = i + 1, b = j;
    } else if (3 * fu - 1 < fv) {
      a = i, b = j + 1;
    } else {
      a = i + 1, b = j;
    }
  } else {
    if (fu < 0.333333) {
      a = i, b = j;
    } else if (fu > 0.666666) {
      a = i + 1, b = j + 1;
    } else if (2 - 3 * fu > fv) {
      a = i, b = j;
    } else {
      a = i + 1, b = j + 1;
    }
  }
  // Division truncates toward zero; the remainder takes the dividend's sign.
  int64_t index = ((3 * a + b) / 2) % 3;
  // The sum a + b is even in every branch, so 3a + b is even too and the halving is exact. For x =
  // -1.5, z = 0: i = -1, j = 0, giving a = -1, b = 1, a half-sum of -1 and remainder -1, which
  // becomes 2. Without this step the array index would be negative.
  if (index < 0) index += 3;
  return eval_texture(ctx, scene, obj, d->sub[index], mW, mP, N, I, depth, work);
}

const Surface* eval_radial(TraceContext& ctx, const Scene& scene, const Object* obj,
                           const Texture* tex, const Vec& W, const Vec& P, Vec& N, const Vec& I,
                           int depth, Surface& work) {
  const auto* d = static_cast<const RadialData*>(tex->data);
  Vec mW, mP;
  to_texture_space(tex, W, P, mW, mP);

  double r = std::sqrt(mP.x * mP.x + mP.z * mP.z);
  double angle;
  // Close to the axis the direction has no useful meaning and the division by r could fail, so the
  // angle is set to 0.
  if (r <= 1e-05) {
    angle = 0;
  } else if (mP.z == 0) {
    angle = mP.x > 0 ? 0 : M_PI;
  } else {
    // acos covers only 0 to pi, so points with negative z are mirrored to get a full turn from 0
    // to 2 pi.
    angle = std::acos(mP.x / r);
    if (mP.z < 0) angle = 2 * M_PI - angle;
  }

  double q = 0;
  // q is the position within one wedge, from 0 up to 1. With 4 wedges and x = -1, z = 1, the angle
  // is 3 pi / 4, the wedge is pi / 2 wide and q is about 0.5. With no wedges q stays 0 and the
  // angle has no effect.
  if (d->wedges >= 1) {
    double w = 2 * M_PI / d->wedges;
    q = std::fmod(angle, w) / w;
  }

  const Texture* sub;
  if (!(q < d->wedge_fraction)) {
    sub = d->second;
  } else if (!(d->ring1 > 0)) {
    sub = d->first;
  } else {
    // Inside the first part of a wedge, rings alternate with period ring1 + ring2. For ring1 = 1
    // and ring2 = 2, r = 3.5 leaves 0.5 and takes first, while r = 4.5 leaves 1.5 and takes
    // second. A ring1 of zero never gets here, so two zero widths cannot give a zero period.
    double m = std::fmod(r, d->ring1 + d->ring2);
    sub = m <= d->ring1 ? d->first : d->second;
  }
  return eval_texture(ctx, scene, obj, sub, mW, mP, N, I, depth, work);
}

void copy_checker(const Texture* src, Texture* dst) {
  const auto* s = static_cast<const CheckerData*>(src->data);
  auto* d = alloc_or_fatal<CheckerData>("Failed to allocate a checker texture\n");
  // Attached first, so that a copy that fails half-way releases what it made.
  dst->data = d;
  d->first = copy_texture(s->first);
  d->second = copy_texture(s->second);
}

void free_checker(Texture* tex) {
  auto* d = static_cast<CheckerData*>(tex->data);
  free_texture(d->first);
  free_texture(d->second);
  delete d;
}

void copy_hexagon(const Texture* src, Texture* dst) {
  const auto* s = static_cast<const HexagonData*>(src->data);
  auto* d = alloc_or_fatal<HexagonData>("Failed to allocate a hexagon texture\n");
  // Attached while the slots are still null: if a later sub-texture copy throws, free_hexagon
  // releases those already made and skips the rest.
  dst->data = d;
  for (int k = 0; k < 3; k++) d->sub[k] = copy_texture(s->sub[k]);
}

void free_hexagon(Texture* tex) {
  auto* d = static_cast<HexagonData*>(tex->data);
  for (Texture* t : d->sub) free_texture(t);
  delete d;
}

void copy_radial(const Texture* src, Texture* dst) {
  const auto* s = static_cast<const RadialData*>(src->data);
  auto* d = alloc_or_fatal<RadialData>("Failed to allocate a radial texture\n");
  *d = *s;
  // The whole-record copy also brought over the source's sub-texture pointers. They are cleared
  // before the data is attached, so releasing a failed copy cannot free textures that belong to
  // the source.
  d->first = d->second = nullptr;
  dst->data = d;
  d->first = copy_texture(s->first);
  d->second = copy_texture(s->second);
}

void free_radial(Texture* tex) {
  auto* d = static_cast<RadialData*>(tex->data);
  free_texture(d->first);
  free_texture(d->second);
  delete d;
}

// Holds a definition handed to a constructor, so that it is released even
// when its evaluation ends the run.
struct DefGuard {
  SurfaceDef* def;
  ~DefGuard() { free_surface_def(def); }
};

// The tables have static storage, so the pointer kept in Texture::procs stays valid for the whole
// run. The arguments go in the order eval, copy, free.
constexpr TextureProcs kSurfaceTextureProcs{eval_plain, copy_plain, free_plain};
constexpr TextureProcs kSpecialTextureProcs{eval_special, copy_special, free_special};
constexpr TextureProcs kNoiseTextureProcs{eval_noise, copy_noise, free_noise};
constexpr TextureProcs kCheckerTextureProcs{eval_checker, copy_checker, free_checker};
constexpr TextureProcs kHexagonTextureProcs{eval_hexagon, copy_hexagon, free_hexagon};
constexpr TextureProcs kRadialTextureProcs{eval_radial, copy_radial, free_radial};
void set_procs(Texture* tex, int16_t kind, const TextureProcs* procs, void* data) {
  // The transform and depth are left as they are; pattern constructors set the depth afterwards
  // through set_pattern_depth.
  tex->kind = kind;
  tex->shared = 0;
  tex->procs = procs;
  tex->data = data;
}

// The texture's transform, created as the identity when absent, with m
// composed after what it already holds.
void compose_texture(Texture* tex, const Transform& m) {
  if (!tex->transform) tex->transform = NewTransform();
  ComposeTransform(*tex->transform, m);
}

}  // namespace

// ---------------------------------------------------------------------------
// Constructors

namespace {
// Objects copy and release their textures through these.
const bool texture_lifetime_installed =
    (set_texture_lifetime(TextureLifetime{copy_texture, free_texture}), true);

// Texture records in existence; the parse is single-threaded.
int64_t g_live_textures = 0;

// A new zeroed record, counted; past the limit a parse error instead.
Texture* counted_texture(const char* failure, bool fatal_failure) {
  // The check comes before the allocation, and the count rises only once a record exists. Passing
  // the limit is a parse error in both modes; fatal_failure changes only how a failed allocation
  // is reported.
  if (g_live_textures >= kMaxTextures)
    parse_error("Too many textures (more than %lld in the scene)\n",
                static_cast<long long>(kMaxTextures));
  Texture* t = fatal_failure ? alloc_or_fatal<Texture>(failure) : alloc_or_parse_error<Texture>(failure);
  ++g_live_textures;
  return t;
}

// A pattern deeper than evaluation may recurse ends the parse; the texture
// (on the statement's stack, with its sub-textures) is released there.
void set_pattern_depth(Texture* tex, std::initializer_list<const Texture*> subs) {
  int32_t d = 0;
  for (const Texture* t : subs)
    if (t) d = std::max(d, t->depth);
  // Sub-textures of depth 1 and 3 give a depth of 4. Missing sub-textures are skipped, so a
  // pattern with none has depth 1.
  tex->depth = d + 1;
  if (tex->depth > kMaxTextureDepth)
    parse_error("Textures nested too deeply (more than %d levels)\n", kMaxTextureDepth);
}

}  // namespace

int64_t live_textures() { return g_live_textures; }

Texture* new_texture() {
  (void)texture_lifetime_installed;
  return counted_texture("Failed to allocate a texture\n", false);
}

void make_surface_texture(Texture* tex, SurfaceDef* def) {
  // The guard is set up before the allocation, so an exception from any later step still releases
  // the definition, as the normal return does.
  DefGuard guard{def};
  auto* s = alloc_or_parse_error<Surface>("Failed to allocate a surface\n");
  // The data is attached before it is filled in, so if generate_surface throws, the record already
  // belongs to tex and is released with it.
  set_procs(tex, TEXTURE_SURFACE, &kSurfaceTextureProcs, s);
  generate_surface(nullptr, *def, *s);
}

void make_special_texture(Texture* tex, SurfaceDef* def) {
  auto* d = alloc_or_parse_error<SpecialData>("Failed to allocate a special surface\n");
  // No guard here: the texture keeps the definition for use at each hit, and free_special releases
  // it.
  d->def = def;
  set_procs(tex, TEXTURE_SPECIAL, &kSpecialTextureProcs, d);
}

void make_noise_texture(Texture* tex, SurfaceDef* def) {
  DefGuard guard{def};
  auto* n = alloc_or_parse_error<NoiseSurface>("Failed to allocate a special surface\n");
  n->surface = default_surface;
  set_procs(tex, TEXTURE_NOISE, &kNoiseTextureProcs, n);
  // The guard frees the definition only on leaving the function. By the normal end its colour map
  // pointer has been cleared, so the list survives in the texture.
  generate_noise_surface(*def, *n);
  // The texture now keeps the colour map; the definition gives it up.
  def->color_map = nullptr;
}

void make_checker_texture(Texture* tex, Texture* first, Texture* second) {
  auto* d = alloc_or_parse_error<CheckerData>("Failed to allocate a checker texture\n");
  d->first = first;
  d->second = second;
  set_procs(tex, TEXTURE_CHECKER, &kCheckerTextureProcs, d);
  // The depth check comes last, when tex already owns both sub-textures, so a nesting error
  // releases them along with it.
  set_pattern_depth(tex, {first, second});
}

void make_hexagon_texture(Texture* tex, Texture* first, Texture* second, Texture* third) {
  auto* d = alloc_or_parse_error<HexagonData>("Failed to allocate a hexagon texture\n");
  d->sub[0] = first;
  d->sub[1] = second;
  d->sub[2] = third;
  set_procs(tex, TEXTURE_HEXAGON, &kHexagonTextureProcs, d);
  set_pattern_depth(tex, {first, second, third});
}

void make_radial_texture(Texture* tex, int wedges, double wedge_fraction, double ring1,
                         double ring2, Texture* first, Texture* second) {
  auto* d = alloc_or_parse_error<RadialData>("Failed to allocate a radial texture\n");
  d->wedges = static_cast<int16_t>(wedges);
  d->wedge_fraction = wedge_fraction;
  d->ring1 = ring1;
  d->ring2 = ring2;
  d->first = first;
  d->second = second;
  set_procs(tex, TEXTURE_RADIAL, &kRadialTextureProcs, d);
  set_pattern_depth(tex, {first, second});
}

// ---------------------------------------------------------------------------
// Copy and release

void copy_texture_into(const Texture* src, Texture* dst) {
  *dst = *src;
  // The copy owns what it is given below, whatever the source was.
  dst->shared = 0;
  // The assignment above left dst pointing at the source's data and transform. Both are cleared
  // before anything can fail, so releasing a partial copy never touches the source.
  dst->data = nullptr;
  dst->transform = nullptr;
  // A record with no kind yet has no table, and its copy keeps null data.
  if (src->procs) src->procs->copy(src, dst);
  if (src->transform) {
    dst->transform = new (std::nothrow) Transform(*src->transform);
    if (!dst->transform) parse_error("Failed to allocate a transform\n");
  }
}

Texture* copy_texture(const Texture* src) {
  if (!src) return nullptr;
  Texture* t = counted_texture("Failed to allocate texture data\n", true);
  // A copy that fails half-way (a limit of the scene) releases what it made.
  try {
    copy_texture_into(src, t);
  } catch (...) {
    // Each nesting level releases its own record and throws again. The parent's slot was never
    // assigned and is still null, so nothing is freed twice.
    free_texture(t);
    throw;
  }
  return t;
}

Texture* share_texture(const Texture* src) {
  Texture* t = new_texture();
  *t = *src;
  // The data and transform pointers are the source's own, so src must outlive this record. The
  // record still counts toward the texture limit.
  t->shared = 1;
  return t;
}

void free_texture(Texture* tex) {
  if (!tex) return;
  if (!tex->shared) {
    // A copy that failed early has a table but null data, and the kind's free procedure would
    // dereference it.
    if (tex->procs && tex->data) tex->procs->free(tex);
    delete tex->transform;
  }
  delete tex;
  --g_live_textures;
}

// ---------------------------------------------------------------------------
// Texture transforms

void TranslateTexture(Texture* tex, const Vec& v) {
  Transform m;
  TranslateTransform(m, v);
  compose_texture(tex, m);
}

void ScaleTexture(Texture* tex, const Vec& s) {
  Transform m;
  ScaleTransform(m, s);
  compose_texture(tex, m);
}

void RotateTexture(Texture* tex, const Vec& degrees) {
  constexpr double kRadians = 0.017453292519943295;
  Transform m;
  // RotateTransform is given radians, so 90 degrees goes in as about 1.5708.
  RotateTransform(m, degrees * kRadians);
  compose_texture(tex, m);
}

void ShearTexture(Texture* tex, const double s[6]) {
  Transform m;
  ShearTransform(m, s[0], s[1], s[2], s[3], s[4], s[5]);
  compose_texture(tex, m);
}

void TransformTexture(Texture* tex, const Transform& m) { compose_texture(tex, m); }

// ---------------------------------------------------------------------------
// Evaluation

const Surface* eval_texture(TraceContext& ctx, const Scene& scene, const Object* obj,
                            const Texture* tex, const Vec& W, const Vec& P, Vec& N, const Vec& I,
                            int depth, Surface& work) {
  // A pattern whose sub-texture is missing, or a record never given a kind,
  // has no surface of its own.
  if (!tex || !tex->procs) return &default_surface;
  // Pattern kinds come back here for their sub-texture with the same depth value, which is the
  // trace level and not the nesting of textures.
  return tex->procs->eval(ctx, scene, obj, tex, W, P, N, I, depth, work);
}

const Surface* surface_at_hit(TraceContext& ctx, const Scene& scene, const Object* obj,
                              const Vec& W, const Vec& P, Vec& N, const Vec& I, int depth,
                              Surface& work) {
  // FindObjectTexture moves the point as it climbs the parent chain, so it works on a local copy
  // and the caller's P stays as it was. W is passed on unchanged.
  Vec point = P;
  const Texture* tex = obj ? FindObjectTexture(obj, point) : nullptr;
  if (!tex) return &default_surface;
  return eval_texture(ctx, scene, obj, tex, W, point, N, I, depth, work);
}

}  // namespace vx
