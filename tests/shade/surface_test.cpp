/*
 * Checks how a shading definition, a set of optional expression trees, becomes the numbers used
 * for lighting. The first part tests the functions that turn a specular angle into a lobe
 * parameter, and the lobes that take it. The next parts run generate_surface and
 * generate_noise_surface on definitions with a few fields set and compare the results; error cases
 * run inside Capture, which gives back the printed text, exit status and fatal flag. A bad number
 * is reported and passed over by generate_surface, but ends generate_noise_surface for fields
 * other than ior and specular_angle. The last part covers copying and release of definitions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "shade_test_util.h"

namespace vx {
namespace {

using namespace shadetest;

constexpr double kPi = 3.14159265358979323846;
// The tables hold degrees, while the parameter functions are called with radians.
double Rad(double deg) { return deg * kPi / 180; }

// ---------------------------------------------------------------------------
// Microfacet parameters

struct ParamCase {
  // Several cases share a name, so the angle is always printed beside it.
  const char* name;
  double (*param)(double);
  double degrees;
  double expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParamCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name << " at " << c.degrees; }

class MicrofacetParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(MicrofacetParam, Value) {
  const ParamCase& c = GetParam();
  double got = c.param(Rad(c.degrees));
  // The limits must be hit exactly, because they come from a cut-off and not from the formula. The
  // cosine of the double nearest pi / 2 is about 6e-17, so ln 0.5 / ln cos would give about 0.0186
  // for Blinn at 90 degrees instead of 0. Other values get a relative tolerance.
  if (c.expected == kLargeMicrofacetParam || c.expected == 0)
    EXPECT_EQ(got, c.expected) << c.name << " at " << c.degrees;
  else
    EXPECT_NEAR(got, c.expected, 1e-9 * std::fabs(c.expected)) << c.name << " at " << c.degrees;
}

// Phong at 10 degrees is ln 0.5 / ln cos 20 = 0.693147 / 0.062202 = 11.1434; the doubled angle is
// why its upper limit is 45 degrees. Blinn at 50 is ln 0.5 / ln cos 50 = 1.5684, with its limit at
// 90. The Gaussian at 10 is sqrt(ln 2) / 0.174533 = 4.7702. The case at -5 degrees shows that a
// negative angle is treated like zero.
INSTANTIATE_TEST_SUITE_P(
    Table, MicrofacetParam,
    ::testing::Values(
        // Angle 0: the large value for the power lobes, 0 for the others.
        ParamCase{"phong", PhongParam, 0, kLargeMicrofacetParam},
        ParamCase{"blinn", BlinnParam, 0, kLargeMicrofacetParam},
        ParamCase{"gaussian", GaussianParam, 0, kLargeMicrofacetParam},
        ParamCase{"reitz", ReitzParam, 0, 0}, ParamCase{"cook", CookParam, 0, 0},
        ParamCase{"phong", PhongParam, -5, kLargeMicrofacetParam},
        // Typical angles (values worked out by hand from the formulas).
        ParamCase{"phong", PhongParam, 10, 11.143405279234123},
        ParamCase{"blinn", BlinnParam, 50, 1.5684159304466327},
        ParamCase{"gaussian", GaussianParam, 10, 4.770186543349143},
        ParamCase{"reitz", ReitzParam, 10, 0.06785758732822525},
        ParamCase{"cook", CookParam, 10, 0.041214110694519725},
        // Upper limits.
        ParamCase{"phong", PhongParam, 45, 0}, ParamCase{"phong", PhongParam, 50, 0},
        ParamCase{"blinn", BlinnParam, 90, 0},
        ParamCase{"cook", CookParam, 90, kLargeMicrofacetParam},
        ParamCase{"cook", CookParam, 120, kLargeMicrofacetParam}));

// Each parameter puts the half-value of its lobe at the specular angle.
TEST(Microfacet, HalfValueAtTheSpecularAngle) {
  // All vectors lie in the xz plane with N along z, so an angle from N is just a sine in x and a
  // cosine in z.
  const Vec N{0, 0, 1};
  for (double deg : {5.0, 10.0, 20.0, 30.0}) {
    double th = Rad(deg);
    // Phong: the mirror of V = N is N; L at 2 theta from it.
    {
      // Phong measures the angle between L and the mirror direction, which is twice the angle
      // between N and the half vector. L therefore goes at 2 theta to stand for a specular angle
      // of theta.
      Vec L{std::sin(2 * th), 0, std::cos(2 * th)};
      double p = PhongParam(th);
      EXPECT_NEAR(PhongMicrofacet(N, L, N, p) / PhongMicrofacet(N, N, N, p), 0.5, 1e-9) << deg;
    }
    // The half-vector models: V and L placed symmetrically about a half
    // vector at theta from N.
    Vec V{std::sin(th + 0.1), 0, std::cos(th + 0.1)};
    // With V at theta + 0.1 and L at theta - 0.1 radians, the half vector is at theta. Keeping V
    // and L apart shows that only the half vector matters, not either direction alone.
    Vec L{std::sin(th - 0.1), 0, std::cos(th - 0.1)};
    // Each lobe is paired with the parameter function made for it; a parameter from another model
    // would not put the half value at theta.
    struct M {
      MicrofacetFn fn;
      double (*param)(double);
    } models[] = {{BlinnMicrofacet, BlinnParam},
                  {GaussianMicrofacet, GaussianParam},
                  {ReitzMicrofacet, ReitzParam},
                  {CookMicrofacet, CookParam}};
    for (const M& m : models) {
      double p = m.param(th);
      // The peak value is divided out because it is not 1 for every model: Cook gives 1 / (4 pi p)
      // straight on, so its raw value at theta is not 0.5.
      double on = m.fn(N, N, N, p);
      EXPECT_NEAR(m.fn(N, L, V, p) / on, 0.5, 1e-9) << deg;
    }
  }
}

// With N, L and V equal, the mirror direction and the half vector both coincide with N, so each
// lobe is at its peak.
TEST(Microfacet, ValuesStraightOn) {
  const Vec N{0, 0, 1};
  EXPECT_DOUBLE_EQ(PhongMicrofacet(N, N, N, 7), 1.0);
  EXPECT_DOUBLE_EQ(BlinnMicrofacet(N, N, N, 7), 1.0);
  EXPECT_DOUBLE_EQ(GaussianMicrofacet(N, N, N, 7), 1.0);
  EXPECT_DOUBLE_EQ(ReitzMicrofacet(N, N, N, 0.3), 1.0);
  // Cook alone keeps a factor that depends on the parameter: 1 / (0.5 * 4 pi) is about 0.159.
  EXPECT_DOUBLE_EQ(CookMicrofacet(N, N, N, 0.5), 1.0 / (0.5 * 4 * kPi));
}

TEST(Microfacet, NegativeDotProductGivesZero) {
  const Vec N{0, 0, 1};
  // Phong: L opposite the mirror direction.
  EXPECT_EQ(PhongMicrofacet(N, Vec{0, 0, -1}, N, 3), 0);
  // Half vector below the surface: V and L both under it.
  Vec V{0.6, 0, -0.8}, L{-0.6, 0, -0.8};
  // V + L is (0, 0, -1.6), so the half vector is (0, 0, -1) and its dot product with N is -1. An
  // odd power such as 3 would turn that into a negative highlight, and a squared cosine would
  // mistake it for the peak, so the sign has to be tested before the formula is used.
  EXPECT_EQ(BlinnMicrofacet(N, L, V, 3), 0);
  EXPECT_EQ(GaussianMicrofacet(N, L, V, 3), 0);
  EXPECT_EQ(ReitzMicrofacet(N, L, V, 0.3), 0);
  EXPECT_EQ(CookMicrofacet(N, L, V, 0.3), 0);
}

// V = N and L = (0.6, 0, 0.8) put the half vector at a cosine of 1.8 / sqrt(3.6) = 0.949 from N,
// off the peak. Cook divides by its parameter, so a parameter of 0 needs its own handling to avoid
// 0 / 0.
TEST(Microfacet, ZeroAngleLobesStayFinite) {
  const Vec N{0, 0, 1};
  Vec L{0.6, 0, 0.8};
  // Cook and Reitz with the parameter of a zero angle: no NaN.
  double c = CookMicrofacet(N, L, N, CookParam(0));
  // Only the absence of NaN is required of Reitz here; the exact value is not fixed by this test.
  double r = ReitzMicrofacet(N, L, N, ReitzParam(0));
  EXPECT_FALSE(std::isnan(c));
  EXPECT_FALSE(std::isnan(r));
  EXPECT_EQ(c, 0);
  // Phong with the large parameter: a delta lobe.
  EXPECT_EQ(PhongMicrofacet(N, L, N, PhongParam(0)), 0);
  // L on the mirror direction has cosine 1, and 1 stays 1 under any power. The L above has cosine
  // 0.8, which must vanish completely.
  EXPECT_EQ(PhongMicrofacet(N, N, N, PhongParam(0)), 1);
}

// ---------------------------------------------------------------------------
// generate_surface

TEST(GenerateSurface, EmptyDefinition) {
  // No field is set, so every value below is a default. A null context is enough because there are
  // no variables to look up.
  DefPtr d = NewDef();
  Surface s;
  generate_surface(nullptr, *d, s);
  const Vec white{1, 1, 1};
  EXPECT_EQ(s.ambient, white);
  EXPECT_EQ(s.diffuse, white);
  EXPECT_EQ(s.specular, white);
  EXPECT_EQ(s.reflect, white);
  EXPECT_EQ(s.transmit, white);
  // Only the ambient and diffuse scales default to something other than zero, so a plain surface
  // shows no highlight, reflection or transmission although those colours are white.
  EXPECT_DOUBLE_EQ(s.ambient_scale, 0.1);
  EXPECT_DOUBLE_EQ(s.diffuse_scale, 0.9);
  EXPECT_EQ(s.specular_scale, 0);
  EXPECT_EQ(s.reflect_scale, 0);
  EXPECT_EQ(s.transmit_scale, 0);
  EXPECT_EQ(s.ior, 1.0);
  EXPECT_EQ(s.microfacet, &PhongMicrofacet);
  // The same number as Phong at 10 degrees in the table above, so an absent specular angle acts as
  // 10 degrees.
  EXPECT_NEAR(s.microfacet_param, 11.143405279234123, 1e-9);
}

// The general colour is a fallback: a term with its own vector keeps it, as the specular colour
// does here, and the four others take (0.2, 0.4, 0.6).
TEST(GenerateSurface, ColourFillsEveryUnsetColour) {
  DefPtr d = NewDef();
  d->color = vec(0.2, 0.4, 0.6);
  d->specular = vec(0, 1, 0);
  Surface s;
  generate_surface(nullptr, *d, s);
  const Vec c{0.2, 0.4, 0.6};
  EXPECT_EQ(s.ambient, c);
  EXPECT_EQ(s.diffuse, c);
  EXPECT_EQ(s.reflect, c);
  EXPECT_EQ(s.transmit, c);
  EXPECT_EQ(s.specular, (Vec{0, 1, 0}));
}

// Every field gets a different value, so a term read from the wrong expression shows up. Constants
// pass through without arithmetic, which is why exact comparison works; only the lobe parameter is
// computed.
TEST(GenerateSurface, EveryTermFromItsExpression) {
  DefPtr d = NewDef();
  d->ambient = vec(0.1, 0.2, 0.3);
  d->ambient_scale = num(0.25);
  d->diffuse = vec(0.4, 0.5, 0.6);
  d->diffuse_scale = num(0.5);
  d->specular = vec(1, 0, 0);
  d->specular_scale = num(0.75);
  d->reflection = vec(0, 0, 1);
  d->reflection_scale = num(0.3);
  d->transmission = vec(0, 1, 1);
  d->transmission_scale = num(0.6);
  d->ior = num(1.5);
  d->microfacet = kMicrofacetBlinn;
  // The angle in a definition is in degrees: 50 gives the parameter listed for Blinn at 50 in the
  // table above.
  d->specular_angle = num(50);
  Surface s;
  generate_surface(nullptr, *d, s);
  EXPECT_EQ(s.ambient, (Vec{0.1, 0.2, 0.3}));
  EXPECT_EQ(s.ambient_scale, 0.25);
  EXPECT_EQ(s.diffuse, (Vec{0.4, 0.5, 0.6}));
  EXPECT_EQ(s.diffuse_scale, 0.5);
  EXPECT_EQ(s.specular, (Vec{1, 0, 0}));
  EXPECT_EQ(s.specular_scale, 0.75);
  EXPECT_EQ(s.reflect, (Vec{0, 0, 1}));
  EXPECT_EQ(s.reflect_scale, 0.3);
  EXPECT_EQ(s.transmit, (Vec{0, 1, 1}));
  EXPECT_EQ(s.transmit_scale, 0.6);
  EXPECT_EQ(s.ior, 1.5);
  EXPECT_EQ(s.microfacet, &BlinnMicrofacet);
  EXPECT_NEAR(s.microfacet_param, 1.5684159304466327, 1e-12);
}

// Each code must select both the lobe and its matching parameter function. An angle of 0 makes the
// second choice visible, since the models then split into two groups with different parameters.
TEST(GenerateSurface, ModelSelection) {
  struct {
    int16_t code;
    MicrofacetFn fn;
  } cases[] = {{kMicrofacetPhong, PhongMicrofacet},
               {kMicrofacetBlinn, BlinnMicrofacet},
               {kMicrofacetGaussian, GaussianMicrofacet},
               {kMicrofacetReitz, ReitzMicrofacet},
               {kMicrofacetCook, CookMicrofacet}};
  for (const auto& c : cases) {
    DefPtr d = NewDef();
    d->microfacet = c.code;
    d->specular_angle = num(0);
    Surface s;
    generate_surface(nullptr, *d, s);
    EXPECT_EQ(s.microfacet, c.fn) << c.code;
    // The power lobes become infinitely sharp as their parameter grows, Reitz and Cook as theirs
    // goes to 0. The same zero angle therefore gives opposite extremes.
    bool power = c.code == kMicrofacetPhong || c.code == kMicrofacetBlinn ||
                 c.code == kMicrofacetGaussian;
    EXPECT_EQ(s.microfacet_param, power ? kLargeMicrofacetParam : 0) << c.code;
  }
}

TEST(GenerateSurface, ContextVariablesAreSeen) {
  // colour <x, y, z> and diffuse coefficient x: the point of the context.
  DefPtr d = NewDef();
  d->color = make_vector(var(kExprVarX), var(kExprVarY), var(kExprVarZ));
  d->diffuse_scale = var(kExprVarX);
  // The three coordinates differ, so a mixed-up variable would be noticed. The same definition
  // evaluated with a null context would report bad values instead, as
  // VariablesWithoutContextAreBad shows.
  EvalContext ctx;
  ctx.x = 0.25;
  ctx.y = 0.5;
  ctx.z = 0.75;
  Surface s;
  generate_surface(&ctx, *d, s);
  EXPECT_EQ(s.diffuse, (Vec{0.25, 0.5, 0.75}));
  EXPECT_EQ(s.diffuse_scale, 0.25);
}

// Each case gives one field the wrong type, a number for a vector or a vector for a number, and
// leaves the others unset, so exactly one message is expected. The text is compared whole, so
// rewording a message means changing this table too. The transmission scale is left out because it
// prints its expression as well and has a test of its own.
TEST(GenerateSurface, BadValuesReportAndGoOn) {
  struct Case {
    // A pointer to member lets one loop set a different field of the definition in each case.
    ExprNode* SurfaceDef::*field;
    bool vector;  // the field wants a vector (so a number is bad)
    const char* message;
  } cases[] = {
      {&SurfaceDef::color, true, "Bad vector in generate_surface\n"},
      {&SurfaceDef::ambient, true, "Bad Ka vector in generate_surface\n"},
      {&SurfaceDef::ambient_scale, false, "Bad Ka scale in generate_surface\n"},
      {&SurfaceDef::diffuse, true, "Bad Kd vector in generate_surface\n"},
      {&SurfaceDef::diffuse_scale, false, "Bad scale in generate_surface\n"},
      {&SurfaceDef::specular, true, "Bad Ks vector in generate_surface\n"},
      {&SurfaceDef::specular_scale, false, "Bad Ks scale in generate_surface\n"},
      {&SurfaceDef::reflection, true, "Bad vector in generate_surface\n"},
      {&SurfaceDef::reflection_scale, false, "Bad Kr scale in generate_surface\n"},
      {&SurfaceDef::transmission, true, "Bad Kt vector in generate_surface\n"},
      {&SurfaceDef::ior, false, "Bad ior in generate_surface\n"},
      {&SurfaceDef::specular_angle, false, "Bad specular angle in generate_surface\n"},
  };
  for (const Case& c : cases) {
    DefPtr d = NewDef();
    (*d).*c.field = c.vector ? num(0.5) : vec(1, 2, 3);
    Surface s;
    Captured r = Capture([&] { generate_surface(nullptr, *d, s); });
    // A bad value must not end the program, and its message belongs in out, not in err.
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(r.err, "");
  }
}

// The surface is filled with recognisable values first. A rejected expression must leave the
// caller's value alone, neither replacing it with the default of 0.1 nor with the fallback colour
// white.
TEST(GenerateSurface, BadFieldKeepsItsValue) {
  DefPtr d = NewDef();
  d->ambient_scale = vec(1, 2, 3);
  d->diffuse = num(1);
  Surface s;
  s.ambient_scale = 0.77;
  s.diffuse = Vec{0.1, 0.2, 0.3};
  Capture([&] { generate_surface(nullptr, *d, s); });
  EXPECT_EQ(s.ambient_scale, 0.77);
  EXPECT_EQ(s.diffuse, (Vec{0.1, 0.2, 0.3}));
  // The rest is still filled.
  EXPECT_DOUBLE_EQ(s.diffuse_scale, 0.9);
}

TEST(GenerateSurface, BadTransmissionScalePrintsTheExpression) {
  DefPtr d = NewDef();
  d->transmission_scale = vec(1, 2, 3);
  Surface s;
  Captured r = Capture([&] { generate_surface(nullptr, *d, s); });
  // This message is followed by the expression itself on a second line. Vectors print with a space
  // after every component, including the last.
  EXPECT_EQ(r.out, "Bad Kt scale in generate_surface\n<1 2 3 >\n");
}

// A variable cannot be evaluated without a context, and that failure is reported with the same
// message as a value of the wrong type.
TEST(GenerateSurface, VariablesWithoutContextAreBad) {
  DefPtr d = NewDef();
  d->ambient_scale = var(kExprVarX);
  Surface s;
  Captured r = Capture([&] { generate_surface(nullptr, *d, s); });
  EXPECT_EQ(r.out, "Bad Ka scale in generate_surface\n");
}

// Unlike a bad value, an unknown model code leaves no lobe to use, so the call ends with status 1
// and writes to err.
TEST(GenerateSurface, UnknownMicrofacetIsFatal) {
  DefPtr d = NewDef();
  d->microfacet = 400;
  Surface s;
  Captured r = Capture([&] { generate_surface(nullptr, *d, s); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Bad microfacet type in 'generate_surface'\n");
}

// ---------------------------------------------------------------------------
// generate_noise_surface

NoiseSurface FreshNoise() {
  // Starting from default_surface gives every field a known value, including those that the
  // generator leaves alone.
  NoiseSurface n;
  n.surface = default_surface;
  return n;
}

// The defaults differ from those of generate_surface: here the ambient and diffuse scales are 0,
// not 0.1 and 0.9. Frequency, bump scale, position scale and octaves default to 1, and
// transmission follows the pattern colour until a definition gives its own.
TEST(GenerateNoiseSurface, EmptyDefinition) {
  DefPtr d = NewDef();
  NoiseSurface n = FreshNoise();
  generate_noise_surface(*d, n);
  EXPECT_EQ(n.color, (Vec{1, 1, 1}));
  EXPECT_EQ(n.surface.ambient_scale, 0);
  EXPECT_EQ(n.surface.diffuse_scale, 0);
  EXPECT_EQ(n.surface.specular_scale, 0);
  EXPECT_EQ(n.surface.reflect_scale, 0);
  EXPECT_EQ(n.surface.transmit_scale, 0);
  EXPECT_EQ(n.surface.specular, (Vec{1, 1, 1}));
  EXPECT_EQ(n.surface.ior, 1.0);
  EXPECT_EQ(n.position_scale, 1.0);
  EXPECT_EQ(n.lookup_fn, 0);
  EXPECT_EQ(n.normal_fn, 0);
  EXPECT_EQ(n.position_fn, 0);
  EXPECT_EQ(n.octaves, 1);
  EXPECT_EQ(n.frequency, 1.0);
  EXPECT_EQ(n.phase, 0);
  EXPECT_EQ(n.bump_scale, 1.0);
  EXPECT_EQ(n.turbulence, 0);
  EXPECT_EQ(n.transmit_follows_color, 1);
  EXPECT_EQ(n.color_map, nullptr);
  EXPECT_EQ(n.surface.microfacet, &PhongMicrofacet);
  EXPECT_NEAR(n.surface.microfacet_param, 11.143405279234123, 1e-9);
}

// Function selectors, octaves, frequency, phase and bump scale are cut to whole numbers toward
// zero; the phase shows the direction, as rounding down would turn -1.5 into -2. Shading scales,
// turbulence and ior keep their fractions.
TEST(GenerateNoiseSurface, FieldsFromExpressions) {
  DefPtr d = NewDef();
  d->color = vec(0.5, 0.25, 0);
  d->ambient_scale = num(0.2);
  d->diffuse_scale = num(0.7);
  d->position_scale = num(3);
  d->lookup_fn = num(3);      // 3 is accepted
  d->normal = num(2.9);       // truncated to 2
  d->octaves = num(4.6);      // 4
  d->frequency = num(2.7);    // 2
  d->phase = num(-1.5);       // -1
  d->bump_scale = num(3.9);   // 3
  // 6 is the highest position function accepted; the error table below has 7 refused.
  d->position_fn = num(6);
  d->reflection_scale = num(0.1);
  d->specular_scale = num(0.4);
  d->transmission = vec(0, 0, 1);
  d->transmission_scale = num(0.3);
  d->turbulence = num(0.8);
  d->ior = num(1.33);
  d->microfacet = kMicrofacetGaussian;
  d->specular_angle = num(10);
  NoiseSurface n = FreshNoise();
  generate_noise_surface(*d, n);
  EXPECT_EQ(n.color, (Vec{0.5, 0.25, 0}));
  EXPECT_EQ(n.surface.ambient_scale, 0.2);
  EXPECT_EQ(n.surface.diffuse_scale, 0.7);
  EXPECT_EQ(n.position_scale, 3);
  EXPECT_EQ(n.lookup_fn, 3);
  EXPECT_EQ(n.normal_fn, 2);
  EXPECT_EQ(n.octaves, 4);
  EXPECT_EQ(n.frequency, 2.0);
  EXPECT_EQ(n.phase, -1.0);
  EXPECT_EQ(n.bump_scale, 3.0);
  EXPECT_EQ(n.position_fn, 6);
  EXPECT_EQ(n.surface.reflect_scale, 0.1);
  // The specular colour follows the pattern colour when unset.
  EXPECT_EQ(n.surface.specular, (Vec{0.5, 0.25, 0}));
  EXPECT_EQ(n.surface.specular_scale, 0.4);
  EXPECT_EQ(n.surface.transmit, (Vec{0, 0, 1}));
  // An explicit transmission colour switches the flag off, so a colour map does not overwrite it
  // later.
  EXPECT_EQ(n.transmit_follows_color, 0);
  EXPECT_EQ(n.surface.transmit_scale, 0.3);
  EXPECT_EQ(n.turbulence, 0.8);
  EXPECT_EQ(n.surface.ior, 1.33);
  EXPECT_EQ(n.surface.microfacet, &GaussianMicrofacet);
  EXPECT_NEAR(n.surface.microfacet_param, 4.770186543349143, 1e-12);
}

// The value is tested for being positive before it is cut to a whole number. So 0.5 passes and
// becomes 0, while a literal 0 is refused in the error table below.
TEST(GenerateNoiseSurface, FrequencyBelowOneBecomesZero) {
  DefPtr d = NewDef();
  d->frequency = num(0.5);
  NoiseSurface n = FreshNoise();
  generate_noise_surface(*d, n);
  EXPECT_EQ(n.frequency, 0.0);
}

TEST(GenerateNoiseSurface, ColourMapIsTakenOver) {
  DefPtr d = NewDef();
  auto* e = new ColorMapEntry{};
  d->color_map = e;
  NoiseSurface n = FreshNoise();
  generate_noise_surface(*d, n);
  // The noise surface receives the same pointer and not a copy of the list.
  EXPECT_EQ(n.color_map, e);
  n.color_map = nullptr;  // the definition still owns it and frees it
}

// A plain surface has no use for a colour map, so nothing takes it over and the definition has to
// release it.
TEST(FreeSurfaceDef, ReleasesAColourMapNoTextureTook) {
  // Run under the sanitizer build: the map is released exactly once.
  SurfaceDef* d = new_surface_def();
  d->color_map = new ColorMapEntry{};
  // A second entry shows that the whole list is released and not just its head.
  d->color_map->next = new ColorMapEntry{};
  Texture* t = new_texture();
  make_surface_texture(t, d);  // frees the definition with its map
  free_texture(t);
}

// One field with one unacceptable value. The message is only the fixed part of the output, because
// the parse error adds the position in front of it.
struct FatalNoiseCase {
  ExprNode* SurfaceDef::*field;
  double value;  // NaN: a vector is given instead of a number
  const char* message;
};

void PrintTo(const FatalNoiseCase& c, std::ostream* os) { *os << c.message; }

class NoiseParseErrors : public ::testing::TestWithParam<FatalNoiseCase> {};

// Sets the one field, runs the generator and expects it to end with kExitUsage. The text is
// searched for and not compared whole, since the line number reported is of no interest here.
TEST_P(NoiseParseErrors, ReportedThroughTheParseError) {
  const FatalNoiseCase& c = GetParam();
  DefPtr d = NewDef();
  (*d).*c.field = std::isnan(c.value) ? vec(1, 1, 1) : num(c.value);
  NoiseSurface n = FreshNoise();
  Captured r = Capture([&] { generate_noise_surface(*d, n); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find(std::string(": ") + c.message), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error at line"), std::string::npos);
}

// NaN can serve as a marker because no case needs it as a real value. It has to be recognised with
// std::isnan, as NaN never compares equal to itself.
const double kVector = std::nan("");

// Lookup values of 3.5 and -0.5 would become the valid 3 and 0 if cut to whole numbers first, so
// the range must be checked on the value as written. Octaves have an upper limit as well as a
// lower one, which 1e9 exceeds.
INSTANTIATE_TEST_SUITE_P(
    Table, NoiseParseErrors,
    ::testing::Values(
        FatalNoiseCase{&SurfaceDef::ambient_scale, kVector, "Bad Ka scale in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::diffuse_scale, kVector, "Bad Kd scale in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::position_scale, kVector,
                       "Bad position scaling value generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::lookup_fn, 3.5, "Bad lookup function generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::lookup_fn, -0.5, "Bad lookup function generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::lookup_fn, kVector, "Bad lookup function generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::normal, 4, "Bad normal modifier function generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::octaves, 0, "Bad Octaves value in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::octaves, 1e9, "Bad Octaves value in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::frequency, 0, "Bad Frequency value in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::frequency, -1, "Bad Frequency value in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::phase, kVector, "Bad Phase value in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::bump_scale, kVector, "Bad Bump_scale value in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::position_fn, 7,
                       "Bad position modifier function in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::reflection_scale, kVector, "Bad Kr scale in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::specular_scale, kVector, "Bad Ks scale in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::transmission_scale, kVector,
                       "Bad Kt scale in generate_noise_surface\n"},
        FatalNoiseCase{&SurfaceDef::turbulence, kVector, "Bad Turbulence value generate_noise_surface\n"}));

// Colour vectors, ior and the specular angle are reported and skipped, while the fields in the
// table above end the run. The first loop gives numbers to vector fields, the second gives vectors
// to number fields.
TEST(GenerateNoiseSurface, NonFatalMessages) {
  struct Case {
    ExprNode* SurfaceDef::*field;
    const char* message;
  } cases[] = {
      {&SurfaceDef::color, "Bad vector in generate_surface\n"},
      {&SurfaceDef::specular, "Bad Ks vector in generate_noise_surface\n"},
      {&SurfaceDef::transmission, "Bad Kt vector in generate_noise_surface\n"},
  };
  for (const Case& c : cases) {
    DefPtr d = NewDef();
    (*d).*c.field = num(1);
    NoiseSurface n = FreshNoise();
    Captured r = Capture([&] { generate_noise_surface(*d, n); });
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(r.out, c.message);
  }
  // Both members have the same type, so the pointer itself can be compared below to choose the
  // expected message.
  for (auto field : {&SurfaceDef::ior, &SurfaceDef::specular_angle}) {
    DefPtr d = NewDef();
    (*d).*field = vec(1, 1, 1);
    NoiseSurface n = FreshNoise();
    Captured r = Capture([&] { generate_noise_surface(*d, n); });
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(r.out, field == &SurfaceDef::ior ? "Bad ior in generate_noise_surface\n"
                                                : "Bad specular angle in generate_noise_surface\n");
  }
}

// The flag is cleared because a transmission expression is present, even though its value is
// rejected.
TEST(GenerateNoiseSurface, BadTransmissionVectorClearsTheFollowFlag) {
  DefPtr d = NewDef();
  d->transmission = num(1);
  NoiseSurface n = FreshNoise();
  n.transmit_follows_color = 1;
  Capture([&] { generate_noise_surface(*d, n); });
  EXPECT_EQ(n.transmit_follows_color, 0);
}

// The same mistake ends generate_surface with status 1, but here it goes through the parse error
// and so gives kExitUsage.
TEST(GenerateNoiseSurface, UnknownMicrofacetIsAParseError) {
  DefPtr d = NewDef();
  d->microfacet = 1;
  NoiseSurface n = FreshNoise();
  Captured r = Capture([&] { generate_noise_surface(*d, n); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("Bad microfacet type in 'generate_noise_surface'\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// copy_surface_def and free_surface_def

TEST(CopySurfaceDef, CopiesShadingTermsOnly) {
  // Sets shading fields together with pattern fields (octaves, turbulence and the map), so the
  // checks below can tell which group is copied.
  DefPtr src = NewDef();
  src->color = vec(1, 0, 0);
  src->normal = vec(0, 1, 0);
  src->ambient = vec(0.5, 0.5, 0.5);
  src->ambient_scale = num(0.3);
  src->diffuse_scale = num(0.6);
  src->specular_angle = num(20);
  src->ior = num(1.4);
  src->microfacet = kMicrofacetCook;
  src->octaves = num(3);
  src->turbulence = num(2);
  auto* map = new ColorMapEntry{};
  src->color_map = map;

  DefPtr dst = NewDef();
  copy_surface_def(*src, *dst);
  EXPECT_NE(dst->color, nullptr);
  EXPECT_EQ(dst->color, src->color);  // shared: trees never change once built
  // One reference belongs to each definition, so the tree must outlive whichever is released
  // first.
  EXPECT_EQ(src->color->refs, 2);
  EXPECT_NE(dst->normal, nullptr);
  EXPECT_EQ(dst->diffuse, nullptr);  // absent stays absent
  EXPECT_EQ(dst->microfacet, kMicrofacetCook);
  EXPECT_EQ(dst->octaves, nullptr);
  EXPECT_EQ(dst->turbulence, nullptr);
  // The map has a single owner and is not reference counted here; a copied pointer would be freed
  // twice.
  EXPECT_EQ(dst->color_map, nullptr);

  // Both generate the same surface; releasing the source leaves the copy
  // usable.
  Surface a, b;
  generate_surface(nullptr, *src, a);
  // The map is freed by hand and the pointer cleared before the source goes, because a definition
  // frees the map it still holds.
  free_color_map(map);
  src->color_map = nullptr;
  src.reset();
  // The source is gone by now, so this works only if the copy holds its own references to the
  // trees.
  generate_surface(nullptr, *dst, b);
  EXPECT_EQ(a.ambient, b.ambient);
  EXPECT_EQ(a.diffuse, b.diffuse);
  EXPECT_EQ(a.ambient_scale, b.ambient_scale);
  EXPECT_EQ(a.ior, b.ior);
  EXPECT_EQ(b.microfacet, &CookMicrofacet);
  EXPECT_EQ(a.microfacet_param, b.microfacet_param);
}

// There is nothing to compare: the test passes if the call returns.
TEST(FreeSurfaceDef, NullIsIgnored) { free_surface_def(nullptr); }

}  // namespace
}  // namespace vx
