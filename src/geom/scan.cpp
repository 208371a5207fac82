// The helpers the kinds' render operations share: carrying points and
// normals out to the world, splitting large polygons, and the marching-cubes
// tessellator of implicit surfaces with its case table, which is built here
// at compile time from the cube's geometry.
#include "geom/scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vx {

namespace {

// A vector carried outward through the transforms of obj and of each
// parent in turn by `step` (the point, direction or normal rule).
Vec carry_out(const Object* obj, const Vec& v,
              void (*step)(Vec& out, const Vec& in, const Transform& t)) {
  Vec w = v;
  for (const Object* o = obj; o; o = o->parent) {
    if (!o->transform) continue;
    Vec t;
    step(t, w, *o->transform);
    w = t;
  }
  return w;
}

// Normalises n when it has a length; a zero (or not finite) normal is
// returned as it is, without the report VecNormalize prints, so that the
// callers can choose a substitute.
bool unit_or_zero(Vec& n) {
  const double len = std::sqrt(VecDot(n, n));
  if (!(len > 0) || !std::isfinite(len)) return false;
  n = n / len;
  return true;
}

}  // namespace

Vec ScanWorldPoint(const Object* obj, const Vec& p) { return carry_out(obj, p, TransformPoint); }

Vec ScanWorldNormalUnscaled(const Object* obj, const Vec& n) {
  return carry_out(obj, n, TransformNormal);
}

Vec ScanWorldNormal(const Object* obj, const Vec& n) {
  Vec w = carry_out(obj, n, TransformNormal);
  unit_or_zero(w);
  return w;
}

void ScanEmitPolygon(ScanContext& scan, const Object* obj, const ScanVertex* verts, int count,
                     const CsgNode* clip) {
  if (count < 3) return;
  // One record per thread, reused: a fresh one would clear all of its 32
  // vertices for every polygon.
  thread_local ScanPolygon poly;
  if (count <= kMaxScanInput) {
    poly.count = static_cast<int16_t>(count);
    for (int i = 0; i < count; i++) poly.v[i] = verts[i];
    scan.render_polygon(obj, poly, clip);
    return;
  }
  // A fan of pieces about the first vertex: each piece is the first vertex
  // and a run of kMaxScanInput - 1 consecutive vertices, the next run
  // starting at the last vertex of this one, so the pieces share their
  // edges and cover the polygon exactly once.
  for (int start = 1; start < count - 1; start += kMaxScanInput - 2) {
    const int last = start + kMaxScanInput - 2 < count - 1 ? start + kMaxScanInput - 2 : count - 1;
    poly.count = static_cast<int16_t>(last - start + 2);
    poly.v[0] = verts[0];
    for (int i = start; i <= last; i++) poly.v[i - start + 1] = verts[i];
    scan.render_polygon(obj, poly, clip);
  }
}

namespace {

// A vertex a share s of the way from a to b, every field interpolated.
ScanVertex lerp_vertex(const ScanVertex& a, const ScanVertex& b, double s) {
  ScanVertex v;
  for (int f = 0; f < kScanFields; f++) v.f[f] = a.f[f] + s * (b.f[f] - a.f[f]);
  return v;
}

// True when the outline in the plane (u, v) turns one way at every corner
// and once around: a convex polygon, which poly_scan fills as it is.
bool convex_outline(const std::vector<std::array<double, 2>>& q) {
  const size_t n = q.size();
  int sign = 0;
  double turning = 0;
  for (size_t i = 0; i < n; i++) {
    const auto& a = q[i];
    const auto& b = q[(i + 1) % n];
    const auto& c = q[(i + 2) % n];
    const double e1u = b[0] - a[0], e1v = b[1] - a[1], e2u = c[0] - b[0], e2v = c[1] - b[1];
    const double cross = e1u * e2v - e1v * e2u, dot = e1u * e2u + e1v * e2v;
    if (cross != 0) {
      const int s = cross > 0 ? 1 : -1;
      if (sign != 0 && s != sign) return false;
      sign = s;
    }
    if (cross != 0 || dot != 0) turning += std::atan2(cross, dot);
  }
  // A star drawn in one sweep turns the same way throughout but goes
  // around more than once.
  return std::fabs(turning) < 2 * M_PI + 1e-6;
}

// Outlines above this many points skip the search for crossing edges
// (quadratic in the count): they are filled as if no two edges crossed.
constexpr int kMaxCrossingSearch = 4096;

}  // namespace

