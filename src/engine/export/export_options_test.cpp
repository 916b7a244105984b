#include "engine/export/export_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo::engine::export_ {
namespace {

namespace json = core::json;

TEST(ExportOptionsValidate, RefusalsInOrder) {
  struct Case {
    const char* name;
    void (*edit)(ExportOptions&);
    const char* expect;  // nullptr: accepted
  };
  const Case cases[] = {
      {"defaults", [](ExportOptions&) {}, nullptr},
      {"percent 1000", [](ExportOptions& o) { o.resize.percent = 1000; }, nullptr},
      {"percent 1000.5 long edge",
       [](ExportOptions& o) {
         o.resize.mode = ResizeMode::LongEdge;
         o.resize.percent = 1000.5f;
       },
       "resize percent must be within 1..1000"},
      {"percent 0.5", [](ExportOptions& o) { o.resize.percent = 0.5f; },
       "resize percent must be within 1..1000"},
      {"percent NaN", [](ExportOptions& o) { o.resize.percent = std::nanf(""); },
       "resize percent must be within 1..1000"},
      {"opacity 1.5 disabled", [](ExportOptions& o) { o.watermark.opacity = 1.5f; },
       "watermark opacity must be within 0..1"},
      {"scale 0", [](ExportOptions& o) { o.watermark.scale_percent = 0; },
       "watermark scale must be within 1..100"},
      {"256 three-byte characters",
       [](ExportOptions& o) {
         for (int i = 0; i < 256; ++i) o.watermark.text += "\xE2\x82\xAC";
       },
       nullptr},
      {"257 characters", [](ExportOptions& o) { o.watermark.text.assign(257, 'a'); },
       "watermark text is too long"},
      {"quality 0 for PNG",
       [](ExportOptions& o) {
         o.format = ExportFormat::Png;
         o.jpeg_quality = 0;
       },
       "jpeg quality must be within 1..100"},
      {"quality 101", [](ExportOptions& o) { o.jpeg_quality = 101; },
       "jpeg quality must be within 1..100"},
      {"16 PNG",
       [](ExportOptions& o) {
         o.format = ExportFormat::Png;
         o.bit_depth = ExportBitDepth::Sixteen;
       },
       nullptr},
      {"16 TIFF",
       [](ExportOptions& o) {
         o.format = ExportFormat::Tiff;
         o.bit_depth = ExportBitDepth::Sixteen;
       },
       nullptr},
      {"16 JPEG", [](ExportOptions& o) { o.bit_depth = ExportBitDepth::Sixteen; },
       "JPEG exports are 8-bit. Choose PNG or TIFF for 16-bit colour."},
      {"32f PNG",
       [](ExportOptions& o) {
         o.format = ExportFormat::Png;
         o.bit_depth = ExportBitDepth::Float32;
       },
       "32-bit float export is only available for TIFF"},
      {"32f TIFF",
       [](ExportOptions& o) {
         o.format = ExportFormat::Tiff;
         o.bit_depth = ExportBitDepth::Float32;
       },
       nullptr},
      {"percent checked before opacity",
       [](ExportOptions& o) {
         o.resize.percent = 0;
         o.watermark.opacity = 2;
       },
       "resize percent must be within 1..1000"},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    c.edit(o);
    auto r = o.validate();
    if (c.expect) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.expect) << c.name;
    } else {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
    }
  }
}

