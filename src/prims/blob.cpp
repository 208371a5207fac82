// The blob: constructor, print form, span-by-span intersection, normal and
// inside test. The events of a ray and each component's quartic along it
// live in the trace context, so the blob's data stays read-only while a
// frame renders.
#include "prims/blob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"
#include "prims/solver_choice.h"

namespace vx {

namespace {

constexpr double kMinDiscriminant = 1e-6;
constexpr double kParallel = 1e-6;
constexpr double kReach = 1e-6;
constexpr double kMinCylinderLength = 1e-6;
constexpr double kUnbounded = 1000000;
// Rounding allowed for in the sums of peak densities.
constexpr double kRangeSlack = 1e-9;

struct BlobEvent {
  bool leaves = false;
  int component = 0;
  double t = 0;
};

// Per-context working storage: up to two events, one quartic and one peak
// density per component. Grown when a blob with more components than any
// before comes (on its first ray in this context); later rays allocate
// nothing.
struct BlobScratch final : KindScratch {
  std::vector<BlobEvent> events;
  std::vector<double> ray_poly;  // 5 per component, highest power first
  std::vector<double> peak;      // the density nearest the core along the ray
  void Reserve(size_t components) {
    if (peak.size() < components) {
      ray_poly.resize(5 * components);
      peak.resize(components);
      events.resize(2 * components);
    }
  }
};

void BlobPrint(const Object*) { std::printf("blob\n"); }

// Density s (1 - d^2/r^2)^2 of a component at squared distance d2 (reached).
double Density(const BlobComponent& c, double d2) { return (c.c4 * d2 + c.c2) * d2 + c.strength; }

// The sphere of the component along the ray: the interval [enter, leave]
// raised to x, false when there is none.
bool SphereSpan(const BlobComponent& c, const Ray& ray, double x, double& enter, double& leave) {
  Vec l = c.center - ray.origin;
  double b = VecDot(l, ray.direction);
  double disc = b * b - VecDot(l, l) + c.radius_sq;
  if (disc < kMinDiscriminant) return false;
  double root = std::sqrt(disc);
  enter = std::max(b - root, x);
  leave = std::max(b + root, x);
  return enter != leave;
}

// The half of the sphere on the cap's outer side.
bool CapSpan(const BlobComponent& c, const Ray& ray, double x, double& enter, double& leave) {
  if (!SphereSpan(c, ray, x, enter, leave)) return false;
  double e1 = VecDot(ray.origin + enter * ray.direction - c.center, c.axis);
  double e2 = VecDot(ray.origin + leave * ray.direction - c.center, c.axis);
  if (e1 >= 0 && e2 >= 0) return true;
  if (e1 < 0 && e2 < 0) return false;
  double along = VecDot(c.axis, ray.direction);
  if (std::fabs(along) <= kParallel) return true;
  double plane = enter - e1 / along;
  if (e1 < 0) enter = plane;
  else leave = plane;
  return true;
}

// The cylinder body between its end planes. Heights are measured along the
// axis from the first end and radial parts perpendicular to it; the ray's
// radial origin and direction are left in o and e.
bool BodySpan(const BlobComponent& c, const Ray& ray, double& t1, double& t2, Vec& o, Vec& e) {
  // Nothing to do when the ray misses the sphere around the whole body.
  Vec l = c.bound_center - ray.origin;
  double bl = VecDot(l, ray.direction);
  if (VecDot(l, l) - bl * bl >= c.bound_radius_sq) return false;
  Vec rel = ray.origin - c.center;
  double oz = VecDot(rel, c.axis), dz = VecDot(ray.direction, c.axis);
  o = rel - oz * c.axis;
  e = ray.direction - dz * c.axis;
  double a = VecDot(e, e);
  if (a > kParallel) {
    double b = VecDot(o, e);
    double k = VecDot(o, o) - c.radius_sq;
    double disc = b * b - a * k;
    if (disc < 0) return false;
    double root = std::sqrt(disc);
    t1 = (-b - root) / a;
    t2 = (root - b) / a;
    double z1 = oz + t1 * dz, z2 = oz + t2 * dz;
    if ((z1 > c.length && z2 > c.length) || (z1 < 0 && z2 < 0)) return false;
  } else {
    // Parallel to the axis: inside the radius for the whole length or not
    // at all. The distance from the axis is then constant, and the radial
    // direction (nearly) zero.
    if (VecDot(o, o) >= c.radius_sq) return false;
    t1 = -kUnbounded;
    t2 = kUnbounded;
  }
  if (dz > 0) {
    t1 = std::max(t1, -oz / dz);
    t2 = std::min(t2, (c.length - oz) / dz);
  } else if (dz == 0) {
    if (oz < 0 || oz > c.length) return false;
  } else {
    t1 = std::max(t1, (c.length - oz) / dz);
    t2 = std::min(t2, -oz / dz);
  }
  return t1 < t2;
}

// The component's density along the ray o + t e (squared distance
// a + 2 b t + S t^2), highest power first; returns its extreme value, where
// the line passes nearest the core.
double RayQuartic(const BlobComponent& c, const Vec& o, const Vec& e, double* q) {
  double a = VecDot(o, o), b = VecDot(o, e), s = VecDot(e, e);
  q[0] = c.c4 * s * s;
  q[1] = 4 * c.c4 * b * s;
  q[2] = 2 * c.c4 * a * s + 4 * c.c4 * b * b + c.c2 * s;
  q[3] = 2 * (c.c2 * b + 2 * c.c4 * a * b);
  q[4] = c.c4 * a * a + c.c2 * a + c.strength;
  double nearest = s > kParallel ? a - b * b / s : a;
  return Density(c, std::min(std::max(nearest, 0.0), c.radius_sq));
}

// Inserts ev before the first event from `from` on whose position is not
// smaller; returns its index.
int InsertEvent(BlobEvent* events, int& count, int from, const BlobEvent& ev) {
  int at = from;
  while (at < count && events[at].t < ev.t) at++;
  for (int i = count; i > at; i--) events[i] = events[i - 1];
  events[at] = ev;
  count++;
  return at;
}

// Depth of the node stack: a tree split at the median is at most
// log2(units) + 1 deep.
constexpr int kStackDepth = 64;

// Calls visit(i) for each component whose leaf box the ray reaches at a
// distance of x or more.
template <class Visit>
void ForComponentsAlongRay(const BlobData& blob, const Ray& ray, double x, Visit visit) {
  Vec inverse;
  for (int a = 0; a < 3; a++) inverse[a] = ray.direction[a] != 0 ? 1 / ray.direction[a] : 0;
  int stack[kStackDepth];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const BlobNode& node = blob.nodes[stack[--top]];
    double near = x, far = kUnbounded * kUnbounded;
    bool crosses = true;
    for (int a = 0; a < 3 && crosses; a++) {
      if (ray.direction[a] == 0) {
        crosses = node.lo[a] <= ray.origin[a] && ray.origin[a] <= node.hi[a];
        continue;
      }
      double t0 = (node.lo[a] - ray.origin[a]) * inverse[a];
      double t1 = (node.hi[a] - ray.origin[a]) * inverse[a];
      if (t0 > t1) std::swap(t0, t1);
      near = std::max(near, t0);
      far = std::min(far, t1);
      crosses = near <= far;
    }
    if (!crosses) continue;
    if (node.count > 0) {
      for (int i = node.first; i < node.first + node.count; i++) visit(i);
    } else {
      stack[top++] = node.second;
      stack[top++] = static_cast<int>(&node - blob.nodes.data()) + 1;
    }
  }
}

// Calls visit(c) for each component whose leaf box holds the point.
template <class Visit>
void ForComponentsAtPoint(const BlobData& blob, const Vec& point, Visit visit) {
  int stack[kStackDepth];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const BlobNode& node = blob.nodes[stack[--top]];
    bool holds = true;
    for (int a = 0; a < 3 && holds; a++)
      holds = node.lo[a] - kReach <= point[a] && point[a] <= node.hi[a] + kReach;
    if (!holds) continue;
    if (node.count > 0) {
      for (int i = node.first; i < node.first + node.count; i++) visit(blob.components[i]);
    } else {
      stack[top++] = node.second;
      stack[top++] = static_cast<int>(&node - blob.nodes.data()) + 1;
    }
  }
}

