// The Bezier patch: constructor, print form, subdivision by halving, the
// per-ray and the prebuilt-tree intersections and the inside test.
#include "prims/bezier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "base/error.h"
#include "geom/scan.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"

namespace vx {

namespace {

constexpr double kCoincide = 1e-6;
constexpr double kShortNormal = 1e-6;
constexpr double kMinDistance = 1e-6;

// How the subdivision rule treats a piece.
enum class Split { kFinal, kFour, kTwoU, kTwoV };

Split subdivision(const BezierData& b, const BezierPiece& piece, int depth) {
  const int du = std::min(b.max_depth_u, kMaxBezierDepth);
  const int dv = std::min(b.max_depth_v, kMaxBezierDepth);
  if (depth >= du && depth >= dv) return Split::kFinal;
  if (BezierFlat(piece, b.flatness)) return Split::kFinal;
  if (depth < du && depth < dv) return Split::kFour;
  return depth < du ? Split::kTwoU : Split::kTwoV;
}

// The pieces of a split in the order (low u, low v), (low u, high v),
// (high u, low v), (high u, high v); or the two halves. Returns their count.
int split_piece(const BezierPiece& piece, Split split, BezierPiece* out) {
  switch (split) {
    case Split::kFour: {
      BezierPiece low, high;
      BezierSplitU(piece, low, high);
      BezierSplitV(low, out[0], out[1]);
      BezierSplitV(high, out[2], out[3]);
      return 4;
    }
    case Split::kTwoU:
      BezierSplitU(piece, out[0], out[1]);
      return 2;
    case Split::kTwoV:
      BezierSplitV(piece, out[0], out[1]);
      return 2;
    case Split::kFinal:
      break;
  }
  return 0;
}

// Halving of one row or column at its middle.
void halve(const Vec& p0, const Vec& p1, const Vec& p2, const Vec& p3, Vec* lo, Vec* hi) {
  Vec q0 = (p0 + p1) * 0.5;
  Vec a = (p1 + p2) * 0.5;
  Vec q2 = (p2 + p3) * 0.5;
  Vec m1 = (q0 + a) * 0.5;
  Vec m2 = (a + q2) * 0.5;
  Vec m = (m1 + m2) * 0.5;
  lo[0] = p0;
  lo[1] = q0;
  lo[2] = m1;
  lo[3] = m;
  hi[0] = m;
  hi[1] = m2;
  hi[2] = q2;
  hi[3] = p3;
}

bool sphere_met(const Ray& ray, const Vec& center, double radius_sq) {
  Vec s = center - ray.origin;
  double d2 = VecDot(s, s);
  if (d2 < radius_sq) return true;
  double p = VecDot(s, ray.direction);
  double e = p * p;
  return e > 0 && d2 - e < radius_sq;
}

// The hits of one call between the caller's limits: at most kMaxHits of its
// own, after which every further test is skipped.
struct HitSink {
  const Object* obj;
  double min_dist, max_dist;
  int& count;
  Hit* hits;
  int own = 0;
  bool full() const { return own >= kMaxHits; }
};

void test_triangle(const Vec& v0, const Vec& v1, const Vec& v2, const Ray& ray, HitSink& sink) {
  if (sink.full()) return;
  Vec n = VecCross(v0 - v1, v2 - v1);
  double len = VecLen(n);
  if (!(len >= kShortNormal)) return;
  n = n / len;
  double d = -VecDot(n, v0);
  double h = VecDot(n, ray.direction);
  if (h == 0) return;
  double t = -(d + VecDot(n, ray.origin)) / h;
  if (!(t >= kMinDistance) || !(sink.min_dist < t && t < sink.max_dist)) return;
  Vec H = ray.origin + t * ray.direction;

  // Project onto the two axes the plane is least tilted against.
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  int a0, a1;
  if (ax > ay) {
    if (ax > az) a0 = 1, a1 = 2;
    else a0 = 0, a1 = 1;
  } else {
    if (az < ay) a0 = 0, a1 = 2;
    else a0 = 0, a1 = 1;
  }
  const Vec* v[3] = {&v0, &v1, &v2};
  int crossings = 0;
  for (int k = 0; k < 3; k++) {
    const Vec& s = *v[k];
    const Vec& e = *v[(k + 1) % 3];
    double u0 = s[a0] - H[a0], w0 = s[a1] - H[a1];
    double u1 = e[a0] - H[a0], w1 = e[a1] - H[a1];
    if ((w0 >= 0) == (w1 >= 0)) continue;
    bool p0 = u0 >= 0, p1 = u1 >= 0;
    if (p0 && p1) crossings++;
    else if (p0 || p1) {
      if (u0 - w0 * (u1 - u0) / (w1 - w0) > 0) crossings++;
    }
  }
  if (crossings != 1) return;
  Add_Hit(sink.obj, H, n, t, sink.count, sink.hits);
  sink.own++;
}

// A final piece as the triangles (A, B, C) and (A, C, D) of its corners.
void test_quad(const Vec& a, const Vec& b, const Vec& c, const Vec& d, const Ray& ray,
               HitSink& sink) {
  test_triangle(a, b, c, ray, sink);
  test_triangle(a, c, d, ray, sink);
}

// Working pieces of the per-ray subdivision: a stack in the trace context,
// made once, so that a ray allocates nothing. Each level pushes at most four
// pieces and takes one, so the stack never holds more than three per level
// and one.
struct BezierScratch final : KindScratch {
  struct Entry {
    BezierPiece piece;
    int depth = 0;
  };
  static constexpr int kEntries = 3 * (kMaxBezierDepth + 1) + 4;
  Entry stack[kEntries];
};

void intersect_per_ray(TraceContext& ctx, const BezierData& b, const Ray& ray, HitSink& sink) {
  auto& scratch = ctx.kind_scratch<BezierScratch>(kBezierPatch);
  int top = 0;
  scratch.stack[top].piece = b.points;
  scratch.stack[top].depth = 0;
  top++;
  BezierPiece parts[4];
  while (top > 0 && !sink.full()) {
    const BezierScratch::Entry& e = scratch.stack[--top];
    const int depth = e.depth;
    Vec center = b.sphere_center;
    double radius_sq = b.sphere_radius_sq;
    if (depth > 0) BezierSphere(e.piece, center, radius_sq);
    if (!sphere_met(ray, center, radius_sq)) continue;
    Split split = subdivision(b, e.piece, depth);
    if (split == Split::kFinal) {
      const auto& p = e.piece.p;
      test_quad(p[0][0], p[0][3], p[3][3], p[3][0], ray, sink);
      continue;
    }
    int n = split_piece(e.piece, split, parts);
    // Pushed last to first, so that the first piece is taken next.
    for (int k = n - 1; k >= 0; k--) {
      scratch.stack[top].piece = parts[k];
      scratch.stack[top].depth = depth + 1;
      top++;
    }
  }
}

void intersect_tree(const BezierData& b, int index, const Ray& ray, HitSink& sink) {
  const BezierNode& node = b.tree[index];
  if (sink.full() || !sphere_met(ray, node.sphere_center, node.sphere_radius_sq)) return;
  if (node.child_count == 0) {
    const auto& c = b.leaf_corners[node.corners];
    test_quad(c[0], c[1], c[2], c[3], ray, sink);
    return;
  }
  for (int k = 0; k < node.child_count; k++) intersect_tree(b, node.first_child + k, ray, sink);
}

void BezierPrint(const Object* obj) {
  const auto& b = KindDataOf<BezierData>(obj);
  std::printf("bezier %d, %g, %d, %d,\n", b.patch_type, b.flatness, b.max_depth_u,
              b.max_depth_v);
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) {
      const Vec& p = b.points.p[r][c];
      std::printf("<%g, %g, %g>%s", p.x, p.y, p.z, c < 3 ? ", " : "");
    }
    std::printf(r < 3 ? ",\n" : "\n");
  }
}

