#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "shade_test_util.h"

namespace vx {
namespace {

using namespace shadetest;

constexpr double kPi = 3.14159265358979323846;

void ExpectVecNear(const Vec& got, const Vec& want, double tol = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// A plain surface texture built from a definition that `fill` sets up.
Texture* Surf(const std::function<void(SurfaceDef&)>& fill) {
  SurfaceDef* d = new_surface_def();
  fill(*d);
  return SurfaceTexture(d);
}

// ---------------------------------------------------------------------------
// Reflect and Refract

TEST(Reflect, MirrorsAboutTheNormal) {
  Vec out;
  Reflect(Vec{1, 1, 0}, Vec{0, 1, 0}, out);
  ExpectVecNear(out, Vec{-1, 1, 0} / std::sqrt(2.0));
  Reflect(Vec{0, 0, 2}, Vec{0, 0, 1}, out);  // normalised
  ExpectVecNear(out, Vec{0, 0, 1});
}

TEST(Refract, SnellsLaw) {
  // 30 degrees from the normal into glass of index 1.5.
  double a = 30 * kPi / 180;
  Vec D{std::sin(a), 0, -std::cos(a)};
  Vec N{0, 0, 1};
  Vec T;
  ASSERT_EQ(Refract(1.0, 1.5, D, N, T), 1);
  double sin_t = std::sin(a) / 1.5;
  ExpectVecNear(T, Vec{sin_t, 0, -std::sqrt(1 - sin_t * sin_t)});
  // Straight on: unbent.
  ASSERT_EQ(Refract(1.0, 1.5, Vec{0, 0, -1}, N, T), 1);
  ExpectVecNear(T, Vec{0, 0, -1});
}

TEST(Refract, TotalInternalReflection) {
  // Leaving glass at 60 degrees: sin 60 * 1.5 > 1.
  double a = 60 * kPi / 180;
  Vec D{std::sin(a), 0, -std::cos(a)};
  Vec T{7, 7, 7};
  EXPECT_EQ(Refract(1.5, 1.0, D, Vec{0, 0, 1}, T), 0);
  EXPECT_EQ(T, (Vec{7, 7, 7}));
  // At 40 degrees it still gets out (critical angle 41.8).
  a = 40 * kPi / 180;
  D = Vec{std::sin(a), 0, -std::cos(a)};
  EXPECT_EQ(Refract(1.5, 1.0, D, Vec{0, 0, 1}, T), 1);
}

// ---------------------------------------------------------------------------
// Light records and spot lights

TEST(Lights, PointLightRecord) {
  Light l;
  MakePointLight(l, Vec{1, 0, 0}, Vec{0, 0, -4});
  EXPECT_EQ(l.kind, kPointLight);
  EXPECT_EQ(l.color, (Vec{1, 0, 0}));
  EXPECT_EQ(l.position, (Vec{0, 0, -4}));
  ExpectVecNear(l.direction, Vec{0, 0, 1});
  EXPECT_EQ(l.exponent, 1);
  EXPECT_NEAR(l.cos_angle1, 0, 1e-15);
  EXPECT_NEAR(l.cos_angle2, 0, 1e-15);
  // A light at the origin has no direction and reports nothing.
  Captured r = Capture([&] { MakePointLight(l, Vec{1, 1, 1}, Vec{0, 0, 0}); });
  EXPECT_EQ(r.out, "");
}

TEST(Lights, SpotLightRecord) {
  Light l;
  MakeSpotLight(l, Vec{1, 1, 1}, Vec{0, 10, 0}, Vec{0, 0, 0}, 10, 0.35, 0.35);
  EXPECT_EQ(l.kind, kSpotLight);
  ExpectVecNear(l.direction, Vec{0, -1, 0});
  EXPECT_EQ(l.exponent, 10);
  EXPECT_DOUBLE_EQ(l.cos_angle1, std::cos(0.35 * kPi / 180));
  EXPECT_DOUBLE_EQ(l.cos_angle2, l.cos_angle1);
}

class Spot : public ::testing::Test {
 protected:
  void SetUp() override { MakeSpotLight(light, Vec{1, 1, 1}, Vec{}, Vec{0, 0, 1}, 1, 10, 20); }
  // A point at `deg` from the axis, 5 units away.
  static Vec At(double deg) {
    double a = deg * kPi / 180;
    return Vec{5 * std::sin(a), 0, 5 * std::cos(a)};
  }
  Light light;
};

TEST_F(Spot, EdgeFactor) {
  EXPECT_NEAR(SpotIntensity(light, At(5)), std::cos(5 * kPi / 180), 1e-12);
  EXPECT_EQ(SpotIntensity(light, At(25)), 0);
  double a = std::cos(15 * kPi / 180);
  double c1 = std::cos(10 * kPi / 180), c2 = std::cos(20 * kPi / 180);
  double m = (a - c2) / (c1 - c2);
  EXPECT_NEAR(SpotIntensity(light, At(15)), a * m * m * (3 - 2 * m), 1e-12);
  // The transition is smooth: nearly full just inside 10 degrees' edge,
  // nearly nothing just inside 20.
  EXPECT_GT(SpotIntensity(light, At(10.01)), 0.98 * std::cos(10 * kPi / 180));
  EXPECT_LT(SpotIntensity(light, At(19.99)), 0.001);
}

TEST_F(Spot, ExponentBehindAndAtTheLight) {
  light.exponent = 3;
  double a = std::cos(5 * kPi / 180);
  EXPECT_NEAR(SpotIntensity(light, At(5)), a * a * a, 1e-12);
  EXPECT_EQ(SpotIntensity(light, Vec{0, 0, -3}), 0);      // behind the light
  EXPECT_EQ(SpotIntensity(light, Vec{0, 0.00005, 0}), 1);  // at the light
}

TEST_F(Spot, NoEdgeWithoutAFirstAngle) {
  MakeSpotLight(light, Vec{1, 1, 1}, Vec{}, Vec{0, 0, 1}, 1, 90, 95);  // cos 90 ~ 0
  light.cos_angle1 = 0;
  EXPECT_NEAR(SpotIntensity(light, At(60)), 0.5, 1e-12);
  // Equal angles: the edge is a step.
  MakeSpotLight(light, Vec{1, 1, 1}, Vec{}, Vec{0, 0, 1}, 1, 10, 10);
  EXPECT_GT(SpotIntensity(light, At(9)), 0.9);
  EXPECT_EQ(SpotIntensity(light, At(11)), 0);
}

// ---------------------------------------------------------------------------
// Tracing small scenes

class ShadeScene : public SceneFixture {
 protected:
  TraceContext ctx{100, 6};
  const Vec eye{0, 0, -5};
  const Vec ahead{0, 0, 1};
};

// Sphere of radius 1 at the origin, seen head on from z = -5: the hit is
// (0, 0, -1) with normal (0, 0, -1). A light at (0, 10, -10) gives
// N . L = 9 / sqrt(181).
const double kCos = 9 / std::sqrt(181.0);

TEST_F(ShadeScene, DefaultSurfaceLitByOneLight) {
  AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 10, -10});
  Vec c = TraceEye(ctx, eye, ahead);
  double v = 0.2 + 0.8 * kCos;  // default surface: ambient 0.2, diffuse 0.8
  ExpectVecNear(c, Vec{v, v, v});
  EXPECT_EQ(ctx.stats.eye_rays, 1u);
  EXPECT_EQ(ctx.stats.shadow_rays, 1u);
}

TEST_F(ShadeScene, HighlightTakesTheLightColour) {
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.specular_scale = num(0.5);
              d.specular_angle = num(10);
            }));
  AddPointLight(Vec{0, 10, -10}, Vec{1, 0, 0});
  Vec c = TraceEye(ctx, eye, ahead);
  // V = (0, 0, -1) mirrors onto itself: R . L = N . L.
  double phong = std::pow(kCos, 11.143405279234123);
  double base = 0.1 + 0.9 * kCos;  // the diffuse term is white
  ExpectVecNear(c, Vec{base + 0.5 * phong, base, base});
}

