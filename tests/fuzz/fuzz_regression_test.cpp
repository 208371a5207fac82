// Replays the inputs kept for the fuzz targets (the seed inputs and every
// input that ever made a target fail) through the same entries the fuzzers
// use, in the ordinary test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define FUZZ_REPLAY 1
#define FUZZ_CHECK(ok) EXPECT_TRUE(ok)

#include "../../fuzz/lexer_fuzz.cpp"
#include "../../fuzz/parser_fuzz.cpp"
#include "../../fuzz/targa_fuzz.cpp"
#include "../../fuzz/png_fuzz.cpp"
#include "../../fuzz/scene_gen_fuzz.cpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const char* target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(VEXTREL_TEST_DATA) / "fuzz" / target;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Entry = int (*)(const uint8_t*, size_t);

void replay(const char* target, Entry entry) {
  const std::vector<fs::path> files = inputs(target);
  EXPECT_FALSE(files.empty());
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    const std::string bytes = read_file(p);
    // Named before the output is captured, so that a crash shows the input.
    std::fprintf(stderr, "replaying %s\n", p.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
  }
}

TEST(FuzzRegression, Lexer) { replay("lexer", lexer_fuzz::one_input); }
TEST(FuzzRegression, Parser) { replay("parser", parser_fuzz::one_input); }
TEST(FuzzRegression, Targa) { replay("targa", targa_fuzz::one_input); }
TEST(FuzzRegression, Png) { replay("png", png_fuzz::one_input); }
TEST(FuzzRegression, SceneGen) {
  // In a folder of its own with the files the generated scenes name.
  scene_gen_fuzz::enter_folder();
  replay("scene_gen", scene_gen_fuzz::one_input);
}

}  // namespace
