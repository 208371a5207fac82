// The scan converter: its view transform, the two buffers in centred
// coordinates, clipping to the view volume, poly_scan, the depth test and
// the drawing of whole scenes on one thread and on several (the pictures
// must not differ), with the solid-geometry render op over a test kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../shade/shade_test_util.h"
#include "geom/scan.h"
#include "prims/csg.h"
#include "render/scan_convert.h"

namespace vx {
namespace {

using shadetest::SceneFixture;
using shadetest::TaggedTexture;

// A test kind: the square |x|, |y| <= half in the plane z = `z` of its own
// space (one polygon, normal toward -z), solid where x > inside_x.
struct SquareData final : KindData {
  double z = 0, half = 1, inside_x = 0;
};
int g_last_inverted = -1;

void SquarePrint(const Object*) {}
void SquareRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& d = KindDataOf<SquareData>(obj);
  g_last_inverted = inverted;
  ScanPolygon poly;
  poly.count = 4;
  const double xs[4] = {-d.half, d.half, d.half, -d.half};
  const double ys[4] = {-d.half, -d.half, d.half, d.half};
  for (int i = 0; i < 4; ++i) {
    const Vec p{xs[i], ys[i], d.z};
    Vec w = p;
    for (const Object* o = obj; o != nullptr; o = o->parent)
      if (o->transform != nullptr) TransformPoint(w, w, *o->transform);
    poly.v[i].set_object(p);
    poly.v[i].set_world(w);
    poly.v[i].set_normal({0, 0, inverted ? 1.0 : -1.0});
  }
  scan.render_polygon(obj, poly, clip);
}
int SquareIntersect(TraceContext&, const Object*, const Ray&, double, double, int&, Hit*) {
  return 0;
}
int SquareInside(const Object* obj, const Vec& p) {
  return p.x > KindDataOf<SquareData>(obj).inside_x ? 1 : 0;
}
constexpr ObjectProcs kSquareProcs{SquarePrint,     SquareRender,  SquareIntersect,
                                   SquareInside,    ShareKindData, IgnoreRootSolver};

Object* MakeSquare(double z, double half, double inside_x = 0) {
  Object* o = New_Object();
  o->kind = kPolygon;
  o->procs = &kSquareProcs;
  auto d = std::make_shared<SquareData>();
  d->z = z;
  d->half = half;
  d->inside_x = inside_x;
  o->data = d;
  return o;
}

struct ObjectFree {
  void operator()(Object* o) const { Free_Object(o); }
};
using ObjectPtr = std::unique_ptr<Object, ObjectFree>;

// A vertex of a polygon handed straight to render_polygon: world point p,
// object point p, normal toward the eye.
ScanVertex Vertex(const Vec& p) {
  ScanVertex v;
  v.set_world(p);
  v.set_object(p);
  v.set_normal({0, 0, -1});
  return v;
}

class ScanTest : public SceneFixture {
 protected:
  void SetUp() override {
    SceneFixture::SetUp();
    g_settings.renderer = 2;
    g_settings.shade_flags = 0;
    g_settings.from = {0, 0, -5};
    g_settings.at = {0, 0, 0};
    g_settings.up = {0, 1, 0};
    g_settings.angle = std::atan(0.5);
    g_settings.aspect = 1.0;
    g_settings.status = 0;
    g_settings.abort_test = false;
    g_settings.display = 0;
    g_run.break_requested = 0;
    g_run.aborted = false;
    Resize(100, 100);
  }
  void TearDown() override {
    g_run.break_requested = 0;
    SceneFixture::TearDown();
  }
  void Resize(int w, int h) {
    g_settings.x_resolution = static_cast<int16_t>(w);
    g_settings.y_resolution = static_cast<int16_t>(h);
    capture_trace_settings(g_scene, g_settings);
  }
  std::unique_ptr<ScanConverter> Converter() {
    capture_trace_settings(g_scene, g_settings);
    return std::make_unique<ScanConverter>(g_settings, g_scene);
  }
  // Pixels drawn (depth below the far depth), by buffer row and column.
  static std::vector<std::vector<bool>> Drawn(const ScanConverter& s) {
    std::vector<std::vector<bool>> m(static_cast<size_t>(s.height()),
                                     std::vector<bool>(static_cast<size_t>(s.width())));
    for (int r = 0; r < s.height(); ++r)
      for (int c = 0; c < s.width(); ++c)
        m[static_cast<size_t>(r)][static_cast<size_t>(c)] =
            s.zbuffer_read(c - s.width() / 2, s.height() / 2 - r) < kScanFarDepth;
    return m;
  }
  static int Count(const std::vector<std::vector<bool>>& m) {
    int n = 0;
    for (const auto& row : m)
      for (bool b : row) n += b;
    return n;
  }
  // Draws one polygon (world points) with the direct path.
  static void DrawDirect(ScanConverter& s, const std::vector<Vec>& pts, const Object* obj = nullptr) {
    ScanPolygon poly;
    poly.count = static_cast<int16_t>(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) poly.v[i] = Vertex(pts[i]);
    s.begin_direct(nullptr, nullptr);
    s.render_polygon(obj != nullptr ? obj : dummy(), poly, nullptr);
    s.end_direct();
  }
  static const Object* dummy() {
    static Object o;
    return &o;
  }
  static std::vector<uint8_t> Bytes(const ScanConverter& s) {
    std::vector<uint8_t> b;
    for (int r = 0; r < s.height(); ++r)
      for (int c = 0; c < s.width(); ++c) {
        const uint8_t* p = s.sbuffer_pixel(c, r);
        b.insert(b.end(), p, p + 3);
      }
    return b;
  }
};

// Screen position (sx / sw, sy / sw) of a world point.
Vec Project(const Transform& view, const Vec& p) {
  const Matrix& M = view.matrix;
  const double w = p.x * M.m[0][3] + p.y * M.m[1][3] + p.z * M.m[2][3] + M.m[3][3];
  Vec s;
  TransformPoint(s, p, view);
  return {s.x / w, s.y / w, w};
}

TEST_F(ScanTest, ViewTransformOnKnownViewpoints) {
  // angle atan(0.5) on 100 rows: R = 100 pixels per unit at distance 1.
  struct Case {
    Vec from, at, up;
    Vec point;
    Vec screen;  // x, y on the screen, w (distance along the view axis)
  };
  const Case cases[] = {
      {{0, 0, -5}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 5}},
      {{0, 0, -5}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {20, 0, 5}},
      {{0, 0, -5}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 20, 5}},
      {{0, 0, -5}, {0, 0, 0}, {0, 1, 0}, {0, 0, 5}, {0, 0, 10}},
      // From behind: +x appears on the left.
      {{0, 0, 5}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-20, 0, 5}},
      // From above with up along +z: +z is up on the screen, +x right.
      {{0, 5, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 20, 5}},
      {{0, 5, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {20, 0, 5}},
      // From +x looking back at the origin with y up: +z lies to the right.
      {{5, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {20, 0, 5}},
      // Up along +x: +x is up on the screen, +y to the left.
      {{0, 0, -5}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 20, 5}},
      {{0, 0, -5}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-20, 0, 5}},
      // Up upside down.
      {{0, 0, -5}, {0, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, -20, 5}},
      // A general viewpoint: the point of interest is the centre.
      {{3, 4, -7}, {1, -1, 2}, {0, 1, 0}, {1, -1, 2}, {0, 0, std::sqrt(4.0 + 25 + 81)}},
  };
  for (const Case& c : cases) {
    RenderSettings s = g_settings;
    s.from = c.from;
    s.at = c.at;
    s.up = c.up;
    const Transform view = ScanViewTransform(s);
    const Vec got = Project(view, c.point);
    SCOPED_TRACE(::testing::Message() << "from " << c.from.x << "," << c.from.y << "," << c.from.z
                                      << " point " << c.point.x << "," << c.point.y << ","
                                      << c.point.z);
    EXPECT_NEAR(got.x, c.screen.x, 1e-9);
    EXPECT_NEAR(got.y, c.screen.y, 1e-9);
    EXPECT_NEAR(got.z, c.screen.z, 1e-9);
  }
}

