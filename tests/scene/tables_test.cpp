/*
 * Checks the per-frame scene tables for objects, lights and slab directions: their sizes, what
 * happens when they are full, and what is left after a frame. The order is settings first, then
 * allocate_scene_tables, which takes its capacities from them, then filling, release_scene and
 * clear_frame_counters. The tests share the globals g_settings, g_scene and g_run, so the fixture
 * puts the settings back and releases the scene around each test. Objects with counted data show
 * who freed what.
 */
#include "scene/tables.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "base/settings.h"
#include "expr/expr.h"
#include "geom/object.h"
#include "scene/lexer.h"
#include "scene/symtab.h"
#include "shade/light.h"

namespace vx {
namespace {

// Objects whose kind-data release is counted, so a test can see which
// objects the scene released.
int g_freed = 0;
// The count rises when the last shared_ptr to the data goes, which for a counted_object is when
// the object itself is freed.
struct CountedData final : KindData {
  ~CountedData() override { ++g_freed; }
};

// The caller owns the result until store_object returns true; after a refusal it must still call
// Free_Object.
Object* counted_object() {
  Object* obj = New_Object();
  obj->kind = kSphere;
  obj->data = std::make_shared<CountedData>();
  return obj;
}

class Tables : public testing::Test {
 protected:
  void SetUp() override {
    g_settings = RenderSettings{};
    g_freed = 0;
  }
  void TearDown() override {
    release_scene();
    clear_frame_counters();
    g_settings = RenderSettings{};
  }
};

TEST_F(Tables, AllocatedEmptyWithTheConfiguredSizes) {
  g_settings.max_primitives = 7;
  g_settings.max_lights = 3;
  g_settings.max_slab_count = 2;
  allocate_scene_tables();
  EXPECT_EQ(g_scene.object_capacity, 7u);
  EXPECT_EQ(g_scene.light_capacity, 3);
  EXPECT_EQ(g_scene.slab_capacity, 2);
  EXPECT_EQ(g_scene.object_count, 0u);
  EXPECT_EQ(g_scene.light_count, 0);
  EXPECT_EQ(g_scene.slab_count, 0);
  EXPECT_EQ(lookup_symbol("anything"), 0);
}

TEST_F(Tables, ObjectListStoresUpToItsSizeAndCountsEveryObject) {
  g_settings.max_primitives = 2;
  allocate_scene_tables();
  Object* a = counted_object();
  Object* b = counted_object();
  Object* c = counted_object();
  EXPECT_TRUE(store_object(a));
  EXPECT_TRUE(store_object(b));
  EXPECT_FALSE(store_object(c));  // discarded: still the caller's
  // object_count includes the refused object, so it can exceed the capacity. Loops over the array
  // must use stored_objects(), here 2 of 3.
  EXPECT_EQ(g_scene.object_count, 3u);
  EXPECT_EQ(g_scene.stored_objects(), 2u);
  EXPECT_EQ(g_scene.objects[0], a);
  EXPECT_EQ(g_scene.objects[1], b);
  Free_Object(c);
  EXPECT_EQ(g_freed, 1);
  // Releasing the scene releases the stored objects only.
  release_scene();
  // One from freeing c by hand plus two from the stored a and b.
  EXPECT_EQ(g_freed, 3);
  EXPECT_EQ(g_scene.objects, nullptr);
}

TEST_F(Tables, LightTableFillsAndThenRefuses) {
  g_settings.max_lights = 2;
  allocate_scene_tables();
  Light* first = next_light_slot();
  Light* second = next_light_slot();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(next_light_slot(), nullptr);
  // Unlike object_count, the light count stays at the capacity after a refused request.
  EXPECT_EQ(g_scene.light_count, 2);
}

TEST_F(Tables, SlabDirectionsFillAndThenRefuse) {
  g_settings.max_slab_count = 1;
  allocate_scene_tables();
  EXPECT_TRUE(store_slab_direction({1, 0, 0}));
  EXPECT_FALSE(store_slab_direction({0, 1, 0}));
  EXPECT_EQ(g_scene.slab_count, 1);
  EXPECT_EQ(g_scene.slabs[0], (Vec{1, 0, 0}));
}

TEST_F(Tables, NoSlabTableWhenTheCountIsZero) {
  g_settings.max_slab_count = 0;
  allocate_scene_tables();
  EXPECT_EQ(g_scene.slab_capacity, 0);
  EXPECT_FALSE(store_slab_direction({1, 0, 0}));
  EXPECT_EQ(g_scene.slab_count, 0);
}

TEST_F(Tables, ClearFrameCountersKeepsTheJitteredCount) {
  allocate_scene_tables();
  store_object(counted_object());
  next_light_slot();
  store_slab_direction({0, 0, 1});
  g_run.stats.eye_rays = 5;
  g_run.stats.queue_resets = 4;
  g_run.stats.jittered_rays = 9;
  release_scene();
  clear_frame_counters();
  EXPECT_EQ(g_scene.object_count, 0u);
  EXPECT_EQ(g_scene.light_count, 0);
  EXPECT_EQ(g_scene.slab_count, 0);
  EXPECT_EQ(g_run.stats.eye_rays, 0u);
  EXPECT_EQ(g_run.stats.queue_resets, 0u);
  EXPECT_EQ(g_run.stats.jittered_rays, 9u);
  EXPECT_EQ(lexer_line_number(), 1);
  EXPECT_EQ(lexer_include_depth(), 0);
  // clear_frame_counters keeps jittered_rays, and the fixture doesn't reset g_run, so the 9 would
  // otherwise reach later tests.
  g_run.stats = RenderStats{};
}

TEST_F(Tables, DefinitionsDoNotOutliveTheFrameButTheBackgroundDoes) {
  allocate_scene_tables();
  define_symbol("name", kSymbolString, const_cast<char*>("text"));
  // The background is a run setting, colour and expression alike.
  ExprNode* background = make_number(0.5);
  g_scene.background_expr = background;
  release_scene();
  clear_frame_counters();
  EXPECT_EQ(g_scene.background_expr, background);
  allocate_scene_tables();
  EXPECT_EQ(lookup_symbol("name"), 0);
  // release_scene left the expression alone, so the test frees it and clears the pointer to keep
  // g_scene from holding a dangling one.
  free_expr(g_scene.background_expr);
  g_scene.background_expr = nullptr;
}

TEST_F(Tables, ReleaseWithoutAllocationIsHarmless) {
  release_scene();
  release_scene();
  EXPECT_EQ(g_scene.objects, nullptr);
  EXPECT_FALSE(store_object(nullptr));
  EXPECT_EQ(next_light_slot(), nullptr);
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under AddressSanitizer, which replaces the allocator that mallinfo2 reports on.
TEST_F(Tables, MemoryDoesNotGrowFromFrameToFrame) {
  // Many frames, each filling its tables, must come back to the same heap use.
  g_settings.max_primitives = 500;
  g_settings.max_lights = 50;
  auto one_frame = [] {
    allocate_scene_tables();
    // 600 objects for 500 places: the last 100 are refused and freed here, so both ways of release
    // are measured.
    for (int i = 0; i < 600; ++i) {
      Object* obj = counted_object();
      if (!store_object(obj)) Free_Object(obj);
    }
    while (next_light_slot() != nullptr) {
    }
    store_slab_direction({1, 0, 0});
    define_symbol("a", kSymbolString, const_cast<char*>("x"));
    release_scene();
    clear_frame_counters();
  };
  // A first frame runs before the baseline is read, so memory that is allocated once and then kept
  // doesn't count as growth.
  one_frame();
  size_t before = mallinfo2().uordblks;
  for (int frame = 0; frame < 50; ++frame) one_frame();
  size_t after = mallinfo2().uordblks;
  // The slack covers all 50 frames together, so even a small steady leak shows: 82 bytes a frame
  // would add 4100.
  EXPECT_LE(after, before + 4096);
}
#endif

}  // namespace
}  // namespace vx
