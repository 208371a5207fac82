/*
 * Checks CSG composites end to end: trees are built from spheres and boxes, wrapped in an object,
 * and queried with rays, inside tests, bounds, printing, texture lookup and copying. Small
 * builders hand raw shapes to leaves, leaves to nodes and the finished tree to a composite, so
 * each step passes ownership on and the tests keep only borrowed pointers for comparison. Most ray
 * checks go through one helper that returns distances in the order the hits were appended, so
 * traversal order is part of what is expected. Later cases push depth and hit count to their
 * limits, corrupt a node type, and balance a long chain of unions.
 */
#include "prims/csg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../geom/geom_fixture.h"
#include "shade/texture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

// Trees written in the tests: leaves take objects made here.
CsgTree Leaf(Object* obj) { return make_csg_leaf(obj); }
CsgTree SphereLeaf(const Vec& c, double r) { return Leaf(MakeSphere(New_Object(), c, r)); }
CsgTree BoxLeaf(const Vec& a, const Vec& b) { return Leaf(MakeBox(New_Object(), a, b)); }
CsgTree Union(CsgTree a, CsgTree b) { return make_csg_node(kCsgUnion, std::move(a), std::move(b)); }
CsgTree Meet(CsgTree a, CsgTree b) {
  return make_csg_node(kCsgIntersection, std::move(a), std::move(b));
}
// The single operand goes on the left and the right stays null, so code that walks a tree must
// test right before following it.
CsgTree Inverse(CsgTree a) { return make_csg_node(kCsgInverse, std::move(a), nullptr); }
// A difference has no node type of its own: a - b is a intersected with the inverse of b. Tests
// that look at the tree or its printed form therefore find b one level deeper, under an inverse
// node.
CsgTree Minus(CsgTree a, CsgTree b) { return Meet(std::move(a), Inverse(std::move(b))); }

ObjectPtr Composite(CsgTree tree) { return ObjectPtr(MakeCsg(New_Object(), std::move(tree))); }

// The pointer is borrowed and lasts only as long as obj. The object must be a composite, because
// its kind data is read as CsgData.
const CsgNode* TreeOf(const Object* obj) { return KindDataOf<CsgData>(obj).tree.get(); }

// The distances of a ray through Intersect_Object, in the order appended.
std::vector<double> HitDistances(const Object* obj, const Vec& origin, const Vec& dir,
                                 std::vector<const Object*>* who = nullptr) {
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  Intersect_Object(ctx, obj, MakeRay(origin, dir), 1e-6, 1e30, count, hits);
  std::vector<double> t;
  for (int i = 0; i < count; i++) {
    // t and who are filled in step, so who[i] is the object that gave distance t[i]. Nothing is
    // sorted here.
    t.push_back(hits[i].t);
    if (who) who->push_back(hits[i].object);
  }
  return t;
}

