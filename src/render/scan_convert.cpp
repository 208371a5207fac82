#include "render/scan_convert.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "base/error.h"
#include "base/settings.h"
#include "geom/trace_context.h"
#include "image/targa.h"
#include "prims/csg.h"
#include "render/camera.h"
#include "render/image_loop.h"
#include "shade/light.h"
#include "shade/scene.h"
#include "scene/tables.h"

namespace vx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint16_t kProjectedMask = (1u << kScanInvW) - 1;  // fields 0..12
// Working storage of the clipper: clipping against one bound at most
// doubles a polygon, so a record of 32 vertices always fits.
constexpr int kClipCapacity = 256;

ScanPlotFn g_plot_hook = nullptr;

// Thrown by the pixel procedure when a key or a break stops the drawing;
// caught at the return point of the frame.
struct ScanStop {};

void report_too_many(int count) {
  std::fflush(stdout);
  std::fprintf(stderr, "poly_scan: too many vertices: %d, must be less than %d\n", count,
               kMaxScanVertices);
  std::fflush(stderr);
}

void rotate(Transform& view, int axis, double angle) {
  Vec a;
  a[axis] = angle;
  Transform r;
  RotateTransform(r, a);
  ComposeTransform(view, r);
}

// Edge values of poly_scan: the masked fields and their steps.
struct ScanEdge {
  double v[kScanFields];
  double d[kScanFields];
};

// Sets up the fields from p toward q at position `at` along the field
// `axis` (sy for edges, sx for spans). Every field is carried, the ones
// outside the polygon's mask as well (nothing reads those), so that the
// loops run over the whole vertex.
void incrementalize(const ScanVertex& p, const ScanVertex& q, int axis, int at, ScanEdge& e) {
  double delta = q.f[axis] - p.f[axis];
  if (delta == 0.0) delta = 1.0;
  const double frac = at + 0.5 - p.f[axis];
  for (int i = 0; i < kScanFields; ++i) {
    e.d[i] = (q.f[i] - p.f[i]) / delta;
    e.v[i] = p.f[i] + frac * e.d[i];
  }
}

void step(ScanEdge& e) {
  for (int i = 0; i < kScanFields; ++i) e.v[i] += e.d[i];
}

// One span of row y between edge values l and r (l.sx <= r.sx).
template <class Sink>
void scan_span(int y, const ScanEdge& l, const ScanEdge& r, const ScanWindow& win, Sink& sink) {
  int first = static_cast<int>(std::ceil(l.v[kScanSx] - 0.5));
  if (first < win.x_low) first = win.x_low;
  int last = static_cast<int>(std::floor(r.v[kScanSx] - 0.5));
  if (last > win.x_high) last = win.x_high;
  if (first > last) return;
  ScanVertex lv, rv;
  for (int i = 0; i < kScanFields; ++i) {
    lv.f[i] = l.v[i];
    rv.f[i] = r.v[i];
  }
  ScanEdge p;
  incrementalize(lv, rv, kScanSx, first, p);
  for (int x = first; x <= last; ++x) {
    sink.pixel(x, y, p.v);
    step(p);
  }
}

// Inward carrying of a world point into the space of a composite: the
// outermost ancestor's inverse transform first.
void carry_inward(const Object* obj, Vec& q) {
  if (obj->parent != nullptr) carry_inward(obj->parent, q);
  if (obj->transform != nullptr) InverseTransformPoint(q, q, *obj->transform);
}

// Whether a world point is inside a clip tree, each part in the space of
// its own composite: a composite inside another is clipped by the rest of
// both trees, joined by an intersection node of the inner composite, and
// the outer tree's part is tested in the outer composite's space.
bool clip_inside(const CsgNode* clip, const Vec& W) {
  if (clip->type == kCsgIntersection && clip->left && clip->right &&
      clip->left->owner != clip->owner) {
    return clip_inside(clip->left.get(), W) && clip_inside(clip->right.get(), W);
  }
  Vec c = W;
  if (clip->owner != nullptr) carry_inward(clip->owner, c);
  return inside_csg_nodes(clip, c) != 0;
}

}  // namespace

void set_scan_plot_hook(ScanPlotFn fn) { g_plot_hook = fn; }

