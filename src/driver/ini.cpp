/*
 * Turns the lines of vextrel.ini into values in g_settings, the progress flag and the thread and
 * hierarchy choices. The file reader cuts the stream into numbered lines and hands each to the
 * line parser, which takes two words, picks a branch by the lowered key and checks the value
 * before storing it. Lines apply in file order, so a later one replaces an earlier one. run_frames
 * reads the file before it scans the command line, so an option given there wins.
 */
#include "driver/ini.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "driver/options.h"
#include "base/settings.h"
#include "render/progress.h"

namespace vx {

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Splits off the next white-space-separated word starting at *p.
std::string next_word(const char*& p) {
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  // p moves past the word, so repeated calls walk along the line. At the end of the text start
  // equals p and the word is empty, which is how a missing value shows.
  const char* start = p;
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  return std::string(start, p);
}

// Marked noreturn so that pick can end in it without returning a value. The key arrives lowered,
// so the message shows it in lower case.
[[noreturn]] void refuse(const std::string& key, int line) {
  fatal(1, Stream::Err, "Bad initialization value for '%s', at line %d\n", key.c_str(), line);
}

struct WordValue {
  const char* word;
  int value;
};

// The value of a word among the accepted ones; refuses any other word.
template <std::size_t N>
int pick(const WordValue (&table)[N], const std::string& value, const std::string& key, int line) {
  for (const WordValue& w : table) {
    if (value == w.word) return w.value;
  }
  refuse(key, line);
}

// A count held in 16 bits, read at full width: below `least` or beyond the
// 16 bits is refused, never wrapped.
int16_t count16(const char* v, int least, const std::string& key, int line) {
  const int64_t n = read_wide_integer(v);
  // The text 40000 is refused here instead of becoming -25536 in the cast. Where least is 1, a
  // word without digits reads as 0 and is refused too.
  if (n < least || n > INT16_MAX) refuse(key, line);
  return static_cast<int16_t>(n);
}

// The text with every byte that is not printable written as \xHH.
std::string printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so a typed \x41 cannot be confused with an escape written
    // here. The unsigned copy keeps bytes from 0x80 up positive, so each gives exactly two hex
    // digits.
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

bool is(const std::string& key, const char* a, const char* b = nullptr) {
  return key == a || (b != nullptr && key == b);
}

}  // namespace