TEST_F(ShadeScene, ClassicHighlightWithoutAModel) {
  Texture* t = Surf([](SurfaceDef& d) { d.specular_scale = num(1); });
  auto* s = static_cast<Surface*>(t->data);
  s->microfacet = nullptr;
  s->microfacet_param = 2;
  s->diffuse_scale = 0;
  s->ambient_scale = 0;
  AddSphere(Vec{}, 1, t);
  AddPointLight(Vec{0, 10, -10});
  Vec c = TraceEye(ctx, eye, ahead);
  double v = kCos * kCos;
  ExpectVecNear(c, Vec{v, v, v});
  // A parameter at or below 1e-6 gives no highlight.
  s->microfacet_param = 1e-6;
  c = TraceEye(ctx, eye, ahead);
  ExpectVecNear(c, Vec{0, 0, 0});
}

TEST_F(ShadeScene, LightBehindTheSurface) {
  AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 0, 10});  // behind the sphere, seen through it
  Vec c = TraceEye(ctx, eye, ahead);
  ExpectVecNear(c, Vec{0.2, 0.2, 0.2});  // shadowed by the sphere itself
  EXPECT_EQ(ctx.stats.shadow_rays, 1u);  // counted even when skipped
}

TEST_F(ShadeScene, TwoSidedLighting) {
  // The sphere does not cast shadows (bit 16 off) and is lit through its
  // flipped normal when both two-sided bits are on.
  Object* o = AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 0, 10});
  o->shading_flags = 15;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{1, 1, 1});
  o->shading_flags = 7;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0.2, 0.2, 0.2});
  o->shading_flags = 15;
  g_settings.shade_flags = 31 - 8;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0.2, 0.2, 0.2});
}

