// The bounding-slab hierarchy, the intersection priority queue, the
// nearest-hit search and the box operations.
#include "geom/slabs.h"

#include <algorithm>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/noise.h"
#include "geom/embree_hierarchy.h"
#include "geom/trace_context.h"

namespace vx {

namespace {

constexpr double kBig = 1000000.0;
constexpr double kParallel = 1000000.0;
// How far (relative to the distance) past the nearest hit the search still
// visits candidates, for hits at equal distances (see search_tree).
constexpr double kTieReach = 1e-12;

// Keeps the search's nearest hit: of hits nearer than best, the nearest; at
// equal distances the first on one object and the one on the object listed
// first across objects (HitPrecedes).
void try_object(TraceContext& ctx, const Object* obj, uint32_t list_index, const Ray& ray,
                double min_dist, double max_dist, double& best, uint32_t& best_index, Hit& hit,
                int& found) {
  ctx.hit_count = 0;
  Intersect_Object(ctx, obj, ray, min_dist, max_dist, ctx.hit_count, ctx.hits);
  for (int i = 0; i < ctx.hit_count; i++) {
    if (HitPrecedes(ctx.hits[i].t, list_index, best, best_index)) {
      best = ctx.hits[i].t;
      best_index = list_index;
      hit = ctx.hits[i];
      found = 1;
    }
  }
}

// Fills an object's slab values from the 8 corners of its bounding box.
void fill_object_slabs(const SceneGeometry& scene, Object* obj, int slabs) {
  delete[] obj->slab_low;
  delete[] obj->slab_high;
  obj->slab_low = nullptr;
  obj->slab_high = nullptr;
  // The arrays must end up non-null, because a null one means "unbounded" to slab_entry and
  // pack_child_slabs.
  obj->slab_low = new (std::nothrow) double[std::max(1, slabs)];
  obj->slab_high = new (std::nothrow) double[std::max(1, slabs)];
  if (!obj->slab_low || !obj->slab_high)
    fatal(1, Stream::Err, "Failed to allocate space for bounding slabs\n");
  Vec corners[8];
  // The bits of c choose the far side per axis: c = 5 (binary 101) is the corner moved by size.x
  // and size.z.
  for (int c = 0; c < 8; c++) {
    corners[c] = obj->bounds_corner + VecMul(obj->bounds_size, Vec((c & 1) ? 1 : 0,
                                                                    (c & 2) ? 1 : 0,
                                                                    (c & 4) ? 1 : 0));
  }
  // A box's extremes along any direction lie at its corners. A box at the origin of size (2, 1, 0)
  // along (0.6, 0.8, 0) gives dots 0, 1.2, 0.8 and 2, so the interval is [0, 2].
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
  // Four low and four high values per direction: 6 directions need 48 doubles, which is exactly
  // the inline array, and 7 need 56 and go to the vector.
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
    // Caches a raw pointer to the child's list, so a child node must have its data attached before
    // its parent is packed and must keep that record afterwards.
    list.child_nodes[c] =
        child->kind == kSlabNode ? static_cast<const SlabNodeData*>(child->data.get()) : nullptr;
    list.unbounded[c] = !child->slab_low || !child->slab_high;
    if (list.unbounded[c]) continue;
    for (int i = 0; i < slabs; i++) {
      // For direction 1 and child 2 the low value lands at 4 * 2 + 2 = 10 and the high value at 4
      // * 3 + 2 = 14.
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
  // The node takes ownership before the checks, so on failure the one Free_Object call is the
  // whole cleanup.
  node->data.reset(list);
  node->slab_low = new (std::nothrow) double[std::max(1, slabs)];
  node->slab_high = new (std::nothrow) double[std::max(1, slabs)];
  if (!list || !node->slab_low || !node->slab_high) {
    Free_Object(node);
    fatal(1, Stream::Err, "Failed to allocate space for bounding slabs\n");
  }
  for (int i = 0; i < slabs; i++) {
    // Inverted start values, so that the first child's interval replaces them; this holds for slab
    // values within -1000000 to 1000000.
    node->slab_low[i] = kBig;
    node->slab_high[i] = -kBig;
  }
  // The first box is copied rather than joined to kEmptyBox, whose corner at -1000000 would
  // stretch the union out to that point.
  bool first_child = true;
  BoundsBox box;
  // The range may hold at most four entries, the size of the children array; Group splits longer
  // ranges before calling here.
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
  // An empty range, as in a scene without stored objects, gives a node with no children whose box
  // is left as New_Object made it.
  if (!first_child) SetObjectBounds(node, box);
  pack_child_slabs(*list, slabs);

  // Appending behind all existing entries leaves the ranges still being grouped in place, and lets
  // BuildBoundingSlabs find this round's nodes as one run.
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

// The sort of the hierarchy's build: entries by a double key, stable (equal
// keys keep their order), as a radix sort over the key's bits, so that each
// level of the build takes time linear in its entries. The key's bits are
// mapped to an unsigned integer of the same order as the doubles (-0 taken
// as +0, which compares equal to it).
uint64_t SortKey(double v) {
  v += 0.0;  // -0 becomes +0
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
}

struct SortScratch {
  struct Item {
    uint64_t key;
    uint32_t index;
  };
  static constexpr int kDigitBits = 11;
  static constexpr uint32_t kBuckets = 1u << kDigitBits;
  std::unique_ptr<Item[]> keys, spare;
  std::unique_ptr<Object*[]> order;
  std::unique_ptr<uint32_t[]> counts;

  // Each list entry's slab values side by side (lows, then highs), in the
  // list's order, so that the build reads them in sequence instead of
  // through each object; the entries of the list past the objects are the
  // nodes as they are made.
  int slabs = 0;
  std::vector<double> rows, spare_rows;

  const double* row(uint32_t k) const { return rows.data() + static_cast<size_t>(k) * 2 * slabs; }
  void add_row(const Object* o) {
    rows.insert(rows.end(), o->slab_low, o->slab_low + slabs);
    rows.insert(rows.end(), o->slab_high, o->slab_high + slabs);
  }

  SortScratch(uint32_t n, int slab_count) : slabs(slab_count) {
    const size_t m = std::max<uint32_t>(1, n);
    rows.reserve(m * 2 * slabs * 3 / 2);
    spare_rows.resize(m * 2 * slabs);
    keys.reset(new (std::nothrow) Item[m]);
    spare.reset(new (std::nothrow) Item[m]);
    order.reset(new (std::nothrow) Object*[m]);
    counts.reset(new (std::nothrow) uint32_t[kBuckets]);
    if (!keys || !spare || !order || !counts)
      fatal(1, Stream::Err, "Failed to allocate memory to sort primitives\n");
  }

  // Sorts keys[0..n-1]. Runs up to kRadixFrom entries are sorted by
  // comparison of the integer keys (the radix passes' fixed cost would
  // outweigh them, and their cost per entry is bounded); a digit the entries
  // all share is skipped.
  static constexpr uint32_t kRadixFrom = 4096;
  void sort(uint32_t n) {
    if (n <= kRadixFrom) {
      std::stable_sort(keys.get(), keys.get() + n,
                       [](const Item& a, const Item& b) { return a.key < b.key; });
      return;
    }
    Item* from = keys.get();
    Item* to = spare.get();
    for (int shift = 0; shift < 64; shift += kDigitBits) {
      std::fill_n(counts.get(), kBuckets, 0u);
      for (uint32_t i = 0; i < n; i++) counts[(from[i].key >> shift) & (kBuckets - 1)]++;
      if (counts[(from[0].key >> shift) & (kBuckets - 1)] == n) continue;
      uint32_t sum = 0;
      for (uint32_t b = 0; b < kBuckets; b++) {
        const uint32_t c = counts[b];
        counts[b] = sum;
        sum += c;
      }
      for (uint32_t i = 0; i < n; i++) to[counts[(from[i].key >> shift) & (kBuckets - 1)]++] = from[i];
      std::swap(from, to);
    }
    if (from != keys.get()) std::copy_n(from, n, keys.get());
  }
};

// Groups the entries first..end-1 into nodes: 1 when they became a single
// node, 0 when they were split into two halves (each grouped in turn).
int Group(SceneGeometry& scene, uint32_t first, uint32_t end, int slabs, SortScratch& sort) {
  // The axis is the slab direction of largest extent over the entries.
  int axis = 0;
  double largest = -kBig;
  for (int i = 0; i < slabs; i++) {
    double lo = kBig, hi = -kBig;
    for (uint32_t k = first; k < end; k++) {
      const double* r = sort.row(k);
      lo = std::min(lo, r[i]);
      hi = std::max(hi, r[slabs + i]);
    }
    if (hi - lo > largest) {
      largest = hi - lo;
      axis = i;
    }
  }

  // Sort the entries by the middle of their extent along the axis.
  uint32_t n = end - first;
  if (n > 1) {
    for (uint32_t k = 0; k < n; k++) {
      const double* r = sort.row(first + k);
      sort.keys[k] = {SortKey(r[axis] + r[slabs + axis]), first + k};
    }
    sort.sort(n);
    const size_t stride = 2 * static_cast<size_t>(slabs);
    for (uint32_t k = 0; k < n; k++) {
      const uint32_t from = sort.keys[k].index;
      sort.order[k] = scene.objects[from];
      std::copy_n(sort.row(from), stride, sort.spare_rows.data() + k * stride);
    }
    std::copy_n(sort.order.get(), n, scene.objects.get() + first);
    std::copy_n(sort.spare_rows.data(), n * stride, sort.rows.data() + first * stride);
  }

  if (n > 4) {
    uint32_t m = (first + end) / 2;
    Group(scene, first, m, slabs, sort);
    Group(scene, m, end, slabs, sort);
    return 0;
  }
  make_node(scene, first, end, slabs);
  sort.add_row(scene.objects[scene.object_count - 1]);
  return 1;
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
  // child_slabs points into the record that holds the values, so copying it as it is would tie the
  // copy to the source's storage. more_slabs has to be copied first, since its data address is
  // taken here.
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
  // The |= does not short-circuit: each child is tested even after a hit, with the same count and
  // hit list handed on from child to child.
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
  // The copied list holds plain pointers to the children and to their child lists, so these must
  // outlive the copy too.
  auto* list = new (std::nothrow) SlabNodeData;
  if (!list) fatal(1, Stream::Out, "Failed to allocate object memory\n");
  *list = KindDataOf<SlabNodeData>(source);
  copy->data.reset(list);
}

void SlabNodeRender(const Object*, ScanContext&, const CsgNode*, int) {}

}  // namespace

// Filled by position, so the entries must follow the field order of ObjectProcs. The extern
// declaration in the header is what gives this constant external linkage.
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

// The new entry rises from the end through a hole: parents larger than its
// key move down one level, and the entry is written once where it stops.
inline void queue_insert(TraceContext& ctx, double key, uint32_t ref) {
  PriorityQueue& q = ctx.queue;
  ctx.stats.queue_inserts++;
  q.count++;
  if (static_cast<uint32_t>(q.count) > ctx.stats.max_queue_size)
    ctx.stats.max_queue_size = static_cast<uint32_t>(q.count);
  if (q.count >= q.capacity) queue_exhausted(q.capacity);
  PriorityQueue::Entry* e = q.entries.get();
  int i = q.count;
  while (i > 1 && e[i / 2].key > key) {
    e[i] = e[i / 2];
    i /= 2;
  }
  e[i].key = key;
  e[i].ref = ref;
}

// The last entry sinks from the top through a hole: at each level the
// smaller child (the right one of two equal) moves up while it is smaller
// than the sinking key.
inline PriorityQueue::Entry queue_pop(TraceContext& ctx) {
  PriorityQueue& q = ctx.queue;
  if (q.count <= 0) queue_empty();
  PriorityQueue::Entry* e = q.entries.get();
  const PriorityQueue::Entry top = e[1];
  const PriorityQueue::Entry last = e[q.count];
  const int count = --q.count;
  int f = 1;
  while (2 * f <= count) {
    int c = 2 * f;
    if (c < count && !(e[c + 1].key > e[c].key)) c++;
    if (e[c].key >= last.key) break;
    e[f] = e[c];
    f = c;
  }
  e[f] = last;
  return top;
}

// One bound check of an object's own slab values: its entry distance, false
// when the ray misses them before max_dist.
inline bool slab_entry(const TraceContext& ctx, int slab_count, const double* low,
                       const double* high, double max_dist, double& key) {
  double near = -kBig, far = max_dist;
  if (low && high) {
    int slabs = std::min(slab_count, ctx.slab_entries);
    for (int i = 0; i < slabs; i++) {
      double lo, hi;
      if (ctx.slab_inverse[i] == kParallel) {
        lo = -kBig;
        hi = max_dist;
      } else {
        lo = (low[i] - ctx.slab_origin[i]) * ctx.slab_inverse[i];
        hi = (high[i] - ctx.slab_origin[i]) * ctx.slab_inverse[i];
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

// The four children of a node record against the ray, all lanes at once:
// writes each lane's entry distance to `near` and returns the lanes that
// miss (bit c: far < near, or the box ends behind the origin). Per lane the
// values are those of one check per child in turn: each slab's interval
// (ordered with a min and a max, which pick the same values as a swap)
// narrows the running one, and directions parallel to the ray narrow
// nothing. min(a, b) below is a < b ? a : b and max(a, b) is a > b ? a : b,
// as the lane instructions compute them.
#if defined(__SSE2__)
inline unsigned node_lanes_sse2(const TraceContext& ctx, int slabs, const double* values,
                                int count, double max_dist, double* near) {
  __m128d near0 = _mm_set1_pd(-kBig), near1 = near0;
  __m128d far0 = _mm_set1_pd(max_dist), far1 = far0;
  for (int i = 0; i < slabs; i++) {
    const double inverse = ctx.slab_inverse[i];
    if (inverse == kParallel) continue;
    const __m128d o = _mm_set1_pd(ctx.slab_origin[i]), inv = _mm_set1_pd(inverse);
    const double* low = values + count * 2 * i;
    const double* high = low + count;
    const __m128d a0 = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(low), o), inv);
    const __m128d b0 = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(high), o), inv);
    const __m128d a1 = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(low + 2), o), inv);
    const __m128d b1 = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(high + 2), o), inv);
    far0 = _mm_min_pd(_mm_max_pd(a0, b0), far0);
    near0 = _mm_max_pd(_mm_min_pd(b0, a0), near0);
    far1 = _mm_min_pd(_mm_max_pd(a1, b1), far1);
    near1 = _mm_max_pd(_mm_min_pd(b1, a1), near1);
  }
  const __m128d eps = _mm_set1_pd(0.000001);
  const int m0 = _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(far0, near0), _mm_cmplt_pd(far0, eps)));
  const int m1 = _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(far1, near1), _mm_cmplt_pd(far1, eps)));
  _mm_storeu_pd(near, near0);
  _mm_storeu_pd(near + 2, near1);
  return static_cast<unsigned>(m0 | (m1 << 2));
}

