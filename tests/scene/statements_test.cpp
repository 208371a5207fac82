// Scene statement tests: scenes are parsed through the lexer and the
// grammar, then the scene tables, the definitions and the settings are read
// back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "scene/tables.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "geom/object.h"
#include "prims/box.h"
#include "prims/sphere.h"
#include "scene/lexer.h"
#include "scene/parse.h"
#include "scene/statements.h"
#include "scene/symtab.h"
#include "shade/light.h"
#include "shade/surface.h"
#include "shade/texture.h"
#include "scene_text_fixture.h"
#include "../support/fatal_capture.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr double kEps = 1e-12;

// Scenes here are parsed into freshly allocated tables, but g_settings and g_run are reset only in
// SetUp. A test that calls parse() twice therefore carries its settings, and whatever the first
// scene changed in them, into the second parse.
class StatementsTest : public SceneTextTest {
 protected:
  // Allocates the tables from the current settings and parses the text.
  int parse(const std::string& text) {
    // The old tables go before new ones are allocated, because a test may parse several scenes in
    // a row. A limit such as max_primitives has to be set before this call, since the allocation
    // reads the settings.
    release_scene();
    clear_frame_counters();
    allocate_scene_tables();
    return parse_file(write("main.scn", text));
  }

  // For use inside EXPECT_EXIT: it never returns. The result of parse() is dropped, so exit status
  // 0 means that no fatal error was raised, not that parse_scene() returned 0.
  void parse_and_exit(const std::string& text) {
    exit_with_status([&] { parse(text); });
  }

  // The bound is stored_objects(), not object_count: discarded objects are still counted, so
  // object_count can run past the filled part of the table. With a limit of 1 and two objects
  // written, object(1) is null.
  static Object* object(uint32_t i) {
    return i < g_scene.stored_objects() ? g_scene.objects[i] : nullptr;
  }
  // Null for a null object or another kind, so the kind data is not read as a sphere's by mistake.
  // A test can assert on the result before it looks at the fields.
  static const SphereData* sphere(const Object* obj) {
    return obj != nullptr && obj->kind == kSphere ? (&KindDataOf<SphereData>(obj))
                                                  : nullptr;
  }
  // Returns the pointer held in the symbol table itself, not a copy, which lets tests compare it
  // with what the scene uses. T must be the type stored under that kind, as the cast from void* is
  // unchecked. A name defined as another kind gives null.
  template <class T>
  static T* definition(const char* name, int kind) {
    void* v = nullptr;
    return lookup_symbol(name, &v) == kind ? static_cast<T*>(v) : nullptr;
  }
  // Applies the transform to a point, so that tests check where points end up and not the matrix
  // layout. The transform is dereferenced and must not be null.
  static Vec forward(const Transform* t, const Vec& p) {
    Vec out;
    TransformPoint(out, p, *t);
    return out;
  }

};

using StatementsDeathTest = StatementsTest;

// The tolerance is absolute, for each component. Callers pass a wider one where a rotation or
// shear is involved, and a narrower one for plain normalised vectors.
void expect_vec(const Vec& v, double x, double y, double z, double eps = kEps) {
  EXPECT_NEAR(v.x, x, eps);
  EXPECT_NEAR(v.y, y, eps);
  EXPECT_NEAR(v.z, z, eps);
}

// --- Objects -------------------------------------------------------------------

TEST_F(StatementsTest, ObjectsGoIntoTheSceneInWrittenOrder) {
  ASSERT_EQ(parse("object { sphere <1, 2, 3>, 2 }\n"
                  "object { box <0, 0, 0>, <1, 2, 3> }\n"),
            0);
  ASSERT_EQ(g_scene.object_count, 2u);
  const SphereData* s = sphere(object(0));
  ASSERT_NE(s, nullptr);
  expect_vec(s->center, 1, 2, 3);
  EXPECT_EQ(s->radius, 2);
  ASSERT_EQ(object(1)->kind, kBox);
  const auto* b = (&KindDataOf<BoxData>(object(1)));
  expect_vec(b->upper, 1, 2, 3);
  // An object under construction sits on a stack; once the statements are complete, nothing may be
  // left on it.
  EXPECT_EQ(object_stack_size(), 0);
}

TEST_F(StatementsTest, DefinedObjectsAreCopiedAndNotAddedThemselves) {
  ASSERT_EQ(parse("define ball object { sphere <0, 0, 0>, 1 dither 0.5 }\n"
                  "ball\n"
                  "ball { translate <1, 2, 3> }\n"),
            0);
  // Three statements give two objects: the define goes to the symbol table alone, and each use of
  // the name adds a copy. The dither value checked below shows that modifiers written in the
  // definition travel with the copy.
  ASSERT_EQ(g_scene.object_count, 2u);
  const Object* def = definition<Object>("ball", kSymbolObject);
  ASSERT_NE(def, nullptr);
  for (uint32_t i = 0; i < 2; i++) {
    ASSERT_NE(object(i), def);
    ASSERT_NE(sphere(object(i)), nullptr);
    EXPECT_EQ(object(i)->dither, 0.5);
  }
  EXPECT_EQ(object(0)->transform, nullptr);
  ASSERT_NE(object(1)->transform, nullptr);
  expect_vec(forward(object(1)->transform, {0, 0, 0}), 1, 2, 3);
  // The definition itself is not moved.
  EXPECT_EQ(def->transform, nullptr);
}

