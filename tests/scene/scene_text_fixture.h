// Test fixture for scene text: a scratch folder for scene files, fresh
// settings for each test, and the scene, the parse state and the tables
// released afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "scene/tables.h"
#include "scene/lexer.h"
#include "scene/parse.h"
#include "scene/statements.h"
#include "../support/fatal_capture.h"

namespace vx {

class SceneTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = RenderSettings{};
    g_run.first_parse_done = false;
    char tmpl[] = "/tmp/vx_scene_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    reset_construction_state();
    release_scene();
    clear_frame_counters();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes a file in the test's folder and returns its path.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Parses the file as the main scene file.
  static int parse_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) ADD_FAILURE() << "cannot open " << path;
    lexer_start(f, path.c_str());
    return parse_scene();
  }

  // Runs f in a death-test child and exits with the status of its fatal
  // error (0 when there was none).
  template <class F>
  static void exit_with_status(F&& f) {
    try {
      ReportingSourceErrors([&] {
        f();
      });
    } catch (const FatalExit& e) {
      std::fflush(nullptr);
      std::_Exit(e.status);
    }
    std::fflush(nullptr);
    std::_Exit(0);
  }

  std::string dir_;
};

}  // namespace vx
