// Helpers shared by the image tests: temporary files, byte access and the
// check of a fatal error's status and message.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vx::testutil {

// A file of the running test in a folder of this process, removed when the
// process ends: test runs of other builds on the same machine do not share
// it.
inline std::string temp_path(const std::string& leaf) {
  struct Folder {
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                 ("vextrel_image_" + std::to_string(getpid()));
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path& dir = folder.path;
  std::filesystem::create_directories(dir);
  return (dir / (std::string(info->test_suite_name()) + "_" + info->name() + "_" + leaf)).string();
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs fn, which must end with FatalExit of `status`, and returns what it
// printed on the error output (and the standard output).
struct FatalResult {
  bool thrown = false;
  int status = 0;
  std::string out, err;
};

inline FatalResult run_fatal(const std::function<void()>& fn) {
  FatalResult r;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    fn();
  } catch (const FatalExit& e) {
    r.thrown = true;
    r.status = e.status;
  }
  r.err = ::testing::internal::GetCapturedStderr();
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace vx::testutil
