// Run control: the scene tables of one frame. The object list, the light
// table and the bounding-slab directions are sized from RenderSettings when
// they are allocated and start empty for every frame. The per-ray work
// arrays and the intersection queue are not here: they belong to the trace
// context of the geometry core.
#pragma once

#include <cstdint>
#include <memory>

#include "geom/vector.h"

namespace vx {

struct Object;
struct Light;

// Deleters defined in tables.cpp, so that this header needs only the
// forward declarations above.
struct ObjectListDeleter {
  void operator()(Object** p) const;
};
struct LightTableDeleter {
  void operator()(Light* p) const;
};

struct SceneTables {
  // Top-level objects (and, once the bounding hierarchy is built, its
  // nodes). object_count counts every object seen, which may exceed the
  // capacity when objects were discarded; only the first stored_objects()
  // entries are ever written or read.
  std::unique_ptr<Object*[], ObjectListDeleter> objects;
  uint32_t object_capacity = 0;
  uint32_t object_count = 0;

  std::unique_ptr<Light[], LightTableDeleter> lights;
  int16_t light_capacity = 0;
  int16_t light_count = 0;

  std::unique_ptr<Vec[]> slabs;  // unit directions, in written order
  int16_t slab_capacity = 0;
  int16_t slab_count = 0;

  uint32_t stored_objects() const {
    return object_count < object_capacity ? object_count : object_capacity;
  }
};

// The tables of the current frame.
extern SceneTables g_scene;

// Allocates the object list (max_primitives entries), the light table
// (max_lights) and the slab directions (max_slab_count), then the symbol
// table's buckets, all empty. An allocation failure is fatal (status 1)
// with the message that names the table.
void allocate_scene_tables();

// Releases every stored object with Free_Object, clears the symbol
// definitions, and releases the tables. Safe to call when nothing is
// allocated.
void release_scene();

// Clears the per-frame counters: the three table counts, the frame's
// statistics (the jittered-ray counter runs on), and the lexer's include
// depth and line counter.
void clear_frame_counters();

// Stores obj in the next slot of the object list when there is room and
// returns true; otherwise returns false and the caller keeps ownership
// (it reports the discard). The count of objects seen grows either way.
bool store_object(Object* obj);

// The next free light record, which then counts as used; nullptr (and the
// count unchanged) when the table is full.
Light* next_light_slot();

// Appends a slab direction when there is room and returns true; returns
// false (nothing stored) when the table is full.
bool store_slab_direction(const Vec& dir);

}  // namespace vx
