/*
 * Writes messages to the two standard streams and ends a failed run by throwing FatalExit, so
 * destructors between the throw and its handler still run. Standard output is flushed before text
 * goes to the error stream, which keeps the two in order when they share a terminal.
 */
#include "driver/error.h"

#include <cstdio>

#include "driver/settings.h"
#include "scene/lexer.h"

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
  // Longer text is cut to 1023 characters plus the terminator.
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  std::fflush(stdout);
  const char* prog = g_run.program_name.c_str();
  std::fprintf(stderr, "%s: error at line %d of file %s\n", prog, lexer_line_number(),
               lexer_file_name());
  std::fprintf(stderr, "%s: %s\n", prog, msg);
  std::fflush(stderr);
  throw FatalExit{kExitUsage};
}

}  // namespace vx
