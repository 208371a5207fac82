// Test helper: runs a piece of code with both standard streams captured and
// records whether it ended through the fatal-error path, and with which
// status.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/error.h"

namespace vx {

struct FatalResult {
  bool fatal = false;
  int status = -1;
  std::string out;
  std::string err;
};

template <class F>
FatalResult CatchFatal(F&& f) {
  FatalResult r;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    f();
  } catch (const FatalExit& e) {
    r.fatal = true;
    r.status = e.status;
  }
  r.err = ::testing::internal::GetCapturedStderr();
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace vx