// Words after the second are ignored, so "threads 4 cores" sets 4 threads. The comment mark counts
// only as a word of its own, with white space after it.
void apply_initialization_line(const char* text, int line) {
  const char* p = text;
  std::string key = next_word(p);
  std::string value = next_word(p);
  if (key.empty() || value.empty()) return;
  if (key == "//") return;
  key = lower(key);
  std::string word = lower(value);
  // Points into value, which must stay unchanged while a branch still reads its number.
  const char* v = value.c_str();
  RenderSettings& s = g_settings;

  if (is(key, "renderer")) {
    static const WordValue kWords[] = {{"ray_trace", 1}, {"raytrace", 1}, {"scan_convert", 2}};
    s.renderer = static_cast<int16_t>(pick(kWords, word, key, line));
  } else if (is(key, "max_prims", "max_primitives")) {
    // The count is unsigned; a negative number is refused like 0.
    const int64_t n = read_wide_integer(v);
    if (n <= 0 || n > UINT32_MAX) refuse(key, line);
    s.max_primitives = static_cast<uint32_t>(n);
  } else if (is(key, "max_level", "max_trace_level")) {
    int64_t n = read_wide_integer(v);
    if (n < 1) refuse(key, line);
    // Too high a level is lowered, not refused: 100 warns and becomes 63, while 0 has already been
    // refused above.
    if (n >= 64) {
      warning(Stream::Err, "Maxlevel must be less than 64\n");
      n = 63;
    }
    s.max_trace_level = static_cast<int16_t>(n);
  } else if (is(key, "maxlights", "max_lights")) {
    s.max_lights = count16(v, 1, key, line);
  } else if (is(key, "maxqueuesize", "max_queue_size")) {
    s.max_queue_size = count16(v, 1, key, line);
  } else if (is(key, "maxslabcount", "max_slab_count")) {
    s.max_slab_count = count16(v, 0, key, line);
  } else if (is(key, "display")) {
    static const WordValue kWords[] = {{"none", 0}, {"vga", 1}, {"svga", 2}};
    s.display = static_cast<int16_t>(pick(kWords, word, key, line));
  } else if (is(key, "antialias")) {
    static const WordValue kWords[] = {
        {"none", 0}, {"filter", 1}, {"jitter", 2}, {"adaptive", 3}};
    s.antialias = static_cast<int16_t>(pick(kWords, word, key, line));
  } else if (is(key, "maxsamples", "max_samples")) {
    s.max_samples = count16(v, 1, key, line);
  } else if (is(key, "aliasthreshold", "alias_threshold")) {
    double x = read_real(v);
    if (x < 0.0) refuse(key, line);
    s.alias_threshold = x;
  } else if (is(key, "pixelsize", "pixel_size")) {
    const int64_t n = read_wide_integer(v);
    if (n != 16 && n != 24 && n != 32) {
      warning(Stream::Err, "Pixel size must be 16, 24, or 32 bits\n");
      refuse(key, line);
    }
    s.pixel_size = static_cast<int16_t>(n);
  } else if (is(key, "pixelencoding", "pixel_encoding")) {
    static const WordValue kWords[] = {{"none", 0}, {"rle", 1}};
    s.pixel_encoding = static_cast<int16_t>(pick(kWords, word, key, line));
  } else if (is(key, "status", "line_counter")) {
    static const WordValue kWords[] = {{"none", 0}, {"totals", 1}, {"line", 2}, {"pixel", 3}};
    s.status = static_cast<int16_t>(pick(kWords, word, key, line));
  } else if (is(key, "aborttest", "abort_test")) {
    static const WordValue kWords[] = {{"off", 0}, {"false", 0}, {"on", 1}, {"true", 1}};
    s.abort_test = pick(kWords, word, key, line) != 0;
  } else if (is(key, "shadeflags", "shade_flags")) {
    const int64_t n = read_wide_integer(v);
    if (n < 0 || n > 31) refuse(key, line);
    s.shade_flags = static_cast<int8_t>(n);
  } else if (is(key, "threads")) {
    // read_integer saturates, so a huge count reaches the setter as INT_MAX and is cut to
    // kMaxThreads; only a negative one is refused.
    if (!set_thread_count(read_integer(v))) refuse(key, line);
  } else if (is(key, "hierarchy")) {
    if (!set_hierarchy(word)) refuse(key, line);
  } else if (is(key, "progress")) {
    static const WordValue kWords[] = {{"off", 0}, {"false", 0}, {"on", 1}, {"true", 1}};
    g_progress_line = pick(kWords, word, key, line) != 0;
  } else if (is(key, "shadow_tolerance")) {
    double x = read_real(v);
    if (x < 0.0) refuse(key, line);
    s.shadow_tolerance = x;
  } else {
    fatal(1, Stream::Err, "Unknown key: %s in vextrel.ini\n", printable(key).c_str());
  }
}

void read_initialization_lines(std::FILE* file) {
  // Whole lines: a long comment stays one comment, and nothing after its
  // first 63 characters is taken for a setting.
  std::string text;
  int line = 0;
  int c = 0;
  while (c != EOF) {
    text.clear();
    bool any = false;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
      any = true;
      // Checked before the append, so a line of exactly 4096 characters passes and one more is
      // fatal. The line is not counted yet, hence line + 1 in the message.
      if (text.size() >= static_cast<std::size_t>(kMaxIniLine)) {
        fatal(1, Stream::Err, "Line %d of vextrel.ini is longer than %d characters\n", line + 1,
              kMaxIniLine);
      }
      text += static_cast<char>(c);
    }
    // End of file right after a newline starts no further line, but a last line without a newline
    // is still applied. Blank lines are counted, which keeps the reported numbers right.
    if (c == EOF && !any) break;
    ++line;
    apply_initialization_line(text.c_str(), line);
  }
}

void read_initialization_file() {
  std::FILE* file = std::fopen(kIniFileName, "r");
  if (file == nullptr) return;
  // Close the file on every path, a refused line included.
  struct Closer {
    std::FILE* f;
    bool closed = false;
    ~Closer() {
      if (!closed) std::fclose(f);
    }
  } closer{file};
  read_initialization_lines(file);
  // Set before fclose because the stream is gone even when closing fails; the destructor must not
  // close it a second time.
  closer.closed = true;
  if (std::fclose(file) != 0) warning(Stream::Err, "WARNING: Failed to close 'vextrel.ini'\n");
}

}  // namespace vx