void ScanEmitFlatOutline(ScanContext& scan, const Object* obj, const ScanVertex* verts, int count,
                         int axis_u, int axis_v, const CsgNode* clip) {
  if (count < 3) return;
  const int fu = kScanObjectX + axis_u, fv = kScanObjectX + axis_v;
  std::vector<std::array<double, 2>> q(count);
  for (int i = 0; i < count; i++) q[i] = {verts[i].f[fu], verts[i].f[fv]};
  if (convex_outline(q)) {
    ScanEmitPolygon(scan, obj, verts, count, clip);
    return;
  }
  // The edges that rise in v, each from its lower end; level edges bound
  // nothing in the even-odd fill.
  struct Edge {
    int lo, hi;
    double v0, v1;
  };
  std::vector<Edge> edges;
  std::vector<double> heights;
  for (int i = 0; i < count; i++) {
    const int j = (i + 1) % count;
    heights.push_back(q[i][1]);
    if (q[i][1] == q[j][1]) continue;
    const int lo = q[i][1] < q[j][1] ? i : j, hi = lo == i ? j : i;
    edges.push_back({lo, hi, q[lo][1], q[hi][1]});
  }
  auto u_at = [&](const Edge& e, double v) {
    const double s = (v - e.v0) / (e.v1 - e.v0);
    return q[e.lo][0] + s * (q[e.hi][0] - q[e.lo][0]);
  };
  // Where two edges cross, the order of the edges changes: a height of its
  // own.
  if (count <= kMaxCrossingSearch)
    for (size_t a = 0; a < edges.size(); a++)
      for (size_t b = a + 1; b < edges.size(); b++) {
        const Edge &e = edges[a], &g = edges[b];
        const double v0 = std::fmax(e.v0, g.v0), v1 = std::fmin(e.v1, g.v1);
        if (!(v0 < v1)) continue;
        const double d0 = u_at(e, v0) - u_at(g, v0), d1 = u_at(e, v1) - u_at(g, v1);
        if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0))
          heights.push_back(v0 + (v1 - v0) * d0 / (d0 - d1));
      }
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.v0 < b.v0; });

  // Slab by slab, the edges that span it in the order of u at its middle;
  // the first and second bound the filled part, the third and fourth, ...
  std::vector<const Edge*> active;
  size_t next = 0;
  for (size_t h = 0; h + 1 < heights.size(); h++) {
    const double y0 = heights[h], y1 = heights[h + 1], mid = 0.5 * (y0 + y1);
    while (next < edges.size() && edges[next].v0 <= y0) active.push_back(&edges[next++]);
    std::erase_if(active, [&](const Edge* e) { return e->v1 <= y0; });
    std::vector<const Edge*> span;
    for (const Edge* e : active)
      if (e->v0 <= y0 && e->v1 >= y1) span.push_back(e);
    std::sort(span.begin(), span.end(),
              [&](const Edge* a, const Edge* b) { return u_at(*a, mid) < u_at(*b, mid); });
    auto corner = [&](const Edge* e, double v) {
      return lerp_vertex(verts[e->lo], verts[e->hi], (v - e->v0) / (e->v1 - e->v0));
    };
    for (size_t k = 0; k + 1 < span.size(); k += 2) {
      const ScanVertex quad[4] = {corner(span[k], y0), corner(span[k + 1], y0),
                                  corner(span[k + 1], y1), corner(span[k], y1)};
      ScanEmitPolygon(scan, obj, quad, 4, clip);
    }
  }
}

