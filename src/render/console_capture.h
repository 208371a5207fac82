// Rendering: the console while worker threads render. The standard streams
// are replaced by unbuffered streams that keep a worker's text in the
// record of the work it is doing and pass the calling thread's text straight
// on, so that the owner can print every message once, in image order, and a
// fatal error's message only after the work before it.
#pragma once

#include <cstdio>
#include <string>

namespace vx {

// The text one piece of work printed on each stream.
struct CapturedText {
  std::string out, err;
};

// While a record is set on a thread (and a ConsoleCapture is live), what
// the thread prints on the standard streams goes into it; nullptr: printed
// straight on.
void set_captured_text(CapturedText* text);

// Sets the calling thread's record for its lifetime.
class CaptureScope final {
 public:
  explicit CaptureScope(CapturedText* text) { set_captured_text(text); }
  ~CaptureScope() { set_captured_text(nullptr); }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
};

class ConsoleCapture final {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // A record's text on the original streams.
  void print(const CapturedText& text) const;

 private:
  struct Stream {
    FILE* original;
    bool is_err;
  };
  static ssize_t write(void* cookie, const char* data, size_t size);

  Stream out_, err_;
};

}  // namespace vx