[[gnu::target("avx2")]] inline unsigned node_lanes_avx2(const TraceContext& ctx, int slabs,
                                                         const double* values, int count,
                                                         double max_dist, double* near) {
  __m256d n = _mm256_set1_pd(-kBig);
  __m256d f = _mm256_set1_pd(max_dist);
  for (int i = 0; i < slabs; i++) {
    const double inverse = ctx.slab_inverse[i];
    if (inverse == kParallel) continue;
    const __m256d o = _mm256_set1_pd(ctx.slab_origin[i]), inv = _mm256_set1_pd(inverse);
    const double* low = values + count * 2 * i;
    const __m256d a = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(low), o), inv);
    const __m256d b = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(low + count), o), inv);
    f = _mm256_min_pd(_mm256_max_pd(a, b), f);
    n = _mm256_max_pd(_mm256_min_pd(b, a), n);
  }
  const __m256d miss = _mm256_or_pd(_mm256_cmp_pd(f, n, _CMP_LT_OQ),
                                    _mm256_cmp_pd(f, _mm256_set1_pd(0.000001), _CMP_LT_OQ));
  _mm256_storeu_pd(near, n);
  return static_cast<unsigned>(_mm256_movemask_pd(miss));
}
#endif

inline unsigned node_lanes_plain(const TraceContext& ctx, int slabs, const double* values,
                                 int count, double max_dist, double* near) {
  constexpr int kLanes = SlabTree::kLanes;
  double far[kLanes];
  for (int k = 0; k < kLanes; k++) {
    near[k] = -kBig;
    far[k] = max_dist;
  }
  for (int i = 0; i < slabs; i++) {
    const double inverse = ctx.slab_inverse[i];
    if (inverse == kParallel) continue;
    const double origin = ctx.slab_origin[i];
    const double* low = values + count * 2 * i;
    const double* high = low + count;
    for (int k = 0; k < count; k++) {
      const double a = (low[k] - origin) * inverse;
      const double b = (high[k] - origin) * inverse;
      const double hi = a > b ? a : b;
      const double lo = b < a ? b : a;
      far[k] = hi < far[k] ? hi : far[k];
      near[k] = lo > near[k] ? lo : near[k];
    }
  }
  unsigned m = 0;
  for (int k = 0; k < kLanes; k++)
    if (far[k] < near[k] || far[k] < 0.000001) m |= 1u << k;
  return m;
}