TEST_F(ShadeScene, FlippedNormalStaysFlippedForLaterLights) {
  Object* o = AddSphere(Vec{}, 1);
  o->shading_flags = 15;
  AddPointLight(Vec{0, 0, 10});   // behind: flips the normal
  AddPointLight(Vec{0, 0, -10});  // in front: now behind the flipped normal
  Vec c = TraceEye(ctx, eye, ahead);
  double f = std::sqrt(2.0) / 2;  // share of each of two lights
  // Both lights light it through a flip each.
  ExpectVecNear(c, Vec{0.2 + 2 * 0.8 * f, 0.2 + 2 * 0.8 * f, 0.2 + 2 * 0.8 * f});
}

TEST_F(ShadeScene, OpaqueOccluderCastsAShadow) {
  AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 10, -10});
  // A box across the way from (0, 0, -1) to the light.
  AddBox(Vec{-1, 4.5, -6}, Vec{1, 5.5, -5});
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0.2, 0.2, 0.2});
}

TEST_F(ShadeScene, OccluderThatCastsNoShadow) {
  AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 10, -10});
  Object* box = AddBox(Vec{-1, 4.5, -6}, Vec{1, 5.5, -5});
  box->shading_flags = 15;
  double v = 0.2 + 0.8 * kCos;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{v, v, v});
}

TEST_F(ShadeScene, ShadowsSwitchedOff) {
  AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 10, -10});
  AddBox(Vec{-1, 4.5, -6}, Vec{1, 5.5, -5});
  g_settings.shade_flags = 30;
  double v = 0.2 + 0.8 * kCos;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{v, v, v});
}

TEST_F(ShadeScene, TransparentOccluderFiltersTheLight) {
  AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 10, -10});
  // One box: the shadow ray crosses two of its faces, each passing
  // transmit_scale x transmit.
  AddBox(Vec{-1, 4.5, -6}, Vec{1, 5.5, -5}, Surf([](SurfaceDef& d) {
           d.transmission = vec(1, 0.5, 0);
           d.transmission_scale = num(0.5);
           d.ior = num(1);
         }));
  Vec c = TraceEye(ctx, eye, ahead);
  Vec F{0.25, 0.0625, 0};
  ExpectVecNear(c, Vec{0.2 + 0.8 * kCos * F.x, 0.2 + 0.8 * kCos * F.y, 0.2});
}

TEST_F(ShadeScene, ShadowFilterStopsAfterTenSurfaces) {
  // Boxes along the ray from the origin up the y axis to a light at y =
  // 20: the first `clear` boxes are fully transparent (two surfaces each),
  // the last is opaque.
  auto build = [&](int clear) {
    for (int k = 0; k < clear; k++) {
      double y = 1 + k;
      AddBox(Vec{-1, y, -1}, Vec{1, y + 0.5, 1}, Surf([](SurfaceDef& d) {
               d.transmission_scale = num(1);
             }));
    }
    AddBox(Vec{-1, 15, -1}, Vec{1, 16, 1});
  };
  Vec F;
  build(4);  // 8 surfaces crossed, then the opaque box blocks
  EXPECT_EQ(ShadowFilter(ctx, TracingScene(), Vec{}, Vec{0, 1, 0}, 0.001, 20, F), 0);
  EXPECT_EQ(F, (Vec{0, 0, 0}));
  release_scene();
  allocate_scene_tables();
  build(5);  // 10 surfaces crossed: the walk ends there, lit
  EXPECT_EQ(ShadowFilter(ctx, TracingScene(), Vec{}, Vec{0, 1, 0}, 0.001, 20, F), 1);
  EXPECT_EQ(F, (Vec{1, 1, 1}));
  EXPECT_FALSE(ctx.shadow_query);  // the mark is restored
}

