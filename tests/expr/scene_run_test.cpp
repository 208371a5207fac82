// Expressions as users meet them: small scenes run through the vextrel
// binary, checking the pixels of the background, the messages and the exit
// statuses.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "image/targa.h"
#include "base/noise.h"
#include "../support/run_binary.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing_run::BinaryRunner;

// Builds scene text around one expression at a time, renders it in a separate process and compares
// decoded bytes with values worked out by hand or by calling the noise functions directly. The
// tests go through render, which adds a camera, or hand render_text a whole scene; both return a
// SceneRun holding status, captured output and any image. Status is asserted before pixels are
// read, because a failed run leaves no image.
const std::string kQuad = std::string(VEXTREL_TEST_DATA) + "/expr/quad.tga";

struct SceneRun {
  // Stays -1 until the process has run, so an unfilled result cannot pass for success.
  int status = -1;
  std::string out, err;
  // Null when the run failed or wrote no out.tga.
  std::shared_ptr<Image> image;
  // The run's folder, kept while the result is.
  std::shared_ptr<BinaryRunner> runner;
  // Lets a test open files other than out.tga; the path is of use only while runner is held.
  fs::path dir;
};

// Writes the scene text into a fresh folder, renders it as a plain 24-bit
// image and reads the result back.
SceneRun render_text(const std::string& text, const std::string& output = "-o out.tga") {
  SceneRun r;
  r.runner = std::make_shared<BinaryRunner>();
  r.dir = r.runner->dir();
  r.runner->Write("scene.v", text);
  const testing_run::BinaryRun run = r.runner->Run({"scene.v", "-p", "24", "-u"}, output);
  r.status = run.status;
  r.out = run.out;
  r.err = run.err;
  // Only this one name is loaded. A scene that writes numbered frames leaves image null and the
  // test must read the files through dir.
  if (r.status == 0 && r.runner->Exists("out.tga"))
    r.image = read_targa_image((r.dir / "out.tga").string());
  return r;
}

// A square viewpoint of the given size and the body.
SceneRun render(const std::string& body, int size = 2) {
  return render_text("viewpoint { from <0,0,-5> at <0,0,0> up <0,1,0> angle 30 resolution " +
                     std::to_string(size) + ", " + std::to_string(size) + " }\n" + body + "\n");
}

std::array<int, 3> pixel(const Image& im, int col, int row) {
  // The row index is checked by at(), but col is not, so callers must keep it below the image
  // width.
  const uint8_t* p = im.rows.at(row).data() + col * im.bytes_per_pixel;
  // The bytes lie in the order blue, green, red and are turned round here, so expectations can be
  // written as red, green, blue.
  return {p[2], p[1], p[0]};
}

TEST(SceneExpressions, ConstantBackgrounds) {
  // A component c becomes about 256 * c, held within 0 to 255: 0.5 gives 128 and 1 gives 255.
  // Vector times vector is the cross product: <1, 2, 3> * <0, 1, 0> is <-3, 0, 1>, and times -0.25
  // that is <0.75, 0, -0.25>, hence {192, 0, 0}. |<0.5, 0, 0>| counts as 0.25, the squared length,
  // hence 64. Where two color_map ranges meet, at 1, the first one supplies the colour.
  struct Case {
    const char* background;
    std::array<int, 3> rgb;
  } cases[] = {
      {"red", {255, 0, 0}},
      {"RED", {255, 0, 0}},
      {"White", {252, 252, 252}},
      {"tan", {219, 147, 112}},
      {"dark_slate_gray + <0, 0, 0>", {47, 79, 79}},
      {"<0.5, 0.25, 0> * 2", {255, 128, 0}},
      {"<1, 2, 3>[1] * <0.25, 0, 0.125>", {128, 0, 64}},
      {"<1, 2, 3> * <0, 1, 0> * -0.25", {192, 0, 0}},
      {"|<0.5, 0, 0>| * <1, 1, 1>", {64, 64, 64}},
      {"color_map([0, 1, <1, 0, 0>, <0, 0, 1>] [1, 2, <0, 1, 0>, <1, 1, 1>])[0.25]", {192, 0, 64}},
      {"color_map([0, 1, <1, 0, 0>, <0, 0, 1>] [1, 2, <0, 1, 0>, <1, 1, 1>])[1]", {0, 0, 255}},
      {"color_map([0, 1, <1, 0, 0>, <0, 0, 1>], <0, 0.5, 0>)[7]", {0, 128, 0}},
      {"(frame == 0 ? green : blue)", {0, 255, 0}},
      {"color_wheel(0, 5, 1)", {128, 255, 0}},
      {"<degrees(1) / 114.59155902616464, radians(90) / 3.141592653589793, fmod(7, 4) / 4>",
       {128, 128, 192}},
      {"<sawtooth(0.25), 0, 0>", {128, 0, 0}},
  };
  for (const Case& c : cases) {
    SceneRun r = render(std::string("background ") + c.background, 1);
    ASSERT_EQ(r.status, 0) << c.background << "\n" << r.out << r.err;
    ASSERT_TRUE(r.image) << c.background;
    EXPECT_EQ(pixel(*r.image, 0, 0), c.rgb) << c.background;
    // Looked for separately, since a zero status alone would not show that such a message had been
    // printed.
    EXPECT_EQ(r.out.find("Invalid"), std::string::npos) << c.background;
  }
}