// The scene-wide object dither: true when this object is skipped for the ray.
inline bool dithered_out(TraceContext& ctx, const SceneGeometry& scene) {
  if (!scene.dither_objects) return false;
  double r = ctx.random01();
  return r > scene.dither_objects_value;
}

// A plain sphere's leaf: the hits the sphere kind would report through
// Intersect_Object (near root, then far), kept as try_object keeps them.
inline void try_sphere(const SlabTree::Leaf& leaf, const Ray& ray, double min_dist,
                       double max_dist, double& best, uint32_t& best_index, Hit& hit,
                       int& found) {
  double near, far;
  if (!SphereRoots(leaf.center, leaf.radius_sq, ray, near, far)) return;
  for (double t : {near, far}) {
    if (min_dist < t && t < max_dist && HitPrecedes(t, leaf.list_index, best, best_index)) {
      const Vec w = ray.origin + t * ray.direction;
      hit.t = t;
      hit.normal = w - leaf.center;
      hit.point = w;
      hit.object = leaf.object;
      best = t;
      best_index = leaf.list_index;
      found = 1;
    }
  }
}

// Asks the cache for a node's or a leaf's record.
inline void prefetch_record(const SlabTree& tree, uint32_t ref) {
  if (ref < SlabTree::kLeafRef) {
    const unsigned char* p = tree.nodes.get() + ref * SlabTree::kLine;
    for (size_t b = 0; b < tree.max_record_lines; b++) __builtin_prefetch(p + b * SlabTree::kLine);
  } else {
    __builtin_prefetch(&tree.leaves[ref - SlabTree::kLeafRef]);
  }
}