TEST_F(ShadeScene, ShadowFilterHonoursTheDistance) {
  AddBox(Vec{-1, 5, -1}, Vec{1, 6, 1});
  Vec F;
  EXPECT_EQ(ShadowFilter(ctx, TracingScene(), Vec{}, Vec{0, 1, 0}, 0.001, 4.9, F), 1);
  EXPECT_EQ(ShadowFilter(ctx, TracingScene(), Vec{}, Vec{0, 1, 0}, 0.001, 5.1, F), 0);
}

TEST_F(ShadeScene, VisibleInsideVisibleAnswersVisibleWithoutTracing) {
  AddBox(Vec{-1, 5, -1}, Vec{1, 6, 1});
  EXPECT_FALSE(SceneVisible(ctx, TracingScene(), Vec{}, Vec{0, 1, 0}, 10, true));
  EXPECT_FALSE(ctx.visible_in_progress);  // the mark is restored
  // While a visible() of this trace is tracing, the opaque box is not
  // looked for: the answer is "visible".
  ctx.visible_in_progress = true;
  EXPECT_TRUE(SceneVisible(ctx, TracingScene(), Vec{}, Vec{0, 1, 0}, 10, true));
  EXPECT_TRUE(ctx.visible_in_progress);
  ctx.visible_in_progress = false;
}

TEST_F(ShadeScene, MirrorReflectsTheBackground) {
  g_scene.background = Vec{0.2, 0.4, 0.6};
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.ambient_scale = num(0);
              d.diffuse_scale = num(0);
              d.reflection = vec(1, 0.5, 0.25);
              d.reflection_scale = num(0.8);
            }));
  AddPointLight(Vec{0, 10, -10});
  Vec c = TraceEye(ctx, eye, ahead);
  ExpectVecNear(c, Vec{0.16, 0.16, 0.12});
  EXPECT_EQ(ctx.stats.reflected_rays, 1u);
}

TEST_F(ShadeScene, MirrorReflectsAnotherObject) {
  // A mirror sphere at the origin, and a plain sphere behind the eye that
  // the reflected ray (straight back along -z) meets.
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.ambient_scale = num(0);
              d.diffuse_scale = num(0);
              d.reflection_scale = num(1);
            }));
  AddSphere(Vec{0, 0, -20}, 1, Surf([](SurfaceDef& d) {
              d.color = vec(0, 1, 0);
              d.ambient_scale = num(0.5);
              d.diffuse_scale = num(0);
            }));
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0, 0.5, 0});
}

TEST_F(ShadeScene, TraceDepthLimit) {
  g_scene.background = Vec{1, 1, 1};
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.ambient_scale = num(0);
              d.diffuse_scale = num(0);
              d.reflection_scale = num(1);
            }));
  g_settings.max_trace_level = 1;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0, 0, 0});
  EXPECT_EQ(ctx.stats.reflected_rays, 0u);
  EXPECT_EQ(ctx.stats.eye_rays, 1u);
}

TEST_F(ShadeScene, LowWeightSpawnsNoRay) {
  g_scene.background = Vec{1, 1, 1};
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.ambient_scale = num(0);
              d.diffuse_scale = num(0);
              d.reflection_scale = num(0.005);
            }));
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0, 0, 0});
  EXPECT_EQ(ctx.stats.reflected_rays, 0u);
}

TEST_F(ShadeScene, ReflectionSwitchedOffPerObject) {
  g_scene.background = Vec{1, 1, 1};
  Object* o = AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
                          d.ambient_scale = num(0);
                          d.diffuse_scale = num(0);
                          d.reflection_scale = num(1);
                        }));
  o->shading_flags = 31 - 2;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0, 0, 0});
  o->shading_flags = 31;
  g_settings.shade_flags = 31 - 2;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0, 0, 0});
  EXPECT_EQ(ctx.stats.reflected_rays, 0u);
}