// The entering and leaving events of every component that influences the
// ray beyond x, in increasing position, with each one's quartic.
int DetermineInfluences(const BlobData& blob, const Ray& ray, double x, BlobScratch& scratch) {
  BlobEvent* events = scratch.events.data();
  int count = 0;
  ForComponentsAlongRay(blob, ray, x, [&](int i) {
    const BlobComponent& c = blob.components[i];
    double enter = 0, leave = 0;
    Vec o, e;
    bool found = false;
    switch (c.type) {
      case BlobComponent::kSphereType:
        found = SphereSpan(c, ray, x, enter, leave);
        o = ray.origin - c.center;
        e = ray.direction;
        break;
      case BlobComponent::kEndCap:
        found = CapSpan(c, ray, x, enter, leave);
        o = ray.origin - c.center;
        e = ray.direction;
        break;
      case BlobComponent::kCylinderBody:
        found = BodySpan(c, ray, enter, leave, o, e);
        break;
      default:
        fatal(1, Stream::Err, "Bad blob component type: %d in determine_influences\n", c.type);
    }
    if (!found || leave < x) return;
    enter = std::max(enter, x);
    scratch.peak[i] = RayQuartic(c, o, e, &scratch.ray_poly[5 * i]);
    int at = InsertEvent(events, count, 0, {false, i, enter});
    InsertEvent(events, count, at + 1, {true, i, leave});
  });
  return count;
}