Transform ScanViewTransform(RenderSettings& s) {
  if (s.from == s.at) fatal(1, Stream::Out, "Eye position is same as point of interest\n");
  Transform view;
  TranslateTransform(view, -s.at);

  // The viewpoint's up, made perpendicular to the view direction.
  Vec dir = s.at - s.from;
  VecNormalize(dir);
  const Vec right = VecCross(dir, s.up);
  s.up = VecCross(right, dir);
  VecNormalize(s.up);

  // Turn the eye into the plane y = 0 ...
  const Vec e = s.from - s.at;
  if (std::fabs(e.y) > 1e-10) {
    const double h = std::sqrt(e.y * e.y + e.z * e.z);
    if (h > 1e-5) rotate(view, 0, e.y > 0 ? std::acos(e.z / h) - kPi : -std::acos(e.z / h) - kPi);
  }
  // ... then onto the negative z axis ...
  Vec ep;
  TransformPoint(ep, s.from, view);
  if (std::fabs(ep.x) > 1e-10) {
    const double h = std::sqrt(ep.x * ep.x + ep.z * ep.z);
    if (h > 1e-5)
      rotate(view, 1, ep.x > 0 ? kPi - std::acos(ep.z / h) : std::acos(ep.z / h) + kPi);
  } else if (ep.z > 0) {
    rotate(view, 1, kPi);
  }
  // ... and turn up onto the y axis. An up that lies along x needs the
  // turn as much as any other, so only a vanishing projection skips it.
  Vec u;
  TransformDirection(u, s.up, view);
  {
    const double h = std::sqrt(u.x * u.x + u.y * u.y);
    if (h > 1e-5) rotate(view, 2, u.x > 0 ? std::acos(u.y / h) : -std::acos(u.y / h));
  }
  // The eye at (0, 0, -d).
  constexpr double d = 1.0;
  Vec f;
  TransformPoint(f, s.from, view);
  Transform t;
  TranslateTransform(t, {0, 0, -d - f.z});
  ComposeTransform(view, t);
  // Pixels per unit on the screen plane.
  const double tn = std::tan(s.angle);
  const double r = s.y_resolution / (tn * d * 2);
  const double sx = r * s.x_resolution / (s.y_resolution * s.aspect);
  Transform sc;
  ScaleTransform(sc, {sx, r, 1});
  ComposeTransform(view, sc);
  Transform persp;
  PerspectiveTransform(persp, d);
  ComposeTransform(view, persp);
  return view;
}

namespace {

// poly_scan for a sink of a known type (its pixel call inlined).
template <class Sink>
void scan_polygon(const ScanVertex* p, int n, const ScanWindow& win, Sink& sink) {
  if (n > kMaxScanVertices) {
    report_too_many(n);
    return;
  }
  if (n <= 0) return;
  // The top vertex: the first with the smallest sy.
  double ymin = 1000000;
  int top = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i].f[kScanSy] < ymin) {
      ymin = p[i].f[kScanSy];
      top = i;
    }
  }
  int li = top, ri = top;
  int y = static_cast<int>(std::ceil(ymin - 0.5));
  int ly = y, ry = y;
  int rem = n;
  ScanEdge l{}, r{};
  while (rem > 0) {
    while (ly <= y && rem > 0) {
      --rem;
      const int i = li - 1 < 0 ? n - 1 : li - 1;
      incrementalize(p[li], p[i], kScanSy, y, l);
      ly = static_cast<int>(std::floor(p[i].f[kScanSy] + 0.5));
      li = i;
    }
    while (ry <= y && rem > 0) {
      --rem;
      const int i = ri + 1 >= n ? 0 : ri + 1;
      incrementalize(p[ri], p[i], kScanSy, y, r);
      ry = static_cast<int>(std::floor(p[i].f[kScanSy] + 0.5));
      ri = i;
    }
    for (; y < ly && y < ry; ++y) {
      // Rows come bottom up: nothing above the window is drawn.
      if (y > win.y_high) return;
      if (y >= win.y_low) {
        if (l.v[kScanSx] <= r.v[kScanSx])
          scan_span(y, l, r, win, sink);
        else
          scan_span(y, r, l, win, sink);
      }
      step(l);
      step(r);
    }
  }
}

}  // namespace

void poly_scan(const ScanVertex* p, int n, uint16_t, const ScanWindow& win,
               ScanPixelSink& sink) {
  scan_polygon(p, n, win, sink);
}

// What render_polygon does with each projected and clipped polygon.
struct ScanConverter::Frame {
  virtual ~Frame() = default;
  virtual void flush() {}
  virtual void draw(const Object* obj, const CsgNode* clip, const ScanVertex* v, int count,
                    uint16_t mask) = 0;
};

namespace {

// The tests of shade_scan_pixel before the normal check: the clipping
// objects, the solid-geometry clip, the nearest distance and the depth
// test. True when the pixel is a candidate in front of what is drawn, with
// the world point W, the object point P, the unit direction from the eye
// V and the depth.
struct PixelTest {
  const ScanConverter& scan;
  Vec eye;