// The search through the flat tree, with `Lanes` as the node test.
template <unsigned (*Lanes)(const TraceContext&, int, const double*, int, double, double*)>
[[gnu::always_inline]] inline int search_tree(TraceContext& ctx, const SceneGeometry& scene,
                                              const Ray& ray, Hit& hit, double min_dist,
                                              double max_dist) {
  const SlabTree& tree = scene.tree;
  double best = max_dist;
  uint32_t best_index = UINT32_MAX;
  int found = 0;
  const bool any_hit = ctx.shadow_query && scene.shadow_any_hit;
  const bool shadow = ctx.shadow_query;
  const int slab_count = scene.slab_directions();
  const int slabs = std::min(slab_count, ctx.slab_entries);
  SetupSlabRay(ctx, scene, ray);
  ctx.queue.count = 0;
  ctx.stats.queue_resets++;
  ctx.stats.bound_checks++;
  double key;
  if (!slab_entry(ctx, slab_count, tree.root_low.get(), tree.root_high.get(), max_dist, key))
    return 0;
  queue_insert(ctx, key, 0);
  ctx.stats.bounds_queued++;
  while (ctx.queue.count > 0) {
    const PriorityQueue::Entry e = queue_pop(ctx);
    // The rest of the queue lies beyond the nearest hit. An entry distance
    // and a hit distance on the same plane are computed differently and may
    // differ by rounding, so entries within kTieReach of the hit are still
    // visited: one of them may hold a hit at exactly that distance on an
    // object listed earlier.
    if (e.key > best && (!found || e.key - best > kTieReach * (std::fabs(best) + 1.0))) break;
    if (e.ref < SlabTree::kLeafRef) {
      const SlabTree::NodeHeader& h = tree.header(e.ref);
      alignas(32) double near[SlabTree::kLanes];
      const unsigned miss = Lanes(ctx, slabs, tree.values(e.ref), h.count, max_dist, near);
      ctx.stats.bound_checks += static_cast<uint64_t>(h.count);
      for (int c = 0; c < h.count; c++) {
        double k = near[c];
        if (h.unbounded & (1u << c)) {
          k = -kBig;
        } else if (miss & (1u << c)) {
          continue;
        }
        prefetch_record(tree, h.child[c]);
        queue_insert(ctx, k, h.child[c]);
        ctx.stats.bounds_queued++;
      }
      continue;
    }
    const SlabTree::Leaf& leaf = tree.leaves[e.ref - SlabTree::kLeafRef];
    if (dithered_out(ctx, scene)) continue;
    if (leaf.sphere) {
      if (shadow && !leaf.casts_shadow) continue;
      try_sphere(leaf, ray, min_dist, max_dist, best, best_index, hit, found);
    } else {
      try_object(ctx, leaf.object, leaf.list_index, ray, min_dist, max_dist, best, best_index,
                 hit, found);
    }
    if (found && any_hit) return found;
  }
  return found;
}

