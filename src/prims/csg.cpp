// The solid-geometry composite: tree building, print form, intersection
// through the tree, inside test, bounds, copies.
#include "prims/csg.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "base/error.h"
#include "geom/scan.h"
#include "geom/trace_context.h"

namespace vx {

namespace {

[[noreturn]] void bad_node(const char* routine, const CsgNode* node) {
  fatal(1, Stream::Out, "Bad CSG node type in %s: %d\n", routine, node->type);
}

CsgTree new_node(int16_t type, const char* failure) {
  CsgTree node(new (std::nothrow) CsgNode);
  if (!node) fatal(1, Stream::Out, "%s", failure);
  node->type = type;
  return node;
}

// The scratch hit lists of the intersection nodes of one trace context,
// one per nesting level (intersections nest inside intersections and inside
// composites that are leaves or bounding objects). A level is made the first
// time a ray reaches it and kept for the context's life.
struct CsgScratch final : KindScratch {
  std::vector<std::unique_ptr<Hit[]>> lists;
  size_t depth = 0;
};

// Takes the next scratch level for the life of an intersection node's walk.
class CsgHitLevel {
 public:
  explicit CsgHitLevel(TraceContext& ctx) : s_(ctx.kind_scratch<CsgScratch>(kCsgComposite)) {
    if (s_.depth == s_.lists.size()) {
      Hit* list = new (std::nothrow) Hit[kMaxHits];
      if (!list) fatal(1, Stream::Err, "Failed to allocate space for CSG hits\n");
      try {
        s_.lists.emplace_back(list);
      } catch (const std::bad_alloc&) {
        delete[] list;
        fatal(1, Stream::Err, "Failed to allocate space for CSG hits\n");
      }
    }
    list_ = s_.lists[s_.depth++].get();
  }
  ~CsgHitLevel() { s_.depth--; }
  CsgHitLevel(const CsgHitLevel&) = delete;
  CsgHitLevel& operator=(const CsgHitLevel&) = delete;
  Hit* list() { return list_; }

 private:
  CsgScratch& s_;
  Hit* list_ = nullptr;
};

bool is_empty_box(const BoundsBox& b) {
  return b.size.x == 0 && b.size.y == 0 && b.size.z == 0 && b.corner.x == kEmptyBox.corner.x &&
         b.corner.y == kEmptyBox.corner.y && b.corner.z == kEmptyBox.corner.z;
}

void CsgPrint(const Object* obj) {
  std::printf("CSG:\n");
  show_csg_nodes(KindDataOf<CsgData>(obj).tree.get(), 0);
}

int CsgIntersect(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                 double max_dist, int& count, Hit* hits) {
  return intersect_csg_nodes(ctx, KindDataOf<CsgData>(obj).tree.get(), ray, min_dist, max_dist,
                             count, hits);
}

// Scan conversion: every leaf with the rest of the tree as its clip.
void CsgRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  render_csg_nodes(KindDataOf<CsgData>(obj).tree.get(), scan, clip, inverted);
}

// Inside_Object has carried the point through the composite's transform.
int CsgInside(const Object* obj, const Vec& point) {
  return inside_csg_nodes(KindDataOf<CsgData>(obj).tree.get(), point);
}

// The copy gets a tree of its own with copied leaves.
void CsgCopy(const Object* source, Object* copy) {
  auto data = NewKindData<CsgData>("Failed to allocate CSG node\n");
  data->tree = copy_csg_nodes(KindDataOf<CsgData>(source).tree.get());
  set_parent_ptrs(data->tree.get(), copy);
  copy->data = data;
}

}  // namespace

constexpr ObjectProcs kCsgProcs = {
    CsgPrint, CsgRender, CsgIntersect, CsgInside, CsgCopy, IgnoreRootSolver,
};

void render_csg_nodes(const CsgNode* node, ScanContext& scan, const CsgNode* clip, int inverted) {
  switch (node->type) {
    case kCsgLeaf: {
      const Object* leaf = node->object.get();
      leaf->procs->render(leaf, scan, clip, inverted);
      return;
    }
    case kCsgUnion:
      render_csg_nodes(node->left.get(), scan, clip, inverted);
      render_csg_nodes(node->right.get(), scan, clip, inverted);
      return;
    case kCsgIntersection: {
      if (clip == nullptr) {
        render_csg_nodes(node->left.get(), scan, node->right.get(), inverted);
        render_csg_nodes(node->right.get(), scan, node->left.get(), inverted);
        return;
      }
      // Each operand clipped by the incoming clip and the other operand:
      // a node that lives for this call only and borrows both.
      CsgNode both;
      both.type = kCsgIntersection;
      both.owner = node->owner;
      struct Borrowed {
        CsgNode& n;
        ~Borrowed() {
          (void)n.left.release();
          (void)n.right.release();
        }
      } borrowed{both};
      both.left.reset(const_cast<CsgNode*>(clip));
      both.right.reset(node->right.get());
      render_csg_nodes(node->left.get(), scan, &both, inverted);
      (void)both.right.release();
      both.right.reset(node->left.get());
      render_csg_nodes(node->right.get(), scan, &both, inverted);
      scan.flush();
      return;
    }
    case kCsgInverse:
      render_csg_nodes(node->left.get(), scan, clip, 1 - inverted);
      return;
    default:
      bad_node("render_csg_nodes", node);
  }
}