int BlobIntersect(TraceContext& ctx, const Object* obj, const Ray& ray, double min_dist,
                  double max_dist, int& count, Hit* hits) {
  const auto& blob = KindDataOf<BlobData>(obj);
  auto& scratch = ctx.kind_scratch<BlobScratch>(kBlob);
  scratch.Reserve(blob.components.size());
  int n = DetermineInfluences(blob, ray, min_dist, scratch);
  if (n == 0) return 0;
  const double rest[5] = {0, 0, 0, 0, -blob.threshold};
  double q[5] = {rest[0], rest[1], rest[2], rest[3], rest[4]};
  // The density in a span lies between the sums of the active components'
  // negative and positive peaks: a span whose range misses the threshold
  // has no root and is not solved.
  double highest = 0, lowest = 0;
  int active = 0;
  int found = 0;
  for (int i = 0; i + 1 < n; i++) {
    const BlobEvent& ev = scratch.events[i];
    const double* p = &scratch.ray_poly[5 * ev.component];
    double peak = scratch.peak[ev.component];
    if (ev.leaves) {
      if (--active == 0) {
        // Nothing active: start again from the threshold alone, so rounding
        // does not build up along the ray.
        for (int k = 0; k < 5; k++) q[k] = rest[k];
        highest = lowest = 0;
        continue;
      }
      for (int k = 0; k < 5; k++) q[k] -= p[k];
      (peak > 0 ? highest : lowest) -= peak;
    } else {
      active++;
      for (int k = 0; k < 5; k++) q[k] += p[k];
      (peak > 0 ? highest : lowest) += peak;
    }
    if (highest < blob.threshold - kRangeSlack || lowest > blob.threshold + kRangeSlack) continue;
    double lo = std::max(min_dist, ev.t);
    double hi = std::min(max_dist, scratch.events[i + 1].t);
    if (!(lo < hi)) continue;
    double roots[4];
    int r = SolvePolynomial(4, q, roots, lo, hi, blob.solver);
    for (int k = 0; k < r; k++) {
      Vec w = ray.origin + roots[k] * ray.direction;
      Add_Hit(obj, w, BlobNormal(blob, w), roots[k], count, hits);
      found = 1;
    }
  }
  return found;
}