TEST_F(StatementsTest, ScalarModifiersSetTheirFields) {
  // Integer fields drop the fraction instead of rounding: 7.9 must give 7 and 6.5 must give 6. The
  // inputs 0.25 and 0.5 used for dither are exact in binary, so plain equality is enough for them.
  ASSERT_EQ(parse("object { sphere <0, 0, 0>, 1 shading_flags 7.9 u_steps 5 v_steps 6.5 "
                  "dither 0.25 root_solver Sturm }\n"),
            0);
  const Object* o = object(0);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->shading_flags, 7);
  EXPECT_EQ(o->u_steps, 5);
  EXPECT_EQ(o->v_steps, 6);
  EXPECT_EQ(o->dither, 0.25);
  EXPECT_EQ(o->kind, kSphere);  // the solver choice leaves a sphere alone
}

TEST_F(StatementsTest, TransformModifiersActInWrittenOrder) {
  ASSERT_EQ(parse("object { sphere <0, 0, 0>, 1 translate <1, 0, 0> scale <2, 2, 2> }\n"
                  "object { sphere <0, 0, 0>, 1 scale <2, 2, 2> translate <1, 0, 0> }\n"
                  "object { sphere <0, 0, 0>, 1 rotate <0, 0, 90> }\n"
                  "object { sphere <0, 0, 0>, 1 shear 1, 0, 0, 0, 0, 0 }\n"),
            0);
  // Translate then scale takes the origin to (1, 0, 0) and on to (2, 0, 0); the x range -1..1
  // becomes 0..2, then 0..4. In the other order the origin ends at (1, 0, 0) and the range goes
  // through -2..2 to -1..3.
  expect_vec(forward(object(0)->transform, {0, 0, 0}), 2, 0, 0);
  expect_vec(object(0)->bounds_corner, 0, -2, -2);
  expect_vec(object(0)->bounds_size, 4, 4, 4);
  expect_vec(forward(object(1)->transform, {0, 0, 0}), 1, 0, 0);
  expect_vec(object(1)->bounds_corner, -1, -2, -2);
  expect_vec(forward(object(2)->transform, {1, 0, 0}), 0, 1, 0, 1e-9);
  ASSERT_NE(object(3)->transform, nullptr);
  // The first shear number adds x to y, so (1, 0, 0) goes to (1, 1, 0).
  expect_vec(forward(object(3)->transform, {1, 0, 0}), 1, 1, 0, 1e-9);
}

TEST_F(StatementsTest, NamedTransformsAsModifiers) {
  ASSERT_EQ(parse("define t transform { translate <1, 2, 3> scale <2, 2, 2> }\n"
                  "object { sphere <0, 0, 0>, 1 t }\n"
                  "object { sphere <0, 0, 0>, 1 t { rotate <0, 0, 90> } }\n"
                  "object { sphere <0, 0, 0>, 1 transform { translate <0, 0, 5> } }\n"),
            0);
  const Transform* t = definition<Transform>("t", kSymbolTransform);
  ASSERT_NE(t, nullptr);
  // The items of a transform act in written order too: the origin moves to (1, 2, 3) and is then
  // doubled to (2, 4, 6). In the second object the rotation comes after t, turning (2, 4, 6) by 90
  // degrees about z into (-4, 2, 6).
  expect_vec(forward(t, {0, 0, 0}), 2, 4, 6);
  expect_vec(forward(object(0)->transform, {1, 0, 0}), 4, 4, 6);
  expect_vec(forward(object(1)->transform, {0, 0, 0}), -4, 2, 6, 1e-9);
  expect_vec(forward(object(2)->transform, {0, 0, 0}), 0, 0, 5);
  // The definition is unchanged by the named copy with items.
  expect_vec(forward(t, {0, 0, 0}), 2, 4, 6);
}

TEST_F(StatementsTest, ClipsAndBoundsKeepTheCurrentObject) {
  ASSERT_EQ(parse("object { sphere <0, 0, 0>, 4\n"
                  "  bounds object { box <-1, -1, -1>, <1, 1, 1> }\n"
                  "  clips object { sphere <1, 0, 0>, 1 }\n"
                  "  translate <10, 0, 0> }\n"),
            0);
  // The bounding and clipping objects are written as full objects inside the sphere, yet they
  // belong to it and do not enter the scene table.
  ASSERT_EQ(g_scene.object_count, 1u);
  const Object* o = object(0);
  ASSERT_NE(sphere(o), nullptr);
  EXPECT_EQ(sphere(o)->radius, 4);
  ASSERT_NE(o->bounding_object, nullptr);
  ASSERT_NE(o->clip_object, nullptr);
  EXPECT_EQ(o->bounding_object->kind, kBox);
  EXPECT_EQ(o->clip_object->kind, kSphere);
  // The box narrowed to the bounding object's box, then moved with it.
  expect_vec(o->bounds_corner, 9, -1, -1);
  // The bounding box cuts the sphere's -4..4 down to -1..1, and the translation makes that 9..11
  // in x. The clip sphere spans 0..2 in x and would have cut the box further, so the size of 2
  // also shows that clips do not narrow it.
  expect_vec(o->bounds_size, 2, 2, 2);
  ASSERT_NE(o->clip_object->transform, nullptr);
  // A later translate moves the clip object along with its owner. Its own centre (1, 0, 0) stays
  // in the sphere data, so its transform holds just the move by 10.
  expect_vec(forward(o->clip_object->transform, {0, 0, 0}), 10, 0, 0);
  EXPECT_EQ(object_stack_size(), 0);
}