int search_plain(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                 double min_dist, double max_dist) {
  return search_tree<node_lanes_plain>(ctx, scene, ray, hit, min_dist, max_dist);
}

#if defined(__SSE2__)
int search_sse2(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                double min_dist, double max_dist) {
  return search_tree<node_lanes_sse2>(ctx, scene, ray, hit, min_dist, max_dist);
}

[[gnu::target("avx2")]] int search_avx2(TraceContext& ctx, const SceneGeometry& scene,
                                        const Ray& ray, Hit& hit, double min_dist,
                                        double max_dist) {
  return search_tree<node_lanes_avx2>(ctx, scene, ray, hit, min_dist, max_dist);
}
#endif

using SearchFn = int(TraceContext&, const SceneGeometry&, const Ray&, Hit&, double, double);

bool has_lanes(SlabLanes form) {
  switch (form) {
    case SlabLanes::kPlain:
      return true;
#if defined(__SSE2__)
    case SlabLanes::kSse2:
      return true;
    case SlabLanes::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

SearchFn* search_for(SlabLanes form) {
  switch (form) {
#if defined(__SSE2__)
    case SlabLanes::kSse2:
      return search_sse2;
    case SlabLanes::kAvx2:
      return search_avx2;
#endif
    default:
      return search_plain;
  }
}

// The widest form this processor has.
SlabLanes best_lanes() {
  for (SlabLanes form : {SlabLanes::kAvx2, SlabLanes::kSse2})
    if (has_lanes(form)) return form;
  return SlabLanes::kPlain;
}

// The form of the search in use: chosen when the program starts.
SlabLanes g_lanes = best_lanes();
SearchFn* g_search = search_for(g_lanes);

// Flattens the node tree under `root` into the scene's SlabTree, breadth
// first: node records in the order they are reached, leaves likewise.
void flatten_tree(SceneGeometry& scene, const Object* root, int slabs) {
  SlabTree& tree = scene.tree;
  tree = SlabTree{};
  tree.max_record_lines = SlabTree::record_lines(SlabTree::kLanes, slabs);

  // The nodes in breadth-first order with the first line of each record,
  // and the count of leaves.
  std::vector<const Object*> order;
  std::vector<uint32_t> line;
  uint32_t leaves = 0;
  size_t lines = 0;
  order.push_back(root);
  for (size_t k = 0; k < order.size(); k++) {
    const auto& list = KindDataOf<SlabNodeData>(order[k]);
    line.push_back(static_cast<uint32_t>(lines));
    lines += SlabTree::record_lines(list.count, slabs);
    for (int c = 0; c < list.count; c++) {
      if (list.children[c]->kind == kSlabNode)
        order.push_back(list.children[c]);
      else
        leaves++;
    }
  }
  if (lines >= SlabTree::kLeafRef) fatal(1, Stream::Err, "Failed to allocate space for bounding slabs\n");
  tree.node_count = static_cast<uint32_t>(order.size());
  tree.node_lines = lines;
  tree.leaf_count = leaves;
  // One line more: the lane loads of a short record may read past its end
  // (lanes past `count`, whose values are not used).
  const size_t bytes = (lines + 1) * SlabTree::kLine;
  tree.nodes.reset(static_cast<unsigned char*>(std::aligned_alloc(SlabTree::kLine, bytes)));
  tree.leaves.reset(static_cast<SlabTree::Leaf*>(
      std::malloc(sizeof(SlabTree::Leaf) * std::max<uint32_t>(1, leaves))));
  tree.root_low.reset(new (std::nothrow) double[std::max(1, slabs)]);
  tree.root_high.reset(new (std::nothrow) double[std::max(1, slabs)]);
  if (!tree.nodes || !tree.leaves || !tree.root_low || !tree.root_high)
    fatal(1, Stream::Err, "Failed to allocate space for bounding slabs\n");
  std::memset(tree.nodes.get(), 0, bytes);
  for (int i = 0; i < slabs; i++) {
    tree.root_low[i] = root->slab_low[i];
    tree.root_high[i] = root->slab_high[i];
  }

  uint32_t next_node = 1, next_leaf = 0;
  for (size_t k = 0; k < order.size(); k++) {
    const auto& list = KindDataOf<SlabNodeData>(order[k]);
    const int n = list.count;
    unsigned char* record = tree.nodes.get() + line[k] * SlabTree::kLine;
    auto* h = reinterpret_cast<SlabTree::NodeHeader*>(record);
    auto* values = reinterpret_cast<double*>(record + sizeof(SlabTree::NodeHeader));
    h->count = n;
    for (int c = 0; c < list.count; c++) {
      const Object* child = list.children[c];
      if (!child->slab_low || !child->slab_high) {
        h->unbounded |= 1u << c;
      } else {
        for (int i = 0; i < slabs; i++) {
          values[n * 2 * i + c] = child->slab_low[i];
          values[n * (2 * i + 1) + c] = child->slab_high[i];
        }
      }
      if (child->kind == kSlabNode) {
        h->child[c] = line[next_node++];
        continue;
      }
      h->child[c] = SlabTree::kLeafRef + next_leaf;
      SlabTree::Leaf& leaf = tree.leaves[next_leaf++];
      leaf = SlabTree::Leaf{child, child->list_index, 0,
                            static_cast<uint8_t>((child->shading_flags & kShadeCastsShadow) != 0),
                            Vec{}, 0.0};
      // A sphere without transform, bounding or clipping object or dither of
      // its own: Intersect_Object would call the kind with the ray as given
      // and keep its hits unchanged.
      const auto* shape = child->kind == kSphere && child->procs
                              ? dynamic_cast<const SphereShape*>(child->data.get())
                              : nullptr;
      if (shape && !child->transform && !child->bounding_object && !child->clip_object &&
          !(child->dither > 0)) {
        leaf.sphere = 1;
        leaf.center = shape->center;
        leaf.radius_sq = shape->radius_sq;
      }
    }
  }
  tree.built_list = scene.objects.get();
  tree.root = root;
  tree.built_count = scene.object_count;
}

// The scene's tree when it is built for the list as it stands.
bool tree_current(const SceneGeometry& scene, const Object* root) {
  return scene.tree.root == root && scene.tree.built_list == scene.objects.get() &&
         scene.tree.built_count == scene.object_count && scene.tree.nodes;
}

}  // namespace

bool UseSlabLanes(SlabLanes form) {
  if (form == SlabLanes::kBest) form = best_lanes();
  if (!has_lanes(form)) return false;
  g_lanes = form;
  g_search = search_for(form);
  return true;
}

SlabLanes SlabLanesInUse() { return g_lanes; }

void QueueInsert(TraceContext& ctx, double key, uint32_t ref) { queue_insert(ctx, key, ref); }

void QueuePop(TraceContext& ctx, double& key, uint32_t& ref) {
  const PriorityQueue::Entry e = queue_pop(ctx);
  key = e.key;
  ref = e.ref;
}

void CheckSlabs(TraceContext& ctx, int slab_count, const Object* obj, double max_dist,
                uint32_t ref) {
  ctx.stats.bound_checks++;
  double key;
  if (!slab_entry(ctx, slab_count, obj->slab_low, obj->slab_high, max_dist, key)) return;
  queue_insert(ctx, key, ref);
  ctx.stats.bounds_queued++;
}

// The hierarchy.

void NumberTopLevelObjects(SceneGeometry& scene) {
  if (!scene.objects) return;
  const uint32_t n = scene.stored_objects();
  for (uint32_t k = 0; k < n; k++) scene.objects[k]->list_index = k;
}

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
  NumberTopLevelObjects(scene);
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

  SortScratch sort(n, slabs);
  for (uint32_t k = 0; k < n; k++) sort.add_row(scene.objects[k]);
  uint32_t first = 0, end = n;
  while (!Group(scene, first, end, slabs, sort)) {
    first = end;
    end = scene.stored_objects();
  }
  const Object* root = scene.objects[scene.stored_objects() - 1];
  if (root->kind == kSlabNode) flatten_tree(scene, root, slabs);

  if (status > 1) {
    std::printf("After adding bounding volumes, %lu prims\n",
                static_cast<unsigned long>(scene.object_count));
    std::printf("Extent of scene: ");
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
    // A point at distance t projects to origin + t * d, so a plane at s is reached at t = (s -
    // origin) / d. Storing 1 / d turns each bound test into a multiplication.
    ctx.slab_inverse[i] = d == 0.0 ? kParallel : 1.0 / d;
  }
}

