// The bounding-slab hierarchy, the intersection priority queue, the
// nearest-hit search and the box operations.
#include "geom/slabs.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/noise.h"
#include "geom/trace_context.h"

namespace vx {

namespace {

constexpr double kBig = 1000000.0;
constexpr double kParallel = 1000000.0;

// Keeps the search's nearest hit: the first hit of smallest distance below
// best.
void try_object(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                double max_dist, double& best, Hit& hit, int& found) {
  ctx.hit_count = 0;
  Intersect_Object(ctx, obj, ray, min_dist, max_dist, ctx.hit_count, ctx.hits);
  for (int i = 0; i < ctx.hit_count; i++) {
    if (ctx.hits[i].t < best) {
      best = ctx.hits[i].t;
      hit = ctx.hits[i];
      found = 1;
    }
  }
}

// The scene-wide object dither: true when this object is skipped for the ray.
bool dithered_out(TraceContext& ctx, const SceneGeometry& scene) {
  if (!scene.dither_objects) return false;
  double r = ctx.random01();
  return r > scene.dither_objects_value;
}

// Fills an object's slab values from the 8 corners of its bounding box.
void fill_object_slabs(const SceneGeometry& scene, Object* obj, int slabs) {
  delete[] obj->slab_low;
  delete[] obj->slab_high;
  obj->slab_low = nullptr;
  obj->slab_high = nullptr;
  obj->slab_low = new (std::nothrow) double[std::max(1, slabs)];
  obj->slab_high = new (std::nothrow) double[std::max(1, slabs)];
  if (!obj->slab_low || !obj->slab_high)
    fatal(1, Stream::Err, "Failed to allocate space for bounding slabs\n");
  Vec corners[8];
  for (int c = 0; c < 8; c++) {
    corners[c] = obj->bounds_corner + VecMul(obj->bounds_size, Vec((c & 1) ? 1 : 0,
                                                                    (c & 2) ? 1 : 0,
                                                                    (c & 4) ? 1 : 0));
  }
  for (int i = 0; i < slabs; i++) {
    const Vec& dir = scene.slabs[i];
    double lo = VecDot(corners[0], dir), hi = lo;
    for (int c = 1; c < 8; c++) {
      double v = VecDot(corners[c], dir);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    obj->slab_low[i] = lo;
    obj->slab_high[i] = hi;
  }
}

// The children's slab values side by side, one run of lanes per slab
// direction and bound.
void pack_child_slabs(SlabNodeData& list, int slabs) {
  constexpr int kLanes = SlabNodeData::kLanes;
  const size_t n = static_cast<size_t>(2 * kLanes) * std::max(1, slabs);
  double* values = list.inline_slabs;
  if (slabs > SlabNodeData::kInlineSlabs) {
    list.more_slabs.assign(n, 0.0);
    values = list.more_slabs.data();
  } else {
    std::fill_n(values, n, 0.0);
  }
  for (int c = 0; c < list.count; c++) {
    const Object* child = list.children[c];
    list.child_nodes[c] =
        child->kind == kSlabNode ? static_cast<const SlabNodeData*>(child->data.get()) : nullptr;
    list.unbounded[c] = !child->slab_low || !child->slab_high;
    if (list.unbounded[c]) continue;
    for (int i = 0; i < slabs; i++) {
      values[kLanes * 2 * i + c] = child->slab_low[i];
      values[kLanes * (2 * i + 1) + c] = child->slab_high[i];
    }
  }
  list.child_slabs = values;
}

// Makes a node over the entries first..end-1 of the object list and appends
// it; 1 when appended.
int make_node(SceneGeometry& scene, uint32_t first, uint32_t end, int slabs) {
  Object* node = New_Object();
  node->kind = kSlabNode;
  node->procs = &kSlabNodeProcs;
  auto* list = new (std::nothrow) SlabNodeData;
  node->data.reset(list);
  node->slab_low = new (std::nothrow) double[std::max(1, slabs)];
  node->slab_high = new (std::nothrow) double[std::max(1, slabs)];
  if (!list || !node->slab_low || !node->slab_high) {
    Free_Object(node);
    fatal(1, Stream::Err, "Failed to allocate space for bounding slabs\n");
  }
  for (int i = 0; i < slabs; i++) {
    node->slab_low[i] = kBig;
    node->slab_high[i] = -kBig;
  }
  bool first_child = true;
  BoundsBox box;
  for (uint32_t k = first; k < end; k++) {
    Object* child = scene.objects[k];
    list->children[list->count++] = child;
    for (int i = 0; i < slabs; i++) {
      node->slab_low[i] = std::min(node->slab_low[i], child->slab_low[i]);
      node->slab_high[i] = std::max(node->slab_high[i], child->slab_high[i]);
    }
    if (first_child)
      box = ObjectBounds(child);
    else
      BoxUnion(box, box, ObjectBounds(child));
    first_child = false;
  }
  if (!first_child) SetObjectBounds(node, box);
  pack_child_slabs(*list, slabs);

  if (scene.object_count < scene.object_capacity) {
    scene.objects[scene.object_count++] = node;
    return 1;
  }
  // No room for the node: the image cannot be rendered, so the run ends as
  // a failure (status 1), like the other full tables.
  Free_Object(node);
  fatal(1, Stream::Err, "too many primitives, max is %d\n",
        static_cast<int>(scene.object_capacity));
}

// Groups the entries first..end-1 into nodes: 1 when they became a single
// node, 0 when they were split into two halves (each grouped in turn).
int Group(SceneGeometry& scene, uint32_t first, uint32_t end, int slabs) {
  // The axis is the slab direction of largest extent over the entries.
  int axis = 0;
  double largest = -kBig;
  for (int i = 0; i < slabs; i++) {
    double lo = kBig, hi = -kBig;
    for (uint32_t k = first; k < end; k++) {
      lo = std::min(lo, scene.objects[k]->slab_low[i]);
      hi = std::max(hi, scene.objects[k]->slab_high[i]);
    }
    if (hi - lo > largest) {
      largest = hi - lo;
      axis = i;
    }
  }

  // Sort the entries by the middle of their extent along the axis.
  uint32_t n = end - first;
  if (n > 1) {
    std::unique_ptr<std::pair<double, Object*>[]> keys(
        new (std::nothrow) std::pair<double, Object*>[n]);
    if (!keys) fatal(1, Stream::Err, "Failed to allocate memory to sort primitives\n");
    for (uint32_t k = 0; k < n; k++) {
      Object* o = scene.objects[first + k];
      keys[k] = {o->slab_low[axis] + o->slab_high[axis], o};
    }
    std::stable_sort(keys.get(), keys.get() + n,
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (uint32_t k = 0; k < n; k++) scene.objects[first + k] = keys[k].second;
  }

  if (n > 4) {
    uint32_t m = (first + end) / 2;
    Group(scene, first, m, slabs);
    Group(scene, m, end, slabs);
    return 0;
  }
  return make_node(scene, first, end, slabs);
}

}  // namespace

SlabNodeData& SlabNodeData::operator=(const SlabNodeData& o) {
  if (this == &o) return *this;
  count = o.count;
  std::copy(std::begin(o.children), std::end(o.children), children);
  std::copy(std::begin(o.inline_slabs), std::end(o.inline_slabs), inline_slabs);
  more_slabs = o.more_slabs;
  std::copy(std::begin(o.child_nodes), std::end(o.child_nodes), child_nodes);
  std::copy(std::begin(o.unbounded), std::end(o.unbounded), unbounded);
  child_slabs = o.child_slabs == nullptr              ? nullptr
                : o.child_slabs == o.inline_slabs ? inline_slabs
                                                      : more_slabs.data();
  return *this;
}

namespace {

// A node as an object: its children in turn (the nearest-hit search visits
// nodes through the queue instead).
void SlabNodePrint(const Object* obj) {
  std::printf("bounding slab node of %d objects\n", KindDataOf<SlabNodeData>(obj).count);
}

int SlabNodeIntersect(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                      double max_dist, int& count, Hit* hits) {
  const auto& list = KindDataOf<SlabNodeData>(obj);
  int found = 0;
  for (int c = 0; c < list.count; c++)
    found |= Intersect_Object(ctx, list.children[c], ray, min_dist, max_dist, count, hits);
  return found;
}

int SlabNodeInside(const Object* obj, const Vec& point) {
  const auto& list = KindDataOf<SlabNodeData>(obj);
  for (int c = 0; c < list.count; c++)
    if (Inside_Object(list.children[c], point)) return 1;
  return 0;
}

// A copy owns its own child list; the children stay shared.
void SlabNodeCopy(const Object* source, Object* copy) {
  auto* list = new (std::nothrow) SlabNodeData;
  if (!list) fatal(1, Stream::Out, "Failed to allocate object memory\n");
  *list = KindDataOf<SlabNodeData>(source);
  copy->data.reset(list);
}

void SlabNodeRender(const Object*, ScanContext&, const CsgNode*, int) {}

}  // namespace

constexpr ObjectProcs kSlabNodeProcs{
    SlabNodePrint,  SlabNodeRender, SlabNodeIntersect,
    SlabNodeInside, SlabNodeCopy,   IgnoreRootSolver};

// The queue. The search inlines the insertion and the pop; their failures
// are out of line.

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void queue_exhausted(int capacity) {
  fatal(1, Stream::Err,
        "Exhausted priority queue space, %d too small\n"
        "Set 'max_queue_size' in VEXTREL.INI to correct\n",
        capacity);
}

[[noreturn, gnu::cold, gnu::noinline]] void queue_empty() {
  fatal(1, Stream::Err, "FATAL: priority queue is empty\n");
}

inline void queue_insert(TraceContext& ctx, double key, Object* obj,
                         const SlabNodeData* node) {
  PriorityQueue& q = ctx.queue;
  ctx.stats.queue_inserts++;
  q.count++;
  if (static_cast<uint32_t>(q.count) > ctx.stats.max_queue_size)
    ctx.stats.max_queue_size = static_cast<uint32_t>(q.count);
  if (q.count >= q.capacity) queue_exhausted(q.capacity);
  PriorityQueue::Entry* e = q.entries.get();
  int i = q.count;
  e[i] = {key, obj, node};
  while (i > 1 && e[i / 2].key > e[i].key) {
    std::swap(e[i / 2], e[i]);
    i /= 2;
  }
}

inline PriorityQueue::Entry queue_pop(TraceContext& ctx) {
  PriorityQueue& q = ctx.queue;
  if (q.count <= 0) queue_empty();
  PriorityQueue::Entry* e = q.entries.get();
  const PriorityQueue::Entry top = e[1];
  e[1] = e[q.count];
  q.count--;
  int f = 1;
  while (2 * f <= q.count) {
    int c = 2 * f;
    if (c < q.count && !(e[c + 1].key > e[c].key)) c++;
    if (e[c].key >= e[f].key) break;
    std::swap(e[f], e[c]);
    f = c;
  }
  return top;
}

// One bound check: the entry distance of the object's slab interval, false
// when the ray misses it before max_dist.
inline bool slab_entry(const TraceContext& ctx, int slab_count, const Object* obj,
                       double max_dist, double& key) {
  double near = -kBig, far = max_dist;
  if (obj->slab_low && obj->slab_high) {
    int slabs = std::min(slab_count, ctx.slab_entries);
    for (int i = 0; i < slabs; i++) {
      double lo, hi;
      if (ctx.slab_inverse[i] == kParallel) {
        lo = -kBig;
        hi = max_dist;
      } else {
        lo = (obj->slab_low[i] - ctx.slab_origin[i]) * ctx.slab_inverse[i];
        hi = (obj->slab_high[i] - ctx.slab_origin[i]) * ctx.slab_inverse[i];
        if (hi < lo) std::swap(lo, hi);
      }
      far = std::min(far, hi);
      near = std::max(near, lo);
      if (far < near || far < 0.000001) return false;
    }
  }
  key = near;
  return true;
}

const SlabNodeData* node_data(const Object* obj) {
  return obj != nullptr && obj->kind == kSlabNode ? static_cast<const SlabNodeData*>(obj->data.get()) : nullptr;
}

inline void check_one(TraceContext& ctx, int slab_count, Object* obj, double max_dist) {
  ctx.stats.bound_checks++;
  double key;
  if (!slab_entry(ctx, slab_count, obj, max_dist, key)) return;
  queue_insert(ctx, key, obj, node_data(obj));
  ctx.stats.bounds_queued++;
}

// The bound checks of a node's children, all children at once: the same
// intervals and the same queue order as one check per child in turn (a
// check that fails at one slab direction fails at the last, since the
// interval only shrinks).
inline void check_children(TraceContext& ctx, int slab_count, const SlabNodeData& list,
                           double max_dist) {
  constexpr int kLanes = SlabNodeData::kLanes;
  double near[kLanes], far[kLanes];
  for (int k = 0; k < kLanes; k++) {
    near[k] = -kBig;
    far[k] = max_dist;
  }
  const double* values = list.child_slabs;
  // A node made without the packed values: one check per child.
  if (values == nullptr) {
    for (int c = 0; c < list.count; c++) check_one(ctx, slab_count, list.children[c], max_dist);
    return;
  }
  const int slabs = std::min(slab_count, ctx.slab_entries);
  {
    for (int i = 0; i < slabs; i++) {
      const double inverse = ctx.slab_inverse[i];
      if (inverse == kParallel) {
        for (int k = 0; k < kLanes; k++) {
          far[k] = std::min(far[k], max_dist);
          near[k] = std::max(near[k], -kBig);
        }
        continue;
      }
      const double origin = ctx.slab_origin[i];
      const double* low = values + kLanes * 2 * i;
      const double* high = low + kLanes;
#if defined(__SSE2__)
      // Two lanes per register. min_pd(a, b) is a < b ? a : b and max_pd(a,
      // b) is a > b ? a : b: the same values as the ordered pair (a swap)
      // and the narrowing with std::min and std::max below.
      const __m128d o = _mm_set1_pd(origin), inv = _mm_set1_pd(inverse);
      for (int k = 0; k < kLanes; k += 2) {
        const __m128d t1 = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(low + k), o), inv);
        const __m128d t2 = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(high + k), o), inv);
        const __m128d lo = _mm_min_pd(t2, t1);
        const __m128d hi = _mm_max_pd(t1, t2);
        _mm_storeu_pd(far + k, _mm_min_pd(hi, _mm_loadu_pd(far + k)));
        _mm_storeu_pd(near + k, _mm_max_pd(lo, _mm_loadu_pd(near + k)));
      }
#else
      for (int k = 0; k < kLanes; k++) {
        double lo = (low[k] - origin) * inverse;
        double hi = (high[k] - origin) * inverse;
        if (hi < lo) std::swap(lo, hi);
        far[k] = std::min(far[k], hi);
        near[k] = std::max(near[k], lo);
      }
#endif
    }
  }
  for (int c = 0; c < list.count; c++) {
    ctx.stats.bound_checks++;
    double key = near[c];
    if (list.unbounded[c]) {
      key = -kBig;
    } else if (far[c] < near[c] || far[c] < 0.000001) {
      continue;
    }
    queue_insert(ctx, key, list.children[c], list.child_nodes[c]);
    ctx.stats.bounds_queued++;
  }
}

}  // namespace

