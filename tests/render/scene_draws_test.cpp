// What the image loop learns from the scene before it renders: whether its
// random draws can be counted in advance (else it renders on one thread),
// and whether a shadow search may stop at its first hit.
#include <gtest/gtest.h>

#include <string>

#include "../scene/scene_text_fixture.h"
#include "render/camera.h"
#include "shade/scene.h"

namespace vx {
namespace {

class SceneDraws : public SceneTextTest {
 protected:
  void read(const std::string& text) {
    allocate_scene_tables();
    ASSERT_EQ(parse_file(write("main.vx", text)), 0);
    capture_trace_settings(g_scene, g_settings);
  }
};

TEST_F(SceneDraws, WhatTheSceneDrawsAndWhetherEveryHitBlocks) {
  const std::string opaque = "define m surface { color red diffuse 0.8 }\n";
  struct Case {
    std::string text;
    const char* draws;  // nullptr: countable
    bool first_hit;
  };
  const Case cases[] = {
      {"object { sphere <0, 0, 0>, 1 }\n", nullptr, true},
      {opaque + "object { sphere <0, 0, 0>, 1 texture { m } }\n"
                "object { box <0, 0, 0>, <1, 1, 1> texture { checker texture { m }, "
                "texture { surface { color blue } } } }\n",
       nullptr, true},
      {"object { sphere <0, 0, 0>, 1 texture { surface { color white transmission white, 0.5, 1.5 } } }\n",
       nullptr, false},
      {"object { sphere <0, 0, 0>, 1 texture { hexagon texture { surface { color red } }, "
       "texture { surface { color blue } }, texture { surface { color white "
       "transmission white, 0.5, 1.5 } } } }\n",
       nullptr, false},
      // A special texture may be transparent somewhere; without brownian it
      // draws nothing.
      {"object { sphere <0, 0, 0>, 1 texture { special surface { color <x, 0, 0> } } }\n", nullptr,
       false},
      {"object { sphere <0, 0, 0>, 1 texture { special surface { color brownian(P, 0.2) } } }\n",
       "brownian in an expression", false},
      {"object { sphere <0, 0, 0>, 1 texture { checker texture { special surface { "
       "diffuse |brownian(P)| } }, texture { surface { color blue } } } }\n",
       "brownian in an expression", false},
      {"background brownian(<x, 0, z>, 0.1)\nobject { sphere <0, 0, 0>, 1 }\n",
       "brownian in an expression", false},
      // Drawn while the scene is read, not while it renders.
      {"background brownian(<0.2, 0.2, 0.2>, 0.1)\nobject { sphere <0, 0, 0>, 1 }\n", nullptr,
       true},
      {"object { sphere <0, 0, 0>, 1 dither 0.5 }\n", "object dither", false},
      {"object { sphere <0, 0, 0>, 1 bounds object { sphere <0, 0, 0>, 2 dither 0.5 } }\n",
       "object dither", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    read(c.text);
    const char* draws = UncountableDraws(g_scene);
    if (c.draws == nullptr) {
      EXPECT_EQ(draws, nullptr) << draws;
    } else {
      ASSERT_NE(draws, nullptr);
      EXPECT_STREQ(draws, c.draws);
    }
    EXPECT_EQ(ShadowsStopAtFirstHit(g_scene), c.first_hit);
    // The frame's one walk finds the same.
    const FrameScan scan = ScanScene(g_scene);
    EXPECT_EQ(scan.uncountable, draws);
    EXPECT_EQ(scan.shadows_stop_at_first_hit, c.first_hit);
    TearDown();
  }
}

TEST_F(SceneDraws, DitherSettings) {
  read("object { sphere <0, 0, 0>, 1 }\n");
  g_settings.dither_objects = true;
  capture_trace_settings(g_scene, g_settings);
  EXPECT_STREQ(UncountableDraws(g_scene), "object dither");
  EXPECT_FALSE(ShadowsStopAtFirstHit(g_scene));
  g_settings.dither_objects = false;
  g_settings.dither_rays = true;
  capture_trace_settings(g_scene, g_settings);
  EXPECT_STREQ(UncountableDraws(g_scene), "ray dither");
}

// The walk goes on past the first object that decides one answer, so
// that the others (and the deepest nesting) are still found; a texture
// shared by many objects is looked at once.
TEST_F(SceneDraws, OneWalkFindsEveryAnswer) {
  read("define m surface { color red }\n"
       "define glass surface { color white transmission white, 0.5, 1.5 }\n"
       "define pat texture { checker texture { m }, texture { surface { color blue } } }\n"
       "object { sphere <0, 0, 0>, 1 texture { glass } }\n"
       "object { sphere <0, 0, 0>, 1 pat }\n"
       "object { sphere <0, 0, 0>, 1 pat }\n"
       "object { sphere <0, 0, 0>, 1 bounds object { sphere <0, 0, 0>, 2 bounds object {\n"
       "  sphere <0, 0, 0>, 3 } } }\n"
       "object { sphere <0, 0, 0>, 1 dither 0.5 }\n"
       "object { sphere <0, 0, 0>, 1 texture { special surface { color brownian(P, 0.2) } } }\n");
  const FrameScan scan = ScanScene(g_scene);
  EXPECT_STREQ(scan.uncountable, "object dither");
  EXPECT_FALSE(scan.shadows_stop_at_first_hit);
  EXPECT_EQ(scan.deepest_nesting, 3);
  EXPECT_FALSE(scan.done);
}

// Past the first objects the walk asks for records ahead of the one it
// looks at: a long list is answered as a short one, to its last object.
TEST_F(SceneDraws, LongListsToTheirLastObject) {
  std::string text = "define m surface { color red }\n";
  for (int i = 0; i < 60; ++i) text += "object { sphere <0, 0, 0>, 1 texture { m } }\n";
  read(text + "object { sphere <0, 0, 0>, 1 bounds object { sphere <0, 0, 0>, 2 } }\n");
  FrameScan scan = ScanScene(g_scene);
  EXPECT_EQ(scan.uncountable, nullptr);
  EXPECT_TRUE(scan.shadows_stop_at_first_hit);
  EXPECT_EQ(scan.deepest_nesting, 2);
  TearDown();
  SetUp();
  read(text + "object { sphere <0, 0, 0>, 1 dither 0.5 }\n");
  scan = ScanScene(g_scene);
  EXPECT_STREQ(scan.uncountable, "object dither");
  EXPECT_FALSE(scan.shadows_stop_at_first_hit);
  EXPECT_EQ(scan.deepest_nesting, 1);
}

// While a frame renders, the scan taken for it answers; outside a frame,
// a fresh walk does.
TEST_F(SceneDraws, TheFramesScanAnswersWhileItRenders) {
  read("object { sphere <0, 0, 0>, 1 }\n");
  EXPECT_EQ(UncountableDraws(g_scene), nullptr);
  g_scene.frame_scan = FrameScan{};
  g_scene.frame_scan.done = true;
  g_scene.frame_scan.uncountable = "ray dither";
  EXPECT_STREQ(UncountableDraws(g_scene), "ray dither");
  g_scene.frame_scan = FrameScan{};
  EXPECT_EQ(UncountableDraws(g_scene), nullptr);
}

}  // namespace
}  // namespace vx
