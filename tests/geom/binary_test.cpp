// The object model and the slab search as users meet them: scenes run
// through the vextrel binary.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../support/run_binary.h"
#include "geom/embree_hierarchy.h"

namespace {

using vx::testing_run::BinaryRun;
using vx::testing_run::BinaryRunner;

class VextrelRun : public ::testing::Test {
 protected:
  // Runs vextrel in the scratch folder on a scene of tests/data/geom.
  BinaryRun Run(const std::string& scene, const std::string& options) {
    return runner_.Run({std::string(VEXTREL_TEST_DATA) + "/geom/" + scene}, options);
  }

  BinaryRunner runner_;
};

TEST_F(VextrelRun, SlabSearchDrawsTheSamePicture) {
  BinaryRun plain = Run("scene_plain.vx", "-o plain.tga -p 24 -t 1");
  ASSERT_EQ(plain.status, 0) << plain.err;
  BinaryRun slabs = Run("scene_slabs.vx", "-o slabs.tga -p 24 -t 1");
  ASSERT_EQ(slabs.status, 0) << slabs.err;
  std::string a = runner_.Read("plain.tga"), b = runner_.Read("slabs.tga");
  ASSERT_GT(a.size(), 18u);
  EXPECT_EQ(a, b);
  // The picture is not blank: the objects are drawn with shading.
  std::set<char> levels(a.begin() + 18, a.end());
  EXPECT_GT(levels.size(), 20u);
  // Only the slab scene used the queue.
  EXPECT_EQ(plain.out.find("queue inserts"), std::string::npos);
  EXPECT_NE(slabs.out.find("queue inserts"), std::string::npos);
}

TEST_F(VextrelRun, HierarchyReportAtLineStatus) {
  BinaryRun r = Run("queue.vx", "-o q.tga -t 2");
  ASSERT_EQ(r.status, 0) << r.err;
  // Six spheres: two nodes of three, then the root.
  EXPECT_NE(r.out.find("After adding bounding volumes, 9 prims\nExtent of scene: [-1, 1] [-1, 16] \n"),
            std::string::npos)
      << r.out;
}

TEST_F(VextrelRun, DegenerateBoxEndsTheRun) {
  BinaryRun r = Run("degenerate_box.vx", "-o d.tga");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Degenerate box.\n");
}

TEST_F(VextrelRun, ZeroSlabDirectionIsAParseError) {
  BinaryRun r = Run("bad_slab.vx", "-o d.tga");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Bad bounding slab"), std::string::npos) << r.err;
}

// The queue and the node table belong to the slab search: it stops with
// their messages, while the production hierarchy (where built) has neither
// and renders the scene.
TEST_F(VextrelRun, QueueOverflowNamesTheSetting) {
  runner_.Write("vextrel.ini", "max_queue_size 2\n");
  BinaryRun r = Run("queue.vx", "-o q.tga -H reference");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Exhausted priority queue space, 2 too small\n"
            "Set 'max_queue_size' in VEXTREL.INI to correct\n");
  if (!vx::ProductionHierarchyBuilt()) return;
  BinaryRun p = Run("queue.vx", "-o p.tga -H production");
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
}

TEST_F(VextrelRun, TooManyPrimitivesForTheHierarchyIsAFailure) {
  BinaryRun r = Run("queue.vx", "-o q.tga -M 6 -H reference");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "too many primitives, max is 6\n"
            "The scene needs 9: give -M 9, or the line \"max_primitives 9\" in vextrel.ini\n");
  // The number given is enough.
  EXPECT_EQ(Run("queue.vx", "-o q9.tga -M 9 -H reference").status, 0);
  if (!vx::ProductionHierarchyBuilt()) return;
  BinaryRun p = Run("queue.vx", "-o p.tga -M 6 -H production");
  EXPECT_EQ(p.status, 0) << p.err;
  // The same picture as the slab search draws with room for its nodes.
  BinaryRun q = Run("queue.vx", "-o q.tga -H reference");
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(runner_.Read("p.tga"), runner_.Read("q.tga"));
}

}  // namespace

// A shrunken object casts the same shadow as the same shape made small:
// the distance limits of a shadow ray are carried into the object's space
// with the ray. Before, the scaled sphere's hits lay beyond the light's
// distance in object units and its shadow was lost.
TEST_F(VextrelRun, ScaledObjectCastsItsShadow) {
  const std::string common =
      "viewpoint { from <0, 12, -6> at <0, 0, 0> up <0, 1, 0> angle 50 resolution 64, 48 }\n"
      "light <0, 10, 0>\n"
      "object { box <-6, -1, -6>, <6, 0, 6> texture { surface { color white ambient 0.1 "
      "diffuse 0.9 } } }\n";
  runner_.Write("small.vx", common + "object { sphere <0, 4, 0>, 0.5 }\n");
  runner_.Write("scaled.vx", common + "object { sphere <0, 80, 0>, 10 scale <0.05, 0.05, 0.05> }\n");
  auto dark_floor = [&](const std::string& scene, const std::string& out) {
    BinaryRun r = runner_.Run({(runner_.dir() / scene).string()}, "-o " + out + " -p 24 -u");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string img = runner_.Read(out);
    int dark = 0;
    for (size_t i = 18; i + 2 < img.size(); i += 3) {
      const int level = static_cast<unsigned char>(img[i + 1]);
      if (level > 0 && level < 40) dark++;  // lit only by the ambient term
    }
    return dark;
  };
  const int small = dark_floor("small.vx", "small.tga");
  const int scaled = dark_floor("scaled.vx", "scaled.tga");
  EXPECT_GT(small, 10);
  EXPECT_NEAR(scaled, small, 3);
}
