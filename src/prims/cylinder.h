// Primitives: the open cylinder (object kind 10), a tube without end caps
// between two end points. Also the canonical frame shared by the kinds
// built around an axis (cylinder, cone, parabola): there the shape is a
// unit shape on the z axis between the heights 0 and 1.
#pragma once

#include "geom/object.h"

namespace vx {

struct Ray;
struct TraceContext;

struct CylinderData final : KindData {
  Vec base;  // first end point
  Vec apex;  // second end point
  double radius = 0;
  // Object space to the canonical frame, where the tube is x^2 + y^2 = 1
  // for 0 <= z <= 1.
  Transform frame;
};

extern const ObjectProcs kCylinderProcs;

// Makes obj (from New_Object) a cylinder. A radius below 1e-6 prints
// "Degenerate Cylinder\n", an axis shorter than 1e-6 "Degenerate cyl\n",
// both on the error output, ending the run with status 1.
Object* MakeCylinder(Object* obj, const Vec& base, const Vec& apex, double radius);

// The length of the axis from `from` to `to`, or 0 when it is not a
// finite number (so that one test below a limit rejects both).
double AxisLength(const Vec& from, const Vec& to);

// The frame whose origin is `origin`, whose +z runs along the unit `axis`,
// scaled so that `radius` across and `length` along become 1.
void BuildAxisFrame(Transform& frame, const Vec& origin, const Vec& axis, double radius,
                    double length);

// Sets the object's box to the canonical box from (-1, -1, zmin) to
// (1, 1, 1) carried out of the frame.
void SetFrameBounds(Object* obj, const Transform& frame, double zmin);

// The normal in the frame at a canonical surface point.
using FrameNormal = Vec (*)(const Vec& point);

// One intersection query of a kind built around an axis: the object-space
// ray carried into the kind's canonical frame, with the caller's limits,
// the kind's frame normal and the hit list.
class FrameRay {
 public:
  FrameRay(const Object* obj, const Ray& ray, const Transform& frame, double min_dist,
           double max_dist, FrameNormal normal, int& count, Hit* hits);

  Vec origin;
  Vec direction;  // unit
  double scale;   // frame distance per object-space distance

  // Appends the hit at frame distance t when t >= min_dist (scaled into the
  // frame), its object-space distance is below max_dist and its frame
  // height lies in [zmin, 1]: the point on the object-space ray and the
  // frame normal carried back (not normalised). True when appended.
  bool add_hit(double t, double zmin) const;
  // The roots of a t^2 + 2 b t + k = 0 (a not 0) offered to add_hit, the
  // root (-b + sqrt(b^2 - a k)) / a first. 1 when one was appended.
  int add_roots(double a, double b, double k, double zmin) const;

 private:
  const Object* obj_;
  const Ray& ray_;
  const Transform& frame_;
  double min_dist_, max_dist_;
  FrameNormal normal_;
  int& count_;
  Hit* hits_;
};

}  // namespace vx