void QueueInsert(TraceContext& ctx, double key, Object* obj) {
  queue_insert(ctx, key, obj, node_data(obj));
}

void QueuePop(TraceContext& ctx, double& key, Object*& obj) {
  const PriorityQueue::Entry e = queue_pop(ctx);
  key = e.key;
  obj = e.object;
}

// The hierarchy.

namespace {

// Nodes made by one pass of Group over n entries: halves until at most 4.
uint64_t nodes_of_pass(uint64_t n) { return n <= 4 ? 1 : nodes_of_pass(n / 2) + nodes_of_pass(n - n / 2); }

}  // namespace

uint64_t SlabTableSize(uint64_t objects) {
  uint64_t total = objects, level = objects;
  for (;;) {
    const uint64_t nodes = nodes_of_pass(level);
    total += nodes;
    if (nodes == 1) return total;
    level = nodes;
  }
}

std::string NeededPrimitivesLine(uint64_t needed) {
  const std::string n = std::to_string(needed);
  return "The scene needs " + n + ": give -M " + n + ", or the line \"max_primitives " + n +
         "\" in vextrel.ini\n";
}

void BuildBoundingSlabs(SceneGeometry& scene, int status) {
  int slabs = scene.slab_directions();
  if (slabs == 0 || !scene.objects) return;
  // The nodes take entries of the same table: refuse at once when the
  // objects (those discarded included) and their nodes cannot fit.
  const uint64_t needed = SlabTableSize(scene.object_count);
  if (needed > scene.object_capacity) {
    fatal(1, Stream::Err, "too many primitives, max is %d\n%s",
          static_cast<int>(scene.object_capacity), NeededPrimitivesLine(needed).c_str());
  }
  uint32_t n = scene.stored_objects();
  for (uint32_t k = 0; k < n; k++) fill_object_slabs(scene, scene.objects[k], slabs);

  uint32_t first = 0, end = n;
  while (!Group(scene, first, end, slabs)) {
    first = end;
    end = scene.stored_objects();
  }

  if (status > 1) {
    std::printf("After adding bounding volumes, %lu prims\n",
                static_cast<unsigned long>(scene.object_count));
    std::printf("Extent of scene: ");
    const Object* root = scene.objects[scene.stored_objects() - 1];
    for (int i = 0; i < slabs; i++) std::printf("[%g, %g] ", root->slab_low[i], root->slab_high[i]);
    std::printf("\n");
  }
}

