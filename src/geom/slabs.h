// Geometry core: rays, the bounding-slab hierarchy over the scene's
// top-level objects, the intersection priority queue, the nearest-hit
// search and the axis-aligned box operations on (corner, size) boxes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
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
  // The children's slab values side by side (the nearest-hit search reads
  // the same values from the scene's SlabTree, made from these nodes): for
  // slab direction i, the low values of the four children at
  // kLanes * 2i and the high values at kLanes * (2i + 1); lanes past
  // `count` hold zeros. Held in the record itself for up to kInlineSlabs
  // directions, else in `more_slabs`. Null until the hierarchy is built.
  static constexpr int kLanes = 4;
  static constexpr int kInlineSlabs = 6;
  const double* child_slabs = nullptr;
  double inline_slabs[2 * kLanes * kInlineSlabs] = {};
  std::vector<double> more_slabs;
  // The child list of each child that is a node (null for the others).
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

// The production hierarchy of a frame (geom/embree_hierarchy.h).
class ProductionHierarchy;
struct ProductionHierarchyDeleter {
  void operator()(ProductionHierarchy* h) const;
};

// The search's form of the hierarchy: one flat array of node records in
// breadth-first order (the root first), made with the tree by
// BuildBoundingSlabs. A record starts on a cache line with the children's
// references, count and unbounded mask, followed by the children's slab
// values side by side (for slab direction i the `count` low values at
// count * 2i, the `count` high values at count * (2i + 1)), in as few whole
// lines as hold them: testing a node's children reads one record and
// follows no pointer. A reference is a node record's first line (its index
// in 64-byte lines), or a leaf's index with kLeafRef added. Leaves are the
// scene's top-level objects; an untransformed sphere without bounding,
// clipping or dither is tested in its leaf record from the centre and
// squared radius held there.
struct SlabTree {
  static constexpr int kLanes = 4;
  static constexpr uint32_t kLeafRef = 0x80000000u;
  static constexpr size_t kLine = 64;
  struct NodeHeader {
    uint32_t child[kLanes];
    int32_t count;
    // Bit c: child c has no slab values and is reached by every ray.
    uint32_t unbounded;
  };
  struct Leaf {
    const Object* object;
    uint32_t list_index;
    // 1: a plain sphere, tested here; 0: through Intersect_Object.
    uint8_t sphere;
    uint8_t casts_shadow;
    Vec center;
    double radius_sq;
  };
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };

  // The records, and the lines of the largest one (four children).
  std::unique_ptr<unsigned char[], FreeDeleter> nodes;
  size_t node_lines = 0;
  uint32_t node_count = 0;
  size_t max_record_lines = 0;
  std::unique_ptr<Leaf[], FreeDeleter> leaves;
  uint32_t leaf_count = 0;
  // The root's own slab values (one per direction).
  std::unique_ptr<double[]> root_low, root_high;
  // What the tree was made from: the list, its root and its length. The
  // search uses the tree only while these still describe the scene.
  const Object* const* built_list = nullptr;
  const Object* root = nullptr;
  uint32_t built_count = 0;

  // Lines of a record of `count` children.
  static size_t record_lines(int count, int slabs) {
    return (sizeof(NodeHeader) + sizeof(double) * 2 * count * slabs + kLine - 1) / kLine;
  }
  const NodeHeader& header(uint32_t ref) const {
    return *reinterpret_cast<const NodeHeader*>(nodes.get() + ref * kLine);
  }
  const double* values(uint32_t ref) const {
    return reinterpret_cast<const double*>(nodes.get() + ref * kLine + sizeof(NodeHeader));
  }
};
static_assert(sizeof(SlabTree::NodeHeader) % sizeof(double) == 0);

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

  // The hierarchy as the search walks it (see SlabTree).
  SlabTree tree;

  // Built by the frame set-up when the frame uses the production
  // hierarchy: the nearest-hit search then goes through it.
  std::unique_ptr<ProductionHierarchy, ProductionHierarchyDeleter> production;

  uint32_t stored_objects() const {
    return object_count < object_capacity ? object_count : object_capacity;
  }
  int slab_directions() const { return slab_count > 0 ? slab_count : 0; }
};