TEST_F(StatementsDeathTest, ObjectsBeyondTheMaximumAreDiscarded) {
  // Two objects are over the limit, but the pattern is anchored at both ends, so the message must
  // appear once and be the whole of stderr. Status 0 shows that discarding does not stop the
  // parse. The changed limit lives in the child process and does not reach other tests.
  EXPECT_EXIT(
      {
        g_settings.max_primitives = 2;
        testing::internal::CaptureStdout();
        parse_and_exit(
            "object { sphere <0,0,0>, 1 }\nobject { sphere <0,0,0>, 1 }\n"
            "object { sphere <0,0,0>, 1 }\nobject { sphere <0,0,0>, 1 }\n");
      },
      ::testing::ExitedWithCode(0), "^Discarding object: 2\n$");
}

TEST_F(StatementsTest, DiscardedObjectsAreCountedOnce) {
  g_settings.max_primitives = 2;
  // Capturing starts before the parse because the first line is printed while parsing and the
  // other two by report_discarded_objects(). Five spheres against a limit of 2 leave three
  // discarded, and without slabs the scene needs exactly its five objects.
  testing::internal::CaptureStderr();
  ASSERT_EQ(parse("object { sphere <0,0,0>, 1 }\nobject { sphere <0,0,0>, 1 }\n"
                  "object { sphere <0,0,0>, 1 }\nobject { sphere <0,0,0>, 1 }\n"
                  "object { sphere <0,0,0>, 1 }\n"),
            0);
  report_discarded_objects();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Discarding object: 2\n"
            "Discarded 3 objects in all: the scene has 5, the limit is 2\n"
            "The scene needs 5: give -M 5, or the line \"max_primitives 5\" in vextrel.ini\n");
}

TEST_F(StatementsTest, DiscardedObjectsWithSlabsNeedTheirNodesToo) {
  g_settings.max_primitives = 4;
  testing::internal::CaptureStderr();
  // The slab is what changes the advice: with it, the suggested limit must also leave room for the
  // bounding nodes, 10 + 5 = 15. The number of discarded objects still counts objects alone, 10 -
  // 4 = 6.
  std::string text = "bounding_slab <1, 0, 0>\n";
  for (int i = 0; i < 10; ++i) text += "object { sphere <0,0,0>, 1 }\n";
  ASSERT_EQ(parse(text.c_str()), 0);
  report_discarded_objects();
  // Ten objects and their five nodes.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Discarding object: 4\n"
            "Discarded 6 objects in all: the scene has 10, the limit is 4\n"
            "The scene needs 15: give -M 15, or the line \"max_primitives 15\" in vextrel.ini\n");
}

