// Test helper: runs a piece of code with both standard streams captured and
// records whether it ended through the fatal-error path, and with which
// status.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "scene/lexer.h"

namespace vx {

struct FatalResult {
  bool fatal = false;
  int status = -1;
  std::string out;
  std::string err;
};

// Runs f; an error that names the scene position is reported with the
// lexer's position, as the parser and the frame loop report it.
template <class F>
void ReportingSourceErrors(F&& f) {
  try {
    f();
  } catch (const SourceError& e) {
    report_source_error(e, lexer_line_number(), lexer_file_name());
  }
}

template <class F>
FatalResult CatchFatal(F&& f) {
  FatalResult r;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    ReportingSourceErrors(f);
  } catch (const FatalExit& e) {
    r.fatal = true;
    r.status = e.status;
  }
  r.err = ::testing::internal::GetCapturedStderr();
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace vx
