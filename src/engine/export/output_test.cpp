#include "engine/export/output.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/export/resample.h"
#include "engine/export/test_util.h"
#include "engine/export/test_util_host.h"

namespace orvo::engine::export_ {
namespace {

using namespace export_::testing;

RenderedImage filled(std::uint32_t w, std::uint32_t h, std::array<std::uint16_t, 4> px) {
  RenderedImage img{std::vector<std::uint16_t>(std::size_t(w) * h * 4), w, h};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    std::copy(px.begin(), px.end(), img.samples.begin() + i * 4);
  }
  return img;
}

RenderedImage noise(std::uint32_t w, std::uint32_t h) {
  RenderedImage img{std::vector<std::uint16_t>(std::size_t(w) * h * 4), w, h};
  std::uint32_t s = 12345;
  for (auto& v : img.samples) v = static_cast<std::uint16_t>((s = s * 1664525 + 1013904223) >> 16);
  return img;
}

TEST(ExportOutput, SameSizePassesSamplesThroughUntouched) {
  auto resize = [](ResizeMode m, std::uint32_t pixels, float percent) {
    ExportOptions o;
    o.resize.mode = m;
    o.resize.pixels = pixels;
    o.resize.percent = percent;
    return o;
  };
  const RenderedImage src = noise(30, 20);
  for (const auto& o : {resize(ResizeMode::Original, 0, 100), resize(ResizeMode::Percentage, 0, 100),
                        resize(ResizeMode::LongEdge, 30, 100), resize(ResizeMode::LongEdge, 31, 100)}) {
    auto out = export_output(src, o);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->samples, src.samples);
    EXPECT_EQ(out->width, 30u);
  }
}

TEST(ExportOutput, DownscaleKeepsFlatColourAndOpacityAndClearsTransparentPixels) {
  ExportOptions o;
  o.resize.mode = ResizeMode::Percentage;
  o.resize.percent = 37;
  auto flat = export_output(filled(64, 48, {1234, 40000, 65535, 65535}), o);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->width, 24u);
  EXPECT_EQ(flat->height, 18u);
  for (std::size_t i = 0; i < flat->samples.size(); i += 4) {
    ASSERT_EQ(flat->samples[i], 1234);
    ASSERT_EQ(flat->samples[i + 1], 40000);
    ASSERT_EQ(flat->samples[i + 2], 65535);
    ASSERT_EQ(flat->samples[i + 3], 65535);
  }
  auto clear = export_output(filled(64, 48, {50000, 20000, 10000, 0}), o);
  ASSERT_TRUE(clear.has_value());
  for (auto v : clear->samples) ASSERT_EQ(v, 0);
}

// Lanczos-3 of one row, in double precision, for comparison.
double reference(const std::vector<double>& row, std::uint32_t out_w, std::uint32_t x) {
  const double ratio = double(row.size()) / out_w, s = std::max(ratio, 1.0);
  const double centre = (x + 0.5) * ratio, support = 3 * s;
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
  double sum = 0, acc = 0;
  const long first = std::max(0L, long(std::floor(centre - support)));
  const long end = std::min(long(row.size()), long(std::ceil(centre + support)));
  for (long i = first; i < end; ++i) {
    const double t = (i - (centre - 0.5)) / s;
    const double w = std::fabs(t) < 3 ? sinc(t) * sinc(t / 3) : 0;
    sum += w;
    acc += w * row[i];
  }
  return acc / sum;
}

TEST(Resample, MatchesADoublePrecisionLanczosWithinOneStep) {
  // One opaque row with a ramp and a step, reduced and enlarged.
  const std::uint32_t w = 40;
  std::vector<std::uint16_t> samples;
  std::vector<double> red;
  for (std::uint32_t x = 0; x < w; ++x) {
    const std::uint16_t v = x < 25 ? static_cast<std::uint16_t>(x * 2000) : 60000;
    samples.insert(samples.end(), {v, 0, 0, 65535});
    red.push_back(v);
  }
  for (std::uint32_t out_w : {13u, 20u, 97u}) {
    auto out = resample_rgba16(samples, w, 1, out_w, 1);
    for (std::uint32_t x = 0; x < out_w; ++x) {
      const double expect = std::clamp(std::round(reference(red, out_w, x)), 0.0, 65535.0);
      EXPECT_NEAR(out[x * 4], expect, 1.0) << out_w << " " << x;
      EXPECT_EQ(out[x * 4 + 3], 65535);
    }
  }
}

TEST(ExportOutput, RefusalsComeInOrder) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  ExportOptions bad_percent;
  bad_percent.resize.percent = 0.5f;
  ExportOptions missing_logo;
  missing_logo.watermark.enabled = true;
  missing_logo.watermark.logo_path = temp_path("no-such-logo.png");
  missing_logo.resize.mode = ResizeMode::Exact;  // no height: the logo fails first
  missing_logo.resize.width = 10;
  ExportOptions exact_no_height;
  exact_no_height.resize.mode = ResizeMode::Exact;
  exact_no_height.resize.width = 10;
  ExportOptions fine;

  RenderedImage short_buffer = filled(8, 8, {1, 2, 3, 4});
  short_buffer.samples.resize(8 * 8 * 4 - 1);
  struct Case {
    const char* name;
    ExportOptions options;
    RenderedImage image;
    std::string prefix;
  };
  const Case cases[] = {
      {"percent before buffer", bad_percent, short_buffer, "resize percent must be within 1..1000"},
      {"logo before size", missing_logo, filled(8, 8, {}), "watermark logo path: "},
      {"size before buffer", exact_no_height, short_buffer, "exact resize requires width and height"},
      {"buffer", fine, short_buffer, "native output: dimension/buffer mismatch"},
  };
  for (const auto& c : cases) {
    auto got = export_output(c.image, c.options);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << c.name << ": " << got.error();
  }
}

}  // namespace
}  // namespace orvo::engine::export_
