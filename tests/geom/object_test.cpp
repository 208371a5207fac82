/*
 * Exercises the life of an object record: creation, copying, release, transforms, ray intersection
 * and texture lookup. The primitives come from the fixture's owning pointers, while bounds and
 * clips are handed over raw to the object they are set on. Most traces send a unit-length ray
 * along +z, so t is a distance and the expected hits can be worked out by hand. Intersect_Object
 * appends to a list the caller holds, together with its count. The full-list warning outlives any
 * one list, so the tests that provoke it reset it.
 */
#include "geom/object.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geom_fixture.h"
#include "base/noise.h"
#include "shade/texture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

TEST(Object, NewObjectDefaults) {
  ObjectPtr o(New_Object());
  // 161 is not a kind that Copy_Object takes, so a new record cannot be copied until a maker such
  // as MakeSphere has set its kind.
  EXPECT_EQ(o->kind, 161);
  EXPECT_EQ(o->dither, -1);
  EXPECT_EQ(o->procs, nullptr);
  EXPECT_EQ(o->texture, nullptr);
  EXPECT_EQ(o->parent, nullptr);
  EXPECT_EQ(o->bounding_object, nullptr);
  EXPECT_EQ(o->clip_object, nullptr);
  EXPECT_EQ(o->transform, nullptr);
  EXPECT_EQ(o->data, nullptr);
  EXPECT_EQ(o->u_steps, 8);
  EXPECT_EQ(o->v_steps, 16);
  // 31 sets all of the low five bits. One of them, 16, lets the object be seen by shadow queries,
  // so a new object casts a shadow by default.
  EXPECT_EQ(o->shading_flags, 31);
  EXPECT_EQ(o->slab_low, nullptr);
  EXPECT_EQ(o->slab_high, nullptr);
  // The default box is centred on the origin and runs from -500000 to 500000 on each axis.
  EXPECT_EQ(o->bounds_corner, Vec(-500000, -500000, -500000));
  EXPECT_EQ(o->bounds_size, Vec(1000000, 1000000, 1000000));
  EXPECT_EQ(o->data, nullptr);
}

// A sphere with every owned part: texture, transform, bounding and
// clipping objects.
ObjectPtr FullSphere() {
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  SetBoundingObject(s.get(), MakeSphere(New_Object(), {0, 0, 0}, 2));
  SetClipObject(s.get(), MakeBox(New_Object(), {-2, -2, -2}, {2, 2, 0.5}));
  auto* tex = new Texture;
  tex->kind = TEXTURE_SURFACE;
  tex->transform = NewTransform();
  s->texture.reset(tex);
  // The move comes last because it carries only the parts already attached. The sphere ends up
  // centred on (1, 0, 0), and its clip box spans x from -1 to 3.
  TranslateObject(s.get(), {1, 0, 0});
  return s;
}

TEST(Object, CopySharesKindDataAndDeepCopiesTheRest) {
  ObjectPtr src = FullSphere();
  ObjectPtr copy(New_Object());
  Copy_Object(src.get(), copy.get());
  EXPECT_EQ(copy->kind, kSphere);
  EXPECT_EQ(copy->data, src->data);
  // The primitive data is reference counted: one count for the source and one for the copy, none
  // for the bound or the clip, which have data of their own.
  EXPECT_EQ(src->data.use_count(), 2);
  ASSERT_NE(copy->transform, nullptr);
  EXPECT_NE(copy->transform, src->transform);
  // Row 3 of the matrix holds the translation, so this is the x shift of 1 made in FullSphere.
  EXPECT_EQ(copy->transform->matrix.m[3][0], 1);
  ASSERT_NE(copy->texture, nullptr);
  EXPECT_NE(copy->texture, src->texture);
  EXPECT_NE(copy->texture->transform, src->texture->transform);
  ASSERT_NE(copy->bounding_object, nullptr);
  EXPECT_NE(copy->bounding_object, src->bounding_object);
  EXPECT_EQ(copy->bounding_object->data, src->bounding_object->data);
  ASSERT_NE(copy->clip_object, nullptr);
  EXPECT_NE(copy->clip_object, src->clip_object);
  EXPECT_NE(copy->clip_object->transform, src->clip_object->transform);

  // Releasing the copy leaves the source whole.
  copy.reset();
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  // The ray runs at x = 1 to pass through the moved centre. It enters the unit sphere at z = -1,
  // which is t = 4 from z = -5.
  ASSERT_EQ(Intersect_Object(ctx, src.get(), MakeRay({1, 0, -5}, {0, 0, 1}), 0.001, 1e6, count, hits), 1);
  EXPECT_NEAR(hits[0].t, 4, 1e-12);
  // The clip box ends at z = 0.5: the exit at z = 1 is clipped away.
  EXPECT_EQ(count, 1);
}

