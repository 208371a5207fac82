// Primitives: the axis-aligned box (object kind 8), given by two opposite
// corners in object space.
#pragma once

#include "geom/object.h"

namespace vx {

struct Ray;
struct TraceContext;

struct BoxData final : KindData {
  BoxData() = default;
  BoxData(const Vec& lo, const Vec& hi) : lower(lo), upper(hi) {}
  Vec lower;  // component-wise minimum of the corners
  Vec upper;  // component-wise maximum
};

extern const ObjectProcs kBoxProcs;

// Makes obj (from New_Object) a box; corners equal in any coordinate print
// "Degenerate box.\n" on the error output and end the run with status 1.
Object* MakeBox(Object* obj, const Vec& corner1, const Vec& corner2);

// The slab test of a ray against a box, hits credited to obj. Also used by
// other kinds that need a ray-box test.
int IntersectBoxData(const Object* obj, const Ray& ray, const BoxData& box, double min_dist,
                     double max_dist, int& count, Hit* hits);
// The face normal at a point on the box.
void BoxNormal(const BoxData& box, const Vec& point, Vec& normal);

}  // namespace vx