TEST_F(StatementsTest, NothingDiscardedSaysNothing) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(parse("object { sphere <0,0,0>, 1 }\n"), 0);
  report_discarded_objects();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StatementsTest, DiscardedObjectsStillCount) {
  g_settings.max_primitives = 1;
  testing::internal::CaptureStderr();
  ASSERT_EQ(parse("object { sphere <0,0,0>, 1 }\nobject { sphere <0,0,0>, 2 }\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Discarding object: 1\n");
  // object_count goes on past the limit so that the final report can say how many the scene has;
  // stored_objects() is the number that may be used to index the table.
  EXPECT_EQ(g_scene.object_count, 2u);
  EXPECT_EQ(g_scene.stored_objects(), 1u);
  EXPECT_EQ(sphere(object(0))->radius, 1);
}

TEST_F(StatementsDeathTest, PointListErrors) {
  // Each row is an object body and the message it must end in. The count is cut to an integer
  // before it is checked, so 2.9 sides are 2 and fail. A sweep of one point has no side and is
  // refused, while a lathe with a count of 1 gets as far as its second point.
  const char* cases[][2] = {
      {"polygon 2.9, <0,0,0>, <1,0,0>", "polygons must have at least 3 sides\n"},
      {"polygon 3, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0>", "Too many points for the polygon\n"},
      {"sweep 1, <0,1,0>, 1, <0,0,0>", "sweeps must have at least 1 side\n"},
      {"lathe 1, <0,1,0>, 1, <0,0,0>, <1,0,0>", "Too many points for the polygon\n"},
      {"polygon 4, <0,0,0>, <1,0,0>, <0,1,0>", "Too few points for the polygon"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(parse_and_exit(std::string("object { ") + c[0] + " }\n"),
                ::testing::ExitedWithCode(kExitUsage), std::string("error at line 1 .*\n.*") + c[1])
        << c[0];
  }
  // The loop writes 17 points, one more than the 4 by 4 control points of a bicubic patch.
  std::string bezier = "bezier 1, 0.1, 4, 4";
  for (int i = 0; i < 17; i++) bezier += ", <" + std::to_string(i) + ", 0, 0>";
  EXPECT_EXIT(parse_and_exit("object { " + bezier + " }\n"), ::testing::ExitedWithCode(kExitUsage),
              "Too many points for the Bezier patch");
}

// The last x is passed on as an object's name, but by the time it is looked up the second define
// has made x an expression. The lookup asks for an object and fails, with status 1 and not the
// kExitUsage of an error in the text.
TEST_F(StatementsDeathTest, ObjectNameRedefinedBeforeItsUse) {
  // The number 5 is complete only when the next word has been read, and that
  // word was then still the name of an object.
  EXPECT_EXIT(parse_and_exit("define x object { sphere <0,0,0>, 1 }\ndefine x 5 x\n"),
              ::testing::ExitedWithCode(1), "FATAL: Object 'x' not found in symbol table\n");
}

TEST_F(StatementsDeathTest, UndefinedNamesOfEachKind) {
  // The named lookups as the grammar's actions call them.
  struct Case {
    void (*lookup)();
    const char* message;
  };
  const Case cases[] = {
      {[] { copy_named_expression("nothing"); },
       "FATAL: Expression 'nothing' not found in symbol table\n"},
      {[] {
         // The name exists here but as an expression, which must be reported just like a name that
         // was never defined. The other rows use names with no definition at all.
         define_symbol("e", kSymbolExpression, make_number(1));
         begin_named_surface("e");
       },
       "FATAL: Surface 'e' not found in symbol table\n"},
      {[] { shared_named_texture("t"); }, "FATAL: Texture 't' not found in symbol table\n"},
      {[] { begin_named_texture("t"); }, "FATAL: Texture 't' not found in symbol table\n"},
      {[] { begin_named_transform("m"); }, "FATAL: Transform 'm' not found in symbol table\n"},
  };
  for (const Case& c : cases) {
    // The lookups run without a parser, so the child allocates the tables itself. There is no exit
    // after the try block: a lookup that returned normally would let the statement finish, and the
    // death test would fail for not having exited.
    EXPECT_EXIT(
        {
          allocate_scene_tables();
          try {
            ReportingSourceErrors([&] {
              c.lookup();
            });
          } catch (const FatalExit& e) {
            std::_Exit(e.status);
          }
        },
        ::testing::ExitedWithCode(1), c.message)
        << c.message;
  }
}

// --- Surfaces and textures -----------------------------------------------------

TEST_F(StatementsTest, SurfaceItemsFillTheirFields) {
  // Most items take a colour, a number or both, and a number alone sets the scale and leaves the
  // colour null. Transmission takes one more number, the ior, after its scale. In t, microfacet
  // has no keyword and falls back to Phong, with its number still going to specular_angle.
  ASSERT_EQ(parse("define s surface {\n"
                  "  color <1, 0, 0>\n"
                  "  ambient 0.1\n"
                  "  diffuse <0, 1, 0>, 0.5\n"
                  "  specular 0.7\n"
                  "  reflection <1, 1, 1>, 0.2\n"
                  "  transmission 0.3, 1.5\n"
                  "  microfacet Blinn 10\n"
                  "  bump_scale 1 frequency 2 lookup_fn 3 normal 4 octaves 5\n"
                  "  phase 6 position_fn 7 position_scale 8 turbulence 9\n"
                  "}\n"
                  "define t surface { transmission <1, 1, 1>, 0.4, 1.33 microfacet 5 }\n"),
            0);
  const SurfaceDef* s = definition<SurfaceDef>("s", kSymbolSurface);
  ASSERT_NE(s, nullptr);
  // Gives NaN for a null tree or one that is not a number. NaN equals nothing, so the comparison
  // fails instead of the test crashing. The trees are evaluated with a null first argument, so
  // this helper is meant for constants.
  auto num = [](const ExprNode* e) -> double {
    double n = NAN;
    Vec v;
    if (e == nullptr || eval_node(nullptr, e, n, v) != kEvalNumber) return NAN;
    return n;
  };
  EXPECT_NE(s->color, nullptr);
  EXPECT_EQ(s->ambient, nullptr);
  EXPECT_DOUBLE_EQ(num(s->ambient_scale), 0.1);
  EXPECT_NE(s->diffuse, nullptr);
  EXPECT_DOUBLE_EQ(num(s->diffuse_scale), 0.5);
  EXPECT_EQ(s->specular, nullptr);
  EXPECT_DOUBLE_EQ(num(s->specular_scale), 0.7);
  EXPECT_NE(s->reflection, nullptr);
  EXPECT_DOUBLE_EQ(num(s->reflection_scale), 0.2);
  EXPECT_EQ(s->transmission, nullptr);
  EXPECT_DOUBLE_EQ(num(s->transmission_scale), 0.3);
  EXPECT_DOUBLE_EQ(num(s->ior), 1.5);
  EXPECT_EQ(s->microfacet, kMicrofacetBlinn);
  EXPECT_DOUBLE_EQ(num(s->specular_angle), 10);
  EXPECT_DOUBLE_EQ(num(s->bump_scale), 1);
  EXPECT_DOUBLE_EQ(num(s->frequency), 2);
  EXPECT_DOUBLE_EQ(num(s->lookup_fn), 3);
  EXPECT_DOUBLE_EQ(num(s->normal), 4);
  EXPECT_DOUBLE_EQ(num(s->octaves), 5);
  EXPECT_DOUBLE_EQ(num(s->phase), 6);
  EXPECT_DOUBLE_EQ(num(s->position_fn), 7);
  EXPECT_DOUBLE_EQ(num(s->position_scale), 8);
  EXPECT_DOUBLE_EQ(num(s->turbulence), 9);
  const SurfaceDef* t = definition<SurfaceDef>("t", kSymbolSurface);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->transmission, nullptr);
  EXPECT_DOUBLE_EQ(num(t->transmission_scale), 0.4);
  EXPECT_DOUBLE_EQ(num(t->ior), 1.33);
  EXPECT_EQ(t->microfacet, kMicrofacetPhong);
  EXPECT_DOUBLE_EQ(num(t->specular_angle), 5);
}

TEST_F(StatementsTest, MicrofacetKeywordsAndLaterItemsWin) {
  const struct {
    const char* word;
    int code;
  } cases[] = {{"Phong", kMicrofacetPhong},
               {"Blinn", kMicrofacetBlinn},
               {"Gaussian", kMicrofacetGaussian},
               {"Reitz", kMicrofacetReitz},
               {"Cook", kMicrofacetCook}};
  std::string text;
  int i = 0;
  for (const auto& c : cases)
    text += "define s" + std::to_string(i++) + " surface { ambient 1 microfacet " + c.word +
            " 20 ambient <1,1,1>, 2 }\n";
  ASSERT_EQ(parse(text), 0);
  // The names s0 to s4 are built by position in both loops, so the counter restarts and the table
  // must be walked in the same order.
  i = 0;
  for (const auto& c : cases) {
    std::string name = "s" + std::to_string(i++);
    const SurfaceDef* s = definition<SurfaceDef>(name.c_str(), kSymbolSurface);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->microfacet, c.code) << c.word;
    EXPECT_NE(s->ambient, nullptr);
    // The first ambient set the scale to 1 and no colour; the later one replaces the scale with 2
    // and adds the colour. Reading value[0] directly relies on the tree being a plain number node.
    EXPECT_EQ(s->ambient_scale->value[0], 2);
  }
}