TEST_F(ScanTest, ViewTransformMakesUpPerpendicularAndRefusesEyeAtTarget) {
  RenderSettings s = g_settings;
  s.from = {0, 0, -5};
  s.up = {0, 1, 1};
  ScanViewTransform(s);
  EXPECT_NEAR(s.up.x, 0, 1e-12);
  EXPECT_NEAR(s.up.y, 1, 1e-12);
  EXPECT_NEAR(s.up.z, 0, 1e-12);

  s.from = s.at = {1, 2, 3};
  const auto r = CatchFatal([&] { ScanViewTransform(s); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Eye position is same as point of interest\n");
}

TEST_F(ScanTest, FourByFourBuffersUseCentredCoordinates) {
  Resize(4, 4);
  g_scene.background = {0.5, 1.0, 0.2};
  auto s = Converter();
  EXPECT_EQ(s->window().x_low, -2);
  EXPECT_EQ(s->window().x_high, 2);
  EXPECT_EQ(s->window().y_low, -2);
  EXPECT_EQ(s->window().y_high, 2);
  // Background x 255 truncated; every depth far.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const uint8_t* p = s->sbuffer_pixel(c, r);
      EXPECT_EQ(p[0], 127);
      EXPECT_EQ(p[1], 255);
      EXPECT_EQ(p[2], 51);
      EXPECT_EQ(s->zbuffer_read(c - 2, 2 - r), kScanFarDepth);
    }
  // x = 2 and y = -2 fall on column 4 and row 4: ignored.
  s->zbuffer_write(2, 0, 5.0f);
  s->zbuffer_write(0, -2, 5.0f);
  s->sbuffer_write(2, 1, {0, 0, 0});
  s->sbuffer_write(-1, -2, {0, 0, 0});
  EXPECT_EQ(s->zbuffer_read(2, 0), 0.0f);
  EXPECT_EQ(s->zbuffer_read(0, -2), 0.0f);
  // (-2, 2) is the top-left pixel, (1, -1) the bottom-right.
  s->zbuffer_write(-2, 2, 7.0f);
  s->sbuffer_write(1, -1, {1.0, 0.5, -3});
  EXPECT_EQ(s->zbuffer_read(-2, 2), 7.0f);
  EXPECT_EQ(s->sbuffer_pixel(3, 3)[0], 255);
  EXPECT_EQ(s->sbuffer_pixel(3, 3)[1], 128);
  EXPECT_EQ(s->sbuffer_pixel(3, 3)[2], 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(r == 3 && c == 3)) {
        EXPECT_EQ(s->sbuffer_pixel(c, r)[2], 51);
      }

  struct Bad {
    std::function<void()> f;
    const char* message;
  };
  const Bad bad[] = {
      {[&] { s->zbuffer_read(3, 0); }, "Bad coordinate (5, 2) in zbuffer_read\n"},
      {[&] { s->zbuffer_read(0, 3); }, "Bad coordinate (2, -1) in zbuffer_read\n"},
      {[&] { s->zbuffer_write(-3, 0, 1.0f); }, "Bad coordinate (-1, 2) in zbuffer_write\n"},
      {[&] { s->zbuffer_write(0, -3, 1.0f); }, "Bad coordinate (2, 5) in zbuffer_write\n"},
      {[&] { s->sbuffer_write(0, 3, {0, 0, 0}); }, "Bad coordinate (2, -1)\n"},
      {[&] { s->sbuffer_write(4, 0, {0, 0, 0}); }, "Bad coordinate (6, 2)\n"},
  };
  for (const Bad& b : bad) {
    const auto r = CatchFatal(b.f);
    EXPECT_TRUE(r.fatal) << b.message;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, b.message);
  }
}