// Hits at exactly equal distances. The nearest-hit search keeps, of hits at
// the same distance on different top-level objects, the one on the object
// listed first in the scene (Object::list_index, numbered by
// NumberTopLevelObjects); of several hits on one object, the first the
// object reports. So the picture does not depend on the order in which a
// search reaches the objects. Another search over the top-level objects
// applies the same rule with HitPrecedes: a hit's top-level object is found
// from Hit::object with TopLevelObject.
inline bool HitPrecedes(double t, uint32_t list_index, double best_t, uint32_t best_index) {
  return t < best_t || (t == best_t && list_index < best_index);
}
// The top-level object a hit belongs to: the primitive itself, or the
// outermost composite holding it.
inline const Object* TopLevelObject(const Object* obj) {
  while (obj->parent != nullptr) obj = obj->parent;
  return obj;
}
// Numbers the stored top-level objects 0, 1, ... in list order (before the
// hierarchy reorders the list). Called for every frame by
// BuildBoundingSlabs, with or without slab directions.
void NumberTopLevelObjects(SceneGeometry& scene);

// The roots of the ray with a sphere, the near one first (equal for a
// tangent ray): false when the ray misses. The sphere kind and the search's
// inline sphere test both use it, so that both give the same distances.
inline bool SphereRoots(const Vec& center, double radius_sq, const Ray& ray, double& near,
                        double& far) {
  Vec l = center - ray.origin;
  double b = VecDot(l, ray.direction);
  double disc = b * b - VecDot(l, l) + radius_sq;
  if (disc < 0) return false;
  double root = std::sqrt(disc);
  near = b - root;
  far = b + root;
  return true;
}

// The part of a sphere's kind data that the search reads: the sphere kind's
// record derives from it.
struct SphereShape : KindData {
  Vec center;
  double radius_sq = 0;
};

// Binary min-heap of candidates keyed by entry distance, stored from
// index 1 (index 0 unused); at most capacity - 1 entries fit. An entry
// names a node or a leaf of the scene's SlabTree by its reference.
struct PriorityQueue {
  struct Entry {
    double key;
    uint32_t ref;
    uint32_t unused = 0;
  };
  CacheLineArray<Entry> entries;  // on cache lines of its own
  int capacity = 0;  // max_queue_size
  int count = 0;
};
static_assert(sizeof(PriorityQueue::Entry) == 16);

// Inserts a candidate; overflow prints the two queue messages on the error
// output and ends the run with status 1.
void QueueInsert(TraceContext& ctx, double key, uint32_t ref);
// Pops the nearest candidate; an empty queue is fatal (status 1).
void QueuePop(TraceContext& ctx, double& key, uint32_t& ref);

// Numbers the top-level objects (NumberTopLevelObjects); then, when the
// scene gives slab directions, fills every stored top-level object's slab
// values, builds the node tree (appended to the scene's object list; the
// last entry is the root) and its flat form for the search (scene.tree).
// Called for every frame after the parse. `status` above 1 prints the node
// count and the scene's extent.
void BuildBoundingSlabs(SceneGeometry& scene, int status);

// The entries of the object table that `objects` top-level objects need
// with the bounding hierarchy built over them: the objects and every node
// (1600 objects need 2283).
uint64_t SlabTableSize(uint64_t objects);

// The line that follows a full object table: the count the scene needs and
// where to give it.
std::string NeededPrimitivesLine(uint64_t needed);

// Per-ray slab values for the scene's slab directions, into the context.
void SetupSlabRay(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray);
// One bound check: queues `ref` at the object's entry distance when the ray
// (set up by SetupSlabRay) crosses all `slabs` slabs before max_dist.
void CheckSlabs(TraceContext& ctx, int slabs, const Object* obj, double max_dist, uint32_t ref);

// Nearest hit with min_dist < t < max_dist over the scene's objects, through
// the slab tree when the scene gives slab directions (ties as HitPrecedes
// says). 1 and `hit` filled when found, else 0. Chooses, once, a form of the
// node test using 4-wide lanes where the processor has them; every form
// gives the same bits.
int Intersect(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
              double min_dist, double max_dist);
// The forms of the node test in the search: 4-wide lanes of AVX2, two pairs
// of SSE2 lanes, or plain code. All give the same bits; the widest the
// processor has is used unless another is chosen here (tests, benchmarks).
// UseSlabLanes refuses (false) a form the processor or the build lacks.
// Not to be called while a frame renders.
enum class SlabLanes { kBest, kPlain, kSse2, kAvx2 };
bool UseSlabLanes(SlabLanes form);
SlabLanes SlabLanesInUse();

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