TEST_F(StatementsTest, SurfaceColorMapItem) {
  ASSERT_EQ(parse("define s surface { color_map([0, 1, <0,0,0>, <1,1,1>], <0, 0, 1>) }\n"
                  "define t surface { color <1,0,0> color_map([0, 1, <0,0,0>, <1,1,1>]) }\n"),
            0);
  const SurfaceDef* s = definition<SurfaceDef>("s", kSymbolSurface);
  ASSERT_NE(s->color_map, nullptr);
  // The vector after the map in the statement becomes the surface's colour, though no color item
  // was written.
  ASSERT_NE(s->color, nullptr);
  EXPECT_EQ(s->color_map->hi, 1);
  const SurfaceDef* t = definition<SurfaceDef>("t", kSymbolSurface);
  ASSERT_NE(t->color_map, nullptr);
  EXPECT_NE(t->color, nullptr);  // the colour item stays when the map brings none
}

TEST_F(StatementsTest, NamedSurfaceCopiesAndExtends) {
  ASSERT_EQ(parse("define s surface { ambient 0.1 diffuse 0.5 microfacet Cook 3 }\n"
                  "define t s { diffuse 0.9 }\n"
                  "define u s\n"),
            0);
  const SurfaceDef* s = definition<SurfaceDef>("s", kSymbolSurface);
  const SurfaceDef* t = definition<SurfaceDef>("t", kSymbolSurface);
  const SurfaceDef* u = definition<SurfaceDef>("u", kSymbolSurface);
  ASSERT_TRUE(s && t && u);
  EXPECT_NE(t, s);
  // The trees of the copy are the definition's, shared: one owner more.
  EXPECT_EQ(t->ambient_scale, s->ambient_scale);
  // A copy adds an owner to the tree instead of duplicating it. Overriding an item must therefore
  // swap the pointer in the copy and leave the shared node alone: t gets 0.9 for diffuse while s
  // and u keep 0.5.
  EXPECT_GE(s->ambient_scale->refs, 2);
  EXPECT_EQ(t->ambient_scale->value[0], 0.1);
  EXPECT_EQ(t->diffuse_scale->value[0], 0.9);
  EXPECT_EQ(s->diffuse_scale->value[0], 0.5);
  EXPECT_EQ(t->microfacet, kMicrofacetCook);
  EXPECT_EQ(u->diffuse_scale->value[0], 0.5);
  EXPECT_EQ(u->color_map, nullptr);
  EXPECT_EQ(u->turbulence, nullptr);
}