TEST_F(ScanTest, PolygonOverTheWholeViewCoversTheFourByFourImage) {
  Resize(4, 4);
  auto s = Converter();
  DrawDirect(*s, {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}});
  EXPECT_EQ(Count(Drawn(*s)), 16);
  EXPECT_FLOAT_EQ(s->zbuffer_read(0, 0), static_cast<float>(VecLen(Vec{0.625, 0.625, 5})));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(s->sbuffer_pixel(c, r)[0], 255);
}

TEST_F(ScanTest, PolygonBehindTheEyeIsCutAtTheNearBound) {
  // A floor under the eye (at z = -5) reaching from behind it to far ahead,
  // and the same floor starting at the near bound (0.5 ahead of the eye):
  // the same pixels.
  auto cut = Converter();
  DrawDirect(*cut, {{-3, -1, -20}, {3, -1, -20}, {3, -1, 20}, {-3, -1, 20}});
  auto front = Converter();
  DrawDirect(*front, {{-3, -1, -4.5}, {3, -1, -4.5}, {3, -1, 20}, {-3, -1, 20}});
  const auto a = Drawn(*cut), b = Drawn(*front);
  EXPECT_GT(Count(a), 500);
  int differ = 0;
  for (size_t r = 0; r < a.size(); ++r)
    for (size_t c = 0; c < a[r].size(); ++c) differ += a[r][c] != b[r][c];
  EXPECT_LE(differ, 2);
  // Only the lower half of the picture shows the floor.
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 100; ++c) EXPECT_FALSE(a[static_cast<size_t>(r)][static_cast<size_t>(c)]);
  // Nothing is drawn nearer than the near bound, let alone within 0.001.
  float nearest = kScanFarDepth;
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c) nearest = std::min(nearest, cut->zbuffer_read(c - 50, 50 - r));
  EXPECT_GE(nearest, 0.5f);

  // Entirely behind the eye, or entirely beside the view: nothing.
  struct Outside {
    std::vector<Vec> pts;
  };
  const Outside outside[] = {
      {{{-3, -1, -20}, {3, -1, -20}, {3, -1, -6}, {-3, -1, -6}}},
      {{{20, -1, 0}, {30, -1, 0}, {30, 1, 0}, {20, 1, 0}}},
      {{{-1, 10, 0}, {1, 10, 0}, {1, 12, 0}}},
  };
  for (const Outside& o : outside) {
    auto s = Converter();
    ::testing::internal::CaptureStderr();
    DrawDirect(*s, o.pts);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Count(Drawn(*s)), 0);
  }
}