  bool operator()(const Object* obj, const CsgNode* clip, int x, int y, const double* f, Vec& W,
                  Vec& P, Vec& V, float& depth) const {
    // The tests have no effects, so the cheap depth test comes first: most
    // pixels drawn are hidden. A squared distance beyond the entry's (with
    // room for the rounding of the distance to a float) cannot pass; it is
    // tested in homogeneous form, before any division.
    const float z = scan.zbuffer_read(x, y);
    const double iw = f[kScanInvW];
    const Vec Vh = Vec{f[kScanWorldX], f[kScanWorldX + 1], f[kScanWorldX + 2]} - eye * iw;
    const double zz = static_cast<double>(z);
    if (VecDot(Vh, Vh) > zz * zz * (1 + 1e-6) * iw * iw) return false;
    const double inv = 1.0 / iw;
    W = Vec{f[kScanWorldX], f[kScanWorldX + 1], f[kScanWorldX + 2]} * inv;
    V = W - eye;
    const double len = std::sqrt(VecDot(V, V));
    depth = static_cast<float>(len);
    if (depth < kScanNearest) return false;
    if (!(z > depth)) return false;
    P = Vec{f[kScanObjectX], f[kScanObjectX + 1], f[kScanObjectX + 2]} * inv;
    // Clipping objects of the object and of every enclosing composite.
    Vec q = P;
    for (const Object* o = obj; o != nullptr; o = o->parent) {
      if (o->transform != nullptr) TransformPoint(q, q, *o->transform);
      if (o->clip_object != nullptr && !Inside_Object(o->clip_object, q)) return false;
    }
    // The rest of the composite's tree.
    if (clip != nullptr && !clip_inside(clip, W)) return false;
    V = V / len;
    return true;
  }
};

// The interpolated normal of a pixel made unit; false when it is too short.
bool unit_normal(const double* f, Vec& N) {
  N = Vec{f[kScanNormalX], f[kScanNormalX + 1], f[kScanNormalX + 2]};
  const double len = VecLen(N);
  if (len < 0.000001) return false;
  N = N / len;
  return true;
}

[[noreturn]] void bad_normal(const Vec& n) {
  fatal(1, Stream::Out, "Bad normal: <%g, %g, %g> on triangle\n", n.x, n.y, n.z);
}

// Shades a surface point seen along V for the S-buffer.
Vec shade_point(TraceContext& ctx, const Scene& scene, const Object* obj, const Vec& V,
                const Vec& W, const Vec& P, const Vec& N, float depth) {
  Hit hit;
  hit.t = depth;
  hit.normal = N;
  hit.point = P;
  hit.object = obj;
  Vec color;
  Shade(ctx, scene, hit, 0, 1.0, 1.0, V, W, P, N, color);
  return color;
}

}  // namespace

// Drawing pixel by pixel in drawing order on one thread, each pixel shaded
// as soon as it wins the depth test: the order of the random draws (object
// dither, then whatever the shading draws) is the drawing order.
class DirectFrame final : public ScanConverter::Frame, public ScanPixelSink {
 public:
  DirectFrame(ScanConverter& scan, const Scene* scene, TraceContext* ctx, const Vec& eye)
      : scan_(scan), scene_(scene), ctx_(ctx), test_{scan, eye} {}

  void draw(const Object* obj, const CsgNode* clip, const ScanVertex* v, int count,
            uint16_t) override {
    obj_ = obj;
    clip_ = clip;
    scan_polygon(v, count, scan_.window(), *this);
  }

  void pixel(int x, int y, const double* f) override {
    if (StopRequested()) throw ScanStop{};
    if (obj_->dither > 0 && ctx_ != nullptr && ctx_->random01() > obj_->dither) return;
    Vec W, P, V, N;
    float depth;
    if (!test_(obj_, clip_, x, y, f, W, P, V, depth)) return;
    if (!unit_normal(f, N)) bad_normal({f[kScanNormalX], f[kScanNormalX + 1], f[kScanNormalX + 2]});
    Vec color{1, 1, 1};
    if (ctx_ != nullptr && scene_ != nullptr) {
      ctx_->pixel_column = x + scan_.width() / 2;
      ctx_->pixel_row = scan_.height() / 2 - y;
      color = shade_point(*ctx_, *scene_, obj_, V, W, P, N, depth);
    }
    scan_.sbuffer_write(x, y, color);
    if (g_settings.display != 0 && g_plot_hook != nullptr) g_plot_hook(x, y, color);
    scan_.zbuffer_write(x, y, depth);
  }

 private:
  ScanConverter& scan_;
  const Scene* scene_;
  TraceContext* ctx_;
  PixelTest test_;
  const Object* obj_ = nullptr;
  const CsgNode* clip_ = nullptr;
};

namespace {

// A projected, clipped polygon kept for the bands.
struct StoredPolygon {
  const Object* obj;
  const CsgNode* clip;
  uint32_t first;  // index of its first vertex in the chunk
  int16_t count;
  uint16_t mask;
  int y_low, y_high;  // rows it can reach
};

// The first fault a band met, in drawing order: polygon number, then row.
struct BandFault {
  bool set = false;
  uint64_t polygon = 0;
  int y = 0;
  bool bad_normal = false;
  Vec normal;
  std::exception_ptr error;

