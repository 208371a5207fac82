// The lathe: constructor (with the two-point cone), print form, the
// intersection of the profile's pieces turned about the canonical z axis,
// normals and the inside test by profile parity.
#include "prims/lathe.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/profile.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

// Profile parameters accepted on a quadratic piece, a little past both ends.
constexpr double kPieceMin = -1.0000000000000002e-06;
constexpr double kPieceMax = 1.000001;
// Arc length accepted before the start of a straight segment; segments
// shorter than this are skipped.
constexpr double kSegmentMargin = 1.0000000000000002e-06;
constexpr double kShortSegment = 1e-06;
// A ray whose direction along the axis is below this is taken as
// perpendicular to the axis: its height is its start's height, and the
// distance of a hit comes from the radial distance along the ray.
constexpr double kPerpendicular = 1e-05;
// Below this the quartic of a nearly perpendicular ray has pairs of close
// roots that the closed forms lose or misplace; the Sturm solver takes it.
constexpr double kNearlyPerpendicular = 0.05;
// Newton steps that refine each hit on the surface.
constexpr int kRefineSteps = 4;

// Roots of c[0] x^2 + c[1] x + c[2] within [lo, hi], where k_size is the
// size of the terms summed into c[2]. A discriminant that is negative only
// by the rounding of c[2] is a double root: a ray through the axis meets
// the centre of a disc there.
int QuadraticRoots(const double* c, double* roots, double lo, double hi, double k_size) {
  const double a = c[0], b = c[1], k = c[2];
  double d = b * b - 4 * a * k;
  if (d < 0 && d > -1e-12 * (b * b + std::fabs(4 * a * k_size))) d = 0;
  if (d < 0 || a == 0) return SolveQuadratic(c, roots, lo, hi);
  // The larger root from the sum, the other from the product.
  const double q = -0.5 * (b + std::copysign(std::sqrt(d), b));
  int n = 0;
  auto keep = [&](double x) {
    if (lo <= x && x <= hi) roots[n++] = x;
  };
  if (q == 0) {
    keep(0);
    return n;
  }
  keep(q / a);
  if (d > 0) keep(k / q);
  return n;
}

void LathePrint(const Object* obj) {
  const auto* l = &KindDataOf<LatheData>(obj);
  const Vec& p0 = l->points[0];
  const Vec& p1 = l->points[1];
  if (l->cone && p0.x == p1.x) {
    std::printf("cylinder <0, %g, 0>, <0, %g, 0>, %g\n", p0.y, p1.y, p0.x);
    return;
  }
  if (l->cone) {
    // The end with the smaller radius first.
    const Vec& base = p0.x <= p1.x ? p0 : p1;
    const Vec& apex = p0.x <= p1.x ? p1 : p0;
    std::printf("cone <0, %g, 0>, %g, <0, %g, 0>, %g\n", base.y, base.x, apex.y, apex.x);
    return;
  }
  std::printf("lathe %d, <%g, %g, %g>, <%g, %g, %g>, %d, \n", l->lathe_type, l->direction.x,
              l->direction.y, l->direction.z, l->given_direction.x, l->given_direction.y,
              l->given_direction.z, static_cast<int>(l->points.size()));
  for (size_t i = 0; i < l->points.size(); i++)
    std::printf("<%g, %g>%s", l->points[i].x, l->points[i].y,
                i + 1 < l->points.size() ? ", " : "\n");
}

// The ray in the canonical frame, P + t D with D of unit length, and the
// terms of its squared distance from the axis, rho(t)^2 = b0 t^2 + 2 m t +
// q. Heights are taken from the ray's start (w = z - P.z).
struct LatheRay {
  Vec P, D;
  double b0, m, q;
};

