/*
 * Checks axis-aligned boxes: where rays enter and leave, which face gives the normal, what counts
 * as inside, and how the stored corners and bounds come out. The ray table calls the box's
 * intersect procedure directly, in the box's own frame. The tests that move, turn or scale a box
 * go through Intersect_Object and Inside_Object, which take the object's transform into account.
 * Expected hits are listed in the order they are appended, entry before exit.
 */
#include "prims/box.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../geom/geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

struct BoxCase {
  const char* name;
  Vec origin, direction;
  double min_dist, max_dist;
  // Only the first this many entries of t and normal are compared; the rest are padding.
  int hits;
  double t[2];
  Vec normal[2];
};

class BoxRays : public ::testing::TestWithParam<BoxCase> {};

// The box from (-1, -1, -1) to (1, 1, 1).
TEST_P(BoxRays, HitsAndNormals) {
  const BoxCase& c = GetParam();
  ObjectPtr b = Box({-1, -1, -1}, {1, 1, 1});
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  Ray ray = MakeRay(c.origin, c.direction);
  int r = b->procs->intersect(ctx, b.get(), ray, c.min_dist, c.max_dist, count, hits);
  // Stops the test on a wrong count, because the loop below indexes arrays that hold two entries.
  ASSERT_EQ(count, c.hits);
  EXPECT_EQ(r, c.hits > 0 ? 1 : 0);
  for (int i = 0; i < count; i++) {
    EXPECT_NEAR(hits[i].t, c.t[i], 1e-12) << i;
    EXPECT_EQ(hits[i].normal, c.normal[i]) << i;
    EXPECT_EQ(hits[i].object, b.get());
  }
}

