// Shared helpers of the geometry and primitive tests: a scene-table
// fixture, owned objects and capture of fatal errors.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "scene/tables.h"
#include "geom/object.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/box.h"
#include "prims/sphere.h"
#include "../support/fatal_capture.h"

namespace vx::testing_geom {

struct ObjectDeleter {
  void operator()(Object* o) const { Free_Object(o); }
};
using ObjectPtr = std::unique_ptr<Object, ObjectDeleter>;

inline ObjectPtr Sphere(const Vec& c, double r) { return ObjectPtr(MakeSphere(New_Object(), c, r)); }
inline ObjectPtr Box(const Vec& a, const Vec& b) { return ObjectPtr(MakeBox(New_Object(), a, b)); }

// Scene tables of the given sizes for one test; released afterwards, with
// the settings restored.
class SceneTablesGuard {
 public:
  explicit SceneTablesGuard(uint32_t max_primitives = 1024, int16_t max_slabs = 6,
                            int16_t max_queue = 100) {
    saved_ = g_settings;
    g_settings.max_primitives = max_primitives;
    g_settings.max_slab_count = max_slabs;
    g_settings.max_queue_size = max_queue;
    allocate_scene_tables();
  }
  ~SceneTablesGuard() {
    release_scene();
    clear_frame_counters();
    g_settings = saved_;
  }
  SceneTablesGuard(const SceneTablesGuard&) = delete;
  SceneTablesGuard& operator=(const SceneTablesGuard&) = delete;

 private:
  RenderSettings saved_;
};

using vx::CatchFatal;
using vx::FatalResult;

inline Ray MakeRay(const Vec& o, Vec d) {
  VecNormalize(d);
  return Ray{o, d};
}

inline Vec Unit(Vec v) {
  VecNormalize(v);
  return v;
}

}  // namespace vx::testing_geom