int BlobInside(const Object* obj, const Vec& point) {
  const auto& blob = KindDataOf<BlobData>(obj);
  return BlobEvaluate(blob, point) > blob.threshold - kReach ? 1 : 0;
}

// The vector from the component's core to the point when the point is
// within its reach; false otherwise.
bool CoreOffset(const BlobComponent& c, const Vec& point, Vec& delta) {
  switch (c.type) {
    case BlobComponent::kSphereType:
      delta = point - c.center;
      break;
    case BlobComponent::kEndCap:
      delta = point - c.center;
      if (VecDot(delta, c.axis) < 0) return false;
      break;
    case BlobComponent::kCylinderBody: {
      Vec rel = point - c.center;
      double z = VecDot(rel, c.axis);
      if (!(z > -kReach && z < c.length + kReach)) return false;
      delta = rel - z * c.axis;
      break;
    }
    default:
      fatal(1, Stream::Err, "Bad blob component type in 'BlobNormal'\n");
  }
  return VecDot(delta, delta) < c.radius_sq + kReach;
}

// A component as given: a sphere, or a cylinder's body and caps, with the
// box of its influence.
struct BlobUnit {
  BlobComponent parts[3];
  int count = 0;
  Vec lo, hi;
};

// Leaves hold at most this many units.
constexpr int kUnitsPerLeaf = 2;

// The tree over units[begin, end), split at the median of the box centres
// along the longest side; components are appended in leaf order.
void BuildBlobTree(std::vector<BlobUnit>& units, int begin, int end, BlobData& blob) {
  int index = static_cast<int>(blob.nodes.size());
  blob.nodes.emplace_back();
  Vec lo = units[begin].lo, hi = units[begin].hi;
  for (int u = begin + 1; u < end; u++)
    for (int a = 0; a < 3; a++) {
      lo[a] = std::min(lo[a], units[u].lo[a]);
      hi[a] = std::max(hi[a], units[u].hi[a]);
    }
  blob.nodes[index].lo = lo;
  blob.nodes[index].hi = hi;
  if (end - begin <= kUnitsPerLeaf) {
    blob.nodes[index].first = static_cast<int>(blob.components.size());
    for (int u = begin; u < end; u++)
      for (int k = 0; k < units[u].count; k++) blob.components.push_back(units[u].parts[k]);
    blob.nodes[index].count = static_cast<int>(blob.components.size()) - blob.nodes[index].first;
    return;
  }
  Vec size = hi - lo;
  int axis = size.x >= size.y && size.x >= size.z ? 0 : (size.y >= size.z ? 1 : 2);
  int mid = begin + (end - begin) / 2;
  std::nth_element(units.begin() + begin, units.begin() + mid, units.begin() + end,
                   [axis](const BlobUnit& p, const BlobUnit& q) {
                     return p.lo[axis] + p.hi[axis] < q.lo[axis] + q.hi[axis];
                   });
  BuildBlobTree(units, begin, mid, blob);
  blob.nodes[index].second = static_cast<int>(blob.nodes.size());
  BuildBlobTree(units, mid, end, blob);
}

double BlobValue(const Object* obj, const Vec& p) {
  return BlobEvaluate(KindDataOf<BlobData>(obj), p);
}
void BlobGradient(const Object* obj, const Vec& p, Vec& out) {
  out = BlobNormal(KindDataOf<BlobData>(obj), p);
}

// The surface where the density equals the threshold, tessellated over the
// box of the components' influences: u_steps cells along x, v_steps along
// y and z.
void BlobRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& blob = KindDataOf<BlobData>(obj);
  tessellate_implicit(scan, obj->u_steps, obj->v_steps, obj->v_steps, obj->bounds_corner,
                      obj->bounds_size, blob.threshold, BlobValue, BlobGradient, obj, clip,
                      inverted);
}

}  // namespace

double BlobEvaluate(const BlobData& blob, const Vec& point) {
  double sum = 0;
  ForComponentsAtPoint(blob, point, [&](const BlobComponent& c) {
    Vec delta;
    if (CoreOffset(c, point, delta)) sum += Density(c, VecDot(delta, delta));
  });
  return sum;
}

