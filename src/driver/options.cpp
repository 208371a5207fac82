/*
 * Turns the command line into settings. scan_options pulls letters from the scanner one at a time
 * and passes each, with its argument, to apply_option, which stores into g_settings or into the
 * run-wide variables for threads, search, progress, frames and last row. Options apply in the
 * order given, so the last of several that set the same field usually decides. The number readers
 * accept a numeric prefix and saturate instead of overflowing, which lets the callers check ranges
 * before they narrow a value. Most refused values end the run, while a few are reset with a
 * warning.
 */
#include "driver/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/settings.h"
#include "geom/embree_hierarchy.h"
#include "render/camera.h"
#include "render/progress.h"

namespace vx {

// index_ names the current argument and pos_ the next letter in it, so bundled letters come out
// one per call. With "-uBx 640" three calls return u, B and x, the last with the argument 640;
// "-x640" gives the same argument. Each path that uses up an argument must advance index_ and set
// pos_ back to 0, or the next call would read past the end of the word.
int OptionScanner::next() {
  // Start of a new argument: is it an option word at all?
  if (pos_ == 0) {
    if (index_ >= argc_) return -1;
    const char* word = argv_[index_];
    // A lone "-" is not an option: it ends the scan and stays unconsumed, unlike "--" below, which
    // is stepped over.
    if (word[0] != '-' || word[1] == '\0') return -1;
    if (std::strcmp(word, "--") == 0) {
      ++index_;
      return -1;
    }
    pos_ = 1;
  }
  const char* word = argv_[index_];
  // Read as unsigned char so that a byte of 0xFF cannot come out as -1, the value that marks the
  // end of the options.
  letter_ = static_cast<unsigned char>(word[pos_++]);
  // The colon is in the table only as the mark for "takes an argument", so it must not be found as
  // a letter. strchr would also match a zero byte, but pos_ never rests on the terminator between
  // calls.
  const char* found = letter_ == ':' ? nullptr : std::strchr(kOptionString, letter_);
  bool used_up = word[pos_] == '\0';
  if (found == nullptr) {
    // Standard output is flushed first so that text already printed there, such as the banner,
    // appears before the error.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: illegal option -- %c\n", argv_[0], letter_);
    // When letters remain, the scan goes on inside the same word: "-k5" gives two errors, one for
    // k and one for 5.
    if (used_up) {
      ++index_;
      pos_ = 0;
    }
    return '?';
  }
  // Reading one past the match is valid even for the last letter of the table, where it meets the
  // terminating zero.
  if (found[1] == ':') {
    if (!used_up) {
      arg_ = word + pos_;
      ++index_;
    } else if (index_ + 1 >= argc_) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv_[0], letter_);
      ++index_;
      pos_ = 0;
      return '?';
    } else {
      // The following word is taken whatever it looks like, so "-z -1" passes -1 as the row and
      // does not treat it as an option.
      arg_ = argv_[index_ + 1];
      index_ += 2;
    }
    pos_ = 0;
  } else {
    // Cleared so that a letter without an argument does not show the one left by an earlier
    // option.
    arg_.clear();
    if (used_up) {
      ++index_;
      pos_ = 0;
    }
  }
  return letter_;
}

// Reads an optional sign and then digits, stopping at the first other character; text without
// digits gives 0.
int64_t read_wide_integer(const char* s) {
  constexpr int64_t kLimit = 1000000000000000000;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    // Below 10^17 another digit gives at most 10^18 - 1, so the product cannot overflow. From
    // 10^17 on, one more digit reaches the limit, and v stays there for the rest of the digits.
    // The limit also fits when negated.
    v = v < kLimit / 10 ? v * 10 + (*s - '0') : kLimit;
  }
  if (v > kLimit) v = kLimit;
  return negative ? -v : v;
}