TEST(SceneExpressions, BackgroundReadsThePixelPosition) {
  // x = column / width, z = (height - row) / height.
  SceneRun r = render("background < x, 0, z >", 4);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Invalid vector expression"), std::string::npos) << r.out;
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 4; col++) {
      // Row 0 has z = 1, which would scale to 256 and is held at 255; row 1 has z = 0.75 and gives
      // 192.
      const int blue = row == 0 ? 255 : (4 - row) * 64;
      EXPECT_EQ(pixel(*r.image, col, row), (std::array<int, 3>{col * 64, 0, blue}))
          << col << "," << row;
    }
}

TEST(SceneExpressions, NoiseBackground) {
  SceneRun r = render("background < noise(< x * 3, 1.5, z * 3 >, 2), 0, dnoise(< x, z, 0.5 >)[1] >");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int row = 0; row < 2; row++)
    for (int col = 0; col < 2; col++) {
      // The same position rule as in the previous test, for a 2 by 2 image: x is 0 or 0.5, z is 1
      // or 0.5.
      const double x = col / 2.0, z = (2 - row) / 2.0;
      const int red = ColorByte(fbm3(Vec(x * 3, 1.5, z * 3), 2));
      // The scene calls dnoise without a second argument, which must equal passing 1 here; its
      // subscript [1] selects y.
      const int blue = ColorByte(dnoise3(Vec(x, z, 0.5), 1).y);
      EXPECT_EQ(pixel(*r.image, col, row), (std::array<int, 3>{red, 0, blue})) << col << "," << row;
    }
}

TEST(SceneExpressions, ImageMapBackground) {
  // The offsets move the samples to 0.25 and 0.75 on both axes, so each pixel falls well inside
  // one quarter of the picture. Pixel (0, 0) has x = 0 and z = 1 and samples (0.25, 0.75).
  SceneRun r = render("background planar_imagemap(image(\"" + kQuad + "\"), <x + 0.25, 0, z - 0.25>)");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pixel(*r.image, 0, 0), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(pixel(*r.image, 1, 0), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(*r.image, 0, 1), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(*r.image, 1, 1), (std::array<int, 3>{0, 255, 0}));
}

TEST(SceneExpressions, LogicalConditions) {
  struct Case {
    const char* condition;
    // True expects a red pixel, false a blue one. In the last case the dot is the dot product, 1 +
    // 2 + 3 = 6, unlike the cross product that * gives.
    bool holds;
  } cases[] = {
      {"1 < 2 && 3 > 2", true}, {"1 < 2 && 3 < 2", false}, {"1 > 2 || 2 == 2", true},
      {"!(1 > 2)", true},       {"!(1 < 2) || 0 > 1", false},
      {"<1, 2, 3> . <1, 1, 1> == 6", true},
  };
  for (const Case& c : cases) {
    SceneRun r = render(std::string("if (") + c.condition + ") background red else background blue", 1);
    ASSERT_EQ(r.status, 0) << c.condition << "\n" << r.out << r.err;
    EXPECT_EQ(pixel(*r.image, 0, 0), c.holds ? (std::array<int, 3>{255, 0, 0})
                                             : (std::array<int, 3>{0, 0, 255}))
        << c.condition;
  }
}

