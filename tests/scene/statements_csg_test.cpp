// Solid-geometry expressions in scene text: the trees the statements build,
// and the release of every leaf when the text is wrong part-way through.
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "geom/object.h"
#include "prims/csg.h"
#include "prims/sphere.h"
#include "scene/statements.h"
#include "scene/tables.h"
#include "scene_text_fixture.h"
#include "shade/texture.h"

namespace vx {
namespace {

int g_texture_releases = 0;
void counting_free_texture(Texture* t) {
  g_texture_releases++;
  free_texture(t);
}

class CsgStatementsTest : public SceneTextTest {
 protected:
  // Every leaf below carries a texture, so counting texture releases counts
  // released leaves.
  void SetUp() override {
    SceneTextTest::SetUp();
    g_texture_releases = 0;
    set_texture_lifetime(TextureLifetime{copy_texture, counting_free_texture});
  }
  void TearDown() override {
    SceneTextTest::TearDown();
    set_texture_lifetime(TextureLifetime{copy_texture, free_texture});
  }

  // Releases of earlier scenes are not counted.
  int parse(const std::string& text) {
    release_scene();
    clear_frame_counters();
    allocate_scene_tables();
    g_texture_releases = 0;
    return parse_file(write("main.scn", kHeader + text));
  }

  // The parse ends with an error; afterwards the construction state is
  // released as the frame loop releases it.
  FatalResult parse_failing(const std::string& text) {
    FatalResult r = CatchFatal([&] { parse(text); });
    reset_construction_state();
    return r;
  }

  static Object* object(uint32_t i) {
    return i < g_scene.stored_objects() ? g_scene.objects[i] : nullptr;
  }
  static const CsgNode* tree(const Object* obj) {
    return obj != nullptr && obj->kind == kCsgComposite ? KindDataOf<CsgData>(obj).tree.get()
                                                        : nullptr;
  }
  static double radius(const CsgNode* leaf) {
    return KindDataOf<SphereData>(leaf->object.get()).radius;
  }

  static std::string chain(int leaves, const char* op) {
    std::string s = "object { s1";
    for (int i = 1; i < leaves; i++) s += std::string(" ") + op + " s1";
    return s + " }\n";
  }

  // A textured unit sphere as a name, and spheres of radius 1, 2, 3, 4.
  static constexpr const char* kHeader =
      "define t texture { surface { color <1, 0, 0> } }\n"
      "define s1 object { sphere <0, 0, 0>, 1 t }\n"
      "define s2 object { sphere <0, 0, 0>, 2 t }\n"
      "define s3 object { sphere <0, 0, 0>, 3 t }\n"
      "define s4 object { sphere <0, 0, 0>, 4 t }\n";
};

TEST_F(CsgStatementsTest, DifferenceIsAnIntersectionWithAnInverse) {
  parse(
      "object { object { sphere <0, 0, 0>, 1 t } - object { box <0, -2, -2>, <2, 2, 2> t }\n"
      "         translate <1, 0, 0> }\n");
  Object* c = object(0);
  const CsgNode* root = tree(c);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->type, kCsgIntersection);
  EXPECT_EQ(root->left->type, kCsgLeaf);
  EXPECT_EQ(root->left->object->kind, kSphere);
  ASSERT_EQ(root->right->type, kCsgInverse);
  EXPECT_EQ(root->right->left->object->kind, kBox);
  EXPECT_EQ(root->right->right, nullptr);
  EXPECT_EQ(root->left->object->parent, c);
  EXPECT_EQ(root->right->left->object->parent, c);
  EXPECT_EQ(root->owner, c);
  ASSERT_NE(c->transform, nullptr);
  // The box of the difference is the sphere's, moved with the composite.
  EXPECT_DOUBLE_EQ(c->bounds_corner.x, 0);
  EXPECT_DOUBLE_EQ(c->bounds_size.x, 2);
}

TEST_F(CsgStatementsTest, OperatorsBindAsTheGrammarSays) {
  // "~" binds tightest, then "*", then "+" and "-" from the left.
  parse(
      "object { s1 + s2 * s3 - ~s4 }\n"
      "object { s1 - (s2 + s3) }\n"
      "object { s1 }\n");
  const CsgNode* a = tree(object(0));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->type, kCsgIntersection);
  ASSERT_EQ(a->left->type, kCsgUnion);
  EXPECT_EQ(radius(a->left->left.get()), 1);
  ASSERT_EQ(a->left->right->type, kCsgIntersection);
  EXPECT_EQ(radius(a->left->right->left.get()), 2);
  EXPECT_EQ(radius(a->left->right->right.get()), 3);
  ASSERT_EQ(a->right->type, kCsgInverse);
  ASSERT_EQ(a->right->left->type, kCsgInverse);
  EXPECT_EQ(radius(a->right->left->left.get()), 4);

