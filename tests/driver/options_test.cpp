/*
 * Tests command-line handling stage by stage: the scanner turns words into letter and argument
 * pairs, and apply_option stores each pair in the global g_settings or, for threads, in g_threads.
 * The two are tested apart, so the option tests hand over pairs directly instead of building
 * command lines. Integer and real parsing and the program name are tested as plain functions.
 * Messages are compared through captured error output, and a refused option shows up as a
 * FatalExit carrying its status. Because settings persist from one call to the next, option tests
 * depend on when g_settings was last reset.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"

namespace vx {
namespace {

struct Scanned {
  int letter;
  std::string arg;
  // The defaulted comparison lets EXPECT_EQ compare whole vectors of results at once.
  bool operator==(const Scanned&) const = default;
};

// Runs the scanner over words (the first being the program word, the
// second the scene file) and returns every result up to -1, the index at
// the end and what it printed on the error output.
struct ScanResult {
  std::vector<Scanned> options;
  int index;
  std::string errors;
};

// Takes the words by value because argv needs writable characters. The pointers refer to the
// buffers of these strings, so the vector must not change size while the scanner is in use.
ScanResult scan(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // Ends the array with a null pointer as in main; the count given to the scanner leaves it out.
  argv.push_back(nullptr);
  OptionScanner scanner(static_cast<int>(words.size()), argv.data());
  ScanResult r;
  testing::internal::CaptureStderr();
  // The bound turns a scanner that never reports the end into a failed comparison instead of an
  // endless loop.
  for (int guard = 0; guard < 100; ++guard) {
    int letter = scanner.next();
    if (letter == -1) break;
    r.options.push_back({letter, scanner.argument()});
  }
  r.errors = testing::internal::GetCapturedStderr();
  // Read only after the loop, since the index moves on as words are used up.
  r.index = scanner.index();
  return r;
}

// "-a" stands at index 1, the scene file position, so scanning starts at index 2 and finds only
// 'J'.
TEST(OptionScanner, ScansFromTheSecondArgumentOn) {
  // The scene file position is never scanned, even when it looks like an option.
  ScanResult r = scan({"vextrel", "-a", "-J"});
  EXPECT_EQ(r.options, (std::vector<Scanned>{{'J', ""}}));
  EXPECT_EQ(r.errors, "");
}

TEST(OptionScanner, Cases) {
  struct Case {
    std::vector<std::string> words;
    std::vector<Scanned> expected;
    // Position of the first word not used up. For "-x320", "-y", "200" it goes from 2 to 3 after
    // the joined word, then to 5 after the letter and its separate argument.
    int index;
    std::string errors;
  };
  const Case cases[] = {
      // Two option letters in one word.
      {{"vx", "s.vx", "-aJ"}, {{'a', ""}, {'J', ""}}, 3, ""},
      // Argument joined to its letter, or in the next word.
      {{"vx", "s.vx", "-x320", "-y", "200"}, {{'x', "320"}, {'y', "200"}}, 5, ""},
      // A letter with an argument takes the rest of a combined word.
      {{"vx", "s.vx", "-ao", "name.tga"}, {{'a', ""}, {'o', "name.tga"}}, 4, ""},
      {{"vx", "s.vx", "-aox.tga"}, {{'a', ""}, {'o', "x.tga"}}, 3, ""},
      // The word after a letter that takes an argument is taken even if it looks like an option.
      {{"vx", "s.vx", "-o", "-a"}, {{'o', "-a"}}, 4, ""},
      // "--" ends the options and is stepped past.
      {{"vx", "s.vx", "-a", "--", "-J"}, {{'a', ""}}, 4, ""},
      // A word without a leading dash, or "-" alone, ends the options where it stands.
      {{"vx", "s.vx", "-a", "extra", "-J"}, {{'a', ""}}, 3, ""},
      {{"vx", "s.vx", "-", "-J"}, {}, 2, ""},
      {{"vx", "s.vx"}, {}, 2, ""},
      // Unknown letters and ':' are reported with the first command-line word.
      {{"./bin/vx", "s.vx", "-k", "-a"}, {{'?', ""}, {'a', ""}}, 4,
       "./bin/vx: illegal option -- k\n"},
      {{"vx", "s.vx", "-:a"}, {{'?', ""}, {'a', ""}}, 3, "vx: illegal option -- :\n"},
      {{"vx", "s.vx", "-akJ"}, {{'a', ""}, {'?', ""}, {'J', ""}}, 3, "vx: illegal option -- k\n"},
      // A missing argument.
      {{"vx", "s.vx", "-a", "-o"}, {{'a', ""}, {'?', ""}}, 4,
       "vx: option requires an argument -- o\n"},
      {{"vx", "s.vx", "-ab"}, {{'a', ""}, {'?', ""}}, 3, "vx: option requires an argument -- b\n"},
  };
  for (const Case& c : cases) {
    ScanResult r = scan(c.words);
    std::string label = c.words.back();
    EXPECT_EQ(r.options, c.expected) << label;
    EXPECT_EQ(r.index, c.index) << label;
    EXPECT_EQ(r.errors, c.errors) << label;
  }
}

// Leading blanks and one sign are accepted, then digits up to the first other character. "- 3"
// gives 0 because the blank after the sign ends the number before any digit, and "0x10" stops at
// the x.
TEST(ReadInteger, DecimalWithSignStoppingAtOtherCharacters) {
  EXPECT_EQ(read_integer("12abc"), 12);
  EXPECT_EQ(read_integer("abc"), 0);
  EXPECT_EQ(read_integer("  -7"), -7);
  EXPECT_EQ(read_integer("+15"), 15);
  EXPECT_EQ(read_integer("- 3"), 0);
  EXPECT_EQ(read_integer(""), 0);
  EXPECT_EQ(read_integer("0x10"), 0);
  // Far beyond the range: saturates instead of overflowing.
  EXPECT_EQ(read_integer("99999999999999999999999"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int, so its negation would not
  // be an int constant.
  EXPECT_EQ(read_integer("-99999999999999999999999"), -2147483647 - 1);
}

// Accepts a sign, a fraction and a decimal exponent, and ignores what follows. An exponent mark
// without digits is dropped, so "3e" is 3. The words and hexadecimal forms that strtod would
// accept give 0 here.
TEST(ReadReal, DecimalOnly) {
  EXPECT_DOUBLE_EQ(read_real("0.25"), 0.25);
  EXPECT_DOUBLE_EQ(read_real(" -1.5e2x"), -150.0);
  EXPECT_DOUBLE_EQ(read_real("3e"), 3.0);
  EXPECT_DOUBLE_EQ(read_real(".5"), 0.5);
  EXPECT_DOUBLE_EQ(read_real("abc"), 0.0);
  EXPECT_DOUBLE_EQ(read_real("inf"), 0.0);
  EXPECT_DOUBLE_EQ(read_real("nan"), 0.0);
  EXPECT_DOUBLE_EQ(read_real("0x1p3"), 0.0);
}

// Both kinds of slash separate, on every platform and even mixed in one path. A path ending in a
// separator has an empty name.
TEST(ProgramName, PartAfterTheLastSeparator) {
  EXPECT_EQ(program_name_from("vextrel"), "vextrel");
  EXPECT_EQ(program_name_from("/usr/local/bin/vextrel"), "vextrel");
  EXPECT_EQ(program_name_from("C:\\TOOLS\\VEXTREL.EXE"), "VEXTREL.EXE");
  EXPECT_EQ(program_name_from("a/b\\c"), "c");
  EXPECT_EQ(program_name_from("dir/"), "");
}

// Resets the global settings on both sides of a test, so that no option leaks into the next one.
// g_threads is a separate global that the reset does not touch.
class ApplyOption : public testing::Test {
 protected:
  void SetUp() override { g_settings = RenderSettings{}; }
  void TearDown() override { g_settings = RenderSettings{}; }

  // Applies the options and returns the error output; fatal_status is the
  // status of a fatal refusal, or -1 when the options were accepted.
  std::string apply(const std::vector<std::pair<int, std::string>>& options, int& fatal_status) {
    fatal_status = -1;
    testing::internal::CaptureStderr();
    // Catching between the two capture calls makes sure the capture is ended after a refusal too.
    // Pairs after the refused one are not applied, while those before it stay in force.
    try {
      for (const auto& [letter, arg] : options) apply_option(letter, arg);
    } catch (const FatalExit& e) {
      fatal_status = e.status;
    }
    return testing::internal::GetCapturedStderr();
  }
};

// The settings are not reset between these calls, so each starts from the level left by the one
// before. The final 'a' brings 3 down to 1, which shows that the last letter wins and not the
// highest level.
TEST_F(ApplyOption, AntialiasLastWins) {
  int status;
  apply({{'a', ""}, {'J', ""}}, status);
  EXPECT_EQ(g_settings.antialias, 2);
  apply({{'a', ""}, {'A', ""}}, status);
  EXPECT_EQ(g_settings.antialias, 3);
  apply({{'a', ""}}, status);
  EXPECT_EQ(g_settings.antialias, 1);
}

// The first flush option stays in force and a later one is turned down with a message, without
// ending the run.
TEST_F(ApplyOption, FlushOptionsConflict) {
  int status;
  EXPECT_EQ(apply({{'B', ""}, {'b', "100"}}, status), "Line buffering already specified\n");
  EXPECT_EQ(g_settings.flush_mode, 1);
  EXPECT_TRUE(g_settings.flush_every_line);
  EXPECT_EQ(g_settings.flush_count, 0);

  // Without this reset the line mode set above would also refuse the 'b' of the next call.
  g_settings = RenderSettings{};
  EXPECT_EQ(apply({{'b', "100"}, {'B', ""}}, status), "Pixel buffering already specified\n");
  EXPECT_FALSE(g_settings.flush_every_line);
  EXPECT_EQ(g_settings.flush_count, 100);

  g_settings = RenderSettings{};
  // The message follows the letter being refused, not the mode in force: a second 'B' gets the
  // pixel text although line flushing is active.
  EXPECT_EQ(apply({{'B', ""}, {'B', ""}}, status), "Pixel buffering already specified\n");
  EXPECT_TRUE(g_settings.flush_every_line);
  EXPECT_EQ(status, -1);
}

// Bad values are met in two ways: some letters refuse with status 1, while 's' and 'T' report the
// value, put a default in its place and go on with -1. Text without digits reads as 0, so 'M' with
// "abc" is refused just like "0".
TEST_F(ApplyOption, RefusalsAndResets) {
  // 127 characters is the longest name accepted. The string must outlive the table, which keeps
  // only a pointer to its characters.
  const std::string longest_name(127, 'n');
  struct Case {
    int letter;
    const char* arg;
    const char* message;
    int status;  // -1: accepted
  };
  const Case cases[] = {
      {'M', "0", "Must have more storage for more than 0 primitives\n", 1},
      {'M', "-3", "Must have more storage for more than 0 primitives\n", 1},
      {'M', "abc", "Must have more storage for more than 0 primitives\n", 1},
      {'M', "2000", "", -1},
      {'p', "8", "Pixel size must be 16, 24, or 32 bits\n", 1},
      {'p', "24", "", -1},
      {'p', "32", "", -1},
      {'q', "255", "Shade flag must be > 0\n", 1},
      {'q', "-1", "Shade flag must be > 0\n", 1},
      {'q', "32", "Too many bits set in shade flag\n", 1},
      {'q', "0", "", -1},
      {'q', "31", "", -1},
      {'s', "0", "Samples must be > 0, reset to 4\n", -1},
      {'s', "9", "", -1},
      {'T', "-1", "Antialias threshold must be >= 0.0, reset to 0.5\n", -1},
      {'T', "0", "", -1},
      {'o', longest_name.c_str(), "", -1},
      {'j', "-1", "Thread count must be 0 (every core) or more\n", 1},
      {'j', "0", "", -1},
      {'j', "8", "", -1},
  };
  for (const Case& c : cases) {
    // The framework runs SetUp once per test, not per row, so each row resets the settings itself.
    SetUp();
    int status;
    std::string err = apply({{c.letter, c.arg}}, status);
    // Without the cast the letter would be printed as its number.
    EXPECT_EQ(err, c.message) << static_cast<char>(c.letter) << " " << c.arg;
    EXPECT_EQ(status, c.status) << static_cast<char>(c.letter) << " " << c.arg;
  }
}

// Applies many letters in one call to show that they do not disturb each other. 's' and 'T' are
// given bad values on purpose, so 4 and 0.5 below are the replaced values and the status still has
// to be -1.
TEST_F(ApplyOption, Values) {
  int status;
  apply({{'M', "2000"}, {'p', "24"}, {'q', "0"}, {'s', "0"}, {'T', "-1"}, {'t', "2"},
         {'u', ""}, {'V', "1"}, {'v', ""}, {'W', ""}, {'x', "320"}, {'y', "200"}, {'z', "7"},
         {'d', "0.5"}, {'D', "0.25"}, {'Q', ""}, {'R', ""}, {'S', ""}, {'o', "pic.tga"}},
        status);
  const RenderSettings& s = g_settings;
  EXPECT_EQ(status, -1);
  EXPECT_EQ(s.max_primitives, 2000u);
  EXPECT_EQ(s.pixel_size, 24);
  EXPECT_EQ(s.shade_flags, 0);
  EXPECT_EQ(s.max_samples, 4);
  EXPECT_DOUBLE_EQ(s.alias_threshold, 0.5);
  EXPECT_EQ(s.status, 2);
  EXPECT_EQ(s.pixel_encoding, 0);
  EXPECT_EQ(s.display, 1);
  EXPECT_EQ(s.image_descriptor, 0);
  EXPECT_TRUE(s.wait_for_key);
  EXPECT_EQ(s.x_resolution, 320);
  EXPECT_EQ(s.y_resolution, 200);
  EXPECT_TRUE(s.x_given && s.y_given);
  EXPECT_EQ(s.start_row, 7);
  EXPECT_TRUE(s.dither_objects);
  EXPECT_DOUBLE_EQ(s.dither_objects_value, 0.5);
  EXPECT_TRUE(s.dither_rays);
  EXPECT_DOUBLE_EQ(s.dither_rays_value, 0.25);
  EXPECT_TRUE(s.abort_test);
  EXPECT_TRUE(s.resume);
  EXPECT_EQ(s.renderer, 2);
  EXPECT_EQ(s.output_name, "pic.tga");
}

// A count above the limit is quietly lowered to kMaxThreads, while a negative one is refused with
// status 1.
TEST_F(ApplyOption, ThreadCount) {
  int status;
  apply({{'j', "6"}}, status);
  EXPECT_EQ(g_threads, 6);
  apply({{'j', "100000"}}, status);
  EXPECT_EQ(g_threads, kMaxThreads);
  apply({{'j', "0"}}, status);
  EXPECT_EQ(g_threads, 0);
  apply({{'j', "-2"}}, status);
  EXPECT_EQ(status, 1);
  // Still the 0 of the call before: the refusal comes before anything is stored.
  EXPECT_EQ(g_threads, 0);
}

TEST_F(ApplyOption, OutputNameLongerThan127IsRefusedNotCut) {
  int status;
  // One character more than the longest name allowed.
  std::string name(128, 'n');
  std::string err = apply({{'o', name}}, status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("Output file name too long"), std::string::npos);
  // The default name is still in place, not the first 127 characters of the refused one.
  EXPECT_EQ(g_settings.output_name, "out.tga");
}

// The scanner returns '?' for a letter it has already reported, so applying it must neither print
// a second message nor end the run.
TEST_F(ApplyOption, UnknownLettersAreIgnored) {
  int status;
  RenderSettings before = g_settings;
  EXPECT_EQ(apply({{'?', ""}, {'k', "1"}}, status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(g_settings.antialias, before.antialias);
  EXPECT_EQ(g_settings.output_name, before.output_name);
}

}  // namespace
}  // namespace vx