  bool before(const BandFault& o) const {
    if (!o.set) return set;
    if (!set) return false;
    return polygon != o.polygon ? polygon < o.polygon : y < o.y;
  }
};

constexpr size_t kChunkPolygons = 8192;
constexpr std::chrono::milliseconds kPollInterval{20};

// Runs body(worker) on `threads` threads (the calling thread when 1) and,
// while they work, runs the stop test every poll interval on the calling
// thread, raising `stop` when it fires.
template <class Body>
void run_workers(int threads, std::atomic<bool>& stop, Body body) {
  if (threads <= 1) {
    body(0);
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  int running = threads;
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  for (int w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      body(w);
      std::lock_guard<std::mutex> lock(m);
      if (--running == 0) cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(m);
    while (running > 0) {
      cv.wait_for(lock, kPollInterval, [&] { return running == 0; });
      if (running > 0 && !stop.load() && StopRequested()) stop.store(true);
    }
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace

// Drawing in screen bands with deferred shading: polygons are kept in
// chunks, in drawing order; each band scan-converts every polygon of a
// chunk within its own rows, recording in the pixel's winner record the
// surface that passes the depth test. Bands own disjoint rows, so the
// winners are those of drawing the polygons one by one.
class BandFrame final : public ScanConverter::Frame {
 public:
  BandFrame(ScanConverter& scan, const Vec& eye, int threads)
      : scan_(scan), eye_(eye), threads_(threads) {
    const int rows = scan.window().y_high - scan.window().y_low + 1;
    // Several bands per thread, so that uneven bands share out.
    const int bands = threads <= 1 ? 1 : std::min(rows, threads * 8);
    band_rows_ = (rows + bands - 1) / bands;
    band_count_ = (rows + band_rows_ - 1) / band_rows_;
    polys_.reserve(kChunkPolygons);
  }

  void draw(const Object* obj, const CsgNode* clip, const ScanVertex* v, int count,
            uint16_t mask) override {
    double lo = v[0].f[kScanSy], hi = lo;
    for (int i = 1; i < count; ++i) {
      lo = std::min(lo, v[i].f[kScanSy]);
      hi = std::max(hi, v[i].f[kScanSy]);
    }
    StoredPolygon p{obj, clip, static_cast<uint32_t>(verts_.size()), static_cast<int16_t>(count),
                    mask, static_cast<int>(std::ceil(lo - 0.5)),
                    static_cast<int>(std::floor(hi + 0.5))};
    polys_.push_back(p);
    verts_.insert(verts_.end(), v, v + count);
    if (polys_.size() >= kChunkPolygons) flush();
  }

  // Draws the polygons kept so far. Throws ScanStop on a stop and the
  // earliest fault in drawing order.
  void flush() override {
    if (polys_.empty()) return;
    std::vector<BandFault> faults(static_cast<size_t>(band_count_));
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    run_workers(std::min(threads_, band_count_), stop, [&](int) {
      for (;;) {
        const int b = next.fetch_add(1);
        if (b >= band_count_ || stop.load(std::memory_order_relaxed)) return;
        draw_band(b, faults[static_cast<size_t>(b)], stop);
      }
    });
    if (threads_ <= 1 && StopRequested()) stop.store(true);
    const BandFault* first = nullptr;
    for (const BandFault& f : faults)
      if (f.set && (first == nullptr || f.before(*first))) first = &f;
    if (first != nullptr) {
      if (first->bad_normal) bad_normal(first->normal);
      std::rethrow_exception(first->error);
    }
    if (stop.load()) throw ScanStop{};
    base_ += polys_.size();
    polys_.clear();
    verts_.clear();
  }

 private:
  class Sink final : public ScanPixelSink {
   public:
    Sink(ScanConverter& scan, const Vec& eye) : scan_(scan), test_{scan, eye} {}
    void pixel(int x, int y, const double* f) override {
      Vec W, P, V, N;
      float depth;
      if (!test_(obj, clip, x, y, f, W, P, V, depth)) return;
      if (!unit_normal(f, N)) {
        fault_normal = {f[kScanNormalX], f[kScanNormalX + 1], f[kScanNormalX + 2]};
        fault_y = y;
        throw BadNormal{};
      }
      ScanWinner& w = scan_.winners_.get()[static_cast<size_t>(scan_.height() / 2 - y) *
                                         static_cast<size_t>(scan_.width()) +
                                     static_cast<size_t>(x + scan_.width() / 2)];
      w.object = obj;
      w.world = W;
      w.point = P;
      w.normal = N;
      scan_.zbuffer_write(x, y, depth);
    }
    struct BadNormal {};
    const Object* obj = nullptr;
    const CsgNode* clip = nullptr;
    Vec fault_normal;
    int fault_y = 0;

   private:
    ScanConverter& scan_;
    PixelTest test_;
  };

  void draw_band(int b, BandFault& fault, const std::atomic<bool>& stop) {
    const ScanWindow& whole = scan_.window();
    ScanWindow win = whole;
    // Band 0 holds the top rows.
    win.y_high = whole.y_high - b * band_rows_;
    win.y_low = std::max(whole.y_low, win.y_high - band_rows_ + 1);
    Sink sink(scan_, eye_);
    for (size_t i = 0; i < polys_.size(); ++i) {
      const StoredPolygon& p = polys_[i];
      if (p.y_high < win.y_low || p.y_low > win.y_high) continue;
      if ((i & 63) == 0 && stop.load(std::memory_order_relaxed)) return;
      sink.obj = p.obj;
      sink.clip = p.clip;
      try {
        scan_polygon(&verts_[p.first], p.count, win, sink);
      } catch (const Sink::BadNormal&) {
        fault = BandFault{true, base_ + i, sink.fault_y, true, sink.fault_normal, nullptr};
        return;
      } catch (...) {
        fault = BandFault{true, base_ + i, win.y_low, false, {}, std::current_exception()};
        return;
      }
    }
  }

  ScanConverter& scan_;
  Vec eye_;
  int threads_;
  int band_rows_ = 1, band_count_ = 1;
  uint64_t base_ = 0;  // drawing-order number of the chunk's first polygon
  std::vector<StoredPolygon> polys_;
  std::vector<ScanVertex> verts_;
};

ScanConverter::ScanConverter(RenderSettings& settings, const Scene& scene)
    : settings_(settings), width_(settings.x_resolution), height_(settings.y_resolution) {
  if (width_ < 1 || height_ < 1)
    fatal(1, Stream::Err, "\nFATAL: Bad image resolution %dx%d\n", width_, height_);
  view_ = ScanViewTransform(settings);

  // The Z-buffer, every entry at the far depth.
  try {
    z_.resize(static_cast<size_t>(height_));
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate the Z-Buffer\n");
  }
  for (int r = 0; r < height_; ++r) {
    z_[static_cast<size_t>(r)].reset(new (std::nothrow) float[static_cast<size_t>(width_)]);
    if (!z_[static_cast<size_t>(r)]) fatal(1, Stream::Out, "Failed to allocate row %d of Z-Buffer\n", r);
    std::fill_n(z_[static_cast<size_t>(r)].get(), width_, kScanFarDepth);
  }

  // The S-buffer, every pixel the background.
  try {
    s_.resize(static_cast<size_t>(height_));
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate the S-Buffer\n");
  }
  for (int r = 0; r < height_; ++r) {
    s_[static_cast<size_t>(r)].reset(new (std::nothrow) uint8_t[4 * static_cast<size_t>(width_)]);
    if (!s_[static_cast<size_t>(r)]) fatal(1, Stream::Out, "Failed to allocate row %d of S-Buffer\n", r);
  }
  auto byte255 = [](double c) {
    return static_cast<uint8_t>(255.0 * std::clamp(c, 0.0, 1.0));
  };
  background_[0] = byte255(scene.background.x);
  background_[1] = byte255(scene.background.y);
  background_[2] = byte255(scene.background.z);
  if (scene.background_expr == nullptr) {
    for (int r = 0; r < height_; ++r)
      for (int c = 0; c < width_; ++c) sbuffer_clear(c, r);
  } else {
    // A background expression varies over the picture: each pixel as a ray
    // of the ray tracer that hits nothing, drawing from the frame's random
    // sequence in row order.
    TraceContext ctx(scene);
    RandomLoan loan(ctx);
    for (int r = 0; r < height_; ++r) {
      for (int c = 0; c < width_; ++c) {
        ctx.pixel_column = c;
        ctx.pixel_row = r;
        Vec color;
        Background(ctx, scene, color);
        uint8_t* px = &s_[static_cast<size_t>(r)][4 * static_cast<size_t>(c)];
        px[0] = byte255(color.x);
        px[1] = byte255(color.y);
        px[2] = byte255(color.z);
        px[3] = 0;
      }
    }
  }

  // The clip box and the pixel window.
  const int hx = width_ / 2, hy = height_ / 2;
  clip_low_[0] = -hx;
  clip_high_[0] = hx;
  clip_low_[1] = -hy;
  clip_high_[1] = hy;
  clip_low_[2] = -1;
  clip_high_[2] = 1000000;
  window_ = {-hx, hx, -hy, hy};
}

void ScanConverter::sbuffer_clear(int column, int row) {
  uint8_t* px = &s_[static_cast<size_t>(row)][4 * static_cast<size_t>(column)];
  px[0] = background_[0];
  px[1] = background_[1];
  px[2] = background_[2];
  px[3] = 0;
}

float ScanConverter::zbuffer_read(int x, int y) const {
  const int c = x + width_ / 2, r = height_ / 2 - y;
  if (c == width_ || r == height_) return 0;
  if (c < 0 || c > width_ || r < 0 || r > height_)
    fatal(1, Stream::Out, "Bad coordinate (%d, %d) in zbuffer_read\n", c, r);
  return z_[static_cast<size_t>(r)][static_cast<size_t>(c)];
}

void ScanConverter::zbuffer_write(int x, int y, float depth) {
  const int c = x + width_ / 2, r = height_ / 2 - y;
  if (c == width_ || r == height_) return;
  if (c < 0 || c > width_ || r < 0 || r > height_)
    fatal(1, Stream::Out, "Bad coordinate (%d, %d) in zbuffer_write\n", c, r);
  z_[static_cast<size_t>(r)][static_cast<size_t>(c)] = depth;
}

void ScanConverter::sbuffer_write(int x, int y, const Vec& color) {
  const int c = x + width_ / 2, r = height_ / 2 - y;
  if (c == width_ || r == height_) return;
  if (c < 0 || c > width_ || r < 0 || r > height_)
    fatal(1, Stream::Out, "Bad coordinate (%d, %d)\n", c, r);
  uint8_t* px = &s_[static_cast<size_t>(r)][4 * static_cast<size_t>(c)];
  px[0] = static_cast<uint8_t>(ColorByte(color.x));
  px[1] = static_cast<uint8_t>(ColorByte(color.y));
  px[2] = static_cast<uint8_t>(ColorByte(color.z));
}

namespace {

// Clips `in` (n vertices) against one bound of the clip box into `out`;
// returns the vertex count, which may exceed the capacity (nothing past it
// is stored).
int clip_bound(const ScanVertex* in, int n, ScanVertex* out, int axis, double b, bool low,
               uint16_t mask) {
  auto t = [&](const ScanVertex& v) {
    return low ? -v.f[axis] + b * v.f[kScanSw] : v.f[axis] - b * v.f[kScanSw];
  };
  int m = 0;
  const ScanVertex* u = &in[n - 1];
  double tu = t(*u);
  for (int k = 0; k < n; ++k) {
    const ScanVertex& v = in[k];
    const double tv = t(v);
    if ((tu <= 0) != (tv <= 0)) {
      if (m < kClipCapacity) {
        const double s = tu / (tu - tv);
        ScanVertex& o = out[m];
        for (int i = 0; i < kScanFields; ++i)
          if (mask & (1u << i)) o.f[i] = u->f[i] + s * (v.f[i] - u->f[i]);
      }
      ++m;
    }
    if (tv <= 0) {
      if (m < kClipCapacity) out[m] = v;
      ++m;
    }
    u = &v;
    tu = tv;
  }
  return m;
}

}  // namespace

void ScanConverter::render_polygon(const Object* obj, ScanPolygon& poly, const CsgNode* clip) {
  const int n = poly.count;
  if (n > kMaxScanVertices) {
    report_too_many(n);
    return;
  }
  if (n <= 0) return;
  // Into screen space, homogeneous.
  const Matrix& M = view_.matrix;
  static thread_local std::unique_ptr<ScanVertex[]> buffers;
  if (!buffers) buffers.reset(new ScanVertex[2 * kClipCapacity]);
  ScanVertex* a = buffers.get();
  ScanVertex* b = a + kClipCapacity;
  for (int i = 0; i < n; ++i) {
    ScanVertex& v = a[i];
    v = poly.v[i];
    const Vec w = v.world();
    v.f[kScanSw] = w.x * M.m[0][3] + w.y * M.m[1][3] + w.z * M.m[2][3] + M.m[3][3];
    Vec s;
    TransformPoint(s, w, view_);
    v.f[kScanSx] = s.x;
    v.f[kScanSy] = s.y;
    v.f[kScanSz] = s.z;
  }
  const uint16_t mask = kProjectedMask;

  // Clip to the box: the bounds with a vertex outside, in the order x low,
  // x high, y low, y high, z low, z high.
  int outside[6] = {};
  for (int i = 0; i < n; ++i) {
    const ScanVertex& v = a[i];
    for (int axis = 0; axis < 3; ++axis) {
      if (v.f[axis] < clip_low_[axis] * v.f[kScanSw]) ++outside[2 * axis];
      if (v.f[axis] > clip_high_[axis] * v.f[kScanSw]) ++outside[2 * axis + 1];
    }
  }
  for (int k = 0; k < 6; ++k)
    if (outside[k] == n) return;
  int count = n;
  ScanVertex* cur = a;
  ScanVertex* other = b;
  for (int k = 0; k < 6; ++k) {
    if (outside[k] == 0) continue;
    const int axis = k / 2;
    const bool low = (k & 1) == 0;
    count = clip_bound(cur, count, other, axis, low ? clip_low_[axis] : clip_high_[axis], low, mask);
    if (count == 0) return;
    if (count > kClipCapacity) {
      report_too_many(count);
      return;
    }
    std::swap(cur, other);
  }

  // Perspective division; the normal stays as it is.
  for (int i = 0; i < count; ++i) {
    ScanVertex& v = cur[i];
    const double w = v.f[kScanSw];
    for (int f = kScanSx; f <= kScanSz; ++f) v.f[f] /= w;
    for (int f = kScanWorldX; f < kScanNormalX; ++f) v.f[f] /= w;
    v.f[kScanInvW] = 1.0 / w;
    // poly_scan samples a pixel at (x + 0.5, y + 0.5) of its own
    // coordinates; the pixel at centred (x, y) is the one whose top-left
    // corner is (x, y), y upward, so its centre is (x + 0.5, y - 0.5):
    // rows y = -(y_resolution / 2) + 1 .. y_resolution / 2 cover the
    // picture, the top row included.
    v.f[kScanSy] += 1.0;
  }
  const uint16_t scan_mask = static_cast<uint16_t>((mask & ~(1u << kScanSw)) | (1u << kScanInvW));
  if (count > kMaxScanVertices) {
    report_too_many(count);
    return;
  }
  if (frame_ != nullptr) frame_->draw(obj, clip, cur, count, scan_mask);
}

void ScanConverter::flush() {
  if (frame_ != nullptr) frame_->flush();
}

void ScanConverter::begin_direct(const Scene* scene, TraceContext* ctx) {
  end_direct();
  frame_ = new DirectFrame(*this, scene, ctx, settings_.from);
}

void ScanConverter::end_direct() {
  delete frame_;
  frame_ = nullptr;
}

namespace {

// Shades the recorded winners, rows in parallel. Returns false when a stop
// ended it (rows not shaded keep the background).
bool shade_winners(ScanConverter& scan, const ScanWinner* winners,
                   const Scene& scene, int threads, std::vector<Vec>* colors) {
  const int w = scan.width(), h = scan.height();
  const Vec eye = g_settings.from;
  auto shade_row = [&](TraceContext& ctx, int row) {
    const float* depth = scan.zbuffer_row(row);
    for (int c = 0; c < w; ++c) {
      if (!(depth[c] < kScanFarDepth)) continue;
      const ScanWinner& win = winners[static_cast<size_t>(row) * static_cast<size_t>(w) +
                                      static_cast<size_t>(c)];
      Vec V = win.world - eye;
      const double len = VecLen(V);
      V = V / len;
      ctx.pixel_column = c;
      ctx.pixel_row = row;
      const Vec color = shade_point(ctx, scene, win.object, V, win.world, win.point, win.normal,
                                    static_cast<float>(len));
      scan.sbuffer_write(c - w / 2, h / 2 - row, color);
      if (colors != nullptr) (*colors)[static_cast<size_t>(row) * static_cast<size_t>(w) +
                                       static_cast<size_t>(c)] = color;
    }
  };

  if (threads <= 1) {
    TraceContext ctx(scene);
    struct Sum {
      TraceContext& ctx;
      ~Sum() { g_run.stats.add(ctx.stats); }
    } sum{ctx};
    for (int r = 0; r < h; ++r) {
      if (StopRequested()) return false;
      shade_row(ctx, r);
    }
    return true;
  }

  // Each row's text is kept and printed in row order; a failure is raised
  // after the rows before it.
  std::vector<MessageSink> text(static_cast<size_t>(h));
  std::vector<std::exception_ptr> error(static_cast<size_t>(h));
  std::vector<char> done(static_cast<size_t>(h), 0);
  std::atomic<int> next{0};
  std::atomic<int> failed_at{h};
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<TraceContext>> contexts;
  for (int t = 0; t < threads; ++t) contexts.push_back(std::make_unique<TraceContext>(scene));
  struct Sum {
    std::vector<std::unique_ptr<TraceContext>>& contexts;
    ~Sum() {
      for (const auto& c : contexts) g_run.stats.add(c->stats);
    }
  } sum{contexts};
  {
    run_workers(threads, stop, [&](int worker) {
      TraceContext& ctx = *contexts[static_cast<size_t>(worker)];
      for (;;) {
        const int r = next.fetch_add(1);
        if (r >= h || r > failed_at.load() || stop.load(std::memory_order_relaxed)) return;
        ThreadMessages capture(&text[static_cast<size_t>(r)]);
        try {
          shade_row(ctx, r);
          done[static_cast<size_t>(r)] = 1;
        } catch (...) {
          error[static_cast<size_t>(r)] = std::current_exception();
          int seen = failed_at.load();
          while (r < seen && !failed_at.compare_exchange_weak(seen, r)) {
          }
          return;
        }
      }
    });
    for (int r = 0; r < h; ++r) {
      print_messages(text[static_cast<size_t>(r)]);
      if (error[static_cast<size_t>(r)]) break;
    }
  }
  for (int r = 0; r < h; ++r)
    if (error[static_cast<size_t>(r)]) std::rethrow_exception(error[static_cast<size_t>(r)]);
  if (stop.load()) {
    // A row left half shaded by a stop does not occur (rows are whole), but
    // rows not reached keep the background.
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Sets the frame that render_polygon hands its polygons to for one drawing
// of the objects, and clears it however the drawing ends.
class FrameInUse final {
 public:
  FrameInUse(ScanConverter::Frame*& slot, ScanConverter::Frame& frame) : slot_(slot) {
    slot_ = &frame;
  }
  ~FrameInUse() { slot_ = nullptr; }
  FrameInUse(const FrameInUse&) = delete;
  FrameInUse& operator=(const FrameInUse&) = delete;

 private:
  ScanConverter::Frame*& slot_;
};

}  // namespace

bool ScanConverter::render_scene(const Scene& scene, int threads) {
  if (threads <= 0) threads = AvailableCores();
  const RenderSettings& s = g_settings;
  const char* why = UncountableDraws(scene);
  const uint32_t n = scene.objects ? scene.stored_objects() : 0;

  // The object table in order; slab nodes are skipped.
  auto draw_objects = [&](auto after_each) {
    for (uint32_t k = 0; k < n; ++k) {
      const Object* obj = scene.objects[k];
      if (s.status > 1) {
        std::printf("\r%u ", k);
        std::fflush(stdout);
      }
      if (obj->kind >= kSphere && obj->kind <= kTorus) {
        obj->procs->render(obj, *this, nullptr, 0);
        after_each();
      } else if (s.status > 1) {
        std::printf("Skipping object type: %d\n", obj->kind);
      }
    }
    if (s.status > 1) {
      std::printf("\n");
      std::fflush(stdout);
    }
  };

  if (why != nullptr) {
    if (threads > 1 && s.status >= 1) std::printf("Rendering on one thread: the scene uses %s\n", why);
    TraceContext ctx(scene);
    RandomLoan loan(ctx);
    struct Sum {
      TraceContext& ctx;
      ~Sum() { g_run.stats.add(ctx.stats); }
    } sum{ctx};
    DirectFrame frame(*this, &scene, &ctx, s.from);
    FrameInUse in_use(frame_, frame);
    try {
      draw_objects([] {});
    } catch (const ScanStop&) {
      return false;
    }
    return true;
  }

  // A small picture does not pay for many threads: 16 rows each at least.
  threads = std::max(1, std::min(threads, height_ / 16));

  // Deferred shading: draw every polygon recording the winners, then shade.
  // A pixel has a winner where its depth was written, so the records need
  // no clearing (their pages are touched only where something is drawn).
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  winners_.reset(static_cast<ScanWinner*>(std::malloc(pixels * sizeof(ScanWinner))));
  if (!winners_) fatal(1, Stream::Out, "Failed to allocate the shading records of the S-Buffer\n");
  struct Release {
    std::unique_ptr<ScanWinner[], FreeWinners>& w;
    ~Release() { w.reset(); }
  } release{winners_};
  {
    BandFrame frame(*this, s.from, threads);
    FrameInUse in_use(frame_, frame);
    try {
      draw_objects([&] {
        if (StopRequested()) throw ScanStop{};
      });
      frame.flush();
    } catch (const ScanStop&) {
      return false;
    }
  }
  std::vector<Vec> colors;
  const bool plot = s.display != 0 && g_plot_hook != nullptr;
  if (plot) colors.resize(pixels);
  const bool finished = shade_winners(*this, winners_.get(), scene, threads, plot ? &colors : nullptr);
  if (plot) {
    // The preview in image order, from this thread.
    for (int r = 0; r < height_; ++r)
      for (int c = 0; c < width_; ++c) {
        const size_t i = static_cast<size_t>(r) * static_cast<size_t>(width_) + static_cast<size_t>(c);
        if (z_[static_cast<size_t>(r)][static_cast<size_t>(c)] < kScanFarDepth) g_plot_hook(c - width_ / 2, height_ / 2 - r, colors[i]);
      }
  }
  return finished;
}

namespace {

std::unique_ptr<ScanConverter> g_converter;

void write_sbuffer(const ScanConverter& scan, TargaWriter& out, bool top_first) {
  const int w = scan.width(), h = scan.height();
  for (int i = 0; i < h; ++i) {
    const int row = ImageRowOf(i, h, top_first);
    for (int c = 0; c < w; ++c) {
      const uint8_t* px = scan.sbuffer_pixel(c, row);
      if (out.rle)
        out.put_buffer(px[0], px[1], px[2]);
      else
        out.put_pixel(px[0], px[1], px[2]);
    }
  }
}

}  // namespace

void scan_setup() {
  capture_trace_settings(g_scene, g_settings);
  g_converter = std::make_unique<ScanConverter>(g_settings, g_scene);
}

void scan_release() { g_converter.reset(); }

ScanConverter* scan_converter() { return g_converter.get(); }

void scan_convert_image(const Scene& scene, const std::string& output_name, int pixel_size,
                        bool rle, int image_descriptor, int threads) {
  ScanConverter& scan = *g_converter;
  int width = scan.width(), height = scan.height();
  int column = 0, row = 0;
  int descriptor = image_descriptor;
  std::unique_ptr<TargaWriter> out =
      OpenTarga(output_name, width, height, false, rle, pixel_size, column, row, descriptor);
  const bool top_first = (descriptor & 32) != 0;
  bool finished = false;
  try {
    finished = scan.render_scene(scene, threads);
  } catch (const FatalExit&) {
    // The picture as drawn so far still goes to the file.
    write_sbuffer(scan, *out, top_first);
    throw;
  }
  if (!finished) g_run.aborted = true;
  write_sbuffer(scan, *out, top_first);
  CloseTarga(std::move(out));
}

}  // namespace vx