// Refines a hit (s, t) of the piece by Newton steps on the two conditions
// of a point on the surface: the ray's height there is the profile's,
// w(s) = t D.z, and its squared distance from the axis is r(s)^2. Keeps the
// estimate when the system is singular there (a ray touching the surface).
void RefineHit(const ProfilePiece& piece, double wc, const LatheRay& r, double& s, double& t) {
  for (int k = 0; k < kRefineSteps; k++) {
    const double rad = (piece.a.x * s + piece.b.x) * s + piece.c.x;
    const double w = (piece.a.y * s + piece.b.y) * s + wc;
    const Vec e = piece.Tangent(s);
    const double f1 = w - t * r.D.z;
    const double f2 = rad * rad - ((r.b0 * t + 2 * r.m) * t + r.q);
    const double j11 = e.y, j12 = -r.D.z, j21 = 2 * rad * e.x, j22 = -2 * (r.b0 * t + r.m);
    const double det = j11 * j22 - j12 * j21;
    if (!(std::fabs(det) > 1e-12 * (std::fabs(j11 * j22) + std::fabs(j12 * j21)))) return;
    const double ds = (j12 * f2 - j22 * f1) / det;
    const double dt = (j21 * f1 - j11 * f2) / det;
    if (!std::isfinite(ds) || !std::isfinite(dt)) return;
    s += ds;
    t += dt;
    if (std::fabs(dt) <= 1e-15 * (1 + std::fabs(t)) && std::fabs(ds) <= 1e-15) return;
  }
}

// Hits of one piece turned about the axis: a straight segment (a = 0,
// parameter in [lo, 1]) or a quadratic piece (parameter in [lo, hi]).
int IntersectPiece(const Object* obj, const LatheData& l, const ProfilePiece& piece, double lo,
                   double hi, const Ray& ray, const LatheRay& r, double min_dist,
                   double max_dist, int& count, Hit* hits) {
  const bool straight = piece.a.x == 0 && piece.a.y == 0;
  const double ra = piece.a.x, rb = piece.b.x, rc = piece.c.x;
  const double za = piece.a.y, zb = piece.b.y, wc = piece.c.y - r.P.z;
  double s_roots[4], t_roots[8], from[8];
  int n = 0;
  if (std::fabs(r.D.z) >= kPerpendicular) {
    // The ray meets the circle of radius r at height w exactly when
    // a0 r^2 + b0 w^2 + c0 w + d0 = 0: substitute the piece.
    const double a0 = -r.D.z * r.D.z, c0 = 2 * r.m * r.D.z, d0 = r.D.z * r.D.z * r.q;
    double c[5] = {a0 * ra * ra + r.b0 * za * za,
                   2 * a0 * ra * rb + 2 * r.b0 * za * zb,
                   a0 * (rb * rb + 2 * ra * rc) + r.b0 * (zb * zb + 2 * za * wc) + c0 * za,
                   2 * a0 * rb * rc + 2 * r.b0 * zb * wc + c0 * zb,
                   a0 * rc * rc + r.b0 * wc * wc + c0 * wc + d0};
    // The size of the terms of the constant coefficient, for rounding.
    const double k_size = std::fabs(a0 * rc * rc) + std::fabs(r.b0 * wc * wc) +
                          std::fabs(c0 * wc) + std::fabs(d0);
    const int ns = straight ? QuadraticRoots(c + 2, s_roots, lo, hi, k_size)
                            : SolvePolynomial(4, c, s_roots, lo, hi,
                                              std::fabs(r.D.z) < kNearlyPerpendicular
                                                  ? kSturm
                                                  : l.solver);
    for (int k = 0; k < ns; k++) {
      const double w = (za * s_roots[k] + zb) * s_roots[k] + wc;
      from[n] = s_roots[k];
      t_roots[n++] = w / r.D.z;
    }
  } else {
    // Perpendicular to the axis: the profile points at the ray's height,
    // then the two distances at which the ray is that far from the axis.
    const double eq[3] = {za, zb, wc};
    const int ns = QuadraticRoots(eq, s_roots, lo, hi, std::fabs(wc));
    for (int k = 0; k < ns; k++) {
      const double rad = (ra * s_roots[k] + rb) * s_roots[k] + rc;
      const double circle[3] = {r.b0, 2 * r.m, r.q - rad * rad};
      double ts[2];
      const int nt = QuadraticRoots(circle, ts, -HUGE_VAL, HUGE_VAL, r.q + rad * rad);
      for (int j = 0; j < nt; j++) {
        from[n] = s_roots[k];
        t_roots[n++] = ts[j];
      }
    }
  }
  int found = 0;
  for (int k = 0; k < n; k++) {
    double s = from[k], t = t_roots[k];
    // A straight segment's roots from the height are exact enough unless
    // the ray is nearly perpendicular to the axis.
    if (!straight || std::fabs(r.D.z) < kNearlyPerpendicular) RefineHit(piece, wc, r, s, t);
    if (!(lo <= s && s <= hi)) continue;
    // The frame keeps lengths: distances are the object's.
    const double dist = t;
    if (!(min_dist < dist && dist < max_dist)) continue;
    // Normal (z' R, -r') with R the radial direction of the hit; a profile
    // at x < 0 stands for its mirror image, whose tangent has -r'.
    const Vec e = piece.Tangent(s);
    const double rad = (ra * s + rb) * s + rc;
    const double hx = r.P.x + t * r.D.x, hy = r.P.y + t * r.D.y;
    const double len = std::sqrt(hx * hx + hy * hy);
    const double rx = len > 0 ? hx / len : 0, ry = len > 0 ? hy / len : 0;
    const Vec n_can(e.y * rx, e.y * ry, rad < 0 ? e.x : -e.x);
    if (n_can.x == 0 && n_can.y == 0 && n_can.z == 0) continue;
    Vec normal;
    InverseTransformNormal(normal, n_can, l.frame);
    Add_Hit(obj, ray.origin + dist * ray.direction, normal, dist, count, hits);
    found = 1;
  }
  return found;
}

int LatheIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                   double max_dist, int& count, Hit* hits) {
  const auto& l = KindDataOf<LatheData>(obj);
  LatheRay r;
  TransformPoint(r.P, ray.origin, l.frame);
  TransformDirection(r.D, ray.direction, l.frame);
  // The frame is a rotation: the direction keeps its unit length.
  r.b0 = r.D.x * r.D.x + r.D.y * r.D.y;
  r.m = r.P.x * r.D.x + r.P.y * r.D.y;
  r.q = r.P.x * r.P.x + r.P.y * r.P.y;
  // The ray's nearest approach to the axis, squared.
  const bool across = r.b0 > 1e-12;
  const double inv_b0 = across ? 1 / r.b0 : 0;
  const double nearest_sq = across ? r.q - r.m * r.m * inv_b0 : r.q;
  // The heights of the ray where it is within radius^2 + margin of the
  // axis (all heights for a ray along the axis); false when it is never
  // that near.
  auto heights_within = [&](double radius_sq, double& z0, double& z1) {
    const double margin = 1e-6 * (1 + radius_sq);
    if (nearest_sq > radius_sq + margin) return false;
    if (!across) return true;
    const double half = std::sqrt(r.b0 * (radius_sq + margin - nearest_sq));
    const double za = r.P.z + (-r.m - half) * inv_b0 * r.D.z;
    const double zb = r.P.z + (-r.m + half) * inv_b0 * r.D.z;
    z0 = za < zb ? za : zb;
    z1 = za < zb ? zb : za;
    return true;
  };
  // A box turned about the axis is missed when the ray's heights near
  // enough to the axis lie outside the box's heights.
  auto outside = [](double z0, double z1, double low, double high) {
    const double zmargin = 1e-6 * (1 + std::fabs(low) + std::fabs(high));
    return z1 < low - zmargin || z0 > high + zmargin;
  };
  double z0 = l.low, z1 = l.high;
  if (!heights_within(l.radius_sq, z0, z1) || outside(z0, z1, l.low, l.high)) return 0;
  const bool quadratic = l.lathe_type != 1;
  int found = 0;
  for (const LatheData::Piece& piece : l.pieces) {
    // Skip a piece whose box, turned about the axis, the ray misses: first
    // by the heights at which the ray is within the whole profile's reach.
    if (outside(z0, z1, piece.low, piece.high)) continue;
    double p0 = piece.low, p1 = piece.high;
    if (!heights_within(piece.radius_sq, p0, p1) || outside(p0, p1, piece.low, piece.high))
      continue;
    found |= IntersectPiece(obj, l, piece.curve, quadratic ? kPieceMin : piece.start,
                            quadratic ? kPieceMax : 1, ray, r, min_dist, max_dist, count, hits);
  }
  return found;
}