TEST(Object, CopyOfACopyAndFreeInAnyOrder) {
  ObjectPtr a = FullSphere();
  Object* b = Clone_Object(a.get());
  Object* c = Clone_Object(b);
  EXPECT_EQ(c->data, a->data);
  // The middle of the chain is released first, so c must not lean on the record it was cloned
  // from.
  Free_Object(b);
  a.reset();  // the data's owner goes first; c is not used afterwards
  Free_Object(c);
}

TEST(Object, CopyRejectsBadKinds) {
  // Both records are still released at the end of each round, so Free_Object also has to accept a
  // record whose kind is none of the known ones.
  for (int16_t kind : {0, 19, 161, -3}) {
    ObjectPtr src(New_Object());
    src->kind = kind;
    ObjectPtr copy(New_Object());
    FatalResult r = CatchFatal([&] { Copy_Object(src.get(), copy.get()); });
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Bad object type in Copy_Object: " + std::to_string(kind) + "\n");
  }
}

TEST(Object, HalfMadeCopyReleasesNothingOfTheSource) {
  ObjectPtr src = FullSphere();
  // Copy_Object copies the bound by calling itself, so the message names the bound's kind, 0, and
  // not the sphere's. The copy is left partly filled at that point.
  src->bounding_object->kind = 0;  // the copy fails at the bounding object
  Object* copy = New_Object();
  FatalResult r = CatchFatal([&] { Copy_Object(src.get(), copy); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.out, "Bad object type in Copy_Object: 0\n");
  // What an aborted parse does with the records it holds.
  Free_Object(copy);
  // The kind is put back before the source is traced and later released. The trace then shows that
  // freeing the partial copy took nothing the source still owns.
  src->bounding_object->kind = kSphere;
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  EXPECT_EQ(Intersect_Object(ctx, src.get(), MakeRay({1, 0, -5}, {0, 0, 1}), 0.001, 1e6, count, hits), 1);
  EXPECT_NE(src->texture, nullptr);
}

TEST(Object, FreeIgnoresNullAndUnconstructedRecords) {
  Free_Object(nullptr);
  Free_Object(New_Object());
}

TEST(HitList, FullListKeepsTheNearestAndWarnsOnce) {
  // The warning is given once until it is reset, so an earlier test that filled a list would
  // otherwise silence the one expected here.
  ResetHitListWarning();
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  Hit hits[kMaxHits];
  int count = 0;
  // The list now holds t = 1, 2, ... 32 and has no room left.
  for (int i = 0; i < kMaxHits; i++) Add_Hit(s.get(), {}, {}, i + 1.0, count, hits);
  EXPECT_EQ(count, 32);
  ObjectPtr other = Sphere({0, 0, 0}, 2);
  ::testing::internal::CaptureStderr();
  // On a full list a new hit overwrites every entry farther than itself. With t = 10.5 the ten
  // entries from 1 to 10 stay, and the 22 from 11 to 32 all become the new hit.
  Add_Hit(other.get(), {1, 2, 3}, {0, 1, 0}, 10.5, count, hits);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Information loss: too many intersections\n");
  EXPECT_EQ(count, 32);
  for (int i = 0; i < kMaxHits; i++) {
    if (i < 10) {
      EXPECT_EQ(hits[i].t, i + 1.0);
      EXPECT_EQ(hits[i].object, s.get());
    } else {
      EXPECT_EQ(hits[i].t, 10.5) << i;
      EXPECT_EQ(hits[i].object, other.get());
      EXPECT_EQ(hits[i].point, Vec(1, 2, 3));
    }
  }
  // A farther hit changes nothing, and the warning is not repeated.
  ::testing::internal::CaptureStderr();
  Add_Hit(other.get(), {}, {}, 50, count, hits);
  // Nearer than everything held, so it takes all 32 places, still without a second warning.
  Add_Hit(other.get(), {}, {}, 0.5, count, hits);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (int i = 0; i < kMaxHits; i++) EXPECT_EQ(hits[i].t, 0.5);
  ResetHitListWarning();
}

TEST(IntersectObject, ExactLimitsAreDropped) {
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  TranslateObject(s.get(), {0, 0, 0});  // through the transformed path too
  TraceContext ctx(100, 1);
  Ray ray = MakeRay({0, 0, -5}, {0, 0, 1});
  Hit hits[kMaxHits];
  int count = 0;
  // The sphere is entered at t = 4 and left at t = 6. Both limits are exclusive, so hits lying
  // exactly on them do not count.
  EXPECT_EQ(Intersect_Object(ctx, s.get(), ray, 4, 6, count, hits), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Intersect_Object(ctx, s.get(), ray, 3.999, 6.001, count, hits), 1);
  EXPECT_EQ(count, 2);
}

TEST(IntersectObject, ShadowQuerySkipsObjectsThatCastNoShadow) {
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  // 15 has every low bit except 16, and 16 below has only that bit. The pair shows that this one
  // bit decides whether a shadow query sees the object.
  s->shading_flags = 15;
  TraceContext ctx(100, 1);
  Ray ray = MakeRay({0, 0, -5}, {0, 0, 1});
  Hit hits[kMaxHits];
  int count = 0;
  ctx.shadow_query = true;
  EXPECT_EQ(Intersect_Object(ctx, s.get(), ray, 0.001, 1e6, count, hits), 0);
  s->shading_flags = 16;
  EXPECT_EQ(Intersect_Object(ctx, s.get(), ray, 0.001, 1e6, count, hits), 1);
  s->shading_flags = 15;
  ctx.shadow_query = false;
  // Hits are appended after those already counted, so without this the two from the previous call
  // would still be included.
  count = 0;
  EXPECT_EQ(Intersect_Object(ctx, s.get(), ray, 0.001, 1e6, count, hits), 1);
  EXPECT_EQ(count, 2);
}

TEST(IntersectObject, Dither) {
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  TraceContext ctx(100, 1);
  Ray ray = MakeRay({0, 0, -5}, {0, 0, 1});
  auto hits_of = [&](double dither, int rays) {
    s->dither = dither;
    int n = 0;
    for (int i = 0; i < rays; i++) {
      Hit hits[kMaxHits];
      int count = 0;
      // Each call returns 1 for a hit and 0 for a miss, however many points it stores, so n is the
      // number of rays that met the sphere.
      n += Intersect_Object(ctx, s.get(), ray, 0.001, 1e6, count, hits);
    }
    return n;
  };
  // Only values strictly between 0 and 1 thin out the rays. At 0 and 1, as at the default of -1,
  // every ray gets through.
  EXPECT_EQ(hits_of(-1, 200), 200);
  EXPECT_EQ(hits_of(0, 200), 200);
  EXPECT_EQ(hits_of(1, 200), 200);
  int half = hits_of(0.5, 2000);
  // About 1000 of the 2000 rays should pass. For independent draws the standard deviation is about
  // 22, so a margin of 200 will practically never fail by chance.
  EXPECT_GT(half, 800);
  EXPECT_LT(half, 1200);
}

TEST(IntersectObject, BoundingObjectGatesButAddsNothing) {
  TraceContext ctx(100, 1);
  Ray ray = MakeRay({0, 0, -5}, {0, 0, 1});
  // A bound the ray misses hides the object.
  ObjectPtr hidden = Sphere({0, 0, 0}, 1);
  SetBoundingObject(hidden.get(), MakeSphere(New_Object(), {10, 0, 0}, 1));
  Hit hits[kMaxHits];
  int count = 0;
  EXPECT_EQ(Intersect_Object(ctx, hidden.get(), ray, 0.001, 1e6, count, hits), 0);
  EXPECT_EQ(count, 0);
  // A bound that is hit adds none of its own hits.
  ObjectPtr shown = Sphere({0, 0, 0}, 1);
  // The ray crosses this box at t = 3 and t = 7, outside the sphere's 4 and 6. If the bound's hits
  // leaked into the list, the count would be 4 instead of 2.
  SetBoundingObject(shown.get(), MakeBox(New_Object(), {-2, -2, -2}, {2, 2, 2}));
  EXPECT_EQ(Intersect_Object(ctx, shown.get(), ray, 0.001, 1e6, count, hits), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(hits[0].object, shown.get());
  EXPECT_EQ(hits[1].object, shown.get());
}

TEST(IntersectObject, BoundingObjectNeverWritesPastTheCallersList) {
  // The caller's list is already full: the bound's hits must not spill.
  TraceContext ctx(100, 1);
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  SetBoundingObject(s.get(), MakeSphere(New_Object(), {0, 0, 0}, 2));
  // The guard directly follows the array, so a hit written one place too far would land on it and
  // change its t from -42, a value below the lower limit of the trace.
  struct {
    Hit hits[kMaxHits];
    Hit guard;
  } buf;
  buf.guard.t = -42;
  int count = 0;
  ObjectPtr filler = Sphere({0, 0, 0}, 3);
  // The filler hits run from t = 100 to 131, all farther than anything the traced sphere can give.
  for (int i = 0; i < kMaxHits; i++) Add_Hit(filler.get(), {}, {}, 100.0 + i, count, buf.hits);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Intersect_Object(ctx, s.get(), MakeRay({0, 0, -5}, {0, 0, 1}), 0.001, 1e6, count, buf.hits), 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, 32);
  EXPECT_EQ(buf.guard.t, -42);
  // The object's own hits replaced the farther ones; none is the bound's.
  for (int i = 0; i < kMaxHits; i++) {
    // The sphere's hit at t = 4 displaces all 32 fillers, and its exit at t = 6 is then nearer
    // than none of them. The bound's entry at t = 3 would have shown up here had it been added.
    EXPECT_EQ(buf.hits[i].t, 4);
    EXPECT_EQ(buf.hits[i].object, s.get());
  }
  ResetHitListWarning();
}

TEST(IntersectObject, DeeplyNestedBoundingObjects) {
  // Twenty bounds inside one another, more levels than the context keeps.
  TraceContext ctx(100, 1);
  // Builds a chain from the inside out: the sphere is bounded by one of radius 21, that by one of
  // radius 20, and so on down to radius 2 and the innermost at innermost_x. A ray has to hit every
  // link to reach the sphere.
  auto nested = [](double innermost_x) {
    Object* bound = MakeSphere(New_Object(), {innermost_x, 0, 0}, 1);
    for (int i = 0; i < 20; i++) {
      Object* outer = MakeSphere(New_Object(), {0, 0, 0}, 2 + i);
      SetBoundingObject(outer, bound);
      bound = outer;
    }
    ObjectPtr s = Sphere({0, 0, 0}, 1);
    SetBoundingObject(s.get(), bound);
    return s;
  };
  // Starts outside the largest bound, whose radius is 21. The visible sphere is entered at t = 50
  // - 1 = 49.
  Ray ray = MakeRay({0, 0, -50}, {0, 0, 1});
  Hit hits[kMaxHits];
  int count = 0;
  ObjectPtr shown = nested(0);
  EXPECT_EQ(Intersect_Object(ctx, shown.get(), ray, 0.001, 1e6, count, hits), 1);
  EXPECT_EQ(count, 2);
  EXPECT_NEAR(hits[0].t, 49, 1e-12);
  ObjectPtr hidden = nested(10);  // the innermost bound is missed
  count = 0;
  EXPECT_EQ(Intersect_Object(ctx, hidden.get(), ray, 0.001, 1e6, count, hits), 0);
  EXPECT_EQ(count, 0);
  // Each nested test must give back its scratch level, on the early exit of a miss as well as
  // after a hit.
  EXPECT_EQ(ctx.scratch_depth, 0);
}

TEST(IntersectObject, ClippingObjectKeepsHitsInsideIt) {
  TraceContext ctx(100, 1);
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  // Keep only the half with z >= 0; the clip follows the translation.
  SetClipObject(s.get(), MakeBox(New_Object(), {-2, -2, 0}, {2, 2, 2}));
  // The sphere now spans z from 2 to 4 and the clip from 3 to 5. The entry at z = 2 (t = 7) is
  // dropped and the exit at z = 4 (t = 9) is kept.
  TranslateObject(s.get(), {0, 0, 3});
  Hit hits[kMaxHits];
  int count = 0;
  EXPECT_EQ(Intersect_Object(ctx, s.get(), MakeRay({0, 0, -5}, {0, 0, 1}), 0.001, 1e6, count, hits), 1);
  ASSERT_EQ(count, 1);
  EXPECT_NEAR(hits[0].t, 9, 1e-12);
  // A clip the hits miss entirely.
  ObjectPtr t = Sphere({0, 0, 0}, 1);
  SetClipObject(t.get(), MakeSphere(New_Object(), {5, 0, 0}, 1));
  count = 0;
  EXPECT_EQ(Intersect_Object(ctx, t.get(), MakeRay({0, 0, -5}, {0, 0, 1}), 0.001, 1e6, count, hits), 0);
}

TEST(ObjectTransforms, BoundsFollowTranslateScaleRotate) {
  ObjectPtr b = Box({0, 0, 0}, {1, 2, 3});
  TranslateObject(b.get(), {1, 1, 1});
  EXPECT_EQ(b->bounds_corner, Vec(1, 1, 1));
  // Scaling is about the origin, not the box's own corner, so the corner moves too:
  // (1,1,1)-(2,3,4) becomes (2,3,4)-(4,9,16).
  ScaleObject(b.get(), {2, 3, 4});
  EXPECT_EQ(b->bounds_corner, Vec(2, 3, 4));
  EXPECT_EQ(b->bounds_size, Vec(2, 6, 12));
  // Half a turn about z negates x and y, so the old far corner (4, 9) becomes the new low corner
  // (-4, -9). Sines and cosines round, hence the tolerances.
  RotateObject(b.get(), {0, 0, 180});
  EXPECT_NEAR(b->bounds_corner.x, -4, 1e-9);
  EXPECT_NEAR(b->bounds_corner.y, -9, 1e-9);
  EXPECT_NEAR(b->bounds_corner.z, 4, 1e-9);
  EXPECT_NEAR(b->bounds_size.x, 2, 1e-9);
  EXPECT_NEAR(b->bounds_size.y, 6, 1e-9);
  // Later statements act after earlier ones: the box's corner (0,0,0) went
  // to (1,1,1), (2,3,4), then (-2,-3,4).
  Vec p;
  TransformPoint(p, {0, 0, 0}, *b->transform);
  EXPECT_NEAR(p.x, -2, 1e-9);
  EXPECT_NEAR(p.y, -3, 1e-9);
  EXPECT_NEAR(p.z, 4, 1e-9);
}

TEST(ObjectTransforms, MirroringScaleKeepsAPositiveBox) {
  ObjectPtr b = Box({1, 1, 1}, {2, 3, 4});
  ScaleObject(b.get(), {-1, 1, 2});
  // On x the range 1 to 2 maps to -1 to -2. The ends are swapped so that the corner stays the low
  // one and the size stays positive; a negative size would make the next intersection come out
  // empty.
  EXPECT_EQ(b->bounds_corner, Vec(-2, 1, 2));
  EXPECT_EQ(b->bounds_size, Vec(1, 2, 6));
  // Bounding it by a large box keeps the box non-empty.
  SetBoundingObject(b.get(), MakeBox(New_Object(), {-10, -10, -10}, {10, 10, 10}));
  EXPECT_EQ(b->bounds_size, Vec(1, 2, 6));
}

TEST(ObjectTransforms, BoundingAndClippingObjectsFollow) {
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  // Both parts are attached before any transform, so they receive the same three steps as the
  // sphere and must end with the same matrices.
  SetBoundingObject(s.get(), MakeSphere(New_Object(), {0, 0, 0}, 1.5));
  SetClipObject(s.get(), MakeBox(New_Object(), {-1, -1, -1}, {1, 1, 1}));
  ScaleObject(s.get(), {2, 2, 2});
  RotateObject(s.get(), {30, 0, 0});
  TranslateObject(s.get(), {5, 0, 0});
  for (const Object* o : {s->bounding_object, s->clip_object}) {
    ASSERT_NE(o->transform, nullptr);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        EXPECT_NEAR(o->transform->matrix.m[i][j], s->transform->matrix.m[i][j], 1e-12);
        // The inverse is kept beside the matrix, not derived on demand, so it has to be updated in
        // step with it.
        EXPECT_NEAR(o->transform->inverse.m[i][j], s->transform->inverse.m[i][j], 1e-12);
      }
  }
  // The bounding sphere's box moved with it.
  EXPECT_NEAR(s->bounding_object->bounds_corner.x + s->bounding_object->bounds_size.x / 2, 5, 1e-9);
}