// The marching-cubes case table.
//
// Corner l of a cell sits at bit 0 = x, bit 1 = y, bit 2 = z of l. Edge e
// joins kEdgeCorners[e][0] (the lower corner) to kEdgeCorners[e][1]. For
// every sign pattern the table lists triangles as triples of edges.
//
// The table is derived, not written out: on each face of the cube the
// corners above the iso-value that follow each other around the face form
// runs, and every run is cut off by one segment from the edge where the run
// begins to the edge where it ends. A face with two diagonal corners above
// the iso-value (the ambiguous face) therefore always separates those two
// corners, whichever cell the face belongs to, so the cells on both sides
// of a face cut it by the same segments and their triangles meet without
// cracks. Walking each face counter-clockwise as seen from outside the cube
// orients the segments so that they chain into closed loops around the
// cube; each loop is closed by a fan of triangles, wound so that the face
// normal (P2 - P0) x (P1 - P0) points toward the corners above the
// iso-value.
namespace mc {

constexpr int kEdgeCorners[12][2] = {
    {0, 1}, {2, 3}, {4, 5}, {6, 7},  // along x
    {0, 2}, {1, 3}, {4, 6}, {5, 7},  // along y
    {0, 4}, {1, 5}, {2, 6}, {3, 7},  // along z
};

constexpr int edge_between(int a, int b) {
  for (int e = 0; e < 12; e++)
    if ((kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) ||
        (kEdgeCorners[e][0] == b && kEdgeCorners[e][1] == a))
      return e;
  return -1;
}

// The four corners of the face across axis d on side s, counter-clockwise
// as seen from outside the cube.
constexpr std::array<int, 4> face_corners(int d, int s) {
  const int u = (d + 1) % 3, v = (d + 2) % 3;
  auto corner = [&](int a, int b) { return (s << d) | (a << u) | (b << v); };
  // (u, v) turns counter-clockwise seen from +d; the low side is seen
  // from -d and takes the reverse order.
  std::array<int, 4> c = {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)};
  if (s == 0) c = {c[0], c[3], c[2], c[1]};
  return c;
}

constexpr int kMaxTriangles = 12;

struct Case {
  int count = 0;
  int8_t edge[kMaxTriangles][3] = {};
};

constexpr Case build_case(int index) {
  // next[e]: the edge that follows edge e on the loop through it; -1 when
  // the surface does not cross e.
  int next[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  auto above = [&](int corner) { return ((index >> corner) & 1) != 0; };
  for (int f = 0; f < 6; f++) {
    const std::array<int, 4> c = face_corners(f / 2, f % 2);
    // Each run of corners above the iso-value, walked counter-clockwise:
    // it begins after an edge from a corner not above to one above, and
    // ends at the next edge from a corner above to one not above.
    for (int k = 0; k < 4; k++) {
      if (above(c[k]) || !above(c[(k + 1) % 4])) continue;
      const int begin = edge_between(c[k], c[(k + 1) % 4]);
      int j = (k + 1) % 4;
      while (above(c[(j + 1) % 4])) j = (j + 1) % 4;
      const int end = edge_between(c[j], c[(j + 1) % 4]);
      next[end] = begin;
    }
  }
  Case out;
  bool used[12] = {};
  for (int e = 0; e < 12; e++) {
    if (next[e] < 0 || used[e]) continue;
    int loop[12] = {};
    int n = 0;
    for (int k = e; !used[k]; k = next[k]) {
      used[k] = true;
      loop[n++] = k;
    }
    for (int k = 1; k + 1 < n; k++) {
      out.edge[out.count][0] = static_cast<int8_t>(loop[0]);
      out.edge[out.count][1] = static_cast<int8_t>(loop[k + 1]);
      out.edge[out.count][2] = static_cast<int8_t>(loop[k]);
      out.count++;
    }
  }
  return out;
}

constexpr std::array<Case, 256> build_table() {
  std::array<Case, 256> t{};
  for (int i = 0; i < 256; i++) t[i] = build_case(i);
  return t;
}

constexpr std::array<Case, 256> kTable = build_table();

}  // namespace mc

int MarchingCubesTriangles(int index, int (*edges)[3]) {
  const mc::Case& c = mc::kTable[index & 255];
  for (int t = 0; t < c.count; t++)
    for (int k = 0; k < 3; k++) edges[t][k] = c.edge[t][k];
  return c.count;
}

void MarchingCubesEdge(int edge, int& a, int& b) {
  a = mc::kEdgeCorners[edge][0];
  b = mc::kEdgeCorners[edge][1];
}