void ExpectDistances(const std::vector<double>& got, const std::vector<double>& want) {
  // The size check has to be an ASSERT, since the loop would otherwise index past the shorter
  // list. It leaves only this helper, so the calling test still runs on after a mismatch.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

struct OrderCase {
  const char* name;
  // A factory rather than a finished tree, because building the composite moves the tree away. The
  // objects are thus made when the test runs, not when the case table is set up.
  std::function<CsgTree()> tree;
  std::vector<double> t;
};

class CsgHitOrder : public ::testing::TestWithParam<OrderCase> {};

// The ray starts at x = -10 with a unit direction, so a surface at x is hit at t = x + 10. A unit
// sphere at the origin gives 9 and 11.
TEST_P(CsgHitOrder, RayAlongXFromMinusTen) {
  ObjectPtr c = Composite(GetParam().tree());
  ExpectDistances(HitDistances(c.get(), Vec(-10, 0, 0), Vec(1, 0, 0)), GetParam().t);
}

// Hits come from the left operand first, then the right, and are not merged by distance. In the
// intersection, the left sphere is hit at 8.5 and 10.5 and the right one at 9.5 and 11.5; only
// 10.5 lies inside the right sphere and only 9.5 inside the left, which gives {10.5, 9.5}. A union
// filters nothing, so its hits inside the other operand stay in the list.
INSTANTIATE_TEST_SUITE_P(
    Trees, CsgHitOrder,
    ::testing::Values(
        OrderCase{"UnionOfDisjointSpheres",
                  [] { return Union(SphereLeaf(Vec(-3, 0, 0), 1), SphereLeaf(Vec(3, 0, 0), 1)); },
                  {6, 8, 12, 14}},
        OrderCase{
            "IntersectionKeepsHitsInsideTheOther",
            [] { return Meet(SphereLeaf(Vec(-0.5, 0, 0), 1), SphereLeaf(Vec(0.5, 0, 0), 1)); },
            {10.5, 9.5}},
        OrderCase{"DifferenceOfConcentricSpheres",
                  [] { return Minus(SphereLeaf(Vec(0, 0, 0), 1), SphereLeaf(Vec(0, 0, 0), 0.5)); },
                  {9, 11, 9.5, 10.5}},
        OrderCase{
            "UnionOfOverlappingSpheresKeepsEveryHit",
            [] { return Union(SphereLeaf(Vec(-0.5, 0, 0), 1), SphereLeaf(Vec(0.5, 0, 0), 1)); },
            {8.5, 10.5, 9.5, 11.5}},
        OrderCase{"SphereMinusBoxCutsTheFarHalf",
                  [] {
                    // The sphere is hit at 9 and 11, but x = 1 lies in the box and is dropped. The
                    // box is hit at 10 and 12, and only x = 0 lies in the sphere, so {9, 10}
                    // remains.
                    return Minus(SphereLeaf(Vec(0, 0, 0), 1),
                                 BoxLeaf(Vec(0, -2, -2), Vec(2, 2, 2)));
                  },
                  {9, 10}},
        OrderCase{"InverseAloneReportsItsOperandsHits",
                  [] { return Inverse(SphereLeaf(Vec(0, 0, 0), 1)); },
                  {9, 11}},
        OrderCase{"IntersectionOfDisjointSpheresIsEmpty",
                  [] { return Meet(SphereLeaf(Vec(-3, 0, 0), 1), SphereLeaf(Vec(3, 0, 0), 1)); },
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Csg, HitsNameTheLeafThatWasHit) {
  // The raw pointers are kept for comparison only; the leaves take the objects over, and they live
  // as long as c.
  Object* outer = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
  Object* inner = MakeSphere(New_Object(), Vec(0, 0, 0), 0.5);
  ObjectPtr c = Composite(Minus(Leaf(outer), Leaf(inner)));
  std::vector<const Object*> who;
  HitDistances(c.get(), Vec(-10, 0, 0), Vec(1, 0, 0), &who);
  // Same order as the distances 9, 11, 9.5, 10.5: both hits of the outer sphere, then both of the
  // inner one. The hits name the shapes, not the composite.
  EXPECT_EQ(who, (std::vector<const Object*>{outer, outer, inner, inner}));
  EXPECT_EQ(outer->parent, c.get());
  // The parent is the composite object even though this leaf sits below an inverse node; tree
  // nodes are not parents.
  EXPECT_EQ(inner->parent, c.get());
}

TEST(Csg, InsideFollowsTheOperations) {
  ObjectPtr diff = Composite(Minus(SphereLeaf(Vec(0, 0, 0), 1), SphereLeaf(Vec(0, 0, 0), 0.5)));
  EXPECT_EQ(Inside_Object(diff.get(), Vec(0, 0, 0)), 0);
  // 0.75 lies in the shell between the radii 0.5 and 1, while the origin is in the part cut away.
  EXPECT_EQ(Inside_Object(diff.get(), Vec(0.75, 0, 0)), 1);
  EXPECT_EQ(Inside_Object(diff.get(), Vec(1.5, 0, 0)), 0);

  ObjectPtr inv = Composite(Inverse(SphereLeaf(Vec(0, 0, 0), 1)));
  for (const Vec& p : {Vec(2, 0, 0), Vec(0, -5, 0), Vec(100, 100, 100)})
    EXPECT_EQ(Inside_Object(inv.get(), p), 1);
  EXPECT_EQ(Inside_Object(inv.get(), Vec(0.5, 0, 0)), 0);

  ObjectPtr both = Composite(Union(SphereLeaf(Vec(-3, 0, 0), 1), SphereLeaf(Vec(3, 0, 0), 1)));
  EXPECT_EQ(Inside_Object(both.get(), Vec(-3, 0, 0)), 1);
  EXPECT_EQ(Inside_Object(both.get(), Vec(3, 0.5, 0)), 1);
  EXPECT_EQ(Inside_Object(both.get(), Vec(0, 0, 0)), 0);
}

TEST(Csg, LeafInsideNeedsItsClippingObject) {
  // A unit sphere clipped to x <= 0: the right half is no longer inside.
  Object* s = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
  SetClipObject(s, MakeBox(New_Object(), Vec(-2, -2, -2), Vec(0, 2, 2)));
  ObjectPtr c = Composite(Union(Leaf(s), SphereLeaf(Vec(10, 0, 0), 1)));
  EXPECT_EQ(Inside_Object(c.get(), Vec(-0.5, 0, 0)), 1);
  EXPECT_EQ(Inside_Object(c.get(), Vec(0.5, 0, 0)), 0);
}

TEST(Csg, TransformsOfLeavesAndCompositeApply) {
  // A composite moved by 5 along x whose right leaf is scaled by 2.
  Object* big = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
  ScaleObject(big, Vec(2, 2, 2));
  ObjectPtr c = Composite(Minus(Leaf(big), SphereLeaf(Vec(0, 0, 0), 1)));
  TranslateObject(c.get(), Vec(5, 0, 0));
  // The left sphere now has radius 2 and is centred at x = 5, so it is hit at x = 3 and 7, giving
  // 13 and 17. The subtracted unit sphere is hit at x = 4 and 6, giving 14 and 16.
  ExpectDistances(HitDistances(c.get(), Vec(-10, 0, 0), Vec(1, 0, 0)), {13, 17, 14, 16});
  // 6.5 is 1.5 from the moved centre: inside radius 2 and outside the subtracted radius 1.
  EXPECT_EQ(Inside_Object(c.get(), Vec(6.5, 0, 0)), 1);
  EXPECT_EQ(Inside_Object(c.get(), Vec(5, 0, 0)), 0);
}

// Boxes are stored as a corner and a size, not as two corners. The union spans x from -4 to 4 and
// is written {-4, ...}, {8, ...}. An empty operand must add nothing to a union, so the last case
// yields just the box of the sphere at y = 5.
TEST(Csg, BoundsOfTheOperations) {
  struct Case {
    const char* name;
    std::function<CsgTree()> tree;
    BoundsBox box;
  };
  const Case cases[] = {
      {"union",
       [] { return Union(SphereLeaf(Vec(-3, 0, 0), 1), SphereLeaf(Vec(3, 0, 0), 1)); },
       {{-4, -1, -1}, {8, 2, 2}}},
      {"intersection",
       [] { return Meet(SphereLeaf(Vec(-0.5, 0, 0), 1), SphereLeaf(Vec(0.5, 0, 0), 1)); },
       {{-0.5, -1, -1}, {1, 2, 2}}},
      {"difference keeps the left box",
       [] { return Minus(SphereLeaf(Vec(0, 0, 0), 1), SphereLeaf(Vec(0, 0, 0), 0.5)); },
       {{-1, -1, -1}, {2, 2, 2}}},
      {"inverse is unbounded", [] { return Inverse(SphereLeaf(Vec(0, 0, 0), 1)); }, kDefaultBox},
      {"empty intersection",
       [] { return Meet(SphereLeaf(Vec(-3, 0, 0), 1), SphereLeaf(Vec(3, 0, 0), 1)); }, kEmptyBox},
      {"union with an empty part",
       [] {
         return Union(Meet(SphereLeaf(Vec(-3, 0, 0), 1), SphereLeaf(Vec(3, 0, 0), 1)),
                      SphereLeaf(Vec(0, 5, 0), 1));
       },
       {{-1, 4, -1}, {2, 2, 2}}},
  };
  for (const Case& c : cases) {
    ObjectPtr obj = Composite(c.tree());
    for (int i = 0; i < 3; i++) {
      EXPECT_DOUBLE_EQ(obj->bounds_corner[i], c.box.corner[i]) << c.name << " axis " << i;
      EXPECT_DOUBLE_EQ(obj->bounds_size[i], c.box.size[i]) << c.name << " axis " << i;
    }
  }
  // A leaf's bounding object narrows its box.
  Object* s = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
  SetBoundingObject(s, MakeBox(New_Object(), Vec(-2, -2, -2), Vec(0.5, 2, 2)));
  // The tree is a temporary that ends with this statement, taking s with it; the box is kept by
  // value, so it can still be read below.
  BoundsBox b = compute_bounds(Leaf(s).get());
  EXPECT_DOUBLE_EQ(b.corner.x + b.size.x, 0.5);
}

// The print form of a composite, captured from the standard output.
std::string Printed(const Object* obj) {
  ::testing::internal::CaptureStdout();
  obj->procs->print(obj);
  return ::testing::internal::GetCapturedStdout();
}

TEST(Csg, PrintForms) {
  ObjectPtr diff = Composite(Minus(SphereLeaf(Vec(0, 0, 0), 1), SphereLeaf(Vec(1, 2, 3), 0.5)));
  EXPECT_EQ(Printed(diff.get()),
            "CSG:\n"
            "Intersection\n"
            "   sphere <0 0 0>, 1\n"
            "   Inverse\n"
            "      sphere <1 2 3>, 0.5\n");
  ObjectPtr mixed =
      Composite(Union(Meet(SphereLeaf(Vec(0, 0, 0), 1), BoxLeaf(Vec(0, 0, 0), Vec(1, 1, 1))),
                      SphereLeaf(Vec(5, 0, 0), 2)));
  // The text is compared exactly, including the way spheres print their centre without commas and
  // boxes print their corners with them.
  EXPECT_EQ(Printed(mixed.get()),
            "CSG:\n"
            "Union\n"
            "   Intersection\n"
            "      sphere <0 0 0>, 1\n"
            "      box <0, 0, 0>, <1, 1, 1>\n"
            "   sphere <5 0 0>, 2\n");
}

TEST(Csg, LeafFindsTheCompositesTexture) {
  // The leaf has no texture: the composite's applies, at the point carried
  // through the leaf's transform (the composite's own transform is the
  // texture's space).
  Object* leaf = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
  TranslateObject(leaf, Vec(1, 0, 0));
  Object* textured = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
  Texture* own = new_texture();
  textured->texture.reset(own);
  ObjectPtr c = Composite(Union(Leaf(leaf), Leaf(textured)));
  Texture* outer = new_texture();
  c->texture.reset(outer);
  TranslateObject(c.get(), Vec(0, 7, 0));

  // The lookup rewrites the point it is given, so each call below starts from a fresh one.
  Vec p(0.5, 0, 0);
  EXPECT_EQ(FindObjectTexture(leaf, p), outer);
  EXPECT_DOUBLE_EQ(p.x, 1.5);
  EXPECT_DOUBLE_EQ(p.y, 0);
  Vec q(0.5, 0, 0);
  EXPECT_EQ(FindObjectTexture(textured, q), own);

  // A composite without a texture passes the lookup on to its own parent.
  c->texture.reset();
  Vec r(0.5, 0, 0);
  // With no texture on either level the result is null, but the point has still been carried
  // through the composite's move, which is why y becomes 7 here and stayed 0 before.
  EXPECT_EQ(FindObjectTexture(leaf, r), nullptr);
  EXPECT_DOUBLE_EQ(r.y, 7);
}

TEST(Csg, CopyHasItsOwnTreeAndLeaves) {
  Object* a = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
  Object* b = MakeSphere(New_Object(), Vec(0, 0, 0), 0.5);
  ObjectPtr source = Composite(Minus(Leaf(a), Leaf(b)));
  a->texture.reset(new_texture());
  // Moving the source before cloning shows that the copy takes the transform along: the later ray
  // has to run at z = 2 to hit it.
  TranslateObject(source.get(), Vec(0, 0, 2));
  ObjectPtr copy(Clone_Object(source.get()));

  const CsgNode* t = TreeOf(copy.get());
  ASSERT_NE(t, TreeOf(source.get()));
  EXPECT_EQ(t->owner, copy.get());
  EXPECT_EQ(t->type, kCsgIntersection);
  const Object* ca = t->left->object.get();
  // The root's right child is the inverse node, and the subtracted sphere is that node's left
  // operand.
  const Object* cb = t->right->left->object.get();
  EXPECT_NE(ca, a);
  EXPECT_NE(cb, b);
  EXPECT_EQ(ca->parent, copy.get());
  EXPECT_EQ(cb->parent, copy.get());
  EXPECT_NE(ca->texture, nullptr);
  EXPECT_NE(ca->texture, a->texture);
  // The leaves' shape data may be shared; the composite's tree is not.
  EXPECT_NE(copy->data, source->data);

  // The copy still works once the source is gone.
  source.reset();
  ExpectDistances(HitDistances(copy.get(), Vec(-10, 0, 2), Vec(1, 0, 0)), {9, 11, 9.5, 10.5});
  EXPECT_EQ(Inside_Object(copy.get(), Vec(0.75, 0, 2)), 1);
}

TEST(Csg, CopyOfANestedComposite) {
  ObjectPtr inner = Composite(Meet(SphereLeaf(Vec(-0.5, 0, 0), 1), SphereLeaf(Vec(0.5, 0, 0), 1)));
  // The leaf below takes over a raw object, so it gets a clone and inner keeps its own.
  Object* inner_copy = Clone_Object(inner.get());
  ObjectPtr outer = Composite(Union(Leaf(inner_copy), SphereLeaf(Vec(5, 0, 0), 1)));
  ObjectPtr copy(Clone_Object(outer.get()));
  const Object* nested = TreeOf(copy.get())->left->object.get();
  EXPECT_EQ(nested->kind, kCsgComposite);
  EXPECT_NE(nested, inner_copy);
  EXPECT_EQ(nested->parent, copy.get());
  // Parents are set per composite: the inner leaves point to the nested copy, not to the outermost
  // one.
  EXPECT_EQ(TreeOf(nested)->left->object->parent, nested);
  outer.reset();
  ExpectDistances(HitDistances(copy.get(), Vec(-10, 0, 0), Vec(1, 0, 0)), {10.5, 9.5, 14, 16});
}

TEST(Csg, IntersectionsNestedInCompositesAndBoundingObjects) {
  // Each level intersects the previous composite with a sphere half a unit
  // smaller; the innermost sphere (radius 1) is the result. Nested deeper
  // than the trace context's own scratch levels, and bounded at the top by
  // a composite too.
  ObjectPtr c = Composite(Meet(SphereLeaf(Vec(0, 0, 0), 30), SphereLeaf(Vec(0, 0, 0), 29.5)));
  // release() is needed because the new leaf becomes the owner. If c kept its pointer, the
  // assignment would delete an object that the new tree still holds.
  for (double r = 29; r >= 1; r -= 0.5)
    c = Composite(Meet(Leaf(c.release()), SphereLeaf(Vec(0, 0, 0), r)));
  ExpectDistances(HitDistances(c.get(), Vec(-10, 0, 0), Vec(1, 0, 0)), {9, 11});
  // The first composite has depth 2. The loop runs 57 times (29 down to 1 in steps of 0.5), and
  // each pass adds two levels, one for the nested composite's leaf and one for the intersection
  // above it.
  EXPECT_EQ(TreeOf(c.get())->depth, 2 + 2 * 57);

  Object* s = MakeSphere(New_Object(), Vec(0, 0, 0), 0.5);
  SetBoundingObject(s, c.release());
  ObjectPtr top = Composite(Meet(Leaf(s), SphereLeaf(Vec(0, 0, 0), 0.75)));
  ExpectDistances(HitDistances(top.get(), Vec(-10, 0, 0), Vec(1, 0, 0)), {9.5, 10.5});
  // At y = 0.9 the ray still passes through the bounding composite of radius 1 but misses the
  // spheres of radius 0.5 and 0.75, so being within the bound must not produce a hit by itself.
  ExpectDistances(HitDistances(top.get(), Vec(-10, 0.9, 0), Vec(1, 0, 0)), {});
}

TEST(Csg, TooManyHitsWarnAndKeepTheNearest) {
  // 40 spheres along the ray make 80 hits in a list of 32.
  CsgTree tree = SphereLeaf(Vec(200, 0, 0), 1);
  // Counting down puts the sphere at x = 4 at the top left and the one at x = 200 deepest on the
  // right, so the leaves run from near to far along the ray.
  for (int i = 39; i >= 1; i--) tree = Union(SphereLeaf(Vec(4.0 * i, 0, 0), 1), std::move(tree));
  // The same spheres inside an intersection, so the scratch list overflows
  // as well.
  ObjectPtr u = Composite(std::move(tree));
  // The box encloses all the spheres, so it removes none of their hits. Its own entry at x = 0
  // lies in no sphere and is dropped, so the nearest hit stays the same as for the plain union.
  ObjectPtr m =
      Composite(Meet(Leaf(Clone_Object(u.get())), BoxLeaf(Vec(0, -5, -5), Vec(500, 5, 5))));
  for (const Object* obj : {u.get(), m.get()}) {
    // Done before each ray so that both composites are checked for the warning. The captured text
    // must hold it exactly once, although 80 hits compete for 32 places.
    ResetHitListWarning();
    ::testing::internal::CaptureStderr();
    std::vector<double> t = HitDistances(obj, Vec(-10, 0, 0), Vec(1, 0, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Information loss: too many intersections\n");
    ASSERT_EQ(t.size(), 32u);
    double nearest = 1e30;
    for (double d : t) nearest = std::min(nearest, d);
    // The nearest sphere is centred at x = 4 and entered at x = 3, which is t = 13.
    EXPECT_NEAR(nearest, 13, 1e-9);
  }
}

TEST(Csg, DeepChainsWorkUpToTheLimit) {
  // A difference written as one long chain a - b - c - ...: each operand
  // adds a level.
  CsgTree tree = SphereLeaf(Vec(0, 0, 0), 1);
  // The first pass turns a leaf of depth 1 into depth 3, since the subtracted leaf sits under an
  // inverse; each later pass adds one. The kMaxCsgDepth - 2 passes therefore end exactly at the
  // limit.
  for (int i = 1; i < kMaxCsgDepth - 1; i++)
    tree = Minus(std::move(tree), SphereLeaf(Vec(0, 100 + i, 0), 1));
  ASSERT_EQ(tree->depth, kMaxCsgDepth);
  ObjectPtr c = Composite(std::move(tree));
  ExpectDistances(HitDistances(c.get(), Vec(-10, 0, 0), Vec(1, 0, 0)), {9, 11});
  EXPECT_EQ(Inside_Object(c.get(), Vec(0, 0, 0)), 1);
  ObjectPtr copy(Clone_Object(c.get()));
  // A node at depth d is indented by 3 * (d - 1) spaces, so a leaf at the depth limit starts 3 *
  // (kMaxCsgDepth - 1) spaces in.
  std::string out = Printed(copy.get());
  // The first subtracted sphere sits under all the intersections and an
  // inverse.
  EXPECT_NE(out.find("\n" + std::string(3 * (kMaxCsgDepth - 1), ' ') + "sphere <0 101 0>, 1\n"),
            std::string::npos);
}

TEST(Csg, DeepestNestingOfCompositesWorks) {
  // Composites nested in composites down to the depth limit: every walk
  // (intersection through the nested objects, inside, copy, print, release)
  // goes all the way down.
  ObjectPtr c = Composite(Meet(SphereLeaf(Vec(0, 0, 0), 2), SphereLeaf(Vec(0, 0, 0), 1)));
  int levels = 0;
  // A further nesting costs two levels, so the loop stops before a tree could pass the limit. The
  // added spheres have radii 3, 4, 5 and so on, which leaves the innermost unit sphere as the
  // result.
  while (TreeOf(c.get())->depth + 2 <= kMaxCsgDepth) {
    c = Composite(Meet(Leaf(c.release()), SphereLeaf(Vec(0, 0, 0), 3 + levels)));
    levels++;
  }
  ASSERT_EQ(TreeOf(c.get())->depth, kMaxCsgDepth);
  ObjectPtr copy(Clone_Object(c.get()));
  c.reset();
  ExpectDistances(HitDistances(copy.get(), Vec(-10, 0, 0), Vec(1, 0, 0)), {9, 11});
  EXPECT_EQ(Inside_Object(copy.get(), Vec(0.5, 0, 0)), 1);
  EXPECT_EQ(Inside_Object(copy.get(), Vec(1.5, 0, 0)), 0);
  std::string out = Printed(copy.get());
  // The innermost composite prints four lines: the CSG heading, the operation and two spheres.
  // Each level around it adds three: a heading, an operation and one sphere.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3 * levels + 4);
}

TEST(Csg, DeepestNestingThroughBoundingObjectsWorks) {
  // Each level is a unit sphere bounded by the previous level's composite.
  ObjectPtr c = Composite(SphereLeaf(Vec(0, 0, 0), 1));
  while (TreeOf(c.get())->depth + 2 <= kMaxCsgDepth) {
    Object* s = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
    SetBoundingObject(s, c.release());
    c = Composite(Leaf(s));
  }
  // The chain starts at depth 1 and grows in steps of two, so it ends one short of the limit that
  // the previous test reaches from depth 2.
  EXPECT_EQ(TreeOf(c.get())->depth, kMaxCsgDepth - 1);
  ExpectDistances(HitDistances(c.get(), Vec(-10, 0, 0), Vec(1, 0, 0)), {9, 11});
  ExpectDistances(HitDistances(c.get(), Vec(-10, 2, 0), Vec(1, 0, 0)), {});
  // One level more is refused by the scene statements (its leaf is too deep).
  Object* s = MakeSphere(New_Object(), Vec(0, 0, 0), 1);
  SetBoundingObject(s, c.release());
  // The leaf alone is already over the limit, so the depth can be checked before any node or
  // composite is built on it.
  EXPECT_GT(make_csg_leaf(s)->depth, kMaxCsgDepth);
}

TEST(Csg, BadNodeTypesEndTheRun) {
  ObjectPtr c = Composite(Union(SphereLeaf(Vec(0, 0, 0), 1), SphereLeaf(Vec(3, 0, 0), 1)));
  // TreeOf gives a const view; the cast is there only to plant a node type that no routine knows.
  auto* root = const_cast<CsgNode*>(TreeOf(c.get()));
  root->type = 99;
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  Ray ray = MakeRay(Vec(-10, 0, 0), Vec(1, 0, 0));
  // Each routine is called directly on the damaged root, so each must detect the type itself. The
  // name in the pair is also the name expected in the message.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"set_parent_ptrs", [&] { set_parent_ptrs(root, c.get()); }},
      {"show_csg_nodes", [&] { show_csg_nodes(root, 0); }},
      {"intersect_csg_nodes", [&] { intersect_csg_nodes(ctx, root, ray, 0, 1e30, count, hits); }},
      {"inside_csg_nodes", [&] { inside_csg_nodes(root, Vec(0, 0, 0)); }},
      {"compute_bounds", [&] { compute_bounds(root); }},
      {"copy_csg_nodes", [&] { copy_csg_nodes(root); }},
  };
  for (const auto& [routine, call] : cases) {
    FatalResult r = CatchFatal(call);
    EXPECT_TRUE(r.fatal) << routine;
    EXPECT_EQ(r.status, 1) << routine;
    EXPECT_EQ(r.out, std::string("Bad CSG node type in ") + routine + ": 99\n");
  }
  // Restores a valid type before c goes out of scope and its tree is released.
  root->type = kCsgUnion;
}

}  // namespace

namespace vx {
namespace {

// Collects the leaves from left to right. A node that is not a leaf must have a left child, while
// right may be null, as it is for an inverse. The recursion goes as deep as the tree.
void leaves_in_order(const CsgNode* n, std::vector<const Object*>& out) {
  if (n->type == kCsgLeaf) {
    out.push_back(n->object.get());
    return;
  }
  leaves_in_order(n->left.get(), out);
  if (n->right) leaves_in_order(n->right.get(), out);
}

// A chain of 1999 unions (2001 levels) becomes a tree of 13 levels with the
// same leaves in the same order; an intersection under it stays whole.
TEST(Csg, BalancedRunKeepsTheOperandsInOrder) {
  std::vector<const Object*> made;
  auto sphere = [&](double x) {
    Object* o = MakeSphere(New_Object(), Vec(x, 0, 0), 1);
    // The leaf owns the object; made only records the order of creation, which is the order
    // expected after balancing.
    made.push_back(o);
    return make_csg_leaf(o);
  };
  // Two separate statements, because the order in which function arguments are evaluated is not
  // fixed and made has to list -1 before -2.
  CsgTree a = sphere(-1);
  CsgTree b = sphere(-2);
  CsgTree chain = make_csg_node(kCsgIntersection, std::move(a), std::move(b));
  for (int i = 0; i < 1999; i++) chain = make_csg_node(kCsgUnion, std::move(chain), sphere(i));
  // The intersection has depth 2 and each of the 1999 unions adds one level.
  ASSERT_EQ(chain->depth, 2001);
  CsgTree tree = balance_csg_run(std::move(chain));
  // The run has 2000 operands: the intersection and 1999 spheres. Eleven levels of unions can hold
  // 2048, and the intersection below them takes two more, which gives 13.
  EXPECT_LE(tree->depth, 13);
  std::vector<const Object*> order;
  leaves_in_order(tree.get(), order);
  EXPECT_EQ(order, made);
  // Not a run: returned as it is.
  CsgTree inverse = make_csg_node(kCsgInverse, sphere(5), nullptr);
  const CsgNode* before = inverse.get();
  // The pointers are compared, not the contents, so the very same node has to come back.
  EXPECT_EQ(balance_csg_run(std::move(inverse)).get(), before);
}

}  // namespace
}  // namespace vx