TEST(SceneExpressions, VisibleTracesAShadowRay) {
  // The one pixel sees the front of the sphere at (0, 0, -1); its colour
  // asks whether (0, 2, -4) can be seen from there.
  const std::string scene =
      "viewpoint { from <0,0,-5> at <0,0,0> up <0,1,0> angle 1 resolution 1, 1 }\n"
      "light <0, 0, -10>\n"
      "object { sphere <0,0,0>, 1 texture { special surface {\n"
      "  color (visible(P, <0, 2, -4>) == 1 ? <0, 1, 0> : <1, 0, 0>) ambient 1 diffuse 0 } } }\n";
  // Ambient 1 with diffuse 0 keeps the light out of the result, so the pixel is exactly the colour
  // the condition chose.
  SceneRun clear = render_text(scene);
  ASSERT_EQ(clear.status, 0) << clear.out << clear.err;
  EXPECT_EQ(pixel(*clear.image, 0, 0), (std::array<int, 3>{0, 255, 0}));
  // The centre is the midpoint between (0, 0, -1) and (0, 2, -4), so the sphere cuts the tested
  // line. It lies 1 above the view axis with radius 0.3, so it does not hide the pixel itself.
  SceneRun blocked = render_text(scene + "object { sphere <0, 1, -2.5>, 0.3 }\n");
  ASSERT_EQ(blocked.status, 0) << blocked.out << blocked.err;
  EXPECT_EQ(pixel(*blocked.image, 0, 0), (std::array<int, 3>{255, 0, 0}));
}

TEST(SceneExpressions, FrameIsReadAgainForEveryFrame) {
  SceneRun r = render_text(
      "total_frames 3 start_frame 0 end_frame 2\n"
      "viewpoint { from <0,0,-5> at <0,0,0> up <0,1,0> angle 30 resolution 1, 1 }\n"
      "background < frame / 4, 0, 0 >\n",
      "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int frame = 0; frame < 3; frame++) {
    // The single digit after "out00" fits frame numbers 0 to 9 only.
    const fs::path file = r.dir / ("out00" + std::to_string(frame) + ".tga");
    ASSERT_TRUE(fs::exists(file)) << file;
    std::shared_ptr<Image> im = read_targa_image(file.string());
    // frame / 4 must keep its fraction: frames 0, 1 and 2 give 0, 0.25 and 0.5, so red is 0, 64
    // and 128. A value fixed at the first frame would leave all three black.
    EXPECT_EQ(pixel(*im, 0, 0), (std::array<int, 3>{64 * frame, 0, 0})) << frame;
  }
}

TEST(SceneExpressions, LongSumsUpToTheDepthLimit) {
  // Builds one red component with terms - 1 plus signs; each further term nests the expression
  // deeper.
  auto sum = [](int terms) {
    std::string s = "background < 0.0001";
    for (int i = 1; i < terms; i++) s += " + 0.0001";
    return s + ", 0, 0 >";
  };
  SceneRun ok = render(sum(4000), 1);
  ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
  // 4000 * 0.0001 is 0.4, and 0.4 * 256 = 102.4 is cut to 102, so the long sum is evaluated in
  // full and not merely accepted.
  EXPECT_EQ(pixel(*ok.image, 0, 0), (std::array<int, 3>{102, 0, 0}));
  SceneRun deep = render(sum(5000), 1);
  EXPECT_EQ(deep.status, 255);
  EXPECT_NE(deep.err.find("vextrel: Expression nested too deeply (more than 4096 levels)\n"),
            std::string::npos)
      << deep.err;
}

TEST(SceneExpressions, Errors) {
  struct Case {
    const char* text;
    // In these cases 255 goes with scene text that is rejected, and 1 with the out-of-range
    // subscript.
    int status;
    const char* err;  // expected on the error output
    const char* out;  // expected on the standard output
  } cases[] = {
      {"background sin", 255, "vextrel: Wrong # of arguments (0) for: \"sin\"\n", ""},
      {"background sin(1, 2)", 255, "vextrel: Wrong # of arguments (2) for: \"sin\"\n", ""},
      {"background x(1)", 255, "vextrel: Wrong # of arguments (1) for: \"x\"\n", ""},
      {"background nosuch", 255, "vextrel: Token undefined: \"nosuch\"\n", ""},
      {"background sin(1, 2, 3, 4)", 255, "vextrel: Too many arguments\n", ""},
      {"light <x, 0, 0>", 255, "vextrel: Bad point expression\n", ""},
      {"light 1 + <1, 1, 1>", 255, "vextrel: Bad point expression\n", ""},
      {"light <1, 1, 1> / 0", 255, "vextrel: Bad point expression\n", "Division by 0 in eval_div\n"},
      {"background <1, 2, 3>[3]", 1, "", "Subscript out of bounds in eval\n"},
  };
  // The checks do not stop the loop, so one failing case still lets the others run.
  for (const Case& c : cases) {
    SceneRun r = render(c.text, 1);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.text << "\n" << r.err;
    // Evaluation messages go to standard output and parse errors to the error output. Dividing by
    // 0 in a light's position produces one of each, which is why both streams are searched.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.text << "\n" << r.out;
  }
}

}  // namespace
}  // namespace vx
