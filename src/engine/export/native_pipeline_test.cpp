#include "engine/export/native_pipeline.h"

#include <gtest/gtest.h>

#include "engine/export/png_codec.h"
#include "engine/export/test_util.h"
#include "engine/export/test_util_host.h"

namespace orvo::engine::export_ {
namespace {

using namespace export_::testing;
using Kind = NativeExportError::Kind;

RenderedImage gradient(std::uint32_t w, std::uint32_t h) {
  RenderedImage img{std::vector<std::uint16_t>(std::size_t(w) * h * 4), w, h};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = img.samples.data() + (std::size_t(y) * w + x) * 4;
      p[0] = static_cast<std::uint16_t>(x * 65535 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint16_t>(y * 65535 / std::max(1u, h - 1));
      p[2] = 20000;
      p[3] = 65535;
    }
  }
  return img;
}

ExportOptions options(ExportFormat f, ExportBitDepth d) {
  ExportOptions o;
  o.format = f;
  o.bit_depth = d;
  return o;
}

TEST(NativeExport, RefusalsAndCancellationComeFirst) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  const std::string float_text =
      "32-bit float TIFF requires the float export pipeline; choose 16-bit for this export route";
  ASSERT_EQ(float_text.size(), 89u);
  for (ExportFormat f : {ExportFormat::Jpeg, ExportFormat::Png, ExportFormat::Tiff}) {
    auto got = run_native_export(gradient(4, 4), options(f, ExportBitDepth::Float32), std::nullopt,
                                 std::nullopt, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), NativeExportError::refused(float_text));
    auto cancelled = run_native_export(gradient(4, 4), options(f, ExportBitDepth::Float32),
                                       std::nullopt, std::nullopt, [] { return true; });
    EXPECT_EQ(cancelled.error(), NativeExportError::cancelled());
  }
  auto jpeg16 = run_native_export(gradient(4, 4), options(ExportFormat::Jpeg, ExportBitDepth::Sixteen),
                                  std::nullopt, std::nullopt, {});
  EXPECT_EQ(jpeg16.error(), NativeExportError::refused(
                                "JPEG exports are 8-bit. Choose PNG or TIFF for 16-bit colour."));
  for (ExportBitDepth d : {ExportBitDepth::Auto, ExportBitDepth::Eight}) {
    auto served = run_native_export(gradient(4, 4), options(ExportFormat::Jpeg, d), std::nullopt,
                                    std::nullopt, {});
    ASSERT_TRUE(served.has_value()) << served.error().text;
    EXPECT_EQ(served->bytes[0], 0xFF);
  }
  RenderedImage short_buffer = gradient(4, 4);
  short_buffer.samples.pop_back();
  EXPECT_EQ(run_native_export(short_buffer, options(ExportFormat::Png, ExportBitDepth::Auto),
                              std::nullopt, std::nullopt, {})
                .error(),
            NativeExportError::failed("native finish: RGBA16 buffer shape"));
}

TEST(NativeExport, CancelIsAskedTwiceAndLateCancelReturnsNoBytes) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  ExportOptions o = options(ExportFormat::Png, ExportBitDepth::Auto);
  o.resize.mode = ResizeMode::Percentage;
  o.resize.percent = 50;
  int calls = 0;
  auto got = run_native_export(gradient(20, 10), o, std::nullopt, std::nullopt,
                               [&] { return ++calls == 2; });
  EXPECT_EQ(got.error(), NativeExportError::cancelled());
  EXPECT_EQ(calls, 2);
  calls = 0;
  auto done = run_native_export(gradient(20, 10), o, std::nullopt, std::nullopt, [&] {
    ++calls;
    return false;
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(done->width, 10u);
  EXPECT_EQ(done->height, 5u);
}

TEST(NativeExport, JpegFlattensOverBlackAndUsesQuality92) {
  auto host = std::make_shared<RecordingJpegHost>();
  ScopedHost scoped(host);
  RenderedImage img{{40000, 20001, 65535, 32768, 1000, 2000, 3000, 65535}, 2, 1};
  auto got = run_native_export(img, options(ExportFormat::Jpeg, ExportBitDepth::Auto), std::nullopt,
                               std::nullopt, {});
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(host->last_quality, 92);
  EXPECT_EQ(host->last_samples,
            (std::vector<std::uint16_t>{20000, 10001, 32768, 1000, 2000, 3000}));
  ExportOptions q = options(ExportFormat::Jpeg, ExportBitDepth::Eight);
  q.jpeg_quality = 40;
  ASSERT_TRUE(run_native_export(img, q, std::nullopt, std::nullopt, {}).has_value());
  EXPECT_EQ(host->last_quality, 40);
}

TEST(NativeExport, PngDepthFollowsTheBitDepth) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  for (auto [depth, bits] : {std::pair{ExportBitDepth::Auto, 16}, {ExportBitDepth::Sixteen, 16},
                             {ExportBitDepth::Eight, 8}}) {
    for (ExportFormat f : {ExportFormat::Png, ExportFormat::Tiff}) {
      auto got = run_native_export(gradient(6, 4), options(f, depth), std::nullopt, std::nullopt, {});
      ASSERT_TRUE(got.has_value()) << got.error().text;
      const std::string path = temp_path(f == ExportFormat::Png ? "depth.png" : "depth.tif");
      write_file(path, got->bytes);
      if (f == ExportFormat::Png) {
        EXPECT_EQ(got->bytes[24], bits);  // IHDR bit depth
      }
      if (have_tool("identify")) {
        EXPECT_EQ(run("identify -format %z '" + path + "'"), std::to_string(bits));
      }
    }
  }
}

TEST(NativeExport, WatermarkAndOverlayInTheWrittenFile) {
  ScopedHost host(std::make_shared<app_core::AppHost>());
  ExportOptions o = options(ExportFormat::Png, ExportBitDepth::Eight);
  o.resize.mode = ResizeMode::LongEdge;
  o.resize.pixels = 400;
  o.watermark.enabled = true;
  o.watermark.text = "Orvo";
  o.watermark.scale_percent = 30;
  o.watermark.margin = 12;
  // A 4 x 4 overlay: an opaque yellow top-left quarter, the rest clear.
  overlay::OverlayImage ov{Bytes(4 * 4 * 4, 0), 4, 4};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      auto* p = ov.samples.data() + (y * 4 + x) * 4;
      p[0] = 255, p[1] = 220, p[2] = 0, p[3] = 255;
    }
  }
  auto got = run_native_export(gradient(800, 600), o, ov, std::nullopt, {});
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->width, 400u);
  EXPECT_EQ(got->height, 300u);
  write_file(temp_path("route_watermark_overlay.png"), got->bytes);
  auto back = decode_png_rgba8(got->bytes, {});
  ASSERT_TRUE(back.has_value());
  auto px = [&](std::uint32_t x, std::uint32_t y) { return back->samples.data() + (y * 400 + x) * 4; };
  EXPECT_EQ(px(10, 10)[0], 255);  // overlay
  EXPECT_EQ(px(10, 10)[2], 0);
  EXPECT_EQ(px(390, 10)[2], 78);  // the gradient's blue, untouched
}

}  // namespace
}  // namespace orvo::engine::export_