void tessellate_implicit(ScanContext& scan, int nx, int ny, int nz, const Vec& corner,
                         const Vec& size, double iso, ImplicitValueFn value,
                         ImplicitNormalFn normal, const Object* obj, const CsgNode* clip,
                         int inverted) {
  if (nx <= 0 || ny <= 0 || nz <= 0) return;
  const Vec cell(size.x / nx, size.y / ny, size.z / nz);
  const Transform* own = obj ? obj->transform : nullptr;
  // A grid point (in the space of the box, the object's container) and the
  // value there, taken at the point carried into the object's own space.
  auto object_point = [&](const Vec& p) {
    if (!own) return p;
    Vec q;
    InverseTransformPoint(q, p, *own);
    return q;
  };
  const double sign = inverted ? -1.0 : 1.0;

  double v[8];
  Vec p[8];
  for (int i = 0; i < nx; i++) {
    // Grid coordinates from the indices, so that a point shared by
    // neighbouring cells is computed, and valued, the same in each.
    const double x0 = corner.x + i * cell.x, x1 = corner.x + (i + 1) * cell.x;
    for (int j = 0; j < ny; j++) {
      const double y0 = corner.y + j * cell.y, y1 = corner.y + (j + 1) * cell.y;
      for (int k = 0; k < nz; k++) {
        const double z0 = corner.z + k * cell.z, z1 = corner.z + (k + 1) * cell.z;
        // The four lower corners are the upper corners of the previous
        // cell along z; the first cell of a run values all eight.
        const int first = k == 0 ? 0 : 4;
        if (k > 0)
          for (int l = 0; l < 4; l++) {
            v[l] = v[l + 4];
            p[l] = p[l + 4];
          }
        for (int l = first; l < 8; l++) {
          p[l] = Vec(l & 1 ? x1 : x0, l & 2 ? y1 : y0, l & 4 ? z1 : z0);
          v[l] = value(obj, object_point(p[l]));
        }
        int index = 0;
        for (int l = 0; l < 8; l++)
          if (v[l] > iso) index |= 1 << l;
        const mc::Case& c = mc::kTable[index];
        for (int t = 0; t < c.count; t++) {
          ScanVertex tri[3];
          Vec world[3];
          for (int m = 0; m < 3; m++) {
            // The point where the linear interpolation of the edge's corner
            // values meets the iso-value, always measured from the lower
            // corner so that both cells of the edge find the same point.
            const int a = mc::kEdgeCorners[c.edge[t][m]][0];
            const int b = mc::kEdgeCorners[c.edge[t][m]][1];
            double s = (iso - v[a]) / (v[b] - v[a]);
            // A corner without a value (not a number) gives no slope.
            if (!(s >= 0)) s = s < 0 ? 0 : 0.5;
            if (s > 1) s = 1;
            const Vec q = object_point(p[a] + s * (p[b] - p[a]));
            world[m] = ScanWorldPoint(obj, q);
            tri[m].set_object(q);
          }
          // The face normal is formed from the object points and carried
          // out as a normal, which keeps it on the side of the higher
          // values under a mirroring transform too.
          const Vec o0 = tri[0].object(), o1 = tri[1].object(), o2 = tri[2].object();
          const Vec face = ScanWorldNormal(obj, VecCross(o2 - o0, o1 - o0));
          const bool has_face = VecDot(face, face) > 0.5;
          // Each vertex takes the procedure's normal; where that vanishes
          // (or there is no procedure), the face normal. A triangle without
          // area and without normals covers nothing and is left out.
          bool drawable = true;
          for (int m = 0; m < 3; m++) {
            Vec n = face;
            bool found = has_face;
            if (normal) {
              Vec g;
              normal(obj, tri[m].object(), g);
              const Vec w = ScanWorldNormal(obj, g);
              if (VecDot(w, w) > 0.5) {
                n = w;
                found = true;
              }
            }
            drawable = drawable && found;
            tri[m].set_world(world[m]);
            tri[m].set_normal(sign * n);
          }
          if (!drawable) continue;
          ScanEmitPolygon(scan, obj, tri, 3, clip);
        }
      }
    }
  }
}

}  // namespace vx
