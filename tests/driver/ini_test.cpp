/*
 * Feeds short pieces of initialization text to the line reader and checks the three things it can
 * leave behind: changed globals, text on the error stream and a fatal status. Each test goes
 * through one fixture helper, which turns a string into a temporary file and a FatalExit into a
 * plain number. The two table tests hold one line per case and put the settings back before each,
 * while the later tests feed several lines at once to pin down line counting, line length and the
 * order in which settings take effect.
 */
#include "driver/ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "driver/options.h"

namespace vx {
namespace {

// Settings are global, so they are reset on both sides of a test: before it for a known start,
// after it so that nothing leaks into other tests of the same program. Only g_settings is reset;
// g_threads is a separate global and keeps the last value read.
class Ini : public testing::Test {
 protected:
  void SetUp() override { g_settings = RenderSettings{}; }
  void TearDown() override { g_settings = RenderSettings{}; }

  // Feeds text through the line reader; returns the error output and sets
  // status to the fatal status (-1 when every line was accepted).
  std::string read(const std::string& text, int& status) {
    // Preset because the reader reports only failure, by throwing; -1 stays when it returns
    // normally and differs from the status 1 that the refused lines give.
    status = -1;
    std::FILE* f = std::tmpfile();
    // Written by size and with nothing appended, so a text without a final newline reaches the
    // reader exactly so.
    std::fwrite(text.data(), 1, text.size(), f);
    // The stream was just written; rewinding moves it back to the start and is also what permits
    // switching from writing to reading.
    std::rewind(f);
    testing::internal::CaptureStderr();
    try {
      read_initialization_lines(f);
    } catch (const FatalExit& e) {
      status = e.status;
    }
    // Reached on both paths, since a FatalExit is caught above; closing the stream also removes
    // the temporary file.
    std::fclose(f);
    return testing::internal::GetCapturedStderr();
  }
};

// Keys and word values match in either case, and several keys have two spellings for one setting.
// A number ends at its first other character, so 12abc reads as 12, and a thread count above the
// maximum is lowered to kMaxThreads without a message.
TEST_F(Ini, AcceptedLines) {
  struct Case {
    const char* line;
    std::function<bool()> check;
  };
  // A reference, so the checks see the settings as they are when called, after the line was read,
  // not as they were when the table was built.
  const RenderSettings& s = g_settings;
  const Case cases[] = {
      {"renderer ray_trace", [&] { return s.renderer == 1; }},
      {"renderer RayTrace", [&] { return s.renderer == 1; }},
      {"Renderer scan_convert", [&] { return s.renderer == 2; }},
      {"MAX_PRIMITIVES 2000", [&] { return s.max_primitives == 2000u; }},
      {"max_prims 12abc", [&] { return s.max_primitives == 12u; }},
      {"max_level 7", [&] { return s.max_trace_level == 7; }},
      {"max_trace_level 63", [&] { return s.max_trace_level == 63; }},
      {"maxlights 9", [&] { return s.max_lights == 9; }},
      {"max_lights 1", [&] { return s.max_lights == 1; }},
      {"maxqueuesize 300", [&] { return s.max_queue_size == 300; }},
      {"max_queue_size 1", [&] { return s.max_queue_size == 1; }},
      {"maxslabcount 3", [&] { return s.max_slab_count == 3; }},
      {"max_slab_count 0", [&] { return s.max_slab_count == 0; }},
      {"threads 4", [&] { return g_threads == 4; }},
      {"THREADS 0", [&] { return g_threads == 0; }},
      {"threads 99999", [&] { return g_threads == kMaxThreads; }},
      {"display none", [&] { return s.display == 0; }},
      {"display VGA", [&] { return s.display == 1; }},
      {"display svga", [&] { return s.display == 2; }},
      {"antialias none", [&] { return s.antialias == 0; }},
      {"antialias filter", [&] { return s.antialias == 1; }},
      {"antialias Jitter", [&] { return s.antialias == 2; }},
      {"antialias adaptive", [&] { return s.antialias == 3; }},
      {"maxsamples 16", [&] { return s.max_samples == 16; }},
      {"max_samples 1", [&] { return s.max_samples == 1; }},
      {"aliasthreshold 0.5", [&] { return s.alias_threshold == 0.5; }},
      {"alias_threshold 0", [&] { return s.alias_threshold == 0.0; }},
      {"pixelsize 24", [&] { return s.pixel_size == 24; }},
      {"pixel_size 32", [&] { return s.pixel_size == 32; }},
      {"pixelencoding none", [&] { return s.pixel_encoding == 0; }},
      {"pixel_encoding RLE", [&] { return s.pixel_encoding == 1; }},
      {"status none", [&] { return s.status == 0; }},
      {"status totals", [&] { return s.status == 1; }},
      {"line_counter line", [&] { return s.status == 2; }},
      {"status pixel", [&] { return s.status == 3; }},
      {"aborttest on", [&] { return s.abort_test; }},
      {"abort_test TRUE", [&] { return s.abort_test; }},
      {"abort_test off", [&] { return !s.abort_test; }},
      {"aborttest false", [&] { return !s.abort_test; }},
      {"shadeflags 0", [&] { return s.shade_flags == 0; }},
      {"shade_flags 31", [&] { return s.shade_flags == 31; }},
      {"shadow_tolerance 0.01", [&] { return s.shadow_tolerance == 0.01; }},
      {"shadow_tolerance 0", [&] { return s.shadow_tolerance == 0.0; }},
      // Anything after the second word is ignored.
      {"max_lights 7 and more words", [&] { return s.max_lights == 7; }},
      {"\t max_lights \t 8\n", [&] { return s.max_lights == 8; }},
  };
  for (const Case& c : cases) {
    // Without this reset a value left by the case before could satisfy the next check, as with the
    // two max_primitives or shade_flags spellings.
    SetUp();
    int status;
    std::string err = read(std::string(c.line) + "\n", status);
    EXPECT_EQ(status, -1) << c.line;
    EXPECT_EQ(err, "") << c.line;
    EXPECT_TRUE(c.check()) << c.line;
  }
}

// The cases sit just outside the accepted ranges: shade_flags takes 31 and refuses 32,
// max_slab_count takes 0 and refuses -1. The message quotes the key in lower case and as spelled
// in the line, so MAX_PRIMITIVES is reported as max_primitives but max_prims stays max_prims. A
// bad pixel size prints its own message before the general one.
TEST_F(Ini, RefusedLines) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"renderer scan", "Bad initialization value for 'renderer', at line 1\n"},
      {"max_prims 0", "Bad initialization value for 'max_prims', at line 1\n"},
      {"MAX_PRIMITIVES -4", "Bad initialization value for 'max_primitives', at line 1\n"},
      {"max_level 0", "Bad initialization value for 'max_level', at line 1\n"},
      {"maxlights 0", "Bad initialization value for 'maxlights', at line 1\n"},
      {"max_queue_size -2", "Bad initialization value for 'max_queue_size', at line 1\n"},
      {"max_slab_count -1", "Bad initialization value for 'max_slab_count', at line 1\n"},
      {"display ega", "Bad initialization value for 'display', at line 1\n"},
      {"antialias 2", "Bad initialization value for 'antialias', at line 1\n"},
      {"max_samples 0", "Bad initialization value for 'max_samples', at line 1\n"},
      {"alias_threshold -0.1", "Bad initialization value for 'alias_threshold', at line 1\n"},
      {"pixel_size 8",
       "Pixel size must be 16, 24, or 32 bits\nBad initialization value for 'pixel_size', at line 1\n"},
      {"pixel_encoding 1", "Bad initialization value for 'pixel_encoding', at line 1\n"},
      {"status 2", "Bad initialization value for 'status', at line 1\n"},
      {"abort_test yes", "Bad initialization value for 'abort_test', at line 1\n"},
      {"shade_flags 32", "Bad initialization value for 'shade_flags', at line 1\n"},
      {"SHADE_FLAGS -1", "Bad initialization value for 'shade_flags', at line 1\n"},
      {"shadow_tolerance -1", "Bad initialization value for 'shadow_tolerance', at line 1\n"},
      {"threads -1", "Bad initialization value for 'threads', at line 1\n"},
      // A hash sign is not a comment: it is an unknown key.
      {"# max_lights 3", "Unknown key: # in vextrel.ini\n"},
      // Two slashes joined to the next word form a key of their own.
      {"//max_lights 3", "Unknown key: //max_lights in vextrel.ini\n"},
      {"Frobnicate Yes", "Unknown key: frobnicate in vextrel.ini\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    int status;
    std::string err = read(std::string(c.line) + "\n", status);
    EXPECT_EQ(status, 1) << c.line;
    // The whole error output is compared, so an extra or repeated message fails the case as well.
    EXPECT_EQ(err, c.message) << c.line;
  }
}

