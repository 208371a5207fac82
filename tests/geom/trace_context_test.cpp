#include "geom/trace_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "geom/slabs.h"

namespace vx {
namespace {

bool OnALine(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kCacheLine == 0; }

// Contexts made one after another, as the image loop makes one per worker:
// each context and each of its per-ray arrays begins on a cache line and
// fills whole lines, so no two threads write to one line.
TEST(TraceContext, ContextsAndTheirArraysOnLinesOfTheirOwn) {
  static_assert(alignof(TraceContext) == kCacheLine);
  static_assert(sizeof(TraceContext) % kCacheLine == 0);
  std::vector<std::unique_ptr<TraceContext>> contexts;
  for (int i = 0; i < 8; ++i) contexts.push_back(std::make_unique<TraceContext>(5 + i, 1 + i % 3));
  for (const auto& c : contexts) {
    EXPECT_TRUE(OnALine(c.get()));
    EXPECT_TRUE(OnALine(c->slab_origin.get()));
    EXPECT_TRUE(OnALine(c->slab_inverse.get()));
    EXPECT_TRUE(OnALine(c->queue.entries.get()));
    EXPECT_EQ(c->slab_origin[0], 0.0);
  }
}

// A scene whose deepest nesting is known sizes the deep hit lists from it
// without walking its objects; not known, the walk finds it.
TEST(TraceContext, DeepListsFromTheScenesNesting) {
  SceneGeometry scene;
  scene.deepest_nesting = TraceContext::kScratchLevels + 9;
  TraceContext deep(scene);
  EXPECT_EQ(deep.deep_levels, 10);
  ASSERT_NE(deep.deep_hits, nullptr);
  EXPECT_TRUE(OnALine(deep.deep_hits.get()));

  Object obj;
  obj.nesting = TraceContext::kScratchLevels + 2;
  SceneGeometry walked;
  walked.objects.reset(static_cast<Object**>(std::calloc(1, sizeof(Object*))));
  walked.objects[0] = &obj;
  walked.object_capacity = walked.object_count = 1;
  TraceContext from_walk(walked);
  EXPECT_EQ(from_walk.deep_levels, 3);
  walked.objects[0] = nullptr;

  SceneGeometry shallow;
  shallow.deepest_nesting = 3;
  TraceContext none(shallow);
  EXPECT_EQ(none.deep_levels, 0);
}

}  // namespace
}  // namespace vx