TEST_F(ShadeScene, GlassSphereStraightThrough) {
  g_scene.background = Vec{0.5, 0.5, 1};
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.ambient_scale = num(0);
              d.diffuse_scale = num(0);
              d.transmission = vec(1, 0.5, 1);
              d.transmission_scale = num(0.9);
              d.ior = num(1.5);
            }));
  Vec c = TraceEye(ctx, eye, ahead);
  // In and out at normal incidence: the transmission applies twice.
  ExpectVecNear(c, Vec{0.81 * 0.5, 0.81 * 0.25 * 0.5, 0.81});
  EXPECT_EQ(ctx.stats.refracted_rays, 2u);
  EXPECT_EQ(ctx.stats.reflected_rays, 0u);
}

TEST_F(ShadeScene, GlassSphereBendsTheRay) {
  // A ray entering off centre is bent toward the axis and leaves the far
  // side where Snell's law puts it; a small green sphere placed there is
  // seen through the glass.
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.ambient_scale = num(0);
              d.diffuse_scale = num(0);
              d.transmission_scale = num(1);
              d.ior = num(1.5);
            }));
  double h = 0.5;  // entry height
  Vec entry{0, h, -std::sqrt(1 - h * h)};
  Vec n = entry, T1, T2;
  ASSERT_EQ(Refract(1.0, 1.5, Vec{0, 0, 1}, n, T1), 1);
  VecNormalize(T1);
  // Second hit inside the unit sphere along T1.
  double t = -2 * VecDot(entry, T1);
  Vec exit = entry + t * T1;
  ASSERT_EQ(Refract(1.5, 1.0, T1, -exit, T2), 1);
  Vec target = exit + 5 * T2;
  AddSphere(target, 0.2, Surf([](SurfaceDef& d) {
              d.color = vec(0, 1, 0);
              d.ambient_scale = num(1);
              d.diffuse_scale = num(0);
            }));
  Vec c;
  Trace(ctx, TracingScene(), 0, 1.0, Ray{Vec{0, h, -5}, Vec{0, 0, 1}}, c, 1.0, &RenderStats::eye_rays);
  ExpectVecNear(c, Vec{0, 1, 0});
  EXPECT_EQ(ctx.stats.refracted_rays, 2u);
}

TEST_F(ShadeScene, IndexOneTransparencyPassesStraightOn) {
  g_scene.background = Vec{0, 0, 1};
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.ambient_scale = num(0);
              d.diffuse_scale = num(0);
              d.transmission_scale = num(1);
            }));
  // Off centre: a bent ray would still find the background, so check the
  // counters: each surface passes the ray on as refracted.
  Vec c;
  Trace(ctx, TracingScene(), 0, 1.0, Ray{Vec{0, 0.6, -5}, Vec{0, 0, 1}}, c, 1.0, &RenderStats::eye_rays);
  ExpectVecNear(c, Vec{0, 0, 1});
  EXPECT_EQ(ctx.stats.refracted_rays, 2u);
}

TEST_F(ShadeScene, TotalInternalReflectionCountsAReflectedRay) {
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.ambient_scale = num(0);
              d.diffuse_scale = num(0);
              d.transmission_scale = num(1);
              d.ior = num(1.5);
            }));
  g_settings.max_trace_level = 2;
  // Inside the glass, heading for the surface at a grazing angle.
  Vec c;
  Trace(ctx, TracingScene(), 0, 1.0, Ray{Vec{0, 0.95, 0}, Vec{0, 0, 1}}, c, 1.5, &RenderStats::eye_rays);
  EXPECT_EQ(ctx.stats.reflected_rays, 1u);
  EXPECT_EQ(ctx.stats.refracted_rays, 0u);
}

TEST_F(ShadeScene, GlobalFlagsZeroLeaveAmbientAndPlainDiffuse) {
  // No reflection, no transmission, no shadows: ambient plus the unshadowed
  // diffuse term.
  g_scene.background = Vec{1, 1, 1};
  g_settings.shade_flags = 0;
  AddSphere(Vec{}, 1, Surf([](SurfaceDef& d) {
              d.reflection_scale = num(0.5);
              d.transmission_scale = num(0.5);
            }));
  AddPointLight(Vec{0, 10, -10});
  AddBox(Vec{-1, 4.5, -6}, Vec{1, 5.5, -5});
  double v = 0.1 + 0.9 * kCos;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{v, v, v});
  EXPECT_EQ(ctx.stats.reflected_rays + ctx.stats.refracted_rays, 0u);
}