TEST_F(StatementsTest, TexturesOfEveryKind) {
  ASSERT_EQ(parse("define red texture { surface { diffuse <1, 0, 0>, 0.5 } }\n"
                  "define blue texture { surface { diffuse <0, 0, 1>, 0.5 } scale <2, 2, 2> }\n"
                  "define sp texture { special surface { color <x, y, z> } }\n"
                  "define no texture { noise surface { color <1,1,1> turbulence 1 } }\n"
                  "define ch texture { checker red, blue translate <1, 0, 0> }\n"
                  "define hx texture { hexagon red, blue, red }\n"
                  "define ra texture { radial 6.7, 0.5, 1, 2, red, blue }\n"),
            0);
  const Texture* red = definition<Texture>("red", kSymbolTexture);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->kind, TEXTURE_SURFACE);
  // The data pointer is untyped and its real type follows from the texture's kind, so the kind is
  // checked before the cast.
  const auto* surf = static_cast<const Surface*>(red->data);
  expect_vec(surf->diffuse, 1, 0, 0);
  EXPECT_EQ(surf->diffuse_scale, 0.5);
  EXPECT_NE(definition<Texture>("blue", kSymbolTexture)->transform, nullptr);
  EXPECT_EQ(definition<Texture>("sp", kSymbolTexture)->kind, TEXTURE_SPECIAL);
  EXPECT_EQ(definition<Texture>("no", kSymbolTexture)->kind, TEXTURE_NOISE);
  const Texture* ch = definition<Texture>("ch", kSymbolTexture);
  EXPECT_EQ(ch->kind, TEXTURE_CHECKER);
  ASSERT_NE(ch->transform, nullptr);
  expect_vec(forward(ch->transform, {0, 0, 0}), 1, 0, 0);
  // The sub-textures share the definitions' data.
  const auto* cd = static_cast<const CheckerData*>(ch->data);
  EXPECT_EQ(cd->first->data, red->data);
  EXPECT_NE(cd->first->shared, 0);
  EXPECT_EQ(definition<Texture>("hx", kSymbolTexture)->kind, TEXTURE_HEXAGON);
  const Texture* ra = definition<Texture>("ra", kSymbolTexture);
  EXPECT_EQ(ra->kind, TEXTURE_RADIAL);
  // The wedge count is cut to an integer, 6.7 to 6.
  EXPECT_EQ(static_cast<const RadialData*>(ra->data)->wedges, 6);
  EXPECT_EQ(texture_stack_size(), 0);
}

TEST_F(StatementsTest, NamedTexturesShareOrCopy) {
  ASSERT_EQ(parse("define red texture { surface { diffuse <1, 0, 0>, 0.5 } }\n"
                  "object { sphere <0,0,0>, 1 red }\n"
                  "object { sphere <0,0,0>, 1 red { translate <0, 1, 0> } }\n"
                  "object { sphere <0,0,0>, 1 red texture { surface { ambient 1 } } }\n"),
            0);
  const Texture* red = definition<Texture>("red", kSymbolTexture);
  const Texture* t0 = object(0)->texture;
  const Texture* t1 = object(1)->texture;
  ASSERT_TRUE(red && t0 && t1);
  // A bare name gives a texture marked shared that points at the definition's data. A name with
  // items in braces gets data of its own, because the translate must not move every other user of
  // red.
  EXPECT_NE(t0->shared, 0);
  EXPECT_EQ(t0->data, red->data);
  EXPECT_EQ(t1->shared, 0);
  EXPECT_NE(t1->data, red->data);
  ASSERT_NE(t1->transform, nullptr);
  EXPECT_EQ(red->transform, nullptr);
  // A later texture replaces the earlier one.
  const auto* s2 = static_cast<const Surface*>(object(2)->texture->data);
  EXPECT_EQ(s2->ambient_scale, 1);
  EXPECT_EQ(object(2)->texture->shared, 0);
}

TEST_F(StatementsTest, SharedTextureReleaseLeavesTheDefinition) {
  ASSERT_EQ(parse("define red texture { surface { diffuse <1, 0, 0>, 0.5 } }\n"
                  "define ball object { sphere <0,0,0>, 1 red }\n"
                  "ball\n"),
            0);
  // Dropping the scene's copy must not free the definition's data.
  Free_Object(g_scene.objects[0]);
  // The object has just been freed by hand, so its slot and the count are cleared; otherwise
  // release_scene() in TearDown would free it a second time.
  g_scene.objects[0] = nullptr;
  g_scene.object_count = 0;
  const Texture* red = definition<Texture>("red", kSymbolTexture);
  const auto* surf = static_cast<const Surface*>(red->data);
  expect_vec(surf->diffuse, 1, 0, 0);
}

// --- Viewpoint and settings ----------------------------------------------------

TEST_F(StatementsTest, ViewpointItems) {
  ASSERT_EQ(parse("viewpoint {\n"
                  "  from <1, 2, 3> at <4, 5, 6> up <0, 0, 1>\n"
                  "  angle 60 aspect 1.5 hither 0.5 yon 100\n"
                  "  resolution 320, 200 resolution 64.9, 48\n"
                  "  max_trace_depth 63.9 dither_rays 0.3 dither_objects 0.4\n"
                  "  dither_rays 0.9 dither_objects 0.9\n"
                  "}\n"),
            0);
  expect_vec(g_settings.from, 1, 2, 3);
  expect_vec(g_settings.at, 4, 5, 6);
  expect_vec(g_settings.up, 0, 0, 1);
  // The angle is stored as half the written one, in radians: 60 degrees become 30 * pi / 180.
  EXPECT_DOUBLE_EQ(g_settings.angle, 30 * M_PI / 180);
  EXPECT_EQ(g_settings.aspect, 1.5);
  EXPECT_EQ(g_settings.hither, 0.5);
  EXPECT_EQ(g_settings.yon, 100);
  // The later resolution wins and is cut to integers, 64.9 to 64. The dither items work the other
  // way round: the first one switches the setting on, and once it is on a later value is ignored.
  EXPECT_EQ(g_settings.x_resolution, 64);
  EXPECT_EQ(g_settings.y_resolution, 48);
  EXPECT_EQ(g_settings.max_trace_level, 63);
  EXPECT_TRUE(g_settings.dither_rays);
  EXPECT_EQ(g_settings.dither_rays_value, 0.3);
  EXPECT_TRUE(g_settings.dither_objects);
  EXPECT_EQ(g_settings.dither_objects_value, 0.4);
}