TEST_F(ScanTest, SurfaceCloserThanTheNearBoundIsNeverDrawn) {
  // A wall 0.0005 in front of the eye covering the whole view.
  auto s = Converter();
  DrawDirect(*s, {{-1, -1, -4.9995}, {1, -1, -4.9995}, {1, 1, -4.9995}, {-1, 1, -4.9995}});
  EXPECT_EQ(Count(Drawn(*s)), 0);
}

// Records the pixels poly_scan hands over.
struct Recorder final : ScanPixelSink {
  std::vector<std::pair<int, int>> pixels;
  void pixel(int x, int y, const double*) override { pixels.emplace_back(x, y); }
  bool has(int x, int y) const {
    for (const auto& p : pixels)
      if (p.first == x && p.second == y) return true;
    return false;
  }
};

ScanVertex ScreenVertex(double x, double y) {
  ScanVertex v;
  v.f[kScanSx] = x;
  v.f[kScanSy] = y;
  v.f[kScanInvW] = 1;
  return v;
}

TEST(PolyScan, TopVertexIsTheFirstOfTwoWithTheSmallestY) {
  // A notch at the bottom: vertices 0 and 2 share the smallest y. Starting
  // from vertex 0, the rows below the notch's tip are filled between the
  // left side and the edge 0 -> 1; starting from 2 they would be filled on
  // the right.
  const ScanVertex v[5] = {ScreenVertex(0, 0), ScreenVertex(5, 5), ScreenVertex(10, 0),
                           ScreenVertex(10, 10), ScreenVertex(0, 10)};
  const uint16_t mask = (1u << kScanSx) | (1u << kScanSy) | (1u << kScanInvW);
  Recorder rec;
  poly_scan(v, 5, mask, ScanWindow{-20, 20, -20, 20}, rec);
  EXPECT_TRUE(rec.has(0, 1));
  EXPECT_TRUE(rec.has(1, 1));
  EXPECT_FALSE(rec.has(8, 1));
  EXPECT_FALSE(rec.has(9, 1));
  // Above the notch both sides are filled.
  EXPECT_TRUE(rec.has(0, 7));
  EXPECT_TRUE(rec.has(9, 7));
}