int csg_nesting(const Object* obj) {
  int n = 0;
  if (obj->kind == kCsgComposite && obj->data) n = KindDataOf<CsgData>(obj).tree->depth;
  // A bounding or clipping object that holds a tree is one level more: its
  // walk starts from the object's own.
  for (const Object* o : {obj->bounding_object, obj->clip_object}) {
    int m = o ? csg_nesting(o) : 0;
    if (m > 0) n = std::max(n, 1 + m);
  }
  return n;
}

CsgTree make_csg_leaf(Object* obj) {
  OwnedObject owned(obj);
  CsgTree node = new_node(kCsgLeaf, "Failed to allocate a CSG node\n");
  node->depth = 1 + csg_nesting(obj);
  node->object = std::move(owned);
  return node;
}

CsgTree make_csg_node(int16_t type, CsgTree left, CsgTree right) {
  CsgTree node = new_node(type, "Failed to allocate a CSG node\n");
  node->depth = 1 + std::max(left ? left->depth : 0, right ? right->depth : 0);
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

namespace {

// The operands of a run of nodes of one type (union or intersection) under
// `node`, left to right; the run's own nodes go.
void take_run_operands(CsgTree node, int16_t type, std::vector<CsgTree>& out) {
  // An explicit stack: the run may be as long as the tree is deep.
  std::vector<CsgTree> stack;
  stack.push_back(std::move(node));
  while (!stack.empty()) {
    CsgTree n = std::move(stack.back());
    stack.pop_back();
    if (n->type != type) {
      out.push_back(std::move(n));
      continue;
    }
    stack.push_back(std::move(n->right));
    stack.push_back(std::move(n->left));
  }
}

CsgTree balanced(int16_t type, std::vector<CsgTree>& operands, size_t lo, size_t hi) {
  if (hi - lo == 1) return std::move(operands[lo]);
  const size_t mid = lo + (hi - lo) / 2;
  CsgTree left = balanced(type, operands, lo, mid);
  CsgTree right = balanced(type, operands, mid, hi);
  return make_csg_node(type, std::move(left), std::move(right));
}

}  // namespace

CsgTree balance_csg_run(CsgTree node) {
  if (!node || (node->type != kCsgUnion && node->type != kCsgIntersection)) return node;
  const int16_t type = node->type;
  std::vector<CsgTree> operands;
  take_run_operands(std::move(node), type, operands);
  return balanced(type, operands, 0, operands.size());
}

namespace {

// The deepest nesting of the tree's leaf objects. The tree's own levels are
// counted by its depth (kMaxCsgDepth): their walk keeps its hit lists in the
// trace context, while each object level holds one on the stack.
int32_t tree_nesting(const CsgNode* node) {
  if (!node) return 0;
  if (node->type == kCsgLeaf) return node->object ? node->object->nesting : 0;
  return std::max(tree_nesting(node->left.get()), tree_nesting(node->right.get()));
}

// True when a part's box may not hold its hits (see Object::hits_outside_box).
bool leaves_outside_box(const CsgNode* node) {
  if (node == nullptr) return false;
  if (node->type == kCsgLeaf) return node->object && node->object->hits_outside_box;
  return leaves_outside_box(node->left.get()) || leaves_outside_box(node->right.get());
}

}  // namespace

Object* MakeCsg(Object* obj, CsgTree tree) {
  UpdateObjectNesting(obj, tree_nesting(tree.get()));
  auto data = NewKindData<CsgData>("Failed to allocate a CSG node\n");
  data->tree = std::move(tree);
  obj->kind = kCsgComposite;
  obj->procs = &kCsgProcs;
  obj->transform.reset();
  set_parent_ptrs(data->tree.get(), obj);
  SetObjectBounds(obj, compute_bounds(data->tree.get()));
  if (leaves_outside_box(data->tree.get())) obj->hits_outside_box = true;
  obj->data = std::move(data);
  return obj;
}

void set_parent_ptrs(CsgNode* node, Object* composite) {
  node->owner = composite;
  switch (node->type) {
    case kCsgLeaf: node->object->parent = composite; return;
    case kCsgUnion:
    case kCsgIntersection:
      set_parent_ptrs(node->left.get(), composite);
      set_parent_ptrs(node->right.get(), composite);
      return;
    case kCsgInverse: set_parent_ptrs(node->left.get(), composite); return;
    default: bad_node("set_parent_ptrs", node);
  }
}

void show_csg_nodes(const CsgNode* node, int level) {
  std::printf("%*s", 3 * level, "");
  switch (node->type) {
    case kCsgLeaf:
      if (node->object->procs) node->object->procs->print(node->object.get());
      return;
    case kCsgUnion:
    case kCsgIntersection:
      std::printf(node->type == kCsgUnion ? "Union\n" : "Intersection\n");
      show_csg_nodes(node->left.get(), level + 1);
      show_csg_nodes(node->right.get(), level + 1);
      return;
    case kCsgInverse:
      std::printf("Inverse\n");
      show_csg_nodes(node->left.get(), level + 1);
      return;
    default: bad_node("show_csg_nodes", node);
  }
}

int intersect_csg_nodes(TraceContext& ctx, const CsgNode* node, const Ray& ray, double min_dist,
                        double max_dist, int& count, Hit* hits) {
  switch (node->type) {
    case kCsgLeaf:
      return Intersect_Object(ctx, node->object.get(), ray, min_dist, max_dist, count, hits);
    case kCsgUnion: {
      int a = intersect_csg_nodes(ctx, node->left.get(), ray, min_dist, max_dist, count, hits);
      int b = intersect_csg_nodes(ctx, node->right.get(), ray, min_dist, max_dist, count, hits);
      return a | b;
    }
    case kCsgIntersection: {
      // The hits of each operand that lie inside the other, left first.
      CsgHitLevel level(ctx);
      Hit* scratch = level.list();
      int found = 0;
      const CsgNode* sides[2][2] = {{node->left.get(), node->right.get()},
                                    {node->right.get(), node->left.get()}};
      for (const auto& side : sides) {
        int n = 0;
        intersect_csg_nodes(ctx, side[0], ray, min_dist, max_dist, n, scratch);
        for (int i = 0; i < n; i++) {
          const Hit& h = scratch[i];
          if (!inside_csg_nodes(side[1], ray.origin + h.t * ray.direction)) continue;
          Add_Hit(h.object, h.point, h.normal, h.t, count, hits);
          found = 1;
        }
      }
      return found;
    }
    case kCsgInverse:
      return intersect_csg_nodes(ctx, node->left.get(), ray, min_dist, max_dist, count, hits);
    default: bad_node("intersect_csg_nodes", node);
  }
}

int inside_csg_nodes(const CsgNode* node, const Vec& point) {
  switch (node->type) {
    case kCsgLeaf: return Inside_Object(node->object.get(), point);
    case kCsgUnion:
      return inside_csg_nodes(node->left.get(), point) || inside_csg_nodes(node->right.get(), point)
                 ? 1
                 : 0;
    case kCsgIntersection:
      return inside_csg_nodes(node->left.get(), point) && inside_csg_nodes(node->right.get(), point)
                 ? 1
                 : 0;
    case kCsgInverse: return inside_csg_nodes(node->left.get(), point) ? 0 : 1;
    default: bad_node("inside_csg_nodes", node);
  }
}

BoundsBox compute_bounds(const CsgNode* node) {
  BoundsBox box;
  switch (node->type) {
    case kCsgLeaf: {
      const Object* obj = node->object.get();
      box = ObjectBounds(obj);
      if (obj->bounding_object) BoxIntersect(box, box, ObjectBounds(obj->bounding_object));
      return box;
    }
    case kCsgUnion: {
      // An empty operand adds nothing (the empty box sits far from the
      // origin and would stretch the union).
      BoundsBox a = compute_bounds(node->left.get());
      BoundsBox b = compute_bounds(node->right.get());
      if (is_empty_box(a)) return b;
      if (is_empty_box(b)) return a;
      BoxUnion(box, a, b);
      return box;
    }
    case kCsgIntersection:
      BoxIntersect(box, compute_bounds(node->left.get()), compute_bounds(node->right.get()));
      return box;
    case kCsgInverse: return kDefaultBox;
    default: bad_node("compute_bounds", node);
  }
}

CsgTree copy_csg_nodes(const CsgNode* node) {
  CsgTree copy = new_node(node->type, "Failed to allocate CSG node\n");
  copy->depth = node->depth;
  switch (node->type) {
    case kCsgLeaf: {
      Object* obj = New_Object("Failed to allocate CSG node\n");
      // Attached before it is filled, so that a half-made copy is released
      // with the tree.
      copy->object.reset(obj);
      Copy_Object(node->object.get(), obj);
      return copy;
    }
    case kCsgUnion:
    case kCsgIntersection:
      copy->left = copy_csg_nodes(node->left.get());
      copy->right = copy_csg_nodes(node->right.get());
      return copy;
    case kCsgInverse: copy->left = copy_csg_nodes(node->left.get()); return copy;
    default: bad_node("copy_csg_nodes", node);
  }
}

}  // namespace vx