// Distances are true lengths even when the direction given isn't a unit vector: Diagonal goes 2 in
// x and 2 in y to reach x = -1, so t = 2 * sqrt(2). It meets the box on an edge, where the x face
// gives the normal. A crossing outside the limits is dropped by itself: with a far limit of 5, the
// entry at 4 stays and the exit at 6 goes.
INSTANTIATE_TEST_SUITE_P(
    Exact, BoxRays,
    ::testing::Values(
        BoxCase{"HeadOn", {0, 0, -5}, {0, 0, 1}, 0.001, 1e6, 2, {4, 6}, {{0, 0, -1}, {0, 0, 1}}},
        BoxCase{"Backwards", {0, 0, 5}, {0, 0, -1}, 0.001, 1e6, 2, {4, 6}, {{0, 0, 1}, {0, 0, -1}}},
        BoxCase{"FromInsideOnlyExit", {0, 0, 0}, {0, 0, 1}, 0.001, 1e6, 1, {1, 0}, {{0, 0, 1}, {}}},
        BoxCase{"FarLimitInsideOnlyEntry", {0, 0, -5}, {0, 0, 1}, 0.001, 5, 1, {4, 0},
                {{0, 0, -1}, {}}},
        BoxCase{"ParallelOutsideSlab", {-5, 2, 0}, {1, 0, 0}, 0.001, 1e6, 0, {}, {}},
        BoxCase{"AlongX", {-5, 0.5, 0.5}, {1, 0, 0}, 0.001, 1e6, 2, {4, 6},
                {{-1, 0, 0}, {1, 0, 0}}},
        BoxCase{"AlongY", {0.5, 5, 0.5}, {0, -1, 0}, 0.001, 1e6, 2, {4, 6},
                {{0, 1, 0}, {0, -1, 0}}},
        BoxCase{"Diagonal", {-3, -3, 0}, {1, 1, 0}, 0.001, 1e6, 2,
                {2 * std::sqrt(2.0), 4 * std::sqrt(2.0)}, {{-1, 0, 0}, {1, 0, 0}}},
        BoxCase{"Miss", {-5, 3, 0}, {1, -0.1, 0}, 0.001, 1e6, 0, {}, {}},
        BoxCase{"Behind", {0, 0, 5}, {0, 0, 1}, 0.001, 1e6, 0, {}, {}}),
    [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

TEST(Box, DegenerateCornersEndTheRun) {
  // Each corner shares one coordinate with (0, 0, 0), so every axis in turn has zero extent.
  for (Vec c2 : {Vec(1, 0, 1), Vec(0, 1, 1), Vec(1, 1, 0)}) {
    Object* obj = New_Object();
    FatalResult r = CatchFatal([&] { MakeBox(obj, {0, 0, 0}, c2); });
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Degenerate box.\n");
    // Nothing may be attached to the object when MakeBox fails.
    EXPECT_EQ(obj->data, nullptr);
    Free_Object(obj);
  }
}

TEST(Box, CornersInAnyOrderMakeTheSameBox) {
  Vec lo{-1, 2, -3}, hi{4, 5, 6};
  // Bit i of the mask swaps the two corners on axis i. Mask 5 swaps x and z, giving a = (4, 2, 6)
  // and b = (-1, 5, -3), which must still be stored as lo and hi.
  for (int mask = 0; mask < 8; mask++) {
    Vec a, b;
    for (int i = 0; i < 3; i++) {
      a[i] = (mask >> i) & 1 ? hi[i] : lo[i];
      b[i] = (mask >> i) & 1 ? lo[i] : hi[i];
    }
    ObjectPtr box = Box(a, b);
    const auto* d = (&KindDataOf<BoxData>(box.get()));
    EXPECT_EQ(d->lower, lo) << mask;
    EXPECT_EQ(d->upper, hi) << mask;
    EXPECT_EQ(box->bounds_corner, lo);
    EXPECT_EQ(box->bounds_size, Vec(5, 3, 9));
    EXPECT_EQ(box->kind, kBox);
  }
}

TEST(Box, PrintForm) {
  ObjectPtr b = Box({1, 2, 3}, {-1, 0.5, 7});
  ::testing::internal::CaptureStdout();
  b->procs->print(b.get());
  // Prints the sorted corners, not the ones passed in.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "box <-1, 0.5, 3>, <1, 2, 7>\n");
}

TEST(Box, InsideAtAndNearTheSurface) {
  ObjectPtr b = Box({-1, -1, -1}, {1, 1, 1});
  // Captures b by reference, so the same lambda tests the moved box further down.
  auto in = [&](Vec p) { return Inside_Object(b.get(), p); };
  EXPECT_EQ(in({0, 0, 0}), 1);
  EXPECT_EQ(in({1, 0, 0}), 1);    // on a face
  EXPECT_EQ(in({1, 1, -1}), 1);   // on a corner
  // The faces belong to the box, but there is no tolerance around them: 1e-9 beyond is already
  // outside.
  EXPECT_EQ(in({1 + 1e-9, 0, 0}), 0);
  EXPECT_EQ(in({0, -1 - 1e-9, 0}), 0);
  EXPECT_EQ(in({0, 0, 1 - 1e-9}), 1);
  // Through the transform: moved to x = 10.
  TranslateObject(b.get(), {10, 0, 0});
  EXPECT_EQ(in({10.5, 0, 0}), 1);
  EXPECT_EQ(in({0, 0, 0}), 0);
}

TEST(Box, NormalOffTheSurfaceWarnsAndPointsUp) {
  BoxData d{{-1, -1, -1}, {1, 1, 1}};
  Vec n;
  ::testing::internal::CaptureStderr();
  // The point lies on none of the six faces. BoxNormal reports it and still sets n, to (0, 0, 1),
  // so the caller can go on.
  BoxNormal(d, {0.5, 0.25, 0}, n);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Intersection point bad <0.5, 0.25, 0> in BoxNormal\n");
  EXPECT_EQ(n, Vec(0, 0, 1));
  // The x faces win over the others at an edge.
  BoxNormal(d, {1, 1, 1}, n);
  EXPECT_EQ(n, Vec(1, 0, 0));
  // This point lies on the lower y face and the upper z face, and y wins. Faces are thus chosen in
  // the order x, y, z.
  BoxNormal(d, {0, -1, 1}, n);
  EXPECT_EQ(n, Vec(0, -1, 0));
}

TEST(Box, RotatedBoxHitsAndBounds) {
  // Turned 90 degrees about z: the x extent 1 becomes the y extent.
  ObjectPtr b = Box({-1, -2, -3}, {1, 2, 3});
  RotateObject(b.get(), {0, 0, 90});
  EXPECT_NEAR(b->bounds_corner.x, -2, 1e-12);
  EXPECT_NEAR(b->bounds_corner.y, -1, 1e-12);
  EXPECT_NEAR(b->bounds_corner.z, -3, 1e-12);
  EXPECT_NEAR(b->bounds_size.x, 4, 1e-12);
  EXPECT_NEAR(b->bounds_size.y, 2, 1e-12);
  EXPECT_NEAR(b->bounds_size.z, 6, 1e-12);
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  // The turned box spans y from -1 to 1, so a ray going down from y = 5 meets it at 4 and 6.
  // Without the turn it would span -2 to 2 and give 3 and 7.
  ASSERT_EQ(Intersect_Object(ctx, b.get(), MakeRay({0.5, 5, 0}, {0, -1, 0}), 0.001, 1e6, count, hits), 1);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(hits[0].t, 4, 1e-9);
  EXPECT_NEAR(hits[1].t, 6, 1e-9);
  Vec n = Unit(hits[0].normal);
  EXPECT_NEAR(n.x, 0, 1e-9);
  EXPECT_NEAR(n.y, 1, 1e-9);
  EXPECT_NEAR(n.z, 0, 1e-9);
}

TEST(Box, ScaledAndTranslatedBoxReportsCallerDistances) {
  ObjectPtr b = Box({-1, -1, -1}, {1, 1, 1});
  ScaleObject(b.get(), {3, 1, 1});
  TranslateObject(b.get(), {0, 0, 2});
  EXPECT_EQ(b->bounds_corner, Vec(-3, -1, 1));
  EXPECT_EQ(b->bounds_size, Vec(6, 2, 2));
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  ASSERT_EQ(Intersect_Object(ctx, b.get(), MakeRay({-10, 0, 2}, {1, 0, 0}), 0.001, 1e6, count, hits), 1);
  ASSERT_EQ(count, 2);
  // The scaled box spans x from -3 to 3, so the ray from x = -10 enters after 7 and leaves after
  // 13. In the unscaled box's own frame the entry is only 7 / 3 away, so the distance has to be
  // converted back.
  EXPECT_NEAR(hits[0].t, 7, 1e-9);
  EXPECT_NEAR(hits[1].t, 13, 1e-9);
  EXPECT_NEAR(Unit(hits[0].normal).x, -1, 1e-9);
}

}  // namespace