int read_integer(const char* s) {
  const int64_t v = read_wide_integer(s);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double read_real(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  // Take the longest prefix of the form [sign] digits [. digits] [e [sign] digits]
  // and convert only that, so that words such as "inf" or "nan" read as 0.
  std::string text;
  const char* p = s;
  if (*p == '+' || *p == '-') text += *p++;
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    text += *p++;
    digits = true;
  }
  // Digits may stand on either side of the point, so "5." and ".5" both count, while a lone "."
  // leaves digits false and reads as 0.
  if (*p == '.') {
    text += *p++;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      text += *p++;
      digits = true;
    }
  }
  if (!digits) return 0.0;
  if (*p == 'e' || *p == 'E') {
    // The exponent is collected apart and joined only once it has a digit. So "2e3" is 2000, but
    // "2e" and "2e+x" are 2.
    const char* q = p + 1;
    std::string exp = "e";
    if (*q == '+' || *q == '-') exp += *q++;
    if (std::isdigit(static_cast<unsigned char>(*q))) {
      while (std::isdigit(static_cast<unsigned char>(*q))) exp += *q++;
      text += exp;
    }
  }
  return std::strtod(text.c_str(), nullptr);
}

// Both separators count on every platform: "/usr/bin/vextrel" gives "vextrel". A word ending in a
// separator gives an empty name.
std::string program_name_from(const char* word) {
  const char* name = word;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

void print_banner() { std::printf("Vextrel version 1.4\n"); }

// Printed by run_frames when no scene file is named. Each string carries its own line breaks and
// goes through fputs, so a percent sign in it would need no doubling.
void print_usage() {
  static const char* const kLines[] = {
      "Syntax: vextrel filename (options)\n",
      "\nFile options:\n",
      "     -o outputfile      [ default is \"out.tga\"                  ]\n",
      "     -p pixelsize       [ bytes/pixel, default is 2             ]\n",
      "     -u                 [ Turn off RLE compression of output    ]\n",
      "     -x columns         [ trace \"colunms\" pixels per row        ]\n",
      "     -y lines           [ trace \"lines\" rows                    ]\n",
      "     -B                 [ flush the output file every line      ]\n",
      "     -b count           [ flush every \"count\" pixels            ]\n",
      "     -v                 [ Trace from bottom (Truevision format) ]\n",
      "     -R                 [ Resume an old trace                   ]\n",
      "     -s line            [ Start at row \"line\"                   ]\n",
      "\nStatus options:\n",
      "     -t                 [ Display the row number during tracing ]\n",
      "     -n                 [ Display row and column during tracing ]\n",
      "\nRendering options:\n",
      "     -S                 [ Scan convert, using z-buffer          ]\n",
      "     -q flags           [ Turn on/off various shading options   ]\n",
      "\nAntialiasing options for ray-tracing:\n",
      "     -a                 [ Average neighboring pixels            ]\n",
      "     -A                 [ Adaptive antialiasing                 ]\n",
      "     -J                 [ Jittered antialiasing                 ]\n",
      "     -T threshold       [ Threshold to start oversampling       ]\n",
      "     -s samples         [ Use \"samples\" rays/pixel              ]\n",
      "\n Speedup options:\n",
      "     -d scale           [ Intersection dither 0<=\"scale\"<=1     ]\n",
      "     -D scale           [ Dither all rays 0<=\"scale\"<=1         ]\n",
      "\n Memory option:\n",
      "     -M maxprims        [ Change the maximum # of primitives    ]\n",
      "\n Display option:\n",
      "     -V mode            [ 0 = none, 1 = VGA, 2 = SVGA           ]\n",
      "     -W                 [ Wait for key before clearing display  ]\n",
      "\n Abort option:\n",
      "     -Q                 [ Abort if any key is hit during trace  ]\n",
      "\n",
      "Every option of this version: vextrel --help\n",
  };
  for (const char* line : kLines) std::fputs(line, stdout);
}

// The option column is padded to ten characters; a longer entry would push its text out of line.
void print_help() {
  struct Line {
    const char* option;
    const char* text;
  };
  static const Line kLines[] = {
      {"-o name", "output file (default out.tga; frames are named from the scene's outfile)"},
      {"-p bits", "bits per pixel: 16 (default), 24 or 32"},
      {"-u", "no run-length packets"},
      {"-v", "store rows bottom first"},
      {"-x n", "image width, 1 to 32767"},
      {"-y n", "image height, 1 to 32767"},
      {"-B", "flush the output file after every row"},
      {"-b n", "flush the output file every n pixels"},
      {"-R", "resume a partly written image"},
      {"-z row", "first row of a slice (start tracing at this row)"},
      {"-Z row", "last row of a slice (stop after this row)"},
      {"-F n", "first frame of this run (overrides the scene's start_frame)"},
      {"-L n", "last frame of this run (overrides the scene's end_frame)"},
      {"-t level", "console status: 0 none, 1 totals, 2 row numbers, 3 row and column"},
      {"-P", "no progress line on a terminal"},
      {"-q flags", "shading switches 0..31"},
      {"-a", "antialiasing: neighbour filter"},
      {"-J", "antialiasing: jittered samples"},
      {"-A", "antialiasing: adaptive oversampling"},
      {"-s n", "samples per pixel for antialiasing (default 4)"},
      {"-T x", "threshold for adaptive oversampling (default 0.2)"},
      {"-d x", "object dither, 0..1"},
      {"-D x", "ray dither, 0..1"},
      {"-M n", "maximum number of top-level objects (default 1024)"},
      {"-H search", "nearest-hit search: production (default where built) or reference"},
      {"-j n", "threads tracing the image (default 0: every core)"},
      {"-Q", "stop the render when a key is hit (terminal or preview window)"},
      {"-S", "scan conversion into a depth buffer"},
      {"-V mode", "screen preview in a window: 0 none, 1 320x200, 2 640x480"},
      {"-W", "keep the preview open after the last frame until a key is hit"},
  };
  std::printf("Usage: vextrel scene-file [options]\n");
  std::printf("       vextrel --help | -h | --version\n\nOptions:\n");
  for (const Line& l : kLines) std::printf("  %-10s %s\n", l.option, l.text);
}

int g_threads = 0;
// Set by a function call during static initialization, so static initializers in other files
// cannot count on its value yet.
HierarchyChoice g_hierarchy = default_hierarchy();

HierarchyChoice default_hierarchy() {
  return ProductionHierarchyBuilt() ? HierarchyChoice::kProduction : HierarchyChoice::kReference;
}

// The match is exact and case-sensitive. The initialization file lowers its word first, while -H
// passes the argument as typed, so "Production" is accepted only there. False leaves the choice
// unchanged, and both callers then end the run.
bool set_hierarchy(const std::string& word) {
  if (word == "reference") {
    g_hierarchy = HierarchyChoice::kReference;
    return true;
  }
  if (word != "production") return false;
  if (ProductionHierarchyBuilt()) {
    g_hierarchy = HierarchyChoice::kProduction;
    return true;
  }
  // Kept across calls, so asking for production both in the initialization file and with -H warns
  // once. The result is still true, because the word itself is valid.
  static bool warned = false;
  if (!warned)
    warning(Stream::Err, "This build has no production hierarchy; using the reference search\n");
  warned = true;
  g_hierarchy = HierarchyChoice::kReference;
  return true;
}
int g_first_frame = kNoFrame;
int g_last_frame = kNoFrame;

// Shared by -j and the threads key. 5000 is stored as 1024, 0 is kept as it is, and a refused
// count leaves g_threads untouched.
bool set_thread_count(int n) {
  if (n < 0) return false;
  g_threads = n > kMaxThreads ? kMaxThreads : n;
  return true;
}

namespace {

// A count stored in 16 bits: beyond them it saturates, so that no value
// wraps round to a small one.
int16_t saturate16(int64_t n) {
  if (n > INT16_MAX) return INT16_MAX;
  if (n < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(n);
}

// True when a 16-bit field holds the number: -32768 to 65535, the upper
// half read as negative (and so refused or reset by the check that follows).
bool fits16(int64_t n) { return n >= INT16_MIN && n <= UINT16_MAX; }

// An image size from -x or -y, at most 32767 as the Targa header holds it
// (0 and below, and the negative reading of 32768..65535, are left to the
// render's own refusal); a number beyond 16 bits is refused here.
int16_t image_size(const char* a, const char* what) {
  const int64_t n = read_wide_integer(a);
  if (!fits16(n)) fatal(1, Stream::Err, "Image %s must be at most %d: %s\n", what, INT16_MAX, a);
  // A width of 40000 passes the check and becomes -25536 here, while 70000 has already ended the
  // run.
  return static_cast<int16_t>(n);
}

// A frame number from -F or -L.
int frame_number(const char* a, char letter) {
  const int64_t n = read_wide_integer(a);
  if (n < 0 || n > INT16_MAX)
    fatal(1, Stream::Err, "Frame number of -%c must be 0 to %d: %s\n", letter, INT16_MAX, a);
  // The bound of 32767 matters later too: apply_frame_range narrows the number to 16 bits. No
  // accepted frame can equal kNoFrame.
  return static_cast<int>(n);
}

// A row from -z or -Z: below 0 is none; beyond the 16 bits is past every
// image's last row.
int16_t row_number(const char* a) {
  const int64_t n = read_wide_integer(a);
  // Every negative row becomes -1, which run_frames reads as not given when it compares the two
  // ends of the slice; 40000 becomes 32767.
  return n < 0 ? int16_t{-1} : saturate16(n);
}

}  // namespace

void apply_option(int letter, const std::string& arg) {
  RenderSettings& s = g_settings;
  const char* a = arg.c_str();
  switch (letter) {
    case 'a': s.antialias = 1; break;
    case 'A': s.antialias = 3; break;
    case 'J': s.antialias = 2; break;
    case 'B':
      // flush_mode is set by -B and -b alike, so this warns after either one and keeps the earlier
      // choice.
      if (s.flush_mode != 0) {
        warning(Stream::Err, "Pixel buffering already specified\n");
      } else {
        s.flush_mode = 1;
        // The width may still come from the scene, so run_frames turns this flag into a flush
        // count of one row only after parsing.
        s.flush_every_line = true;
      }
      break;
    case 'b':
      // Only an earlier -B blocks -b. A second -b passes and replaces the first count.
      if (s.flush_every_line) {
        warning(Stream::Err, "Line buffering already specified\n");
      } else {
        // A count the 32-bit counter cannot hold is refused, not wrapped.
        const int64_t n = read_wide_integer(a);
        if (n < 0 || n > INT32_MAX)
          fatal(1, Stream::Err, "Flush count must be 0 to %d pixels: %s\n", INT32_MAX, a);
        s.flush_mode = 1;
        s.flush_count = static_cast<int32_t>(n);
      }
      break;
    case 'd':
      s.dither_objects = true;
      s.dither_objects_value = read_real(a);
      break;
    case 'D':
      s.dither_rays = true;
      s.dither_rays_value = read_real(a);
      break;
    case 'j':
      if (!set_thread_count(read_integer(a)))
        fatal(1, Stream::Err, "Thread count must be 0 (every core) or more\n");
      break;
    case 'M': {
      // A negative count (read through a signed integer) is refused like 0.
      const int64_t n = read_wide_integer(a);
      if (n <= 0) fatal(1, Stream::Err, "Must have more storage for more than 0 primitives\n");
      if (n > UINT32_MAX) fatal(1, Stream::Err, "At most %u primitives: %s\n", UINT32_MAX, a);
      s.max_primitives = static_cast<uint32_t>(n);
      break;
    }
    case 'F': g_first_frame = frame_number(a, 'F'); break;
    case 'H':
      if (!set_hierarchy(arg))
        fatal(1, Stream::Err, "Search must be reference or production: %s\n", a);
      break;
    case 'L': g_last_frame = frame_number(a, 'L'); break;
    case 'P': g_progress_line = false; break;
    case 'o':
      // A name of exactly 127 characters is accepted. The size is counted in bytes.
      if (arg.size() > kMaxOutputName) {
        fatal(1, Stream::Err, "Output file name too long, at most %zu characters: '%s'\n",
              kMaxOutputName, a);
      }
      // Holds for a still scene; in an animation run_frames replaces it with a name built for each
      // frame.
      s.output_name = arg;
      break;
    case 'p': {
      // Saturation keeps a huge number from wrapping round to an accepted size.
      int bits = read_integer(a);
      if (bits != 16 && bits != 24 && bits != 32) {
        fatal(1, Stream::Err, "Pixel size must be 16, 24, or 32 bits\n");
      }
      s.pixel_size = static_cast<int16_t>(bits);
      break;
    }
    case 'q': {
      // Kept in 8 bits (255 reads as -1); beyond 8 bits refused as it stands.
      const int64_t n = read_wide_integer(a);
      // Maps each value to one the two checks below can judge: 300 becomes 32 and is too large,
      // 200 becomes -56 and -300 becomes -1, both refused as negative. Values from 0 to 127 pass
      // through unchanged.
      const int flags = n > UINT8_MAX ? 32 : n < INT8_MIN ? -1 : static_cast<int8_t>(n);
      if (flags < 0) fatal(1, Stream::Err, "Shade flag must be > 0\n");
      if (flags > 31) fatal(1, Stream::Err, "Too many bits set in shade flag\n");
      s.shade_flags = static_cast<int8_t>(flags);
      break;
    }
    case 'Q': s.abort_test = true; break;
    case 'R': s.resume = true; break;
    case 'S': s.renderer = 2; break;
    case 's': {
      const int64_t n = read_wide_integer(a);
      // Only numbers beyond 65535 are cut to 32767. One from 32768 to 65535 turns negative in the
      // cast, so 40000 ends up reset to 4 below, while 70000 gives 32767.
      if (n > UINT16_MAX) {
        warning(Stream::Err, "Samples must be at most %d, reset to it\n", INT16_MAX);
        s.max_samples = INT16_MAX;
      } else {
        s.max_samples = n < INT16_MIN ? int16_t{0} : static_cast<int16_t>(n);
      }
      if (s.max_samples < 1) {
        warning(Stream::Err, "Samples must be > 0, reset to 4\n");
        s.max_samples = 4;
      }
      break;
    }
    case 'T':
      s.alias_threshold = read_real(a);
      // A negative threshold is reset here, whereas the same value in the initialization file ends
      // the run.
      if (s.alias_threshold < 0.0) {
        warning(Stream::Err, "Antialias threshold must be >= 0.0, reset to 0.5\n");
        s.alias_threshold = 0.5;
      }
      break;
    case 't': s.status = saturate16(read_wide_integer(a)); break;
    case 'u': s.pixel_encoding = 0; break;
    case 'V': s.display = saturate16(read_wide_integer(a)); break;
    case 'v': s.image_descriptor = 0; break;
    case 'W': s.wait_for_key = true; break;
    case 'x':
      s.x_resolution = image_size(a, "width");
      s.x_given = true;
      break;
    case 'y':
      s.y_resolution = image_size(a, "height");
      s.y_given = true;
      break;
    // The two rows are not compared here, since -z and -Z may come in either order; run_frames
    // does it once the scan is over.
    case 'z': s.start_row = row_number(a); break;
    case 'Z': g_last_row = row_number(a); break;
    default: break;  // unknown letters and '?' are ignored
  }
}

// Must run after the initialization file is applied, so that options override it. A '?' from the
// scanner is passed on and ignored, so a bad letter prints its message and the scan continues.
void scan_options(int argc, char** argv) {
  OptionScanner scanner(argc, argv);
  for (int letter = scanner.next(); letter != -1; letter = scanner.next()) {
    apply_option(letter, scanner.argument());
  }
  // A word that is not an option ends the scan: the words from it on are
  // not read, which one warning says rather than dropping them silently.
  if (scanner.index() < argc) {
    std::string words;
    for (int i = scanner.index(); i < argc; ++i) {
      if (!words.empty()) words += ' ';
      words += printable(argv[i]);
    }
    warning(Stream::Err,
            "Ignoring the command-line words %s (the options end at the first word that is not "
            "an option, or at --)\n",
            words.c_str());
  }
}

}  // namespace vx