TEST(PolyScan, FillsPixelCentresInsideTheWindowOnly) {
  // The square 0..4 covers the pixel centres 0.5 .. 3.5: columns and rows 0..3.
  const ScanVertex v[4] = {ScreenVertex(0, 0), ScreenVertex(4, 0), ScreenVertex(4, 4),
                           ScreenVertex(0, 4)};
  const uint16_t mask = (1u << kScanSx) | (1u << kScanSy) | (1u << kScanInvW);
  Recorder all;
  poly_scan(v, 4, mask, ScanWindow{-20, 20, -20, 20}, all);
  EXPECT_EQ(all.pixels.size(), 16u);
  Recorder part;
  poly_scan(v, 4, mask, ScanWindow{1, 2, 2, 10}, part);
  const std::vector<std::pair<int, int>> want = {{1, 2}, {2, 2}, {1, 3}, {2, 3}};
  EXPECT_EQ(part.pixels, want);
}

TEST_F(ScanTest, ThirtyThreeVerticesAreReportedAndNothingIsDrawn) {
  std::vector<ScanVertex> v(33);
  for (int i = 0; i < 33; ++i) {
    const double a = 2 * 3.14159265358979 * i / 33;
    v[static_cast<size_t>(i)] = ScreenVertex(10 * std::cos(a), 10 * std::sin(a));
  }
  Recorder rec;
  ::testing::internal::CaptureStderr();
  poly_scan(v.data(), 33, (1u << kScanSx) | (1u << kScanSy), ScanWindow{-20, 20, -20, 20}, rec);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "poly_scan: too many vertices: 33, must be less than 32\n");
  EXPECT_TRUE(rec.pixels.empty());

  // A polygon record claiming 33 vertices through render_polygon: the same.
  auto s = Converter();
  ScanPolygon poly;
  poly.count = 33;
  ::testing::internal::CaptureStderr();
  s->begin_direct(nullptr, nullptr);
  s->render_polygon(dummy(), poly, nullptr);
  s->end_direct();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "poly_scan: too many vertices: 33, must be less than 32\n");
  EXPECT_EQ(Count(Drawn(*s)), 0);

  // The most vertices a kind hands over fit, even when clipping to the
  // view adds some.
  std::vector<Vec> ring;
  for (int i = 0; i < kMaxScanInput; ++i) {
    const double a = 2 * 3.14159265358979 * i / kMaxScanInput;
    ring.push_back({4 * std::cos(a), 4 * std::sin(a), 0});
  }
  auto t = Converter();
  ::testing::internal::CaptureStderr();
  DrawDirect(*t, ring);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_GT(Count(Drawn(*t)), 5000);
}