TEST_F(ShadeScene, SpotLightInAScene) {
  AddSphere(Vec{}, 1);
  // Aimed at the hit point from 9 units in front: factor cos(0)^e = 1.
  AddSpotLight(Vec{0, 0, -10}, Vec{0, 0, 0}, 10, 10, 20);
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{1, 1, 1});
  // Aimed well away: only the ambient term.
  g_scene.lights[0].direction = Vec{0, 1, 0};
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0.2, 0.2, 0.2});
}

TEST_F(ShadeScene, LightSharesSplitTheIntensity) {
  AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 0, -10});
  AddPointLight(Vec{0, 0, -20});
  double v = 0.2 + 2 * 0.8 * std::sqrt(2.0) / 2;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{v, v, v});
  EXPECT_EQ(ctx.stats.shadow_rays, 2u);
}

TEST_F(ShadeScene, BadLightKindIsFatal) {
  AddSphere(Vec{}, 1);
  AddPointLight(Vec{0, 0, -10}).kind = 152;
  Captured r = Capture([&] { TraceEye(ctx, eye, ahead); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Bad light type: 152 in Shade\n");
}

TEST_F(ShadeScene, HitherHidesNearObjects) {
  g_scene.background = Vec{0, 0, 1};
  AddSphere(Vec{}, 1);
  g_settings.hither = 4.5;  // the sphere's front is 4 units away
  Vec c = TraceEye(ctx, eye, ahead);
  // The far side at 6 units is seen from inside: lit only by ambient.
  EXPECT_NEAR(c.x, 0.2, 1e-12);
  g_settings.yon = 5.5;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0, 0, 1});
}

TEST_F(ShadeScene, RayDitherMissesEverything) {
  g_scene.background = Vec{0, 0, 1};
  AddSphere(Vec{}, 1);
  g_settings.dither_rays = true;
  g_settings.dither_rays_value = 0;  // every draw is >= 0
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0, 0, 1});
  EXPECT_EQ(ctx.stats.eye_rays, 1u);
}

TEST_F(ShadeScene, BackgroundExpression) {
  g_settings.x_resolution = 4;
  g_settings.y_resolution = 8;
  g_scene.background_expr =
      make_vector(var(kExprVarX), var(kExprVarY), var(kExprVarZ));
  ctx.pixel_column = 3;
  ctx.pixel_row = 2;
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{0.75, 0, 0.75});
}

TEST_F(ShadeScene, BackgroundExpressionMustGiveAVector) {
  g_scene.background_expr = num(1);
  Captured r = Capture([&] { TraceEye(ctx, eye, ahead); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unresolved background expression\n");
}

TEST_F(ShadeScene, VisibleBuiltin) {
  AddBox(Vec{-1, 4, -1}, Vec{1, 5, 1});
  auto visible = [&](const Vec& a, const Vec& b, TraceContext* trace) {
    ExprPtr e(make_node(kExprVisible, vec(a.x, a.y, a.z), vec(b.x, b.y, b.z)));
    EvalContext ec;
    ec.trace = trace;
    double n = -1;
    Vec v;
    EXPECT_EQ(eval_node(&ec, e.get(), n, v), kEvalNumber);
    return n;
  };
  EXPECT_EQ(visible(Vec{}, Vec{0, 3, 0}, &ctx), 1);
  EXPECT_EQ(visible(Vec{}, Vec{0, 10, 0}, &ctx), 0);
  EXPECT_EQ(visible(Vec{3, 0, 0}, Vec{3, 10, 0}, &ctx), 1);
  // While the scene is read there is no trace context.
  EXPECT_EQ(visible(Vec{}, Vec{0, 10, 0}, nullptr), 0);
  // Shadows off: always visible.
  g_settings.shade_flags = 30;
  EXPECT_EQ(visible(Vec{}, Vec{0, 10, 0}, &ctx), 1);
}

TEST_F(ShadeScene, SpecialTextureNormalShadesTheHit) {
  // A special surface that bends the normal toward the light: the light at
  // (0, 10, -10) then shines straight on.
  Vec toward{0, 10, -9};
  VecNormalize(toward);
  SurfaceDef* d = new_surface_def();
  d->normal = vec(toward.x, toward.y, toward.z);
  d->diffuse_scale = num(1);
  d->ambient_scale = num(0);
  Texture* t = new_texture();
  make_special_texture(t, d);
  AddSphere(Vec{}, 1, t);
  AddPointLight(Vec{0, 10, -10});
  ExpectVecNear(TraceEye(ctx, eye, ahead), Vec{1, 1, 1});
}

}  // namespace
}  // namespace vx