void SetupSlabRay(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray) {
  int slabs = std::min(scene.slab_directions(), ctx.slab_entries);
  for (int i = 0; i < slabs; i++) {
    const Vec& dir = scene.slabs[i];
    ctx.slab_origin[i] = VecDot(ray.origin, dir);
    double d = VecDot(ray.direction, dir);
    ctx.slab_inverse[i] = d == 0.0 ? kParallel : 1.0 / d;
  }
}

void CheckSlabs(TraceContext& ctx, int slab_count, Object* obj, double max_dist) {
  check_one(ctx, slab_count, obj, max_dist);
}

int IntersectWithoutSlabs(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                          double min_dist, double max_dist) {
  double best = max_dist;
  int found = 0;
  if (!scene.objects) return 0;
  uint32_t n = scene.stored_objects();
  for (uint32_t k = 0; k < n; k++) {
    const Object* obj = scene.objects[k];
    if (obj->kind == kSlabNode) continue;
    if (dithered_out(ctx, scene)) continue;
    try_object(ctx, obj, ray, min_dist, max_dist, best, hit, found);
    if (found && ctx.shadow_query && scene.shadow_any_hit) return found;
  }
  return found;
}

int Intersect(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
              double min_dist, double max_dist) {
  if (scene.slab_directions() == 0 || !scene.objects) {
    return IntersectWithoutSlabs(ctx, scene, ray, hit, min_dist, max_dist);
  }
  uint32_t n = scene.stored_objects();
  if (n == 0) return 0;
  Object* root = scene.objects[n - 1];
  // Without a built tree every object is tried.
  if (root->kind != kSlabNode)
    return IntersectWithoutSlabs(ctx, scene, ray, hit, min_dist, max_dist);

  double best = max_dist;
  int found = 0;
  const bool any_hit = ctx.shadow_query && scene.shadow_any_hit;
  const int slabs = scene.slab_directions();
  SetupSlabRay(ctx, scene, ray);
  ctx.queue.count = 0;
  ctx.stats.queue_resets++;
  check_one(ctx, slabs, root, max_dist);
  while (ctx.queue.count > 0) {
    const PriorityQueue::Entry e = queue_pop(ctx);
    if (e.key > best) break;
    if (e.node != nullptr) {
      check_children(ctx, slabs, *e.node, max_dist);
    } else if (e.object->kind == kSlabNode) {
      // A node without a child list has nothing to visit.
    } else {
      const Object* obj = e.object;
      if (dithered_out(ctx, scene)) continue;
      try_object(ctx, obj, ray, min_dist, max_dist, best, hit, found);
      if (found && any_hit) return found;
    }
  }
  return found;
}