TEST_F(StatementsTest, CommandLineSettingsWin) {
  // The written resolution is ignored only when both sizes were given. The dither settings have no
  // such flag; being already switched on is what protects their values.
  g_settings.x_given = g_settings.y_given = true;
  g_settings.x_resolution = 100;
  g_settings.y_resolution = 80;
  g_settings.dither_rays = true;
  g_settings.dither_rays_value = 0.7;
  g_settings.dither_objects = true;
  g_settings.dither_objects_value = 0.6;
  ASSERT_EQ(parse("viewpoint { resolution 320, 200 dither_rays 0.1 dither_objects 0.2 }\n"),
            0);
  EXPECT_EQ(g_settings.x_resolution, 100);
  EXPECT_EQ(g_settings.y_resolution, 80);
  EXPECT_EQ(g_settings.dither_rays_value, 0.7);
  EXPECT_EQ(g_settings.dither_objects_value, 0.6);
  // One of the two given: the scene sets both.
  g_settings.y_given = false;
  ASSERT_EQ(parse("viewpoint { resolution 320, 200 }\n"), 0);
  EXPECT_EQ(g_settings.x_resolution, 320);
  EXPECT_EQ(g_settings.y_resolution, 200);
}

TEST_F(StatementsDeathTest, TraceDepthOutOfRange) {
  // The depth is limited to 1..63. 64 is the first value above the range, and 0.5 and -3 are below
  // it; 63.9 is accepted elsewhere because it is cut to 63.
  for (const char* depth : {"64", "0.5", "-3"}) {
    EXPECT_EXIT(parse_and_exit(std::string("viewpoint { max_trace_depth ") + depth + " }\n"),
                ::testing::ExitedWithCode(kExitUsage),
                "error at line 1 .*\n.*: maxlevel must be between 1 and 63\n")
        << depth;
  }
}

TEST_F(StatementsTest, FrameStatements) {
  ASSERT_EQ(parse("total_frames 10.7\nstart_frame 2\nend_frame 8\n"), 0);
  EXPECT_EQ(g_settings.total_frames, 10);
  EXPECT_EQ(g_settings.start_frame, 2);
  EXPECT_EQ(g_settings.end_frame, 8);
  // During the first parse start_frame also sets the current frame.
  EXPECT_EQ(g_settings.current_frame, 2);
  // In later frames the current frame is the frame loop's.
  g_run.first_parse_done = true;
  g_settings.current_frame = 5;
  ASSERT_EQ(parse("start_frame 3\n"), 0);
  EXPECT_EQ(g_settings.start_frame, 3);
  EXPECT_EQ(g_settings.current_frame, 5);
}

TEST_F(StatementsTest, OutfileOnlyDuringTheFirstParse) {
  ASSERT_EQ(parse("outfile \"anim\"\n"), 0);
  EXPECT_EQ(g_settings.base_name, "anim");
  // A bare word works like a quoted string. This second parse still takes effect, since
  // first_parse_done is not set by parsing: the test sets it by hand below.
  ASSERT_EQ(parse("outfile frames\n"), 0);
  EXPECT_EQ(g_settings.base_name, "frames");
  g_run.first_parse_done = true;
  ASSERT_EQ(parse("outfile \"later\"\n"), 0);
  EXPECT_EQ(g_settings.base_name, "frames");
}

TEST_F(StatementsTest, OutfileTakesADefinedStringName) {
  ASSERT_EQ(parse("define name \"picture\"\noutfile name\n"), 0);
  EXPECT_EQ(g_settings.base_name, "picture");
}

TEST_F(StatementsTest, FileFlushUnlessTheCommandLineFlushesEveryLine) {
  ASSERT_EQ(parse("file_flush 100.9\n"), 0);
  EXPECT_EQ(g_settings.flush_mode, 2);
  EXPECT_EQ(g_settings.flush_count, 100);
  // Mode 1 stands for the command line's choice, and the statement must then change neither the
  // mode nor the count.
  g_settings.flush_mode = 1;
  g_settings.flush_count = 64;
  ASSERT_EQ(parse("file_flush 10\n"), 0);
  EXPECT_EQ(g_settings.flush_mode, 1);
  EXPECT_EQ(g_settings.flush_count, 64);
}

TEST_F(StatementsTest, BackgroundConstantOrExpression) {
  // A vector of constants is stored as a value and leaves background_expr null; one that uses x or
  // z has to be kept as a tree.
  ASSERT_EQ(parse("background <0.1, 0.2, 0.3>\n"), 0);
  expect_vec(g_scene.background, 0.1, 0.2, 0.3);
  EXPECT_EQ(g_scene.background_expr, nullptr);
  ASSERT_EQ(parse("background <x, 0, z>\n"), 0);
  ASSERT_NE(g_scene.background_expr, nullptr);
  EXPECT_EQ(g_scene.background_expr->kind, kExprVector);
  // A later constant replaces the expression.
  ASSERT_EQ(parse("background <x, 0, z>\nbackground <1, 1, 1>\n"), 0);
  EXPECT_EQ(g_scene.background_expr, nullptr);
  expect_vec(g_scene.background, 1, 1, 1);
}

