// Helpers of the shading tests: expression builders, surface definitions
// that release themselves, output capture with the status of a fatal
// error, and a scene-table fixture that restores the settings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "scene/tables.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "geom/object.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/box.h"
#include "prims/sphere.h"
#include "shade/light.h"
#include "shade/surface.h"
#include "shade/texture.h"
#include "../support/fatal_capture.h"

namespace vx::shadetest {

inline ExprNode* num(double v) { return make_number(v); }
inline ExprNode* vec(double x, double y, double z) { return make_vector_constant(x, y, z); }
inline ExprNode* var(int kind) { return make_node(kind, nullptr, nullptr); }

struct DefDeleter {
  void operator()(SurfaceDef* d) const { free_surface_def(d); }
};
using DefPtr = std::unique_ptr<SurfaceDef, DefDeleter>;
inline DefPtr NewDef() { return DefPtr(new_surface_def()); }

struct TextureDeleter {
  void operator()(Texture* t) const { free_texture(t); }
};
using TexturePtr = std::unique_ptr<Texture, TextureDeleter>;

// A plain surface texture from a definition that sets the ambient
// coefficient to `tag`, so that tests can tell textures apart.
inline Texture* TaggedTexture(double tag) {
  SurfaceDef* d = new_surface_def();
  d->ambient_scale = num(tag);
  Texture* t = new_texture();
  make_surface_texture(t, d);
  return t;
}

using Captured = FatalResult;

// The scene of the tables with the settings as the test left them, as a
// frame captures them before it renders.
inline const Scene& TracingScene() {
  capture_trace_settings(g_scene, g_settings);
  return g_scene;
}

// Runs f with both streams captured; records the status of a fatal error.
template <class F>
Captured Capture(F&& f) {
  return CatchFatal(std::forward<F>(f));
}

// Scene tables and ray-tracing settings for one test, released and
// restored afterwards. Lights and objects are added through the tables.
class SceneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_settings;
    g_settings.max_primitives = 64;
    g_settings.max_lights = 8;
    g_settings.max_slab_count = 6;
    g_settings.max_queue_size = 100;
    g_settings.shade_flags = 31;
    g_settings.max_trace_level = 5;
    g_settings.renderer = 1;
    g_scene.background = Vec{0, 0, 0};
    g_scene.background_expr = nullptr;
    g_settings.hither = 0.001;
    g_settings.yon = 1000000;
    g_settings.dither_rays = false;
    g_settings.dither_objects = false;
    allocate_scene_tables();
  }
  void TearDown() override {
    release_scene();
    clear_frame_counters();
    free_expr(g_scene.background_expr);
    g_settings = saved_;
  }

  // Stores obj in the scene; returns it.
  Object* Add(Object* obj) {
    EXPECT_TRUE(store_object(obj));
    return obj;
  }
  Object* AddSphere(const Vec& c, double r, Texture* tex = nullptr) {
    Object* o = MakeSphere(New_Object(), c, r);
    o->texture.reset(tex);
    return Add(o);
  }
  Object* AddBox(const Vec& a, const Vec& b, Texture* tex = nullptr) {
    Object* o = MakeBox(New_Object(), a, b);
    o->texture.reset(tex);
    return Add(o);
  }
  Light& AddPointLight(const Vec& pos, const Vec& color = Vec{1, 1, 1}) {
    Light* l = next_light_slot();
    EXPECT_NE(l, nullptr);
    MakePointLight(*l, color, pos);
    ShareLights();
    return *l;
  }
  Light& AddSpotLight(const Vec& pos, const Vec& at, double e, double a1, double a2) {
    Light* l = next_light_slot();
    EXPECT_NE(l, nullptr);
    MakeSpotLight(*l, Vec{1, 1, 1}, pos, at, e, a1, a2);
    ShareLights();
    return *l;
  }
  // sqrt(n) / n for every light, as at the end of a parse.
  void ShareLights() {
    int n = g_scene.light_count;
    for (int i = 0; i < n; i++) g_scene.lights[i].share = std::sqrt(n) / n;
  }

  // The colour of one eye ray from `from` along `dir`.
  Vec TraceEye(TraceContext& ctx, const Vec& from, Vec dir) {
    VecNormalize(dir);
    Vec c;
    Trace(ctx, TracingScene(), 0, 1.0, Ray{from, dir}, c, 1.0, &RenderStats::eye_rays);
    return c;
  }

 private:
  RenderSettings saved_;
};

// A plain surface texture from the definition (consumed).
inline Texture* SurfaceTexture(SurfaceDef* d) {
  Texture* t = new_texture();
  make_surface_texture(t, d);
  return t;
}

}  // namespace vx::shadetest
