// The blob: constructor, print form, span-by-span intersection, normal and
// inside test. The events of a ray and each component's quartic along it
// live in the trace context, so the blob's data stays read-only while a
// frame renders.
#include "prims/blob.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/solver_choice.h"

namespace vx {

namespace {

constexpr double kMinDiscriminant = 1e-6;
constexpr double kParallel = 1e-6;
constexpr double kReach = 1e-6;
constexpr double kMinCylinderLength = 1e-6;
constexpr double kUnbounded = 1000000;

struct BlobEvent {
  bool leaves = false;
  int component = 0;
  double t = 0;
};

// Per-context working storage: up to two events and one quartic per
// component. Grown when a blob with more components than any before comes
// (on its first ray in this context); later rays allocate nothing.
struct BlobScratch final : KindScratch {
  std::vector<BlobEvent> events;
  std::vector<double> ray_poly;  // 5 per component, highest power first
  void Reserve(size_t components) {
    if (ray_poly.size() < 5 * components) {
      ray_poly.resize(5 * components);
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
  enter = std::fmax(b - root, x);
  leave = std::fmax(b + root, x);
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

// The cylinder body between its end planes; the ray carried into the
// cylinder frame (radial parts only) is left in o and e.
bool BodySpan(const BlobComponent& c, const Ray& ray, double& t1, double& t2, Vec& o, Vec& e) {
  Vec of, df;
  TransformPoint(of, ray.origin, c.frame);
  TransformDirection(df, ray.direction, c.frame);
  double a = df.x * df.x + df.y * df.y;
  if (a > kParallel) {
    double b = of.x * df.x + of.y * df.y;
    double k = of.x * of.x + of.y * of.y - c.radius_sq;
    double disc = b * b - a * k;
    if (disc < 0) return false;
    double root = std::sqrt(disc);
    t1 = (-b - root) / a;
    t2 = (root - b) / a;
    double z1 = of.z + t1 * df.z, z2 = of.z + t2 * df.z;
    if ((z1 > c.length && z2 > c.length) || (z1 < 0 && z2 < 0)) return false;
  } else {
    // Parallel to the axis: inside the radius for the whole length or not
    // at all.
    if (of.x * of.x + of.y * of.y >= c.radius_sq) return false;
    t1 = -kUnbounded;
    t2 = kUnbounded;
  }
  if (df.z > 0) {
    t1 = std::fmax(t1, -of.z / df.z);
    t2 = std::fmin(t2, (c.length - of.z) / df.z);
  } else if (df.z == 0) {
    if (of.z < 0 || of.z > c.length) return false;
  } else {
    t1 = std::fmax(t1, (c.length - of.z) / df.z);
    t2 = std::fmin(t2, -of.z / df.z);
  }
  // The distance from the axis along a ray parallel to it is constant: its
  // radial direction is then (nearly) zero.
  o = Vec(of.x, of.y, 0);
  e = Vec(df.x, df.y, 0);
  return t1 < t2;
}

// The component's density along the ray o + t e (squared distance
// a + 2 b t + S t^2), highest power first.
void RayQuartic(const BlobComponent& c, const Vec& o, const Vec& e, double* q) {
  double a = VecDot(o, o), b = VecDot(o, e), s = VecDot(e, e);
  q[0] = c.c4 * s * s;
  q[1] = 4 * c.c4 * b * s;
  q[2] = 2 * c.c4 * a * s + 4 * c.c4 * b * b + c.c2 * s;
  q[3] = 2 * (c.c2 * b + 2 * c.c4 * a * b);
  q[4] = c.c4 * a * a + c.c2 * a + c.strength;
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

// The entering and leaving events of every component that influences the
// ray beyond x, in increasing position, with each one's quartic.
int DetermineInfluences(const BlobData& blob, const Ray& ray, double x, BlobScratch& scratch) {
  BlobEvent* events = scratch.events.data();
  int count = 0;
  for (size_t i = 0; i < blob.components.size(); i++) {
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
    if (!found || leave < x) continue;
    enter = std::fmax(enter, x);
    RayQuartic(c, o, e, &scratch.ray_poly[5 * i]);
    int at = InsertEvent(events, count, 0, {false, static_cast<int>(i), enter});
    InsertEvent(events, count, at + 1, {true, static_cast<int>(i), leave});
  }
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
  int active = 0;
  int found = 0;
  for (int i = 0; i + 1 < n; i++) {
    const BlobEvent& ev = scratch.events[i];
    const double* p = &scratch.ray_poly[5 * ev.component];
    if (ev.leaves) {
      if (--active == 0) {
        // Nothing active: start again from the threshold alone, so rounding
        // does not build up along the ray.
        for (int k = 0; k < 5; k++) q[k] = rest[k];
        continue;
      }
      for (int k = 0; k < 5; k++) q[k] -= p[k];
    } else {
      active++;
      for (int k = 0; k < 5; k++) q[k] += p[k];
    }
    double lo = std::fmax(min_dist, ev.t);
    double hi = std::fmin(max_dist, scratch.events[i + 1].t);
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
      Vec p;
      TransformPoint(p, point, c.frame);
      if (!(p.z > -kReach && p.z < c.length + kReach)) return false;
      p.z = 0;
      InverseTransformDirection(delta, p, c.frame);
      break;
    }
    default:
      fatal(1, Stream::Err, "Bad blob component type in 'BlobNormal'\n");
  }
  return VecDot(delta, delta) < c.radius_sq + kReach;
}

}  // namespace

double BlobEvaluate(const BlobData& blob, const Vec& point) {
  double sum = 0;
  Vec delta;
  for (const BlobComponent& c : blob.components)
    if (CoreOffset(c, point, delta)) sum += Density(c, VecDot(delta, delta));
  return sum;
}

Vec BlobNormal(const BlobData& blob, const Vec& point) {
  Vec normal;
  bool any = false;
  Vec delta;
  for (const BlobComponent& c : blob.components) {
    if (!CoreOffset(c, point, delta)) continue;
    // A positive multiple of the outward (decreasing) density gradient.
    double g = -2 * c.c4 * VecDot(delta, delta) - c.c2;
    normal += g * delta;
    any = true;
  }
  return any ? normal : Vec(0, 0, -1);
}

void BlobSetSolver(Object* obj, int solver) {
  SetKindSolver<BlobData>(obj, solver, "Failed to allocate blob data\n");
}

constexpr ObjectProcs kBlobProcs{
    BlobPrint, RenderNotAvailable, BlobIntersect, BlobInside, ShareKindData, BlobSetSolver};

Object* MakeBlob(Object* obj, double threshold, const std::vector<BlobComponentSpec>& list,
                 RootSolver solver) {
  obj->kind = kBlob;
  obj->procs = &kBlobProcs;
  obj->u_steps = 20;
  obj->v_steps = 20;
  if (list.empty()) fatal(1, Stream::Err, "Need at least one component in a blob\n");
  auto blob = NewKindData<BlobData>("Failed to allocate blob data\n");
  blob->threshold = threshold;
  blob->solver = solver;
  BoundsBox bounds = kEmptyBox;
  bool first = true;
  auto add_box = [&](BoundsBox box) {
    if (first) bounds = box;
    else BoxUnion(bounds, bounds, box);
    first = false;
  };
  for (const BlobComponentSpec& spec : list) {
    double r = spec.radius;
    if (r == 0) fatal(1, Stream::Err, "Degenerate blob element: radius 0\n");
    if (r < 0) warning(Stream::Err, "Degenerate blob element\n");
    BlobComponent c;
    c.radius_sq = r * r;
    c.c4 = spec.strength / (c.radius_sq * c.radius_sq);
    c.c2 = -2 * spec.strength / c.radius_sq;
    c.strength = spec.strength;
    double reach = std::fabs(r);
    if (spec.type == 0) {
      c.type = BlobComponent::kSphereType;
      c.center = spec.a;
      blob->components.push_back(c);
      add_box({spec.a - Vec(reach, reach, reach), Vec(2 * reach, 2 * reach, 2 * reach)});
      continue;
    }
    Vec axis = spec.b - spec.a;
    double len = VecLen(axis);
    if (!(len >= kMinCylinderLength)) fatal(1, Stream::Err, "Degenerate cylindrical blob\n");
    axis = axis / len;
    BlobComponent body = c;
    body.type = BlobComponent::kCylinderBody;
    body.length = len;
    AxisFrame(body.frame, -spec.a, axis, 1, 1);
    blob->components.push_back(body);
    BoundsBox box{{-reach, -reach, -reach}, {2 * reach, 2 * reach, len + 2 * reach}};
    BoxThroughInverse(box, body.frame);
    add_box(box);
    c.type = BlobComponent::kEndCap;
    c.center = spec.b;
    c.axis = axis;
    c.length = VecDot(spec.b, axis);
    blob->components.push_back(c);
    c.center = spec.a;
    c.axis = -axis;
    c.length = VecDot(spec.a, -axis);
    blob->components.push_back(c);
  }
  obj->data = blob;
  SetObjectBounds(obj, bounds);
  return obj;
}

}  // namespace vx
