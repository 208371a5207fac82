#include "driver/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/settings.h"

namespace vx {

int OptionScanner::next() {
  // Start of a new argument: is it an option word at all?
  if (pos_ == 0) {
    if (index_ >= argc_) return -1;
    const char* word = argv_[index_];
    if (word[0] != '-' || word[1] == '\0') return -1;
    if (std::strcmp(word, "--") == 0) {
      ++index_;
      return -1;
    }
    pos_ = 1;
  }
  const char* word = argv_[index_];
  letter_ = static_cast<unsigned char>(word[pos_++]);
  const char* found = letter_ == ':' ? nullptr : std::strchr(kOptionString, letter_);
  bool used_up = word[pos_] == '\0';
  if (found == nullptr) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: illegal option -- %c\n", argv_[0], letter_);
    if (used_up) {
      ++index_;
      pos_ = 0;
    }
    return '?';
  }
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
      arg_ = argv_[index_ + 1];
      index_ += 2;
    }
    pos_ = 0;
  } else {
    arg_.clear();
    if (used_up) {
      ++index_;
      pos_ = 0;
    }
  }
  return letter_;
}

int read_integer(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (*s - '0');
  }
  if (negative) v = -v;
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
  if (*p == '.') {
    text += *p++;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      text += *p++;
      digits = true;
    }
  }
  if (!digits) return 0.0;
  if (*p == 'e' || *p == 'E') {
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

std::string program_name_from(const char* word) {
  const char* name = word;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

void print_banner() { std::printf("Vextrel version 1.4\n"); }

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
  };
  for (const char* line : kLines) std::fputs(line, stdout);
}

int g_threads = 0;

bool set_thread_count(int n) {
  if (n < 0) return false;
  g_threads = n > kMaxThreads ? kMaxThreads : n;
  return true;
}

void apply_option(int letter, const std::string& arg) {
  RenderSettings& s = g_settings;
  const char* a = arg.c_str();
  switch (letter) {
    case 'a': s.antialias = 1; break;
    case 'A': s.antialias = 3; break;
    case 'J': s.antialias = 2; break;
    case 'B':
      if (s.flush_mode != 0) {
        warning(Stream::Err, "Pixel buffering already specified\n");
      } else {
        s.flush_mode = 1;
        s.flush_every_line = true;
      }
      break;
    case 'b':
      if (s.flush_every_line) {
        warning(Stream::Err, "Line buffering already specified\n");
      } else {
        s.flush_mode = 1;
        s.flush_count = read_integer(a);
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
      int n = read_integer(a);
      if (n <= 0) fatal(1, Stream::Err, "Must have more storage for more than 0 primitives\n");
      s.max_primitives = static_cast<uint32_t>(n);
      break;
    }
    case 'o':
      if (arg.size() > kMaxOutputName) {
        fatal(1, Stream::Err, "Output file name too long, at most %zu characters: '%s'\n",
              kMaxOutputName, a);
      }
      s.output_name = arg;
      break;
    case 'p': {
      int bits = read_integer(a);
      if (bits != 16 && bits != 24 && bits != 32) {
        fatal(1, Stream::Err, "Pixel size must be 16, 24, or 32 bits\n");
      }
      s.pixel_size = static_cast<int16_t>(bits);
      break;
    }
    case 'q': {
      int8_t flags = static_cast<int8_t>(read_integer(a));
      if (flags < 0) fatal(1, Stream::Err, "Shade flag must be > 0\n");
      if (flags > 31) fatal(1, Stream::Err, "Too many bits set in shade flag\n");
      s.shade_flags = flags;
      break;
    }
    case 'Q': s.abort_test = true; break;
    case 'R': s.resume = true; break;
    case 'S': s.renderer = 2; break;
    case 's':
      s.max_samples = static_cast<int16_t>(read_integer(a));
      if (s.max_samples < 1) {
        warning(Stream::Err, "Samples must be > 0, reset to 4\n");
        s.max_samples = 4;
      }
      break;
    case 'T':
      s.alias_threshold = read_real(a);
      if (s.alias_threshold < 0.0) {
        warning(Stream::Err, "Antialias threshold must be >= 0.0, reset to 0.5\n");
        s.alias_threshold = 0.5;
      }
      break;
    case 't': s.status = static_cast<int16_t>(read_integer(a)); break;
    case 'u': s.pixel_encoding = 0; break;
    case 'V': s.display = static_cast<int16_t>(read_integer(a)); break;
    case 'v': s.image_descriptor = 0; break;
    case 'W': s.wait_for_key = true; break;
    case 'x':
      s.x_resolution = static_cast<int16_t>(read_integer(a));
      s.x_given = true;
      break;
    case 'y':
      s.y_resolution = static_cast<int16_t>(read_integer(a));
      s.y_given = true;
      break;
    case 'z': s.start_row = static_cast<int16_t>(read_integer(a)); break;
    default: break;  // unknown letters and '?' are ignored
  }
}

void scan_options(int argc, char** argv) {
  OptionScanner scanner(argc, argv);
  for (int letter = scanner.next(); letter != -1; letter = scanner.next()) {
    apply_option(letter, scanner.argument());
  }
}

}  // namespace vx