int BezierIntersect(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                    double max_dist, int& count, Hit* hits) {
  const auto& b = KindDataOf<BezierData>(obj);
  HitSink sink{obj, min_dist, max_dist, count, hits};
  if (b.patch_type == kBezierPerRay)
    intersect_per_ray(ctx, b, ray, sink);
  else if (b.patch_type == kBezierTree)
    intersect_tree(b, 0, ray, sink);
  else
    fatal(1, Stream::Err, "Bad patch type: %d\n", b.patch_type);
  return sink.own > 0 ? 1 : 0;
}

int BezierInside(const Object*, const Vec&) { return 0; }

void count_pieces(const BezierData& b, const BezierPiece& piece, int depth, long limit,
                  long& n) {
  if (n > limit) return;
  Split split = subdivision(b, piece, depth);
  if (split == Split::kFinal) {
    n++;
    return;
  }
  BezierPiece parts[4];
  int k = split_piece(piece, split, parts);
  for (int i = 0; i < k; i++) count_pieces(b, parts[i], depth + 1, limit, n);
}

// Fills node `index` (already in the array) for the piece, appending its
// children as one block after everything built so far.
void build_node(BezierData& b, int index, const BezierPiece& piece, int depth) {
  BezierSphere(piece, b.tree[index].sphere_center, b.tree[index].sphere_radius_sq);
  Split split = subdivision(b, piece, depth);
  if (split == Split::kFinal) {
    b.tree[index].child_count = 0;
    b.tree[index].corners = static_cast<int>(b.leaf_corners.size());
    try {
      b.leaf_corners.push_back({piece.p[0][0], piece.p[0][3], piece.p[3][3], piece.p[3][0]});
    } catch (const std::bad_alloc&) {
      fatal(1, Stream::Out, "Failed to allocate Bezier vertices\n");
    }
    return;
  }
  BezierPiece parts[4];
  int k = split_piece(piece, split, parts);
  const int first = static_cast<int>(b.tree.size());
  try {
    b.tree.resize(b.tree.size() + k);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate Bezier children\n");
  }
  b.tree[index].first_child = first;
  b.tree[index].child_count = k;
  for (int i = 0; i < k; i++) build_node(b, first + i, parts[i], depth + 1);
}

