// The one reporting path for fatal errors and warnings. A fatal error prints
// its message on the chosen stream and throws FatalExit; main catches it and
// exits with the status after every open file has been closed (so a
// partly written image keeps every finished pixel).
#pragma once

#include <cstdarg>

namespace vx {

enum class Stream { Out, Err };

// The usage, input and parse errors end with status -1, which the process
// reports as 255.
constexpr int kExitUsage = 255;

struct FatalExit {
  int status;
};

// Prints the formatted message (no newline is added) and throws FatalExit.
[[noreturn]] void fatal(int status, Stream stream, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Prints the formatted message (no newline is added); the run goes on.
void warning(Stream stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The parse-error report: "<program>: error at line N of file F" and
// "<program>: <message>" on the error output, exit status -1.
[[noreturn]] void parse_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vx
