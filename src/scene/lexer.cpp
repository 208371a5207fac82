#include "scene/lexer.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/error.h"
#include "scene/symtab.h"
#include "scene/tokens.h"

namespace vx {

namespace {

// Token texts of one parse. Texts are never moved or freed before the next
// lexer_start, so the grammar can keep the pointers it is given.
class TextPool {
 public:
  // A NUL-terminated copy of text[0..n), or nullptr when out of memory.
  const char* copy(const char* text, std::size_t n) {
    char* p = allocate(n + 1);
    if (!p) return nullptr;
    std::memcpy(p, text, n);
    p[n] = '\0';
    return p;
  }
  const char* copy(const char* text) { return copy(text, std::strlen(text)); }

  void clear() {
    blocks_.clear();
    large_.clear();
    used_ = kBlock;
  }

 private:
  static constexpr std::size_t kBlock = 16384;

  char* allocate(std::size_t n) {
    try {
      if (n > kBlock / 4) {
        // Large texts get a block of their own.
        std::unique_ptr<char[]> b(new char[n]);
        large_.push_back(std::move(b));
        return large_.back().get();
      }
      if (kBlock - used_ < n) {
        std::unique_ptr<char[]> b(new char[kBlock]);
        blocks_.push_back(std::move(b));
        used_ = 0;
      }
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    char* p = blocks_.back().get() + used_;
    used_ += n;
    return p;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> large_;
  std::size_t used_ = kBlock;
};

// One open file of the include stack.
struct InputFile {
  std::FILE* stream = nullptr;
  const char* name = "";  // in the text pool
  int saved_line = 0;     // the including file's line when this one was opened
  std::string pushback;   // characters given back, the next one last
  bool ended = false;     // end of file or a NUL has been read
  // Set when a comment search reached the end of the file: no newline
  // follows anywhere in what is left, so later searches would fail too (and
  // a last line full of "#" would otherwise be searched again and again).
  bool no_newline_left = false;
};

InputFile g_stack[kMaxIncludeDepth];
int g_depth = 0;
int g_line = 1;
const char* g_file = "";
char g_lexeme[kMaxLexeme + 1] = "";
const char* g_value = nullptr;
TextPool g_pool;
constexpr int kNumberSlots = 8;
char g_numbers[kNumberSlots][kMaxLexeme + 1];
int g_number_slot = 0;
int g_openings = 0;  // include statements read in this parse

constexpr int kEnd = -1;  // end of the current file (or a NUL)

InputFile& current() { return g_stack[g_depth - 1]; }

// The next character of the current file, or kEnd.
int get() {
  InputFile& in = current();
  if (!in.pushback.empty()) {
    const int c = static_cast<unsigned char>(in.pushback.back());
    in.pushback.pop_back();
    return c;
  }
  if (in.ended || !in.stream) return kEnd;
  // The scene is read on one thread: the stream's lock is not needed.
  const int c = getc_unlocked(in.stream);
  if (c == EOF || c == 0) {
    in.ended = true;
    return kEnd;
  }
  return c;
}

void unget(int c) {
  if (c != kEnd) current().pushback.push_back(static_cast<char>(c));
}

// Gives back the characters of text (read in order) so that they are read
// again, first one first.
void unget_text(const std::string& text) {
  std::string& pb = current().pushback;
  pb.append(text.rbegin(), text.rend());
}

void set_lexeme(const char* text, std::size_t n) {
  if (n > static_cast<std::size_t>(kMaxLexeme)) n = kMaxLexeme;
  std::memcpy(g_lexeme, text, n);
  g_lexeme[n] = '\0';
}

// A token past the length limit: the report shows the start of it.
[[noreturn]] void token_too_long(const std::string& start) {
  set_lexeme(start.data(), start.size());
  parse_error("Token longer than %d characters", kMaxLexeme);
}

// Appends c to the lexeme being matched; a lexeme past the limit is a parse
// error (the match cannot get shorter again).
void append(std::string& lexeme, int c) {
  if (lexeme.size() >= static_cast<std::size_t>(kMaxLexeme)) token_too_long(lexeme);
  lexeme.push_back(static_cast<char>(c));
}

int single(int c) {
  const char ch = static_cast<char>(c);
  set_lexeme(&ch, 1);
  g_value = nullptr;
  return c;
}

int two_char(int c, int second, int code) {
  const int d = get();
  if (d != second) {
    unget(d);
    return single(c);
  }
  const char text[2] = {static_cast<char>(c), static_cast<char>(d)};
  set_lexeme(text, 2);
  g_value = nullptr;
  return code;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_word_char(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

const char* keep(const std::string& text, bool string_constant) {
  const char* p = g_pool.copy(text.data(), text.size());
  if (!p) {
    if (string_constant) fatal(1, Stream::Err, "Failed to allocate space for a string constant\n");
    fatal(kExitUsage, Stream::Out, "Out of string space\n");
  }
  return p;
}

// After "#" or "//": skips the rest of the line when a newline follows (the
// newline itself is left to be read). Otherwise gives back what it read and
// returns false. Comments are never stored, so their length is not limited.
bool skip_comment() {
  if (current().no_newline_left) return false;
  std::string text;
  for (;;) {
    const int c = get();
    if (c == '\n') {
      unget(c);
      return true;
    }
    if (c == kEnd) {
      unget_text(text);
      current().no_newline_left = true;
      return false;
    }
    text.push_back(static_cast<char>(c));
  }
}

// After the opening double quote: a string up to the closing quote on the
// same line, or the quote alone when there is none.
int scan_string() {
  std::string text;
  for (;;) {
    const int c = get();
    if (c == '"') break;
    if (c == '\n' || c == kEnd) {
      unget(c);
      unget_text(text);
      return single('"');
    }
    text.push_back(static_cast<char>(c));
  }
  if (text.size() + 2 > static_cast<std::size_t>(kMaxLexeme)) token_too_long('"' + text);
  const std::string quoted = '"' + text + '"';
  set_lexeme(quoted.data(), quoted.size());
  g_value = keep(text, true);
  return tok::STRING;
}

int classify_word(std::string& word) {
  set_lexeme(word.data(), word.size());
  if (const int code = keyword_code(word.c_str())) {
    g_value = nullptr;
    return code;
  }
  for (char& ch : word) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (const Symbol* s = find_symbol(word.c_str())) {
    switch (s->kind) {
      case kSymbolString:
        g_value = keep(s->value ? static_cast<const char*>(s->value) : "", false);
        return tok::STRING;
      case kSymbolObject: g_value = keep(word, false); return tok::OBJECT_NAME;
      case kSymbolSurface: g_value = keep(word, false); return tok::SURFACE_NAME;
      case kSymbolTexture: g_value = keep(word, false); return tok::TEXTURE_NAME;
      case kSymbolExpression: g_value = keep(word, false); return tok::EXPRESSION_NAME;
      case kSymbolTransform: g_value = keep(word, false); return tok::TRANSFORM_NAME;
      default:
        fatal(1, Stream::Out, "Bad type in symbol table: '%s' - %d\n", s->name, s->kind);
    }
  }
  g_value = keep(word, false);
  return tok::IDENTIFIER;
}

// A run of letters, digits and underscores that starts with `text`.
int scan_word(std::string& text) {
  for (;;) {
    const int c = get();
    if (!is_word_char(c)) {
      unget(c);
      break;
    }
    append(text, c);
  }
  return classify_word(text);
}

// At a digit: a number, or a word when letters or underscores follow the
// digits (the longer match wins; on a tie the number does).
int scan_number(int first) {
  std::string text(1, static_cast<char>(first));
  int c = get();
  while (is_digit(c)) {
    append(text, c);
    c = get();
  }
  if (c != '.') {
    if (is_word_char(c)) {
      append(text, c);
      return scan_word(text);
    }
    unget(c);
  } else {
    append(text, c);
    c = get();
    while (is_digit(c)) {
      append(text, c);
      c = get();
    }
    // An exponent: "e", an optional "-", then at least one digit.
    if (c == 'e') {
      const int sign = get();
      const int digit = sign == '-' ? get() : sign;
      if (is_digit(digit)) {
        append(text, 'e');
        if (sign == '-') append(text, '-');
        c = digit;
        while (is_digit(c)) {
          append(text, c);
          c = get();
        }
        unget(c);
      } else {
        unget(digit);
        if (sign == '-') unget(sign);
        unget('e');
      }
    } else {
      unget(c);
    }
  }
  set_lexeme(text.data(), text.size());
  // Numbers are converted by the grammar as soon as they are reduced, at
  // most one token later; a small ring of buffers covers that without
  // keeping every number of the scene.
  g_number_slot = (g_number_slot + 1) % kNumberSlots;
  std::memcpy(g_numbers[g_number_slot], text.data(), text.size());
  g_numbers[g_number_slot][text.size()] = '\0';
  g_value = g_numbers[g_number_slot];
  return tok::NUMBER;
}

void close_stream(InputFile& in) {
  if (in.stream) std::fclose(in.stream);
  in.stream = nullptr;
  in.pushback.clear();
  in.ended = true;
}

// The current file has ended: continue in the including file (true) or
// report the end of input (false).
bool end_of_file() {
  if (g_depth == 0) return false;
  --g_depth;
  InputFile& in = g_stack[g_depth];
  std::FILE* f = in.stream;
  in.stream = nullptr;
  in.pushback.clear();
  in.ended = true;
  if (f && std::fclose(f) != 0) {
    fatal(1, Stream::Out, "Failed to close %s at depth %d\nFailed to close a file at depth %d\n",
          in.name, g_depth + 1, g_depth + 1);
  }
  if (g_depth == 0) return false;
  g_file = g_stack[g_depth - 1].name;
  g_line = in.saved_line;
  return true;
}

// Opens a text file for reading. A folder opens for reading here but
// cannot be read: it is refused like a missing file rather than taken for
// an empty one.
std::FILE* open_text(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "r");
  struct stat st;
  if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    f = nullptr;
  }
  return f;
}

int end_of_input() {
  g_lexeme[0] = '\0';
  g_value = nullptr;
  return tok::END_OF_INPUT;
}

}  // namespace

int keyword_code(const char* word) {
  std::size_t lo = 0;
  std::size_t hi = tok::kKeywordCount;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int cmp = std::strcmp(word, tok::kKeywords[mid].word);
    if (cmp == 0) return tok::kKeywords[mid].code;
    if (cmp < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}

void lexer_reset() {
  while (g_depth > 0) close_stream(g_stack[--g_depth]);
  g_line = 1;
}

void lexer_start(std::FILE* file, const char* name) {
  lexer_reset();
  g_pool.clear();
  g_value = nullptr;
  g_lexeme[0] = '\0';
  InputFile& in = g_stack[0];
  in.stream = file;
  in.name = g_pool.copy(name ? name : "");
  if (!in.name) fatal(kExitUsage, Stream::Out, "Out of string space\n");
  in.saved_line = 1;
  in.pushback.clear();
  in.ended = false;
  in.no_newline_left = false;
  g_depth = 1;
  g_openings = 0;
  g_file = in.name;
  g_line = 1;
}

int next_token() {
  // A break stops the reading here, a token at a time.
  stop_reading_on_break();
  for (;;) {
    if (g_depth == 0) return end_of_input();
    const int c = get();
    switch (c) {
      case kEnd:
        if (!end_of_file()) return end_of_input();
        break;
      case ' ':
      case '\t':
        break;
      case '\n':
        if (g_line < INT_MAX) ++g_line;
        break;
      case '\r': {
        // A carriage return that ends a line (a file written with CR LF
        // line ends) is skipped; any other one is a character token.
        const int d = get();
        unget(d);
        if (d != '\n') return single(c);
        break;
      }
      case '#':
        if (!skip_comment()) return single(c);
        break;
      case '/': {
        const int d = get();
        if (d != '/') {
          unget(d);
          return single(c);
        }
        if (!skip_comment()) {
          unget(d);
          return single(c);
        }
        break;
      }
      case '"':
        return scan_string();
      case '&':
        return two_char(c, '&', tok::AND);
      case '|':
        return two_char(c, '|', tok::OR);
      case '<':
        return two_char(c, '=', tok::LE);
      case '>':
        return two_char(c, '=', tok::GE);
      case '=':
        return two_char(c, '=', tok::EQ);
      case '!':
        return two_char(c, '=', tok::NE);
      default:
        if (is_digit(c)) return scan_number(c);
        if (is_word_char(c)) {
          std::string word(1, static_cast<char>(c));
          return scan_word(word);
        }
        return single(c);
    }
  }
}

const char* token_text() { return g_value; }
const char* lexer_lexeme() { return g_lexeme; }

void open_include(const char* name) {
  // The depth limit bounds the nesting but not the work: a file that
  // includes itself k times reads k^8 include statements. A parse reads at
  // most kMaxIncludes of them (those refused for depth count too, as each
  // costs a message), far more than any scene that ends.
  if (g_openings >= kMaxIncludes) parse_error("Too many includes (more than %d)", kMaxIncludes);
  ++g_openings;
  if (g_depth >= kMaxIncludeDepth) {
    warning(Stream::Out, "Include files nested too deep\n");
    return;
  }
  // The name is taken relative to the working directory first, then, for a
  // relative name, next to the including file.
  std::string opened = name;
  std::FILE* f = open_text(opened);
  if (!f && name[0] != '/') {
    const std::string including = g_file;
    const std::size_t slash = including.rfind('/');
    if (slash != std::string::npos) {
      opened = including.substr(0, slash + 1) + name;
      f = open_text(opened);
    }
  }
  if (!f) {
    warning(Stream::Out, "Failed to open include file: '%s'\n", printable(name).c_str());
    return;
  }
  InputFile& in = g_stack[g_depth];
  in.name = g_pool.copy(opened.c_str());
  if (!in.name) {
    std::fclose(f);
    fatal(kExitUsage, Stream::Out, "Out of string space\n");
  }
  in.stream = f;
  in.saved_line = g_line;
  in.pushback.clear();
  in.ended = false;
  in.no_newline_left = false;
  g_file = in.name;
  g_line = 1;
  ++g_depth;
}

int lexer_line_number() { return g_line; }
const char* lexer_file_name() { return g_file; }
int lexer_include_depth() { return g_depth; }

}  // namespace vx
