// The one reporting path for fatal errors and warnings. A fatal error prints
// its message on the chosen stream and throws FatalExit; main catches it and
// exits with the status after every open file has been closed (so a
// partly written image keeps every finished pixel).
#pragma once

#include <cstdarg>
#include <string>

namespace vx {

enum class Stream { Out, Err };

// The usage, input and parse errors end with status -1, which the process
// reports as 255.
constexpr int kExitUsage = 255;

struct FatalExit {
  int status;
};

// Where a thread's messages go. While a sink is set on a thread (the image
// loop's workers), what it prints through this layer (fatal errors,
// warnings, console_print) is kept in the sink, so that the thread that
// writes the image can print it in row order; otherwise it goes to the
// streams at once.
struct MessageSink {
  std::string out, err;
};
// Sets the calling thread's sink for the life of the object (nullptr: the
// streams), then restores the one before.
class ThreadMessages {
 public:
  explicit ThreadMessages(MessageSink* sink);
  ~ThreadMessages();
  ThreadMessages(const ThreadMessages&) = delete;
  ThreadMessages& operator=(const ThreadMessages&) = delete;

 private:
  MessageSink* previous_;
};
// Prints the sink's text on the streams (the standard output's first) and
// empties it.
void print_messages(MessageSink& sink);

// Prints the formatted text like printf on the stream (the standard output
// stays buffered), or into the calling thread's sink: for the diagnostics
// that tracing prints.
void console_print(Stream stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Prints the formatted message (no newline is added) and throws FatalExit.
[[noreturn]] void fatal(int status, Stream stream, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Prints the formatted message (no newline is added); the run goes on.
void warning(Stream stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// An error whose report names the current line (and file) of the scene
// text. The code that raises it need not know the scene reader: the scene
// language layer (or the frame loop, for errors raised while rendering)
// catches it and reports it with the reader's position.
struct SourceError {
  enum Form {
    kParse,   // the parse-error report, exit status -1
    kAtLine,  // `message` followed by the line number and a newline
  };
  Form form = kParse;
  int status = kExitUsage;
  std::string message;
};

// The text with every byte that is not printable (control characters,
// DEL and bytes of 128 and above) written as \xHH, for messages that
// echo names and text from files.
std::string printable(const char* text);

// Raises the parse-error report with the formatted message.
[[noreturn]] void parse_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reports a source error at the given position and ends the run: the parse
// form prints "<program>: error at line N of file F" and
// "<program>: <message>" on the error output (status -1), then, when `near`
// is given, "<program>: near '<text>'" with the token where the reading
// stopped ("<program>: at the end of the input" for an empty one); the line
// form prints the message, the line number and a newline.
[[noreturn]] void report_source_error(const SourceError& e, int line, const char* file,
                                      const char* near = nullptr);

// Token text made fit for one line of a message: bytes outside printable
// ASCII and the backslash are escaped ("\x0d", "\\"), and a text longer
// than kNearTextLimit characters is cut and followed by "...".
constexpr int kNearTextLimit = 40;
std::string printable_token(const char* text);

}  // namespace vx