// A final piece as the triangles (A, B, C) and (A, C, D) of its corners,
// each with its flat normal, (C - A) x (B - A) and (D - A) x (C - A),
// formed in object space and carried out as a normal (so a mirroring
// transform keeps it on the side the ray tracer's normal is on).
void render_quad(const Object* obj, const BezierPiece& piece, ScanContext& scan,
                 const CsgNode* clip, int inverted) {
  const Vec corner[4] = {piece.p[0][0], piece.p[0][3], piece.p[3][3], piece.p[3][0]};
  Vec world[4];
  for (int k = 0; k < 4; k++) world[k] = ScanWorldPoint(obj, corner[k]);
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const auto& t : tris) {
    const Vec face = VecCross(corner[t[2]] - corner[t[0]], corner[t[1]] - corner[t[0]]);
    // Two corners in one place: the triangle has no area.
    if (!(VecDot(face, face) > 0)) continue;
    Vec n = ScanWorldNormal(obj, face);
    if (inverted) n = -n;
    ScanVertex tri[3];
    for (int k = 0; k < 3; k++) {
      tri[k].set_object(corner[t[k]]);
      tri[k].set_world(world[t[k]]);
      tri[k].set_normal(n);
    }
    ScanEmitPolygon(scan, obj, tri, 3, clip);
  }
}

void render_piece(const Object* obj, const BezierData& b, const BezierPiece& piece, int depth,
                  ScanContext& scan, const CsgNode* clip, int inverted) {
  const Split split = subdivision(b, piece, depth);
  if (split == Split::kFinal) {
    render_quad(obj, piece, scan, clip, inverted);
    return;
  }
  BezierPiece parts[4];
  const int k = split_piece(piece, split, parts);
  for (int i = 0; i < k; i++) render_piece(obj, b, parts[i], depth + 1, scan, clip, inverted);
}

// The final pieces of the subdivision rule, whatever the patch type, in
// the order the rule makes them.
void BezierRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& b = KindDataOf<BezierData>(obj);
  render_piece(obj, b, b.points, 0, scan, clip, inverted);
}

}  // namespace

// The table is checked for completeness by the tests (ProcsComplete).
constexpr ObjectProcs kBezierProcs{
    BezierPrint, BezierRender, BezierIntersect, BezierInside, ShareKindData, IgnoreRootSolver,
};

