// The object model and the slab search as users meet them: scenes run
// through the vextrel binary.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../support/run_binary.h"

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

TEST_F(VextrelRun, QueueOverflowNamesTheSetting) {
  runner_.Write("vextrel.ini", "max_queue_size 2\n");
  BinaryRun r = Run("queue.vx", "-o q.tga");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Exhausted priority queue space, 2 too small\n"
            "Set 'max_queue_size' in VEXTREL.INI to correct\n");
}

TEST_F(VextrelRun, TooManyPrimitivesForTheHierarchyIsAFailure) {
  BinaryRun r = Run("queue.vx", "-o q.tga -M 6");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "too many primitives, max is 6\n");
}

}  // namespace