// Boxes.

void BoxIntersect(BoundsBox& out, const BoundsBox& a, const BoundsBox& b) {
  BoundsBox r;
  for (int i = 0; i < 3; i++) {
    double lo = std::max(a.corner[i], b.corner[i]);
    double hi = std::min(a.corner[i] + a.size[i], b.corner[i] + b.size[i]);
    r.corner[i] = lo;
    r.size[i] = hi - lo;
  }
  if (r.size.x < 0 || r.size.y < 0 || r.size.z < 0) r = kEmptyBox;
  out = r;
}

void BoxUnion(BoundsBox& out, const BoundsBox& a, const BoundsBox& b) {
  BoundsBox r;
  for (int i = 0; i < 3; i++) {
    double lo = std::min(a.corner[i], b.corner[i]);
    double hi = std::max(a.corner[i] + a.size[i], b.corner[i] + b.size[i]);
    r.corner[i] = lo;
    r.size[i] = hi - lo;
  }
  out = r;
}

namespace {

void box_through(BoundsBox& box, const Transform& t, bool inverse) {
  Vec lo, hi;
  for (int c = 0; c < 8; c++) {
    Vec p = box.corner + VecMul(box.size, Vec((c & 1) ? 1 : 0, (c & 2) ? 1 : 0, (c & 4) ? 1 : 0));
    Vec q;
    if (inverse)
      InverseTransformPoint(q, p, t);
    else
      TransformPoint(q, p, t);
    if (c == 0) {
      lo = hi = q;
    } else {
      for (int i = 0; i < 3; i++) {
        lo[i] = std::min(lo[i], q[i]);
        hi[i] = std::max(hi[i], q[i]);
      }
    }
  }
  box.corner = lo;
  box.size = hi - lo;
}

}  // namespace

void BoxThroughForward(BoundsBox& box, const Transform& t) { box_through(box, t, false); }
void BoxThroughInverse(BoundsBox& box, const Transform& t) { box_through(box, t, true); }

}  // namespace vx