TEST(ResizeOutputSize, Table) {
  struct Case {
    std::uint32_t w, h;
    ResizeOptions resize;
    std::uint32_t ew, eh;
    const char* error;
  };
  auto r = [](ResizeMode m, std::uint32_t pixels, bool up = true) {
    ResizeOptions o;
    o.mode = m;
    o.pixels = pixels;
    o.prevent_upscale = up;
    return o;
  };
  auto exact = [](std::uint32_t w, std::uint32_t h, bool up = true) {
    ResizeOptions o;
    o.mode = ResizeMode::Exact;
    o.width = w;
    o.height = h;
    o.prevent_upscale = up;
    return o;
  };
  auto pct = [](float p, bool up = true) {
    ResizeOptions o;
    o.mode = ResizeMode::Percentage;
    o.percent = p;
    o.prevent_upscale = up;
    return o;
  };
  const Case cases[] = {
      {3000, 2000, r(ResizeMode::Original, 0), 3000, 2000, nullptr},
      {3000, 2000, r(ResizeMode::LongEdge, 1000), 1000, 667, nullptr},
      {3000, 2000, r(ResizeMode::ShortEdge, 1000), 1500, 1000, nullptr},
      {3000, 2000, r(ResizeMode::LongEdge, 6000), 3000, 2000, nullptr},
      {3000, 2000, r(ResizeMode::LongEdge, 6000, false), 6000, 4000, nullptr},
      {3000, 2000, r(ResizeMode::LongEdge, 0), 0, 0, "resize target must be greater than zero"},
      {4000, 3000, exact(5000, 1000), 4000, 1000, nullptr},
      {3000, 2000, exact(4000, 100), 3000, 100, nullptr},
      {3000, 2000, exact(4000, 100, false), 4000, 100, nullptr},
      {3000, 2000, exact(4000, 0), 0, 0, "exact resize requires width and height"},
      {4000, 3000, pct(1000, false), 0, 0,
       "export target 40000x30000 rejected: Image edge exceeds the 32768 pixel limit"},
      {4000, 3000, pct(1000), 4000, 3000, nullptr},
      {4000, 3000, pct(100), 4000, 3000, nullptr},
      {1, 1000, pct(10), 1, 100, nullptr},
      {1, 1000, pct(40), 1, 400, nullptr},
      {3000, 2000, pct(std::nanf("")), 0, 0, "resize target must be greater than zero"},
      {3000, 2000, pct(std::nanf(""), false), 0, 0, "resize target must be greater than zero"},
      {20000, 20000, r(ResizeMode::Original, 0), 0, 0,
       "export target 20000x20000 rejected: Image exceeds the 150 megapixel limit"},
      {4000000000u, 1, r(ResizeMode::LongEdge, 4000000000u, false), 0, 0,
       "export target 4000000000x1 rejected: Image edge exceeds the 32768 pixel limit"},
  };
  for (const auto& c : cases) {
    auto got = ResizeOptions::output_size(c.w, c.h, c.resize);
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " mode "
                                      << int(c.resize.mode));
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->first, c.ew);
      EXPECT_EQ(got->second, c.eh);
    }
  }
}

TEST(ResizeOutputSize, ASideBeyondThirtyTwoBitsIsTooLarge) {
  ResizeOptions o;
  o.mode = ResizeMode::Percentage;
  o.percent = 1000;
  o.prevent_upscale = false;
  auto got = ResizeOptions::output_size(std::numeric_limits<std::uint32_t>::max(), 1, o);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "resize target is too large");
}

TEST(CheckOutputExtension, Table) {
  struct Case {
    const char* path;
    ExportFormat format;
    const char* error;
  };
  const Case cases[] = {
      {"photo.JPG", ExportFormat::Jpeg, nullptr},
      {"/a/b/photo.jpeg", ExportFormat::Jpeg, nullptr},
      {"photo.Tif", ExportFormat::Tiff, nullptr},
      {"photo.png/", ExportFormat::Png, nullptr},
      {"photo.jpeg.png", ExportFormat::Jpeg,
       "output extension .png does not match the selected JPEG format (expected one of: jpg, "
       "jpeg)"},
      {"photo", ExportFormat::Tiff,
       "output extension . does not match the selected TIFF format (expected one of: tif, tiff)"},
      {".jpg", ExportFormat::Jpeg,
       "output extension . does not match the selected JPEG format (expected one of: jpg, jpeg)"},
      {"photo.", ExportFormat::Png,
       "output extension . does not match the selected PNG format (expected one of: png)"},
      {"dir.png/..", ExportFormat::Png,
       "output extension . does not match the selected PNG format (expected one of: png)"},
      {"", ExportFormat::Png,
       "output extension . does not match the selected PNG format (expected one of: png)"},
      {"photo.p\xFFg", ExportFormat::Png,
       "output extension . does not match the selected PNG format (expected one of: png)"},
      {"photo.PNG", ExportFormat::Jpeg,
       "output extension .png does not match the selected JPEG format (expected one of: jpg, "
       "jpeg)"},
  };
  for (const auto& c : cases) {
    auto got = check_output_extension(c.path, c.format);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error(), c.error) << c.path;
    } else {
      EXPECT_TRUE(got.has_value()) << c.path << ": " << got.error();
    }
  }
}