// Too high a level is the one bad value here that does not stop reading: the message is printed,
// 63 is stored and the status stays -1. The limit itself counts as too high, so 64 also becomes
// 63.
TEST_F(Ini, MaxLevelOf64OrMoreIsClamped) {
  int status;
  EXPECT_EQ(read("max_level 100\n", status), "Maxlevel must be less than 64\n");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(g_settings.max_trace_level, 63);
  EXPECT_EQ(read("max_trace_level 64\n", status), "Maxlevel must be less than 64\n");
  EXPECT_EQ(g_settings.max_trace_level, 63);
}

TEST_F(Ini, SkippedLinesAndLineNumbers) {
  int status;
  // A comment, a word alone, a blank line: skipped silently, but counted.
  std::string err = read("// max_lights 0\ndisplay\n\nmax_lights 2\nmaxlights 0\n", status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Bad initialization value for 'maxlights', at line 5\n");
  EXPECT_EQ(g_settings.max_lights, 2);
}

// The two spellings share one setting, so the later maxlights overrides the earlier max_lights,
// giving 6.
TEST_F(Ini, LastOccurrenceWins) {
  int status;
  read("max_lights 3\nmax_lights 4\nmaxlights 6\n", status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(g_settings.max_lights, 6);
}

TEST_F(Ini, LongLinesAreReadWhole) {
  int status;
  // A comment longer than 63 characters stays a comment to its end: the
  // setting written after its 63rd character is not applied, and the next
  // line is line 2.
  const int before = g_settings.max_lights;
  // Three characters and sixty make 63, so the setting appended below starts at character 64. A
  // reader that took lines in pieces of 63 would see it as a line of its own and store 9.
  std::string comment = "// " + std::string(60, 'x');
  std::string err = read(comment + "max_lights 9\nbogus 1\n", status);
  EXPECT_EQ(g_settings.max_lights, before);
  EXPECT_EQ(err, "Unknown key: bogus in vextrel.ini\n");
  EXPECT_EQ(status, 1);

  // A line of exactly 63 characters and the next are lines 1 and 2.
  SetUp();
  std::string exact = "max_lights 3" + std::string(51, ' ');
  ASSERT_EQ(exact.size(), 63u);
  err = read(exact + "\nmax_lights 0\n", status);
  EXPECT_EQ(err, "Bad initialization value for 'max_lights', at line 2\n");

  // A key after 62 blanks is read whole.
  SetUp();
  // The key starts at character 63, so a cut there would part its first letter from the rest.
  err = read(std::string(62, ' ') + "max_lights 2\n", status);
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_settings.max_lights, 2);

  // The last line needs no newline.
  SetUp();
  err = read("max_lights 5", status);
  EXPECT_EQ(g_settings.max_lights, 5);
}

TEST_F(Ini, LineBeyondTheLimitIsRefusedWithItsNumber) {
  int status;
  // Exactly kMaxIniLine characters with the slashes, the longest line accepted. The third line
  // below is three characters over and is refused although it is a comment, so length is checked
  // for comments too.
  std::string ok = "// " + std::string(kMaxIniLine - 3, 'x');
  std::string err = read(ok + "\nmax_lights 4\n// " + std::string(kMaxIniLine, 'y') + "\n",
                         status);
  EXPECT_EQ(err, "Line 3 of vextrel.ini is longer than 4096 characters\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(g_settings.max_lights, 4);
}

// No line means no message and no status, and the primitive limit keeps its default of 1024.
TEST_F(Ini, EmptyFileChangesNothing) {
  int status;
  EXPECT_EQ(read("", status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(g_settings.max_primitives, 1024u);
}

}  // namespace
}  // namespace vx