TEST_F(StatementsTest, BoundingSlabsAreNormalised) {
  ASSERT_EQ(parse("bounding_slab <2, 0, 0>\nbounding_slab <1, 1, 0>\n"), 0);
  ASSERT_EQ(g_scene.slab_count, 2);
  expect_vec(g_scene.slabs[0], 1, 0, 0);
  // The length of (1, 1, 0) is the square root of 2, so both components become about 0.7071.
  expect_vec(g_scene.slabs[1], M_SQRT1_2, M_SQRT1_2, 0, 1e-15);
}

TEST_F(StatementsDeathTest, BadBoundingSlabs) {
  EXPECT_EXIT(parse_and_exit("bounding_slab <0, 0, 0>\n"), ::testing::ExitedWithCode(kExitUsage),
              "error at line 2 .*\n.*: Bad bounding slab\n");
  // Not exactly zero, but too short to normalise, so it is refused as well.
  EXPECT_EXIT(parse_and_exit("bounding_slab <1.0e-11, 0, 0> "), ::testing::ExitedWithCode(kExitUsage),
              "Bad bounding slab\n");
  EXPECT_EXIT(
      {
        g_settings.max_slab_count = 1;
        parse_and_exit("bounding_slab <1, 0, 0> bounding_slab <0, 1, 0> ");
      },
      ::testing::ExitedWithCode(kExitUsage), "Too many bounding slabs: at most 1\n");
}

// --- Lights ------------------------------------------------------------------------

TEST_F(StatementsTest, LightsAndTheirShare) {
  ASSERT_EQ(parse("light <1, 2, 3>\n"
                  "light <0.5, 0.5, 0.5>, <0, 10, 0>\n"
                  "spot_light <0, 5, 0>, <0, 0, 0>\n"),
            0);
  ASSERT_EQ(g_scene.light_count, 3);
  const Light* l = g_scene.lights.get();
  // The share is one over the square root of the number of lights, about 0.577 for three. The
  // first light has it too, so it has to be worked out once the final count is known.
  for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(l[i].share, std::sqrt(3.0) / 3);
  EXPECT_EQ(l[0].kind, kPointLight);
  expect_vec(l[0].color, 1, 1, 1);
  expect_vec(l[0].position, 1, 2, 3);
  const double len = std::sqrt(14.0);
  // A point light is given a direction towards the origin: its position negated and divided by its
  // length, the square root of 14.
  expect_vec(l[0].direction, -1 / len, -2 / len, -3 / len, 1e-15);
  EXPECT_EQ(l[0].exponent, 1);
  // The cosine of 90 degrees does not come out as an exact zero, so an absolute tolerance is used
  // here.
  EXPECT_NEAR(l[0].cos_angle1, 0, 1e-15);
  EXPECT_NEAR(l[0].cos_angle2, 0, 1e-15);
  expect_vec(l[1].color, 0.5, 0.5, 0.5);
  expect_vec(l[1].position, 0, 10, 0);
  EXPECT_EQ(l[2].kind, kSpotLight);
  expect_vec(l[2].color, 1, 1, 1);
  expect_vec(l[2].direction, 0, -1, 0);
  EXPECT_EQ(l[2].exponent, 10);
  // With no angles written, both cones of a spot light get the same default of 0.35 degrees, kept
  // as a cosine.
  EXPECT_DOUBLE_EQ(l[2].cos_angle1, std::cos(0.35 * M_PI / 180));
  EXPECT_DOUBLE_EQ(l[2].cos_angle2, std::cos(0.35 * M_PI / 180));
}

TEST_F(StatementsTest, SpotLightWithAllItsArguments) {
  ASSERT_EQ(parse("spot_light <1, 0, 0>, <0, 0, 5>, <0, 0, 0>, 4, 10, 20\n"), 0);
  ASSERT_EQ(g_scene.light_count, 1);
  const Light& l = g_scene.lights[0];
  EXPECT_EQ(l.share, 1);
  expect_vec(l.color, 1, 0, 0);
  // The direction runs from the position (0, 0, 5) to the target at the origin. The two angles
  // that follow the exponent are used as written, not halved as the viewpoint's angle is.
  expect_vec(l.direction, 0, 0, -1);
  EXPECT_EQ(l.exponent, 4);
  EXPECT_DOUBLE_EQ(l.cos_angle1, std::cos(10 * M_PI / 180));
  EXPECT_DOUBLE_EQ(l.cos_angle2, std::cos(20 * M_PI / 180));
}

TEST_F(StatementsDeathTest, TooManyLights) {
  // Unlike surplus objects, a light over the limit is fatal. The anchored pattern also requires
  // that the message stands alone, without the line number that errors in the text carry.
  EXPECT_EXIT(
      {
        g_settings.max_lights = 2;
        parse_and_exit("light <1,1,1>\nlight <2,2,2>\nlight <3,3,3>\n");
      },
      ::testing::ExitedWithCode(1), "^Too many lights: 2\n$");
}

}  // namespace
}  // namespace vx
