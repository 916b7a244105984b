#include "native/engine/lut.h"

#include <gtest/gtest.h>

#include <string>

#include "native/test_support/dng_writer.h"

namespace orvo::pipeline {
namespace {

std::string cube(uint32_t n, const std::string& header = "", const char* eol = "\n") {
  std::string text = header + "LUT_3D_SIZE " + std::to_string(n) + eol;
  for (uint32_t b = 0; b < n; ++b)
    for (uint32_t g = 0; g < n; ++g)
      for (uint32_t r = 0; r < n; ++r)
        text += std::to_string(float(r) / float(n - 1)) + " " + std::to_string(float(g) / float(n - 1)) +
                " " + std::to_string(float(b) / float(n - 1)) + eol;
  return text;
}

std::string parse_error(const std::string& text) {
  try {
    parse_cube_text(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(CubeParser, RefusalsCarryTheirTexts) {
  const std::string eight = cube(2).substr(std::string("LUT_3D_SIZE 2\n").size());
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "Empty LUT text"},
      {"# only a comment\n", "LUT_3D_SIZE not declared"},
      {"LUT_3D_SIZE 0\n", "LUT_3D_SIZE not declared"},
      {"LUT_3D_SIZE 1\n0 0 0\n", "LUT_3D_SIZE out of range [2, 65]: 1"},
      {"LUT_3D_SIZE 66\n", "LUT_3D_SIZE out of range [2, 65]: 66"},
      {"LUT_3D_SIZE 129\n", "LUT_3D_SIZE out of range [2, 65]: 129"},
      {"LUT_3D_SIZE -2\n", "LUT_3D_SIZE out of range [2, 65]: 4294967294"},
      {"LUT_3D_SIZE\n", "LUT_3D_SIZE missing value"},
      {"LUT_3D_SIZE abc\n", "invalid stoi argument"},
      {"LUT_3D_SIZE 99999999999\n", "stoi argument out of range"},
      {"LUT_1D_SIZE 16\n", "1D LUT not supported in 3D pipeline"},
      {"DOMAIN_MIN 0 0\n", "DOMAIN_MIN needs 3 values"},
      {"DOMAIN_MAX 1 1\n", "DOMAIN_MAX needs 3 values"},
      {"DOMAIN_MIN 0 x 0\n", "invalid stof argument"},
      {"LUT_3D_SIZE 2\n0.1 0.2\n", "LUT data line must have exactly 3 floats: 0.1 0.2"},
      {"LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0.0 1.0\n",
       "Invalid float in LUT data: LUT_3D_INPUT_RANGE 0.0 1.0"},
      {"LUT_3D_SIZE 2\n0 0 0\n", "LUT data size mismatch: expected 24 floats, got 3"},
      {"lut_3d_size 2\n" + eight, "LUT data line must have exactly 3 floats: lut_3d_size 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text.substr(0, 40);
}

TEST(CubeParser, AcceptsCommentsLineEndsAndKeywordsInAnyOrder) {
  const CubeLut lf = parse_cube_text(cube(2));
  const CubeLut crlf = parse_cube_text(cube(2, "", "\r\n"));
  EXPECT_EQ(lf.data, crlf.data);
  EXPECT_EQ(lf.size, 2u);

  // Data before the size, inline comments, blank lines, a later TITLE wins.
  std::string text = "TITLE \"first\"\n0 0 0 # black\n\n  # skipped\n";
  text += cube(2).substr(std::string("LUT_3D_SIZE 2\n0.000000 0.000000 0.000000\n").size());
  text += "LUT_3D_SIZE 2\nTITLE \"Warm  film\"\n";
  const CubeLut lut = parse_cube_text(text);
  EXPECT_EQ(lut.title, "Warm film");
  EXPECT_EQ(lut.data.size(), 24u);
  EXPECT_EQ(lut.data[0], 0.0f);
  EXPECT_EQ(parse_cube_text("TITLE\n" + cube(2)).title, "");
  EXPECT_EQ(parse_cube_text("TITLE \"\n" + cube(2)).title, "\"");
  EXPECT_EQ(parse_cube_text("LUT_3D_SIZE +2 extra\n" + cube(2).substr(14)).size, 2u);
}

TEST(CubeConverter, TruncatesClampedValuesAndRefusesOtherDomains) {
  std::string text = "LUT_3D_SIZE 2\n0.5 0.999 1.0\n-1 2 nan\n";
  for (int i = 0; i < 6; ++i) text += "0 0 0\n";
  const auto rgba = lut_to_rgba8(parse_cube_text(text));
  ASSERT_EQ(rgba.size(), 32u);
  EXPECT_EQ(rgba[0], 127);
  EXPECT_EQ(rgba[1], 254);
  EXPECT_EQ(rgba[2], 255);
  EXPECT_EQ(rgba[3], 255);
  EXPECT_EQ(rgba[4], 0);
  EXPECT_EQ(rgba[5], 255);
  EXPECT_EQ(rgba[6], 0);

  // The default domain, written out, is accepted; any other is refused, never ignored.
  EXPECT_NO_THROW(lut_to_rgba8(parse_cube_text("DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n" + cube(2))));
  EXPECT_THROW(lut_to_rgba8(parse_cube_text("DOMAIN_MAX 2 2 2\n" + cube(2))), std::runtime_error);
  EXPECT_THROW(lut_to_rgba8(parse_cube_text("DOMAIN_MIN -0.5 0 0\n" + cube(2))), std::runtime_error);
}

TEST(LoadLutFromPath, FillsInfoAndReportsFailures) {
  native::testing::TempDir dir;
  const auto big = dir / "big.cube";
  std::string title(200, 'T');
  {
    const std::string text = cube(65, "TITLE " + title + "\n");
    native::testing::write_file_bytes(big, std::vector<uint8_t>(text.begin(), text.end()));
  }
  int32_t size = -1;
  LutInfo info;
  const auto table = load_lut_from_path(big.string(), size, info);
  EXPECT_EQ(table.size(), 1'098'500u);
  EXPECT_EQ(size, 65);
  EXPECT_EQ(info.size, 65);
  EXPECT_EQ(info.has_title, 1);
  EXPECT_EQ(std::string(info.title), title.substr(0, 127));
  // Entry order is red fastest: entry 1 is (1/64, 0, 0).
  EXPECT_EQ(table[4], 3);
  EXPECT_EQ(table[5], 0);

  const auto missing = dir / "missing.cube";
  ::testing::internal::CaptureStderr();
  const auto none = load_lut_from_path(missing.string(), size, info);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[load_lut_from_path] error: Cannot open LUT file: " + missing.string() + "\n");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(size, 0);
  EXPECT_EQ(info.has_title, 0);

  const auto bad = dir / "bad.cube";
  native::testing::write_file_bytes(bad, {'L', 'U', 'T', '_', '3', 'D', '_', 'S', 'I', 'Z', 'E', ' ', '1', '2', '9'});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_lut_from_path(bad.string(), size, info).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[load_lut_from_path] error: LUT_3D_SIZE out of range [2, 65]: 129\n");
}

}  // namespace
}  // namespace orvo::pipeline