void BezierSphere(const BezierPiece& piece, Vec& center, double& radius_sq) {
  Vec sum;
  for (const auto& row : piece.p)
    for (const Vec& q : row) sum += q;
  center = sum / 16.0;
  radius_sq = 0;
  for (const auto& row : piece.p) {
    for (const Vec& q : row) {
      Vec d = q - center;
      radius_sq = std::fmax(radius_sq, VecDot(d, d));
    }
  }
}

bool BezierFlat(const BezierPiece& piece, double flatness) {
  auto coincide = [](const Vec& a, const Vec& b) { return VecLen(a - b) < kCoincide; };
  const Vec& a = piece.p[0][0];
  const Vec* b = &piece.p[0][3];
  if (coincide(*b, a)) {
    b = &piece.p[3][3];
    if (coincide(*b, a)) return false;
  }
  const Vec& c = piece.p[3][0];
  if (coincide(c, *b)) return false;
  Vec n = VecCross(a - *b, c - *b);
  double len = VecLen(n);
  if (!(len >= kShortNormal)) return false;
  n = n / len;
  double largest = 0;
  for (const auto& row : piece.p)
    for (const Vec& q : row) largest = std::fmax(largest, std::fabs(VecDot(n, q - a)));
  return largest < flatness;
}

void BezierSplitU(const BezierPiece& piece, BezierPiece& low, BezierPiece& high) {
  for (int r = 0; r < 4; r++) {
    const Vec* p = piece.p[r];
    halve(p[0], p[1], p[2], p[3], low.p[r], high.p[r]);
  }
}

void BezierSplitV(const BezierPiece& piece, BezierPiece& low, BezierPiece& high) {
  for (int c = 0; c < 4; c++) {
    Vec lo[4], hi[4];
    halve(piece.p[0][c], piece.p[1][c], piece.p[2][c], piece.p[3][c], lo, hi);
    for (int r = 0; r < 4; r++) {
      low.p[r][c] = lo[r];
      high.p[r][c] = hi[r];
    }
  }
}

long BezierCountPieces(const BezierData& data, long limit) {
  long n = 0;
  count_pieces(data, data.points, 0, limit, n);
  return n;
}

Object* MakeBezier(Object* obj, int patch_type, double flatness, int max_depth_u,
                   int max_depth_v, const Vec* points, int count) {
  obj->kind = kBezierPatch;
  obj->procs = &kBezierProcs;
  if (count != 16)
    fatal(1, Stream::Err, "Must be 16 points on a Bezier patch, there are only: %d\n", count);
  auto b = NewKindData<BezierData>("Failed to allocate Bezier data\n");
  for (int k = 0; k < 16; k++) b->points.p[k / 4][k % 4] = points[k];
  b->patch_type = patch_type;
  b->flatness = flatness;
  b->max_depth_u = max_depth_u;
  b->max_depth_v = max_depth_v;
  BezierSphere(b->points, b->sphere_center, b->sphere_radius_sq);

  // The work of every ray and the size of a tree follow the number of
  // final pieces: refuse a patch that would make too many.
  if (BezierCountPieces(*b, kMaxBezierPieces) > kMaxBezierPieces)
    fatal(1, Stream::Err,
          "Bezier patch divides into more than %d pieces: raise its flatness or lower its "
          "depth limits (%d, %d)\n",
          kMaxBezierPieces, max_depth_u, max_depth_v);
  if (patch_type == kBezierTree) {
    try {
      b->tree.resize(1);
    } catch (const std::bad_alloc&) {
      fatal(1, Stream::Out, "Failed to allocate Bezier node\n");
    }
    build_node(*b, 0, b->points, 0);
  }

  Vec lo = points[0], hi = points[0];
  for (int k = 1; k < 16; k++) {
    for (int i = 0; i < 3; i++) {
      lo[i] = std::fmin(lo[i], points[k][i]);
      hi[i] = std::fmax(hi[i], points[k][i]);
    }
  }
  obj->bounds_corner = lo;
  obj->bounds_size = hi - lo;
  obj->data = b;
  return obj;
}

}  // namespace vx