TEST(ExportOptionsJson, DefaultsAndTheTwoWatermarkPositions) {
  auto none = json::read_text<ExportOptions>("{}");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, ExportOptions{});
  EXPECT_EQ(none->watermark.position, WatermarkPosition::BottomRight);
  EXPECT_EQ(none->watermark.opacity, 0.65f);
  EXPECT_EQ(none->metadata.policy, MetadataPolicy::RemoveAll);
  EXPECT_TRUE(none->resize.prevent_upscale);
  EXPECT_EQ(none->resize.percent, 100.0f);

  auto empty_watermark = json::read_text<ExportOptions>(R"({"watermark": {"enabled": true}})");
  ASSERT_TRUE(empty_watermark.has_value());
  EXPECT_EQ(empty_watermark->watermark.position, WatermarkPosition::Center);
  EXPECT_EQ(empty_watermark->watermark.margin, 32u);
  EXPECT_EQ(empty_watermark->watermark.scale_percent, 15.0f);
}

TEST(ExportOptionsJson, WritesKeysInOrderAndLeavesOutAbsentAndAuto) {
  ExportOptions o;
  EXPECT_EQ(json::write_text(o),
            R"({"resize":{"mode":"original","width":0,"height":0,"pixels":0,"percent":100.0,)"
            R"("prevent_upscale":true},"watermark":{"enabled":false,"text":"","logo_path":"",)"
            R"("position":"bottom_right","opacity":0.65,"margin":32,"scale_percent":15.0},)"
            R"("metadata":{"policy":"remove_all","artist":"","copyright":""},"format":"jpeg"})");
  o.format = ExportFormat::Tiff;
  o.jpeg_quality = 80;
  o.bit_depth = ExportBitDepth::Float32;
  o.original_rgb = OriginalRgbHandling::PreserveEncoding;
  const std::string text = json::write_text(o);
  EXPECT_NE(text.find(R"("format":"tiff","jpeg_quality":80,"bit_depth":"32f",)"
                      R"("original_rgb":"preserve_encoding"})"),
            std::string::npos)
      << text;
  auto back = json::read_text<ExportOptions>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, o);
}

TEST(ExportOptionsJson, ReaderAcceptsAndRefuses) {
  auto jpg = json::read_text<ExportOptions>(R"({"format": "jpg", "original_rgb": null, "x": 1,
      "resize": {"mode": "long_edge", "pixels": 10, "other": 2}})");
  ASSERT_TRUE(jpg.has_value());
  EXPECT_EQ(jpg->format, ExportFormat::Jpeg);
  EXPECT_FALSE(jpg->original_rgb.has_value());
  EXPECT_EQ(jpg->resize.mode, ResizeMode::LongEdge);
  EXPECT_EQ(jpg->resize.pixels, 10u);

  for (const char* bad : {R"({"format": "gif"})", R"({"format": "png", "format": "png"})",
                          R"({"resize": {"width": 1, "width": 2}})", R"({"bit_depth": 16})",
                          R"({"bit_depth": "12"})"}) {
    EXPECT_FALSE(json::read_text<ExportOptions>(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orvo::engine::export_
