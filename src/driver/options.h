// Run control: the command line. The option scanner, the number readers
// shared with the initialization file, the banner and usage text, and the
// application of each option to RenderSettings.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace vx {

// The option letters; a letter followed by ':' takes an argument.
inline constexpr const char* kOptionString = "b:d:D:F:H:j:L:M:o:p:q:s:t:T:V:x:y:z:Z:aABJPQRSuvW";

// First and last frame of this run (-F, -L), overriding the scene's
// start_frame and end_frame; kNoFrame when not given.
inline constexpr int kNoFrame = INT_MIN;
extern int g_first_frame;
extern int g_last_frame;

// Threads of the image loop (-j, the initialization key `threads`); 0, the
// default, is every core the process may use.
extern int g_threads;
// More threads than this are taken as this many.
inline constexpr int kMaxThreads = 1024;
// A thread count from -j or the initialization file: below 0 is refused
// (false), above kMaxThreads is cut to it.
bool set_thread_count(int n);

// The nearest-hit search of the frames (-H, the initialization key
// `hierarchy`): the reference slab search, or the production hierarchy,
// the default in a build that has it. A frame whose statistics are printed
// (status 1 and above) or whose search draws at random uses the reference
// search whatever the choice.
enum class HierarchyChoice { kReference, kProduction };
extern HierarchyChoice g_hierarchy;
// The choice from its word, "reference" or "production"; false for any
// other word. "production" in a build without the production hierarchy
// warns once on the error output and keeps the reference search.
bool set_hierarchy(const std::string& word);
// The choice of a build with its defaults.
HierarchyChoice default_hierarchy();

// Longest output file name accepted from -o.
inline constexpr std::size_t kMaxOutputName = 127;

// A single-letter option scanner over argv. Scanning starts at the second
// argument (index 2): the first argument is always the scene file name.
// Error messages name the first command-line word.
class OptionScanner final {
 public:
  OptionScanner(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // The next option letter, '?' after an error (its message printed on the
  // error output), or -1 when the options end.
  int next();

  const std::string& argument() const { return arg_; }
  int index() const { return index_; }

 private:
  int argc_;
  char** argv_;
  int index_ = 2;   // next argument to look at
  int pos_ = 0;     // position inside the current argument; 0 = none in progress
  int letter_ = 0;  // the current option letter
  std::string arg_; // the current option argument
};

// A decimal integer read like read_integer but at full width: values
// beyond +-10^18 saturate there, so a range check sees every overflow.
int64_t read_wide_integer(const char* s);

// Decimal integer with an optional sign after leading blanks, stopping at
// the first other character ("12abc" is 12, "abc" is 0). Values beyond the
// int range saturate.
int read_integer(const char* s);
// Decimal floating-point number read the same way ("abc" is 0). Only
// decimal digits, a point and an exponent are taken.
double read_real(const char* s);

// The first command-line word after its last path separator ('/' or '\').
std::string program_name_from(const char* word);

void print_banner();
void print_usage();
// The usage line and every option with one line each (--help, -h).
void print_help();

// Applies one option letter with its argument to g_settings, printing the
// option's warnings; a refused value is fatal. Letters outside the option
// table (and '?') are ignored.
void apply_option(int letter, const std::string& arg);

// Scans every option from the second argument on and applies it.
void scan_options(int argc, char** argv);

}  // namespace vx
