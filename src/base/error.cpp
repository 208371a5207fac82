/*
 * Formats messages for the user and turns errors that end the run into exceptions. fatal prints
 * first and then throws FatalExit; parse_error prints nothing and throws a SourceError, which
 * report_source_error prints with its position before throwing FatalExit itself. Standard output
 * is flushed before text goes to the error stream, so the two keep their order on a shared
 * terminal.
 */
#include "base/error.h"

#include <cstdio>

#include "base/settings.h"

namespace vx {

static void vprint(Stream stream, const char* fmt, va_list ap) {
  FILE* f = stream == Stream::Out ? stdout : stderr;
  std::vfprintf(f, fmt, ap);
  std::fflush(f);
}

void fatal(int status, Stream stream, const char* fmt, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vprint(stream, fmt, ap);
  va_end(ap);
  throw FatalExit{status};
}

void warning(Stream stream, const char* fmt, ...) {
  // Stream::Out needs no flush here, since the message joins the same buffer behind the earlier
  // text.
  if (stream == Stream::Err) std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vprint(stream, fmt, ap);
  va_end(ap);
}

void parse_error(const char* fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  // Messages longer than 1023 characters are cut to fit.
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  throw SourceError{SourceError::kParse, kExitUsage, msg};
}

std::string printable(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    // Unsigned, so that byte 0xe9 becomes \xe9 and is not sign-extended.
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
    // The limit counts input bytes, so 40 control bytes still give 160 characters before the dots.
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
    // The number follows with no separator, so the message must end with its own space.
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