int IntersectWithoutSlabs(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
                          double min_dist, double max_dist) {
  double best = max_dist;
  uint32_t best_index = UINT32_MAX;
  int found = 0;
  if (!scene.objects) return 0;
  uint32_t n = scene.stored_objects();
  for (uint32_t k = 0; k < n; k++) {
    const Object* obj = scene.objects[k];
    if (obj->kind == kSlabNode) continue;
    if (dithered_out(ctx, scene)) continue;
    try_object(ctx, obj, obj->list_index, ray, min_dist, max_dist, best, best_index, hit, found);
    if (found && ctx.shadow_query && scene.shadow_any_hit) return found;
  }
  return found;
}

int Intersect(TraceContext& ctx, const SceneGeometry& scene, const Ray& ray, Hit& hit,
              double min_dist, double max_dist) {
  // The frame's production hierarchy, when it was built, answers instead.
  if (scene.production) return IntersectProduction(ctx, scene, ray, hit, min_dist, max_dist);
  if (scene.slab_directions() == 0 || !scene.objects) {
    return IntersectWithoutSlabs(ctx, scene, ray, hit, min_dist, max_dist);
  }
  uint32_t n = scene.stored_objects();
  if (n == 0) return 0;
  const Object* root = scene.objects[n - 1];
  // Without a built tree every object is tried.
  if (root->kind != kSlabNode || !tree_current(scene, root))
    return IntersectWithoutSlabs(ctx, scene, ray, hit, min_dist, max_dist);
  return g_search(ctx, scene, ray, hit, min_dist, max_dist);
}

// Boxes.

void BoxIntersect(BoundsBox& out, const BoundsBox& a, const BoundsBox& b) {
  // Built in a local, so out may be the same box as a or b.
  BoundsBox r;
  for (int i = 0; i < 3; i++) {
    double lo = std::max(a.corner[i], b.corner[i]);
    double hi = std::min(a.corner[i] + a.size[i], b.corner[i] + b.size[i]);
    r.corner[i] = lo;
    r.size[i] = hi - lo;
  }
  // Touching boxes still meet: [0, 2] and [2, 5] give size 0 at 2, while [0, 2] and [3, 5] give -1
  // and become the empty box.
  if (r.size.x < 0 || r.size.y < 0 || r.size.z < 0) r = kEmptyBox;
  out = r;
}

void BoxUnion(BoundsBox& out, const BoundsBox& a, const BoundsBox& b) {
  // The local is needed here because make_node passes the same box as input and output.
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
  // A rotation can carry any corner to an extreme, so all eight are needed. The result encloses
  // the turned box and can grow: a unit square turned by 45 degrees becomes about 1.414 wide, and
  // turning that box back gives 2, not 1.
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