int LatheInside(const Object* obj, const Vec& point) {
  const auto& l = KindDataOf<LatheData>(obj);
  Vec c;
  TransformPoint(c, point, l.frame);
  const double r = std::sqrt(c.x * c.x + c.y * c.y);
  const int n = static_cast<int>(l.parity_points.size());
  const Vec* p = l.parity_points.data();
  return l.lathe_type == 1 ? LinearProfileParity(r, c.z, n, p)
                           : QuadraticProfileParity(r, c.z, n, p);
}

// The canonical box from (-R, -R, lowest) to (R, R, highest) carried into
// object space, R the largest distance from the axis.
void SetLatheBounds(Object* obj, const LatheData& l) {
  double radius = 0, low = l.points[0].y, high = l.points[0].y;
  for (const Vec& p : l.points) {
    radius = std::fmax(radius, std::fabs(p.x));
    low = std::fmin(low, p.y);
    high = std::fmax(high, p.y);
  }
  BoundsBox box{Vec(-radius, -radius, low), Vec(2 * radius, 2 * radius, high - low)};
  BoxThroughInverse(box, l.frame);
  SetObjectBounds(obj, box);
}

// The pieces of the profile with the box of each one's control points.
void StorePieces(LatheData& l) {
  const Vec* p = l.points.data();
  const int n = static_cast<int>(l.points.size());
  auto add = [&](const ProfilePiece& curve, const Vec& a, const Vec& b, const Vec& c,
                 double start) {
    const double r = std::fmax(std::fabs(a.x), std::fmax(std::fabs(b.x), std::fabs(c.x)));
    l.pieces.push_back({curve, r * r, std::fmin(a.y, std::fmin(b.y, c.y)),
                        std::fmax(a.y, std::fmax(b.y, c.y)), start});
  };
  l.radius_sq = 0;
  l.low = l.high = p[0].y;
  for (int i = 0; i < n; i++) {
    l.radius_sq = std::fmax(l.radius_sq, p[i].x * p[i].x);
    l.low = std::fmin(l.low, p[i].y);
    l.high = std::fmax(l.high, p[i].y);
  }
  if (l.lathe_type == 1) {
    for (int i = 0; i + 1 < n; i++) {
      const double len = std::hypot(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
      if (len >= kShortSegment) add(LinearPiece(p, i), p[i], p[i + 1], p[i + 1], -kSegmentMargin / len);
    }
  } else {
    for (int i = 0; i + 2 < n; i++) {
      const ProfilePiece q = QuadraticPiece(p, n, i);
      add(q, q.At(0), p[i + 1], q.At(1), kPieceMin);
    }
  }
}

void StorePoints(LatheData& l, const Vec* points, int count) {
  try {
    l.points.assign(points, points + count);
    l.parity_points = l.points;
    StorePieces(l);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate revolve data\n");
  }
  for (Vec& p : l.parity_points) p.x = std::fabs(p.x);
}

// u_steps by v_steps quadrilaterals per segment (linear) or per quadratic
// piece: u turns about the axis, v runs along the segment or piece. Built
// in the canonical frame and carried into object space through it.
void LatheRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& l = KindDataOf<LatheData>(obj);
  if (l.lathe_type != 1 && l.lathe_type != 2)
    fatal(1, Stream::Out, "Bad revolve type: %d\n", l.lathe_type);
  const Vec* p = l.points.data();
  const int n = static_cast<int>(l.points.size());
  const int pieces = l.lathe_type == 1 ? n - 1 : n - 2;
  for (int i = 0; i < pieces; i++) {
    const ProfilePiece q = l.lathe_type == 1 ? LinearPiece(p, i) : QuadraticPiece(p, n, i);
    // A segment of no length turns into no surface.
    if (l.lathe_type == 1 && !(std::hypot(q.b.x, q.b.y) >= kShortSegment)) continue;
    ScanEmitGrid(scan, obj, clip, inverted, obj->u_steps, 0, 1.0 / obj->u_steps, obj->v_steps, 0,
                 1.0 / obj->v_steps, [&](double u, double v, Vec& point, Vec& normal) {
                   const double cs = std::cos(2 * M_PI * u), sn = std::sin(2 * M_PI * u);
                   const Vec at = q.At(v), tangent = q.Tangent(v);
                   InverseTransformPoint(point, Vec(at.x * cs, at.x * sn, at.y), l.frame);
                   InverseTransformNormal(normal, Vec(tangent.y * cs, tangent.y * sn, -tangent.x),
                                          l.frame);
                 });
  }
}

}  // namespace

