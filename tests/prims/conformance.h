// The conformance suite's pieces: a kind's entry in the suite's table, the
// placements every kind is tried under, the random rays aimed at an object
// and the readable forms of rays and hits for failure messages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "geom/object.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "../geom/geom_fixture.h"

namespace vx::conformance {

using testing_geom::ObjectPtr;

// One kind in the suite: its name, whether it encloses a solid (the inside
// test is then checked against the hits), and a typical instance made from
// New_Object without any transform. `tolerance` is the relative tolerance
// of hit positions; kinds whose roots are found by iteration may loosen it.
struct KindEntry {
  const char* name;
  bool closed;
  Object* (*make)();
  double tolerance = 1e-7;
  // A kind with creases (solid geometry) can be re-hit just past a crease by
  // a ray leaving the surface; only a re-hit at the start point is a fault.
  bool convex = true;
};

inline void PrintTo(const KindEntry& k, std::ostream* os) { *os << k.name; }

// A placement of an object through the object transform routines.
struct Placement {
  const char* name;
  void (*apply)(Object* obj);
};

// The instance as made; a non-uniform scale and a translation (the box
// stays tight); a rotation, a non-uniform scale and a translation; a
// mirroring scale, a shear and a turn.
inline const Placement kPlacements[] = {
    {"as-made", [](Object*) {}},
    {"scaled-translated",
     [](Object* o) {
       ScaleObject(o, {0.7, 1.9, 1.1});
       TranslateObject(o, {-3, 0.5, 2});
     }},
    {"rotated-scaled-translated",
     [](Object* o) {
       RotateObject(o, {30, -50, 70});
       ScaleObject(o, {1.7, 0.6, 1.2});
       TranslateObject(o, {1.5, -2, 0.7});
     }},
    {"mirrored-sheared-turned",
     [](Object* o) {
       ScaleObject(o, {-0.8, 1.3, 2.1});
       Transform shear;
       ShearTransform(shear, 0.4, 0, -0.3, 0.2, 0, 0.1);
       TransformObject(o, shear);
       RotateObject(o, {-20, 110, 15});
       TranslateObject(o, {-0.6, 0.9, -1.4});
     }},
};

inline std::string Format(const Vec& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "<%.9g, %.9g, %.9g>", v.x, v.y, v.z);
  return buf;
}

inline std::string Format(const Ray& r) {
  return "ray " + Format(r.origin) + " -> " + Format(r.direction);
}

// The centre of an object's bounding box and half its diagonal.
inline Vec BoundsCentre(const Object* obj) { return obj->bounds_corner + obj->bounds_size * 0.5; }
inline double BoundsRadius(const Object* obj) { return 0.5 * VecLen(obj->bounds_size); }

inline Vec RandomUnit(std::mt19937& rng) {
  std::normal_distribution<double> n;
  Vec v;
  do v = Vec(n(rng), n(rng), n(rng));
  while (VecLen(v) < 1e-6);
  VecNormalize(v);
  return v;
}

// A random point of the object's bounding box grown (or shrunk) by `grow`
// about its centre.
inline Vec RandomPointInBounds(const Object* obj, double grow, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Vec c = BoundsCentre(obj);
  return c + grow * Vec(u(rng) * obj->bounds_size.x, u(rng) * obj->bounds_size.y,
                        u(rng) * obj->bounds_size.z);
}

// Rays aimed at an object: three in four come from far outside its box and
// aim at a point of the box grown by a tenth (some miss); the rest start at a
// point of the box and go in any direction.
inline std::vector<Ray> RaysAt(const Object* obj, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Ray> rays;
  const Vec c = BoundsCentre(obj);
  const double far = 3 * BoundsRadius(obj) + 1;
  for (int i = 0; i < n; i++) {
    Ray r;
    if (i % 4 != 3) {
      r.origin = c + RandomUnit(rng) * far;
      r.direction = RandomPointInBounds(obj, 1.1, rng) - r.origin;
      VecNormalize(r.direction);
    } else {
      r.origin = RandomPointInBounds(obj, 0.9, rng);
      r.direction = RandomUnit(rng);
    }
    rays.push_back(r);
  }
  return rays;
}

// The hits Intersect_Object keeps for a ray, with its return value.
struct HitSet {
  int returned = 0;
  int count = 0;
  Hit hits[kMaxHits];

  // The distances in increasing order.
  std::vector<double> Sorted() const {
    std::vector<double> t;
    for (int i = 0; i < count; i++) t.push_back(hits[i].t);
    std::sort(t.begin(), t.end());
    return t;
  }
};

inline HitSet HitsOf(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist = 1e-3,
                     double max_dist = 1e6) {
  HitSet s;
  s.returned = Intersect_Object(ctx, obj, ray, min_dist, max_dist, s.count, s.hits);
  return s;
}

// The hits the kind's own intersect appends for a ray in object space.
inline HitSet KindHitsOf(TraceContext& ctx, const Object* obj, const Ray& local, double min_dist,
                         double max_dist) {
  HitSet s;
  s.returned = obj->procs->intersect(ctx, obj, local, min_dist, max_dist, s.count, s.hits);
  return s;
}

// A ray carried into the object's space by the inverse transform, with a
// unit direction; `scale` is the length of the carried direction (object
// distances are caller distances times scale).
inline Ray CarryIntoObject(const Object* obj, const Ray& r, double& scale) {
  Ray local = r;
  scale = 1;
  if (!obj->transform) return local;
  InverseTransformPoint(local.origin, r.origin, *obj->transform);
  InverseTransformDirection(local.direction, r.direction, *obj->transform);
  scale = VecNormalize(local.direction);
  return local;
}

inline std::string Format(const HitSet& s) {
  std::string out = std::to_string(s.count) + " hits:";
  for (int i = 0; i < s.count; i++) {
    char buf[48];
    std::snprintf(buf, sizeof buf, " %.12g", s.hits[i].t);
    out += buf;
  }
  return out;
}

inline bool Finite(const Vec& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace vx::conformance
