/*
 * Swaps stdout and stderr for cookie streams that share one write callback. It appends to the
 * record set on the writing thread, or forwards to the original stream when none is set. Printing
 * a record goes to the saved originals, so it is not captured again.
 */
#include "render/console_capture.h"

namespace vx {

namespace {

thread_local CapturedText* t_captured_text = nullptr;

}  // namespace

void set_captured_text(CapturedText* text) { t_captured_text = text; }

ConsoleCapture::ConsoleCapture() : out_{stdout, false}, err_{stderr, true} {
  cookie_io_functions_t io{};
  io.write = write;
  FILE* out = fopencookie(&out_, "w", io);
  FILE* err = fopencookie(&err_, "w", io);
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return;
  }
  // With buffering, text could reach the callback after the thread's record had changed.
  std::setvbuf(out, nullptr, _IONBF, 0);
  std::setvbuf(err, nullptr, _IONBF, 0);
  std::fflush(stdout);
  stdout = out;
  stderr = err;
}

ConsoleCapture::~ConsoleCapture() {
  // Still the original if the constructor could not open both streams; nothing to undo then.
  if (stdout == out_.original) return;
  FILE* out = stdout;
  FILE* err = stderr;
  stdout = out_.original;
  stderr = err_.original;
  std::fclose(out);
  std::fclose(err);
}

void ConsoleCapture::print(const CapturedText& text) const {
  if (!text.out.empty()) {
    std::fwrite(text.out.data(), 1, text.out.size(), out_.original);
    std::fflush(out_.original);
  }
  if (!text.err.empty()) {
    std::fwrite(text.err.data(), 1, text.err.size(), err_.original);
    std::fflush(err_.original);
  }
}

ssize_t ConsoleCapture::write(void* cookie, const char* data, size_t size) {
  const Stream& s = *static_cast<const Stream*>(cookie);
  if (CapturedText* text = t_captured_text) {
    (s.is_err ? text->err : text->out).append(data, size);
    return static_cast<ssize_t>(size);
  }
  // A count below size tells stdio that the write failed.
  const size_t n = std::fwrite(data, 1, size, s.original);
  std::fflush(s.original);
  return static_cast<ssize_t>(n);
}

}  // namespace vx