Vec BlobNormal(const BlobData& blob, const Vec& point) {
  Vec normal;
  bool any = false;
  ForComponentsAtPoint(blob, point, [&](const BlobComponent& c) {
    Vec delta;
    if (!CoreOffset(c, point, delta)) return;
    // A positive multiple of the outward (decreasing) density gradient.
    double g = -2 * c.c4 * VecDot(delta, delta) - c.c2;
    normal += g * delta;
    any = true;
  });
  return any ? normal : Vec(0, 0, -1);
}

void BlobSetSolver(Object* obj, int solver) {
  SetKindSolver<BlobData>(obj, solver, "Failed to allocate blob data\n");
}

constexpr ObjectProcs kBlobProcs{BlobPrint,  BlobRender,    BlobIntersect,
                                 BlobInside, ShareKindData, BlobSetSolver};

Object* MakeBlob(Object* obj, double threshold, const std::vector<BlobComponentSpec>& list,
                 RootSolver solver) {
  obj->kind = kBlob;
  obj->procs = &kBlobProcs;
  obj->u_steps = 20;
  obj->v_steps = 20;
  if (list.empty()) fatal(1, Stream::Err, "Need at least one component in a blob\n");
  std::vector<BlobUnit> units;
  units.reserve(list.size());
  for (const BlobComponentSpec& spec : list) {
    double r = spec.radius;
    if (r == 0) fatal(1, Stream::Err, "Degenerate blob element: radius 0\n");
    if (r < 0) warning(Stream::Err, "Degenerate blob element\n");
    BlobComponent c;
    c.radius_sq = r * r;
    c.c4 = spec.strength / (c.radius_sq * c.radius_sq);
    c.c2 = -2 * spec.strength / c.radius_sq;
    c.strength = spec.strength;
    Vec reach(std::fabs(r), std::fabs(r), std::fabs(r));
    BlobUnit unit;
    if (spec.type == 0) {
      c.type = BlobComponent::kSphereType;
      c.center = spec.a;
      unit.parts[unit.count++] = c;
      unit.lo = spec.a - reach;
      unit.hi = spec.a + reach;
      units.push_back(unit);
      continue;
    }
    Vec axis = spec.b - spec.a;
    double len = VecLen(axis);
    if (!(len >= kMinCylinderLength)) fatal(1, Stream::Err, "Degenerate cylindrical blob\n");
    axis = axis / len;
    BlobComponent body = c;
    body.type = BlobComponent::kCylinderBody;
    body.center = spec.a;
    body.axis = axis;
    body.length = len;
    body.bound_center = spec.a + 0.5 * len * axis;
    body.bound_radius_sq = 0.25 * len * len + c.radius_sq;
    unit.parts[unit.count++] = body;
    c.type = BlobComponent::kEndCap;
    c.center = spec.b;
    c.axis = axis;
    c.length = VecDot(spec.b, axis);
    unit.parts[unit.count++] = c;
    c.center = spec.a;
    c.axis = -axis;
    c.length = VecDot(spec.a, -axis);
    unit.parts[unit.count++] = c;
    // Every point within the radius of the segment.
    for (int a = 0; a < 3; a++) {
      unit.lo[a] = std::min(spec.a[a], spec.b[a]) - reach[a];
      unit.hi[a] = std::max(spec.a[a], spec.b[a]) + reach[a];
    }
    units.push_back(unit);
  }
  auto blob = NewKindData<BlobData>("Failed to allocate blob data\n");
  blob->threshold = threshold;
  blob->solver = solver;
  blob->components.reserve(3 * units.size());
  blob->nodes.reserve(2 * units.size());
  BuildBlobTree(units, 0, static_cast<int>(units.size()), *blob);
  obj->data = blob;
  const BlobNode& root = blob->nodes[0];
  SetObjectBounds(obj, {root.lo, root.hi - root.lo});
  return obj;
}

}  // namespace vx