// Squares of tagged textures in the scene tables: tag t shades as grey t x
// the default ambient colour, so the picture tells them apart.
class ScanSceneTest : public ScanTest {
 protected:
  Object* AddSquare(double z, double half, double tag) {
    Object* o = MakeSquare(z, half);
    o->texture.reset(TaggedTexture(tag));
    return Add(o);
  }
  std::vector<uint8_t> Render(int threads) {
    auto s = Converter();
    EXPECT_TRUE(s->render_scene(TracingSceneRef(), threads));
    return Bytes(*s);
  }
  static const Scene& TracingSceneRef() {
    capture_trace_settings(g_scene, g_settings);
    return g_scene;
  }
  // The red byte at the picture's centre.
  static uint8_t Centre(const std::vector<uint8_t>& b) { return b[3 * (50 * 100 + 50)]; }
};

TEST_F(ScanSceneTest, EqualDepthKeepsTheFirstDrawnAndNearerAlwaysWins) {
  AddSquare(0, 1, 0.2);
  AddSquare(0, 1, 0.6);  // same depth, drawn second: loses
  const auto tie = Render(1);
  const uint8_t first = Centre(tie);
  release_scene();
  allocate_scene_tables();
  AddSquare(0, 1, 0.2);
  const uint8_t alone = Centre(Render(1));
  EXPECT_EQ(first, alone);

  // Nearer wins whatever the order.
  for (int order = 0; order < 2; ++order) {
    release_scene();
    allocate_scene_tables();
    if (order == 0) {
      AddSquare(0, 1, 0.2);
      AddSquare(-1, 1, 0.6);
    } else {
      AddSquare(-1, 1, 0.6);
      AddSquare(0, 1, 0.2);
    }
    const auto b = Render(3);
    EXPECT_NE(Centre(b), alone) << "order " << order;
    EXPECT_GT(Centre(b), alone) << "order " << order;
  }
}

TEST_F(ScanSceneTest, EmptySceneIsTheBackgroundTimes255) {
  g_scene.background = {0.5, 0.25, 1.0};
  auto s = Converter();
  EXPECT_TRUE(s->render_scene(TracingSceneRef(), 2));
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c) {
      const uint8_t* p = s->sbuffer_pixel(c, r);
      ASSERT_EQ(p[0], 127);
      ASSERT_EQ(p[1], 63);
      ASSERT_EQ(p[2], 255);
    }
}

TEST_F(ScanSceneTest, PictureIsTheSameForAnyNumberOfThreads) {
  Resize(120, 90);
  release_scene();
  g_settings.max_primitives = 30000;
  allocate_scene_tables();
  // Overlapping squares at many depths, some at equal depth, many more than
  // a chunk of polygons kept for the bands.
  int k = 0;
  for (int i = 0; i < 20000; ++i) {
    const double z = (i % 7) * 0.25;
    Object* o = AddSquare(z, 0.05 + 0.01 * (i % 13), 0.1 + 0.04 * (i % 20));
    Transform t;
    TranslateTransform(t, {((i * 37) % 100) / 25.0 - 2, ((i * 53) % 90) / 25.0 - 1.8, 0});
    ComposeObjectTransform(o, t);
    ++k;
  }
  ASSERT_EQ(k, 20000);
  const auto one = Render(1);
  EXPECT_EQ(Render(3), one);
  EXPECT_EQ(Render(8), one);
}

TEST_F(ScanSceneTest, StopLeavesTheBackgroundAndReportsIt) {
  g_scene.background = {0, 0, 1};
  AddSquare(0, 1, 0.5);
  g_run.break_requested = 1;
  for (int threads : {1, 3}) {
    auto s = Converter();
    EXPECT_FALSE(s->render_scene(TracingSceneRef(), threads));
    const auto b = Bytes(*s);
    EXPECT_EQ(b[3 * (50 * 100 + 50) + 2], 255);
  }
}

