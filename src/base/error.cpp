/*
 * Formats messages and routes them by one piece of shared state, a thread-local sink pointer: null
 * sends text to stdout or stderr, anything else appends it to that sink until print_messages
 * writes it out. Errors leave by exception along two paths. A fatal error prints first and throws
 * FatalExit, while a parse error prints nothing and throws SourceError, which report_source_error
 * later turns into output and a FatalExit.
 */
#include "base/error.h"

#include <cstdio>

#include "base/settings.h"

namespace vx {

namespace {

thread_local MessageSink* t_sink = nullptr;

// Appends the formatted text to the sink's text of the stream.
void vappend(MessageSink& sink, Stream stream, const char* fmt, va_list ap) {
  std::string& text = stream == Stream::Out ? sink.out : sink.err;
  char small[512];
  va_list again;
  // The first vsnprintf uses up ap, so the second pass for long text needs its own copy.
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n > 0 && static_cast<size_t>(n) < sizeof small) {
    text.append(small, static_cast<size_t>(n));
  } else if (n > 0) {
    const size_t at = text.size();
    // The extra byte holds the terminator vsnprintf writes, and the last resize drops it: for n =
    // 600 the text grows by 601, then shrinks to 600 added characters.
    text.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data() + at, static_cast<size_t>(n) + 1, fmt, again);
    text.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

void vprint(Stream stream, const char* fmt, va_list ap) {
  if (t_sink != nullptr) {
    vappend(*t_sink, stream, fmt, ap);
    return;
  }
  FILE* f = stream == Stream::Out ? stdout : stderr;
  std::vfprintf(f, fmt, ap);
  std::fflush(f);
}

}  // namespace

// The initialiser saves the old sink before the body replaces it, so nested objects must end in
// reverse order of creation.
ThreadMessages::ThreadMessages(MessageSink* sink) : previous_(t_sink) { t_sink = sink; }
ThreadMessages::~ThreadMessages() { t_sink = previous_; }

void print_messages(MessageSink& sink) {
  if (!sink.out.empty()) {
    std::fwrite(sink.out.data(), 1, sink.out.size(), stdout);
    std::fflush(stdout);
    sink.out.clear();
  }
  if (!sink.err.empty()) {
    std::fwrite(sink.err.data(), 1, sink.err.size(), stderr);
    std::fflush(stderr);
    sink.err.clear();
  }
}

void console_print(Stream stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (t_sink != nullptr)
    vappend(*t_sink, stream, fmt, ap);
  else
    std::vfprintf(stream == Stream::Out ? stdout : stderr, fmt, ap);
  va_end(ap);
}

void fatal(int status, Stream stream, const char* fmt, ...) {
  // Pushes out buffered console_print text first, so that it appears ahead of the error message.
  if (t_sink == nullptr) std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vprint(stream, fmt, ap);
  va_end(ap);
  throw FatalExit{status};
}

void warning(Stream stream, const char* fmt, ...) {
  if (stream == Stream::Err && t_sink == nullptr) std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vprint(stream, fmt, ap);
  va_end(ap);
}

void parse_error(const char* fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 1023 characters is cut here.
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  throw SourceError{SourceError::kParse, kExitUsage, msg};
}

std::string printable(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    // Without the unsigned cast, a byte such as 0xe9 could be negative and print as more than two
    // hex digits.
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string printable_token(const char* text) {
  std::string out;
  int shown = 0;
  for (const char* p = text; *p != '\0'; ++p, ++shown) {
    // The limit counts input characters, not escaped output, so 40 control bytes still appear in
    // full as 160 characters.
    if (shown == kNearTextLimit) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void report_source_error(const SourceError& e, int line, const char* file, const char* near) {
  std::fflush(stdout);
  if (e.form == SourceError::kAtLine) {
    // The number follows the message directly, so the message must bring its own trailing space.
    std::fprintf(stderr, "%s%d\n", e.message.c_str(), line);
  } else {
    const char* prog = g_run.program_name.c_str();
    std::fprintf(stderr, "%s: error at line %d of file %s\n", prog, line, printable(file).c_str());
    std::fprintf(stderr, "%s: %s\n", prog, e.message.c_str());
    // Where the reading stopped, so that the fault can be found.
    if (near != nullptr && *near != '\0')
      std::fprintf(stderr, "%s: near '%s'\n", prog, printable_token(near).c_str());
    else if (near != nullptr)
      std::fprintf(stderr, "%s: at the end of the input\n", prog);
  }
  std::fflush(stderr);
  throw FatalExit{e.status};
}

}  // namespace vx
