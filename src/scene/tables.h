// Scene language: the scene tables of the frame being read. The object
// list, the light table and the bounding-slab directions are sized from
// RenderSettings when they are allocated and start empty for every frame.
// The per-ray work arrays and the intersection queue are not here: they
// belong to the trace context of the geometry core.
#pragma once

#include <cstdint>
#include <memory>

#include "base/vector.h"
#include "shade/scene.h"

namespace vx {

// The scene of the current frame, built by the scene statements.
extern Scene g_scene;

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