// Solid geometry: the square clipped by a half-space solid.
class ScanCsgTest : public ScanTest {
 protected:
  // The picture of obj in the direct path: drawn pixels.
  std::vector<std::vector<bool>> DrawObject(const Object* obj) {
    auto s = Converter();
    s->begin_direct(nullptr, nullptr);
    obj->procs->render(obj, *s, nullptr, 0);
    s->end_direct();
    return Drawn(*s);
  }
};

TEST_F(ScanCsgTest, LeavesAreDrawnWhereTheRestOfTheTreeHoldsThem) {
  // The square (solid where x > 0 in its space) and a half-space solid
  // where x > 0.5 that draws the same square at z = 3, hidden behind.
  auto square = [] { return make_csg_leaf(MakeSquare(0, 1, 0)); };
  auto half = [] { return make_csg_leaf(MakeSquare(3, 0.01, 0.5)); };
  // Column of world x: the view shows x in [-2.5, 2.5] at z = 0.
  auto column = [](double x) { return static_cast<size_t>(50 + x * 20); };

  // Intersection: only x > 0.5 of the square.
  ObjectPtr inter(MakeCsg(New_Object(), make_csg_node(kCsgIntersection, square(), half())));
  auto a = DrawObject(inter.get());
  EXPECT_FALSE(a[50][column(0.25)]);
  EXPECT_TRUE(a[50][column(0.75)]);
  // Difference: only x <= 0.5, and the inverse flips the normals.
  ObjectPtr diff(MakeCsg(New_Object(),
                         make_csg_node(kCsgIntersection, square(),
                                       make_csg_node(kCsgInverse, half(), nullptr))));
  auto d = DrawObject(diff.get());
  EXPECT_TRUE(d[50][column(0.25)]);
  EXPECT_FALSE(d[50][column(0.75)]);
  EXPECT_EQ(g_last_inverted, 1);
  // Union: everything.
  ObjectPtr uni(MakeCsg(New_Object(), make_csg_node(kCsgUnion, square(), half())));
  auto u = DrawObject(uni.get());
  EXPECT_TRUE(u[50][column(0.25)]);
  EXPECT_TRUE(u[50][column(0.75)]);
  EXPECT_EQ(g_last_inverted, 0);

  // An intersection inside an intersection: both clips apply (x > 0.5
  // from the outer tree, x > -0.5 shifted by the inner composite's own
  // move of +1, so x > 0.5 in the world as well; and the square itself
  // limits x to 2).
  CsgTree inner_tree = make_csg_node(kCsgIntersection, square(), make_csg_leaf(MakeSquare(3, 0.01, -0.5)));
  Object* inner = MakeCsg(New_Object(), std::move(inner_tree));
  Transform move;
  TranslateTransform(move, {1, 0, 0});
  ComposeObjectTransform(inner, move);
  ObjectPtr outer(MakeCsg(New_Object(), make_csg_node(kCsgIntersection, make_csg_leaf(inner),
                                                      make_csg_leaf(MakeSquare(3, 0.01, 0.25)))));
  auto n = DrawObject(outer.get());
  EXPECT_FALSE(n[50][column(0.1)]);   // outside the outer half-space
  EXPECT_TRUE(n[50][column(0.75)]);   // inside both
  EXPECT_TRUE(n[50][column(1.75)]);   // the moved square reaches x = 2
  EXPECT_FALSE(n[50][column(2.2)]);
}

TEST_F(ScanCsgTest, ClippingObjectsOfTheObjectAndItsParentsApply) {
  ObjectPtr sq(MakeSquare(0, 1, 0));
  SetClipObject(sq.get(), MakeSquare(0, 1, 0.5));
  auto a = DrawObject(sq.get());
  EXPECT_FALSE(a[50][50 + 5]);
  EXPECT_TRUE(a[50][50 + 15]);
}

}  // namespace
}  // namespace vx
