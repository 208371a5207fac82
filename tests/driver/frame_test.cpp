/*
 * Checks how frame file names are formed and what the driver prints before and after rendering.
 * The naming and printing functions read the global settings and run statistics, so each test sets
 * those globals, captures the output and compares it literally. The line with the free memory
 * cannot be predicted and is cut off before the comparison. The fixture rebuilds the globals and
 * the scene tables around each of its tests, so counts from one do not appear in the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/run.h"
#include "base/settings.h"
#include "scene/tables.h"

namespace vx {
namespace {

TEST(FrameOutputName, BaseNameFrameNumberAndExtension) {
  struct Case {
    std::string base;
    int frame;
    std::string name;
    // The base name is passed by reference and may be rewritten, so its value after the call is
    // checked as well as the returned name.
    std::string base_after;
    std::string message;
  };
  // The limit is 120 characters: this name loses its last ten, while the one of exactly 120 below
  // passes without a message.
  const std::string long_base(130, 'b');
  const std::string cut_base(120, 'b');
  const std::string exact_base(120, 'e');
  const Case cases[] = {
      {"anim", 7, "anim007.tga", "anim", ""},
      {"out", 0, "out000.tga", "out", ""},
      {"out", 1234, "out1234.tga", "out", ""},
      {"", 3, "out003.tga", "out", "Zero length outfile name, resetting to 'out'\n"},
      {exact_base, 1, exact_base + "001.tga", exact_base, ""},
      {long_base, 2, cut_base + "002.tga", cut_base,
       "Output file name too long, truncating to: '" + cut_base + "'\n"},
  };
  for (const Case& c : cases) {
    std::string base = c.base;
    testing::internal::CaptureStderr();
    // The frame number is padded to at least three digits and simply grows beyond that: 7 gives
    // 007 and 1234 stays 1234.
    std::string name = frame_output_name(base, c.frame);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(base, c.base_after);
    EXPECT_EQ(err, c.message);
  }
}

// The output name standing before a frame chooses the frames' format.
TEST(FrameOutputName, PngNameGivesPngFrames) {
  // This test runs outside the fixture, so it saves the global settings itself and puts them back
  // at the end.
  const RenderSettings saved = g_settings;
  // Each pair holds the output name and the frame name expected from it. Case does not matter and
  // only the last extension counts, so x.png.tga gives tga frames.
  const std::string cases[][2] = {
      {"x.png", "anim002.png"}, {"X.PNG", "anim002.png"}, {"out.tga", "anim002.tga"},
      {"anim001.png", "anim002.png"}, {"x.png.tga", "anim002.tga"}};
  for (const auto& c : cases) {
    g_settings.output_name = c[0];
    std::string base = "anim";
    EXPECT_EQ(frame_output_name(base, 2), c[1]) << c[0];
  }
  g_settings = saved;
}

// The figure depends on the machine, so being positive is all that can be required.
TEST(FreeMemory, MeasuredFromTheSystem) { EXPECT_GT(free_memory(), 0); }

class Reports : public testing::Test {
 protected:
  // The settings are reset before the tables are allocated because the allocation depends on them.
  // A test that wants another table size has to release and allocate again.
  void SetUp() override {
    g_settings = RenderSettings{};
    g_run.stats = RenderStats{};
    g_run.scene_file = "scene.vx";
    allocate_scene_tables();
  }
  // Lights, slabs, primitives and counters are global too, and would otherwise show up in the next
  // test's header.
  void TearDown() override {
    release_scene();
    clear_frame_counters();
    g_settings = RenderSettings{};
    g_run.stats = RenderStats{};
  }
  static std::string header() {
    testing::internal::CaptureStdout();
    print_status_header();
    return testing::internal::GetCapturedStdout();
  }
  // Takes the two times in seconds and returns the whole printed text, which is empty when
  // statistics are turned off.
  static std::string statistics(long pre, long trace) {
    testing::internal::CaptureStdout();
    print_statistics(pre, trace);
    return testing::internal::GetCapturedStdout();
  }
  // The text before the memory line (its figure changes from run to run).
  static std::string before_memory(const std::string& text, const char* label) {
    size_t at = text.find(label);
    // A missing label is reported without stopping. substr then returns the whole text, so the
    // caller's comparison fails as well and shows everything that was printed.
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    return text.substr(0, at);
  }
};

TEST_F(Reports, StatusHeaderOfASingleFrame) {
  // The flags are printed in hexadecimal, so 31 appears as 1f.
  g_settings.shade_flags = 31;
  g_settings.output_name = "pic.tga";
  store_slab_direction({1, 0, 0});
  // Taking a slot is enough to raise the light count; no light has to be filled in.
  next_light_slot();
  std::string text = header();
  EXPECT_EQ(before_memory(text, "Free memory "),
            "Inputfile  = \"scene.vx\", Outputfile = \"pic.tga\"\n"
            "Primitives = 0, Lights = 1, Slabs = 1\n"
            "Resolution = 512x512, Aspect ratio = 1, Shade Flags = 1f\n");
}

TEST_F(Reports, StatusHeaderWithFlushAndFrames) {
  // As an unsigned byte -128 is 128, which the header prints as 80 in hexadecimal.
  g_settings.shade_flags = -128;  // printed as an unsigned byte
  g_settings.flush_mode = 1;
  g_settings.flush_count = 320;
  g_settings.total_frames = 3;
  g_settings.start_frame = 0;
  g_settings.end_frame = 3;
  g_settings.current_frame = 2;
  g_settings.aspect = 1.5;
  g_settings.x_resolution = 320;
  g_settings.y_resolution = 200;
  // Objects beyond the table still count in the header.
  g_settings.max_primitives = 1;
  release_scene();
  allocate_scene_tables();
  // The count does not depend on what is stored, so null objects will do. The second one exceeds
  // the table of one but still raises the total to 2.
  store_object(nullptr);
  store_object(nullptr);
  std::string text = header();
  EXPECT_EQ(before_memory(text, "Free memory "),
            "Inputfile  = \"scene.vx\", Outputfile = \"out.tga\", Flush every 320 pixels\n"
            "Primitives = 2, Lights = 0, Slabs = 0\n"
            "Resolution = 320x200, Aspect ratio = 1.5, Shade Flags = 80\n"
            "Frame 2 (in [0, 3], out of 3 total frames)\n");
}

TEST_F(Reports, NoStatisticsWithStatusZero) {
  // Status 0 silences the whole report, including the times and the memory line.
  g_settings.status = 0;
  EXPECT_EQ(statistics(1, 2), "");
}

TEST_F(Reports, StatisticsOfTheRayTracer) {
  g_settings.status = 1;
  g_run.stats.eye_rays = 100;
  g_run.stats.shadow_rays = 40;
  // This counter gets its line because it is above zero, unlike the reflected and jittered ones
  // left at 0.
  g_run.stats.refracted_rays = 3;
  std::string text = statistics(1, 12);
  // Reflected and jittered counters of 0 are left out; no slab lines without slabs.
  EXPECT_EQ(before_memory(text, "Remaining memory "),
            "preprocess time            1        seconds\n"
            "tracing time               12       seconds\n"
            "number of eye rays cast:   100     \n"
            "number of shadow rays:     40      \n"
            "number of refracted rays:  3       \n");
}

TEST_F(Reports, StatisticsWithSlabs) {
  g_settings.status = 1;
  store_slab_direction({1, 0, 0});
  // The shadow counter stays at 0 on purpose: its line is printed regardless, unlike those for
  // reflected, refracted and jittered rays.
  g_run.stats.eye_rays = 4;
  g_run.stats.reflected_rays = 1;
  g_run.stats.jittered_rays = 2;
  // The average comes from inserts over resets: 10 / 4 = 2.5.
  g_run.stats.queue_inserts = 10;
  g_run.stats.queue_resets = 4;
  g_run.stats.max_queue_size = 3;
  g_run.stats.bound_checks = 20;
  g_run.stats.bounds_queued = 8;
  std::string text = statistics(0, 0);
  EXPECT_EQ(before_memory(text, "Remaining memory "),
            "preprocess time            0        seconds\n"
            "tracing time               0        seconds\n"
            "number of eye rays cast:   4       \n"
            "number of shadow rays:     0       \n"
            "number of reflected rays:  1       \n"
            "number of jittered rays:   2       \n"
            "number of queue inserts:   10      \n"
            "number of queue resets:    4       \n"
            "avg number of queues/ray:  2.5     \n"
            "max queue size:            3       \n"
            "number of bound checks:    20      \n"
            "number of bound queued:    8       \n");
}

TEST_F(Reports, AverageIsZeroBeforeAnyQueueReset) {
  g_settings.status = 1;
  store_slab_direction({1, 0, 0});
  std::string text = statistics(0, 0);
  // With no resets there is nothing to divide by, so the line shows 0 and not the result of a
  // division by zero.
  EXPECT_NE(text.find("avg number of queues/ray:  0       \n"), std::string::npos) << text;
}

TEST_F(Reports, ScanConverterStatisticsHaveNoRayCounts) {
  g_settings.status = 2;
  g_settings.renderer = 2;
  // A count above zero shows that the ray lines are missing because of the renderer and not
  // because there was nothing to report.
  g_run.stats.eye_rays = 4;
  std::string text = statistics(0, 0);
  EXPECT_EQ(before_memory(text, "Remaining memory "),
            "preprocess time            0        seconds\n"
            "tracing time               0        seconds\n");
}

}  // namespace
}  // namespace vx