  const CsgNode* b = tree(object(1));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->right->type, kCsgInverse);
  EXPECT_EQ(b->right->left->type, kCsgUnion);

  const CsgNode* c = tree(object(2));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, kCsgLeaf);
  EXPECT_EQ(c->object->parent, object(2));
}

TEST_F(CsgStatementsTest, NamedCompositeIsCopiedAtEachUse) {
  parse(
      "define lens object { s2 * object { sphere <1, 0, 0>, 2 t } }\n"
      "lens\n"
      "lens { translate <5, 0, 0> }\n"
      "object { lens - s1 }\n");
  const CsgNode* a = tree(object(0));
  const CsgNode* b = tree(object(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a->left->object.get(), b->left->object.get());
  EXPECT_EQ(a->left->object->parent, object(0));
  EXPECT_EQ(b->left->object->parent, object(1));
  // Used as a leaf, the copy keeps its own tree and its leaves' parents.
  const CsgNode* c = tree(object(2));
  ASSERT_NE(c, nullptr);
  const Object* nested = c->left->object.get();
  EXPECT_EQ(nested->kind, kCsgComposite);
  EXPECT_EQ(nested->parent, object(2));
  EXPECT_EQ(tree(nested)->left->object->parent, nested);
  EXPECT_EQ(c->depth, 1 + 1 + tree(nested)->depth);
}

TEST_F(CsgStatementsTest, SyntaxErrorInsideAnExpressionReleasesEveryLeaf) {
  struct Case {
    const char* text;
    int leaves;  // leaves made before the error
  };
  const Case cases[] = {
      // A whole union waits on the parser's stack.
      {"object { s1 + s2 * s3 + }\n", 3},
      // Separate operands wait on the stack.
      {"object { s1 + (s2 * s3 - }\n", 3},
      {"object { ~(s1 - ~s2 }\n", 2},
      // The error is inside a leaf: that leaf is still being built.
      {"object { s1 + object { sphere <0, 0, 0>, 1 t scale } }\n", 2},
      // Inside a composite that is itself a leaf.
      {"object { s1 + object { s2 * s3 + ) } }\n", 3},
  };
  for (const Case& c : cases) {
    FatalResult r = parse_failing(c.text);
    EXPECT_TRUE(r.fatal) << c.text;
    EXPECT_EQ(r.status, kExitUsage) << c.text;
    EXPECT_NE(r.err.find("Syntax error"), std::string::npos) << c.text << r.err;
    EXPECT_EQ(g_texture_releases, c.leaves) << c.text;
  }
}

TEST_F(CsgStatementsTest, TreesDeeperThanTheLimitAreAParseError) {
  parse(chain(kMaxCsgDepth, "+"));
  ASSERT_NE(tree(object(0)), nullptr);
  EXPECT_EQ(tree(object(0))->depth, kMaxCsgDepth);

  // A chain of one operation past the limit is rebalanced: it parses, a few
  // levels deep.
  for (const char* op : {"+", "*", "-"}) {
    SCOPED_TRACE(op);
    parse(chain(kMaxCsgDepth + 1, op));
    ASSERT_NE(tree(object(0)), nullptr);
    EXPECT_LE(tree(object(0))->depth, 16);
  }

  // Unions and differences in turn nest for real.
  std::string text = "object { s1";
  for (int i = 1; i <= kMaxCsgDepth; i++) text += i % 2 ? " + s1" : " - s1";
  FatalResult r = parse_failing(text + " }\n");
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("error at line 6 of file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": CSG tree too deep: more than 1000 levels\n"), std::string::npos)
      << r.err;
}

TEST_F(CsgStatementsTest, NestedNamedCompositesCountTowardTheLimit) {
  // Each definition holds the previous one as a leaf: two levels more.
  std::string text = "define c0 object { s1 + s2 }\n";
  int levels = 2;
  int i = 1;
  for (; levels + 2 <= kMaxCsgDepth; i++, levels += 2)
    text += "define c" + std::to_string(i) + " object { c" + std::to_string(i - 1) + " + s1 }\n";
  parse(text + "c" + std::to_string(i - 1) + "\n");
  ASSERT_NE(tree(object(0)), nullptr);
  EXPECT_EQ(tree(object(0))->depth, levels);

  FatalResult r = parse_failing(text + "object { c" + std::to_string(i - 1) + " + s1 }\n");
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("CSG tree too deep"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vx