constexpr ObjectProcs kLatheProcs{LathePrint,  LatheRender,   LatheIntersect,
                                  LatheInside, ShareKindData, IgnoreRootSolver};

Object* MakeLathe(Object* obj, int type, const Vec& direction, int count, const Vec* points) {
  obj->kind = kLathe;
  obj->procs = &kLatheProcs;
  obj->u_steps = 8;
  obj->v_steps = type == 1 ? 1 : 6;
  if (count < 2) parse_error("Bad surface of revolution, must be at least 2 points\n");
  CheckProfilePoints(points, count, "lathe");
  for (int i = 0; i + 1 < count; i++)
    if (points[i].x * points[i + 1].x < 0)
      parse_error("Bad surface of revolution, segments may not cross y-axis\n");
  auto l = NewKindData<LatheData>("Failed to allocate revolve data\n");
  l->given_direction = direction;
  if (count == 2) {
    // The cone between the two circles about the object's y axis; the
    // cone's own checks apply (equal radii make it a cylinder).
    const double r0 = std::fabs(points[0].x), r1 = std::fabs(points[1].x);
    const bool cylinder = std::fabs(r1 - r0) < 1e-4;
    if (cylinder && r0 < 1e-6) fatal(1, Stream::Err, "Degenerate Cylinder\n");
    if (std::fabs(points[1].y - points[0].y) < 1e-6)
      fatal(1, Stream::Err, cylinder ? "Degenerate cyl\n" : "Degenerate cone\n");
    const Vec ends[2] = {Vec(r0, points[0].y, 0), Vec(cylinder ? r0 : r1, points[1].y, 0)};
    l->cone = true;
    l->lathe_type = 1;
    l->direction = Vec(0, 1, 0);
    StorePoints(*l, ends, 2);
  } else {
    // Any type but 1 is a quadratic profile.
    const bool fits = type >= INT16_MIN && type <= INT16_MAX;
    l->lathe_type = static_cast<int16_t>(fits ? type : 2);
    // The length is taken before normalising: a zero axis must not become
    // the substitute unit vector.
    const double length = VecLen(direction);
    if (!(length >= 1e-06)) parse_error("Degenerate lathe axis\n");
    l->direction = direction / length;
    StorePoints(*l, points, count);
  }
  AxisFrame(l->frame, Vec(), l->direction, 1, 1);
  SetLatheBounds(obj, *l);
  obj->data = l;
  return obj;
}

}  // namespace vx
