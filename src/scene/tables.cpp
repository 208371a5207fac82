#include "scene/tables.h"

#include <cstdlib>
#include <new>

#include "base/error.h"
#include "base/settings.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "geom/object.h"
#include "geom/trace_context.h"
#include "scene/lexer.h"
#include "scene/symtab.h"
#include "shade/light.h"

namespace vx {

Scene g_scene;

namespace {

// The shadow test of `visible`: while tracing, in the scene being rendered;
// while the scene is read, among the objects stored so far (there is no
// slab tree yet), with the settings as they stand.
bool visible_in_scene(TraceContext* trace, const Scene* scene, const Vec& from, const Vec& dir,
                      double distance) {
  if (trace != nullptr && scene != nullptr)
    return SceneVisible(*trace, *scene, from, dir, distance, true);
  capture_trace_settings(g_scene, g_settings);
  TraceContext scratch(g_scene);
  return SceneVisible(scratch, g_scene, from, dir, distance, false);
}

const bool visible_hook_installed = (set_visible_hook(visible_in_scene), true);

}  // namespace

void allocate_scene_tables() {
  (void)visible_hook_installed;
  const RenderSettings& s = g_settings;
  Scene& t = g_scene;

  // The object list is zero-filled lazily by the system, so a large
  // max_primitives costs only the pages the scene actually uses.
  t.objects.reset(static_cast<Object**>(
      std::calloc(s.max_primitives == 0 ? 1 : s.max_primitives, sizeof(Object*))));
  if (!t.objects) fatal(1, Stream::Err, "Failed to allocate space for objects\n");
  t.object_capacity = s.max_primitives;
  t.object_count = 0;

  int lights = s.max_lights > 0 ? s.max_lights : 0;
  t.lights.reset(new (std::nothrow) Light[lights > 0 ? lights : 1]);
  if (!t.lights) fatal(1, Stream::Err, "Failed to allocate space for lights\n");
  t.light_capacity = static_cast<int16_t>(lights);
  t.light_count = 0;

  int slabs = s.max_slab_count > 0 ? s.max_slab_count : 0;
  t.slabs.reset(new (std::nothrow) Vec[slabs > 0 ? slabs : 1]);
  if (!t.slabs) fatal(1, Stream::Err, "Failed to allocate space for bounding slabs\n");
  t.slab_capacity = static_cast<int16_t>(slabs);
  t.slab_count = 0;

  // Prints "Failed to allocate symbol table\n" and ends the run itself on failure.
  allocate_symbol_table();
}

void release_scene() {
  Scene& t = g_scene;
  // The production hierarchy refers to the objects: it goes first.
  t.production.reset();
  if (t.objects) {
    uint32_t n = t.stored_objects();
    for (uint32_t i = 0; i < n; ++i) {
      Free_Object(t.objects[i]);
      t.objects[i] = nullptr;
    }
  }
  clear_symbols();
  free_symbol_table();
  // The background, colour or expression alike, is kept for the whole run:
  // a later background statement replaces it.
  t.slabs.reset();
  t.slab_capacity = 0;
  t.lights.reset();
  t.light_capacity = 0;
  t.objects.reset();
  t.object_capacity = 0;
}

void clear_frame_counters() {
  g_scene.object_count = 0;
  g_scene.light_count = 0;
  g_scene.slab_count = 0;
  g_run.stats.clear_frame();
  lexer_reset();
}

bool store_object(Object* obj) {
  Scene& t = g_scene;
  bool stored = t.objects && t.object_count < t.object_capacity;
  if (stored) t.objects[t.object_count] = obj;
  ++t.object_count;
  return stored;
}

Light* next_light_slot() {
  Scene& t = g_scene;
  if (!t.lights || t.light_count >= t.light_capacity) return nullptr;
  return &t.lights[t.light_count++];
}

bool store_slab_direction(const Vec& dir) {
  Scene& t = g_scene;
  if (!t.slabs || t.slab_count >= t.slab_capacity) return false;
  t.slabs[t.slab_count++] = dir;
  return true;
}

}  // namespace vx