TEST(ObjectTransforms, BoundsStatementIntersectsTheBoxes) {
  ObjectPtr s = Sphere({0, 0, 0}, 2);
  SetBoundingObject(s.get(), MakeBox(New_Object(), {-1, -5, 0}, {5, 1, 1}));
  // Per axis the sphere's -2 to 2 meets the bound's range: x gives -1 to 2, y gives -2 to 1 and z
  // gives 0 to 1.
  EXPECT_EQ(s->bounds_corner, Vec(-1, -2, 0));
  EXPECT_EQ(s->bounds_size, Vec(3, 3, 1));
  // A clip leaves the box alone.
  SetClipObject(s.get(), MakeBox(New_Object(), {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}));
  EXPECT_EQ(s->bounds_size, Vec(3, 3, 1));
}

TEST(TextureLookup, WalksTheParentChain) {
  ObjectPtr parent = Sphere({0, 0, 0}, 5);
  ObjectPtr leaf = Sphere({0, 0, 0}, 1);
  TranslateObject(leaf.get(), {1, 0, 0});
  leaf->parent = parent.get();
  Vec p{0.5, 0, 0};
  EXPECT_EQ(FindObjectTexture(leaf.get(), p), nullptr);
  Texture tex;
  parent->texture.reset(&tex);
  // The lookup rewrites the point as it climbs, so p is set afresh before each call.
  p = {0.5, 0, 0};
  EXPECT_EQ(FindObjectTexture(leaf.get(), p), &tex);
  EXPECT_EQ(p, Vec(1.5, 0, 0));  // carried through the leaf's transform
  Texture own;
  leaf->texture.reset(&own);
  p = {0.5, 0, 0};
  // The nearest texture wins over the parent's. As the search stops at the leaf itself, the point
  // is not carried through the leaf's transform.
  EXPECT_EQ(FindObjectTexture(leaf.get(), p), &own);
  EXPECT_EQ(p, Vec(0.5, 0, 0));
  // The textures live on the stack: given up, not released.
  leaf->texture.release();
  parent->texture.release();
}

}  // namespace
