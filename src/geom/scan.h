// Geometry core: what the kinds' render operations hand to the scan
// converter. The converter itself (view transform, buffers, clipping,
// poly_scan, the pixel shading) lives in the render layer and implements
// ScanContext; the kinds see only this interface. The helpers below (world
// carrying through the parent chain, splitting of large polygons, the
// implicit-surface tessellator) are shared by the kinds.
#pragma once

#include <cstdint>

#include "base/vector.h"
#include "geom/object.h"

namespace vx {

// The fourteen fields of a scan vertex, in order; bit i of a polygon's
// interpolation mask stands for field i.
enum ScanField : int {
  kScanSx = 0,
  kScanSy = 1,
  kScanSz = 2,
  kScanSw = 3,
  kScanWorldX = 4,   // world point x, y, z: 4, 5, 6
  kScanObjectX = 7,  // object point x, y, z: 7, 8, 9
  kScanNormalX = 10, // world normal x, y, z: 10, 11, 12
  kScanInvW = 13,
  kScanFields = 14,
};

// One vertex: screen position in homogeneous form, world point, object
// point (in the rendered object's own space), world normal, inverse w. The
// kinds fill world, object and normal; the converter fills the rest.
struct ScanVertex {
  double f[kScanFields] = {};

  Vec world() const { return {f[kScanWorldX], f[kScanWorldX + 1], f[kScanWorldX + 2]}; }
  Vec object() const { return {f[kScanObjectX], f[kScanObjectX + 1], f[kScanObjectX + 2]}; }
  Vec normal() const { return {f[kScanNormalX], f[kScanNormalX + 1], f[kScanNormalX + 2]}; }
  void set_world(const Vec& v) { set(kScanWorldX, v); }
  void set_object(const Vec& v) { set(kScanObjectX, v); }
  void set_normal(const Vec& v) { set(kScanNormalX, v); }

 private:
  void set(int i, const Vec& v) {
    f[i] = v.x;
    f[i + 1] = v.y;
    f[i + 2] = v.z;
  }
};

// The most vertices of one polygon record.
constexpr int kMaxScanVertices = 32;
// The most vertices a kind hands over in one record: clipping to the six
// bounds of the view volume can add one vertex per bound, so a polygon of
// this many stays within kMaxScanVertices after clipping.
constexpr int kMaxScanInput = kMaxScanVertices - 6;

struct ScanPolygon {
  int16_t count = 0;
  uint16_t mask = 0;
  ScanVertex v[kMaxScanVertices];
};

// The scan converter as the kinds see it.
struct ScanContext {
  virtual ~ScanContext() = default;
  // Projects, clips and fills one polygon of obj; `poly` carries world
  // point, object point and world normal in each vertex and is used as
  // working storage (its contents are undefined afterwards). `clip` is a
  // solid-geometry tree or nullptr (the rest of a composite, tested per
  // pixel).
  virtual void render_polygon(const Object* obj, ScanPolygon& poly, const CsgNode* clip) = 0;
  // Draws every polygon handed over so far. A converter may keep polygons
  // to draw later; a caller whose clip tree is about to end its life (a
  // node made for one call) calls this first.
  virtual void flush() {}
};

// An object-space point of obj carried outward through the transforms of
// obj and of each parent in turn: the world point.
Vec ScanWorldPoint(const Object* obj, const Vec& p);
// An object-space normal carried through the same chain as a normal and
// normalised.
Vec ScanWorldNormal(const Object* obj, const Vec& n);
// The same without normalising: interpolating such normals across a
// polygon gives the carried form of the object-space interpolation.
Vec ScanWorldNormalUnscaled(const Object* obj, const Vec& n);

// Hands a polygon of any number of vertices (world, object and normal
// filled) to the converter: up to kMaxScanInput vertices in one record,
// more as a fan of pieces that each stay within it (a convex polygon's
// picture is unchanged by the split).
void ScanEmitPolygon(ScanContext& scan, const Object* obj, const ScanVertex* verts, int count,
                     const CsgNode* clip);

// Hands a flat outline of any shape to the converter, filled by the
// even-odd rule in the projection onto the coordinates axis_u and axis_v of
// the object points (the rule a ray's crossing count follows): a convex
// outline goes whole (as ScanEmitPolygon), any other one as the convex
// trapezoids between the heights of its vertices and edge crossings along
// axis_v, each pair of edges in turn bounding one. The fields of a new
// corner are interpolated along its edge, which is exact for the flat
// polygon's world point, object point and normal.
void ScanEmitFlatOutline(ScanContext& scan, const Object* obj, const ScanVertex* verts, int count,
                         int axis_u, int axis_v, const CsgNode* clip);

// The value and normal procedures of tessellate_implicit: object-space
// point in; a value, or an object-space normal written to `out`.
using ImplicitValueFn = double (*)(const Object* obj, const Vec& p);
using ImplicitNormalFn = void (*)(const Object* obj, const Vec& p, Vec& out);

// Polygonises the surface value(p) == iso inside the box (corner, size)
// with nx * ny * nz marching-cubes cells, x outermost, then y, then z;
// normal may be nullptr (face normals). Triangles go to scan.render_polygon
// with obj and clip.
//
// The box is in the space of obj's container, as the object's bounding box
// is: every grid point is carried into obj's own space through the inverse
// of obj's transform before value is asked, and the vertices' object points
// are those carried points (so a transformed object is drawn once through
// its transform, not twice). A vertex normal is the normal procedure's,
// or the face normal (P2 - P0) x (P1 - P0) of the object points, carried
// out as a normal, where the procedure gives none; the face normal points
// toward the side where value exceeds iso. `inverted` negates every normal, as it does for the
// other kinds.
void tessellate_implicit(ScanContext& scan, int nx, int ny, int nz, const Vec& corner,
                         const Vec& size, double iso, ImplicitValueFn value,
                         ImplicitNormalFn normal, const Object* obj, const CsgNode* clip,
                         int inverted);

// The marching-cubes case table behind tessellate_implicit, for the tests.
// Corner l of a cell has bit 0 = x, bit 1 = y, bit 2 = z; bit l of `index`
// is set when corner l is above the iso-value. Writes the triangles of that
// sign pattern as triples of edge numbers (at most 12 triangles) and
// returns their count.
int MarchingCubesTriangles(int index, int (*edges)[3]);
// The two corners an edge joins, the lower one first.
void MarchingCubesEdge(int edge, int& a, int& b);

}  // namespace vx
