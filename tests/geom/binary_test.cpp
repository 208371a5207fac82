// The object model and the slab search as users meet them: scenes run
// through the vextrel binary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class VextrelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_geom_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs vextrel in the scratch folder on a scene of tests/data/geom.
  RunResult Run(const std::string& scene, const std::string& options) {
    std::string data = std::string(VEXTREL_TEST_DATA) + "/geom/" + scene;
    std::string cmd = "cd '" + dir_.string() + "' && '" + VEXTREL_BINARY + "' '" + data + "' " +
                      options + " </dev/null >stdout.txt 2>stderr.txt";
    int raw = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(dir_ / "stdout.txt");
    r.err = ReadFile(dir_ / "stderr.txt");
    return r;
  }

  fs::path dir_;
};

TEST_F(VextrelRun, SlabSearchDrawsTheSamePicture) {
  RunResult plain = Run("scene_plain.vx", "-o plain.tga -p 24 -t 1");
  ASSERT_EQ(plain.status, 0) << plain.err;
  RunResult slabs = Run("scene_slabs.vx", "-o slabs.tga -p 24 -t 1");
  ASSERT_EQ(slabs.status, 0) << slabs.err;
  std::string a = ReadFile(dir_ / "plain.tga"), b = ReadFile(dir_ / "slabs.tga");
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
  RunResult r = Run("queue.vx", "-o q.tga -t 2");
  ASSERT_EQ(r.status, 0) << r.err;
  // Six spheres: two nodes of three, then the root.
  EXPECT_NE(r.out.find("After adding bounding volumes, 9 prims\nExtent of scene: [-1, 1] [-1, 16] \n"),
            std::string::npos)
      << r.out;
}

TEST_F(VextrelRun, DegenerateBoxEndsTheRun) {
  RunResult r = Run("degenerate_box.vx", "-o d.tga");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Degenerate box.\n");
}

TEST_F(VextrelRun, ZeroSlabDirectionIsAParseError) {
  RunResult r = Run("bad_slab.vx", "-o d.tga");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Bad bounding slab"), std::string::npos) << r.err;
}

TEST_F(VextrelRun, QueueOverflowNamesTheSetting) {
  std::ofstream(dir_ / "vextrel.ini") << "max_queue_size 2\n";
  RunResult r = Run("queue.vx", "-o q.tga");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Exhausted priority queue space, 2 too small\n"
            "Set 'max_queue_size' in VEXTREL.INI to correct\n");
}

TEST_F(VextrelRun, TooManyPrimitivesForTheHierarchyIsAFailure) {
  RunResult r = Run("queue.vx", "-o q.tga -M 6");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "too many primitives, max is 6\n");
}

}  // namespace
