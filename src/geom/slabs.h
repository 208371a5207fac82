// Geometry core: rays, the bounding-slab hierarchy over the scene's
// top-level objects, the intersection priority queue, the nearest-hit
// search and the axis-aligned box operations on (corner, size) boxes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/cache_line.h"
#include "base/vector.h"
#include "geom/object.h"

namespace vx {

struct TraceContext;

// A ray: origin, then unit direction.
struct Ray {
  Vec origin;
  Vec direction;
};

// Child list of a bounding-slab node (kind data of kind 18). The node
// never owns its children: they are the scene's objects and nodes.
struct SlabNodeData final : KindData {
  int16_t count = 0;  // 1..4
  Object* children[4] = {};
  // The children's slab values side by side, so that one pass tests all
  // of them: for slab direction i, the low values of the four children at
  // kLanes * 2i and the high values at kLanes * (2i + 1); lanes past
  // `count` hold zeros. Held in the record itself for up to kInlineSlabs
  // directions, else in `more_slabs`. Null until the hierarchy is built.
  static constexpr int kLanes = 4;
  static constexpr int kInlineSlabs = 6;
  const double* child_slabs = nullptr;
  double inline_slabs[2 * kLanes * kInlineSlabs] = {};
  std::vector<double> more_slabs;
  // The child list of each child that is a node (null for the others), so
  // that the search reaches it without going through the child's record.
  const SlabNodeData* child_nodes[kLanes] = {};
  // Children without slab values, which every ray reaches.
  bool unbounded[kLanes] = {};

  SlabNodeData() = default;
  // A copy points at its own packed values.
  SlabNodeData(const SlabNodeData& o) { *this = o; }
  SlabNodeData& operator=(const SlabNodeData& o);
};

// The operations of a bounding-slab node.
extern const ObjectProcs kSlabNodeProcs;

// The geometry of one frame's scene: the top-level objects (and, once the
// bounding hierarchy is built, its nodes, the root last), the bounding-slab
// directions and the scene-wide object dither. Built by the scene statements,
// read-only while the frame renders.
struct SceneGeometry {
  struct ObjectListDeleter {
    void operator()(Object** p) const { std::free(p); }
  };
  // object_count counts every object seen, which may exceed the capacity
  // when objects were discarded; only the first stored_objects() entries
  // are ever written or read.
  std::unique_ptr<Object*[], ObjectListDeleter> objects;
  uint32_t object_capacity = 0;
  uint32_t object_count = 0;

  std::unique_ptr<Vec[]> slabs;  // unit directions, in written order
  int16_t slab_capacity = 0;
  int16_t slab_count = 0;

  // Object dither of the frame: an object is skipped for a ray when a draw
  // exceeds the value.
  bool dither_objects = false;
  double dither_objects_value = 1.0;

  // Set while a frame renders when every hit blocks a shadow ray outright
  // (every object opaque, nothing drawn at random): a shadow search then
  // stops at the first hit it finds, which gives the same result as the
  // nearest.
  bool shadow_any_hit = false;
  // Set while a frame renders: the most levels of objects in one stored
  // object (Object::nesting), which sizes the trace contexts' hit lists;
  // below 0 when not known.
  int32_t deepest_nesting = -1;

  uint32_t stored_objects() const {
    return object_count < object_capacity ? object_count : object_capacity;
  }
  int slab_directions() const { return slab_count > 0 ? slab_count : 0; }
};

// Binary min-heap of candidates keyed by entry distance, stored from
// index 1 (index 0 unused); at most capacity - 1 entries fit.
struct PriorityQueue {
  struct Entry {
    double key;
    Object* object;
    // The object's child list when it is a bounding-slab node.
    const SlabNodeData* node = nullptr;
  };
  CacheLineArray<Entry> entries;  // on cache lines of its own
  int capacity = 0;  // max_queue_size
  int count = 0;
};

// Inserts a candidate; overflow prints the two queue messages on the error
// output and ends the run with status 1.
void QueueInsert(TraceContext& ctx, double key, Object* obj);
// Pops the nearest candidate; an empty queue is fatal (status 1).
void QueuePop(TraceContext& ctx, double& key, Object*& obj);

// Fills every stored top-level object's slab values and builds the node
// tree (appended to the scene's object list; the last entry is the root).
// Called after the parse when the scene gives slab directions.
// `status` above 1 prints the node count and the scene's extent.
void BuildBoundingSlabs(SceneGeometry& scene, int status);

// Per-ray slab values for the scene's slab directions, into the context.
void SetupSlabRay(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray);
// One bound check: queues the object at its entry distance when the ray
// (set up by SetupSlabRay) crosses all `slabs` slabs before max_dist.
void CheckSlabs(TraceContext& ctx, int slabs, Object* obj, double max_dist);

// Nearest hit with min_dist < t < max_dist over the scene's objects, through
// the slab tree when the scene gives slab directions. 1 and `hit` filled
// when found, else 0.
int Intersect(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
              double min_dist, double max_dist);
// The same search over every stored top-level object in list order,
// ignoring the slab tree.
int IntersectWithoutSlabs(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                          double min_dist, double max_dist);

// Axis-aligned boxes: minimum corner and edge lengths.
struct BoundsBox {
  Vec corner;
  Vec size;
};
// The empty box: corner (-1000000, ...) and size 0.
constexpr BoundsBox kEmptyBox{{-1000000, -1000000, -1000000}, {0, 0, 0}};
// The unbounded default box.
constexpr BoundsBox kDefaultBox{{-500000, -500000, -500000}, {1000000, 1000000, 1000000}};

void BoxIntersect(BoundsBox& out, const BoundsBox& a, const BoundsBox& b);
void BoxUnion(BoundsBox& out, const BoundsBox& a, const BoundsBox& b);
// The axis-aligned box of the 8 corners carried through the forward (or
// inverse) matrix as points; replaces `box`.
void BoxThroughForward(BoundsBox& box, const Transform& t);
void BoxThroughInverse(BoundsBox& box, const Transform& t);

inline BoundsBox ObjectBounds(const Object* obj) { return {obj->bounds_corner, obj->bounds_size}; }
inline void SetObjectBounds(Object* obj, const BoundsBox& b) {
  obj->bounds_corner = b.corner;
  obj->bounds_size = b.size;
}

}  // namespace vx
