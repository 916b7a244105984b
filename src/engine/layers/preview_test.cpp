#include "engine/layers/preview.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <iostream>
#include <thread>

namespace orvo::engine::layers {
namespace {

using render_contract::RenderContractParams;

// Every colour value against every alpha value, 256 x 256 pixels.
std::vector<std::uint8_t> all_pairs() {
  std::vector<std::uint8_t> px(256 * 256 * 4);
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t c = 0; c < 256; ++c) {
      auto* p = px.data() + (a * 256 + c) * 4;
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(255 - c);
      p[2] = static_cast<std::uint8_t>((c * 7) & 0xFF);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  return px;
}

// A landscape-like photo: sky gradient over a darker ground with a sun.
std::vector<std::uint8_t> photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = px.data() + (std::size_t{y} * w + x) * 4;
      const float fy = static_cast<float>(y) / static_cast<float>(h);
      const float dx = static_cast<float>(x) - 0.7f * static_cast<float>(w);
      const float dy = static_cast<float>(y) - 0.3f * static_cast<float>(h);
      const bool sun = dx * dx + dy * dy < 0.01f * static_cast<float>(w * w);
      if (sun) {
        p[0] = 230, p[1] = 200, p[2] = 120;
      } else if (fy < 0.6f) {
        p[0] = static_cast<std::uint8_t>(60 + 60 * fy);
        p[1] = static_cast<std::uint8_t>(90 + 60 * fy);
        p[2] = static_cast<std::uint8_t>(150 + 40 * fy);
      } else {
        p[0] = static_cast<std::uint8_t>(40 + (x % 32));
        p[1] = static_cast<std::uint8_t>(60 + (y % 16));
        p[2] = 30;
      }
      p[3] = 255;
    }
  }
  return px;
}

TEST(PhotoPreview, IdentityKeepsPixelsAndClearsTransparentOnes) {
  const auto in = all_pairs();
  const auto out = render_layer_tile_for_preview(in, 256, 256, {});
  ASSERT_TRUE(out) << out.error();
  for (std::size_t i = 0; i < in.size(); i += 4) {
    if (in[i + 3] == 0) {
      ASSERT_EQ(out->at(i) | out->at(i + 1) | out->at(i + 2) | out->at(i + 3), 0) << i / 4;
    } else {
      ASSERT_TRUE(std::equal(in.begin() + i, in.begin() + i + 4, out->begin() + i)) << i / 4;
    }
  }
}

TEST(PhotoPreview, SizeChecks) {
  struct Case {
    std::uint32_t width, height;
    std::size_t length;
    std::string text;  // empty: accepted
  };
  const Case cases[] = {
      {1, 1, 4, ""},
      {4096, 2, 4096 * 2 * 4, ""},
      {2, 4096, 4096 * 2 * 4, ""},
      {4097, 1, 4097 * 4, "Invalid photo preview size"},
      {8, 8, 8 * 8 * 4 - 1, "Invalid photo preview size"},
      {0, 10, 0, "Image dimensions and channels must be non-zero"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> px(c.length, 200);
    const auto out = render_layer_tile_for_preview(px, c.width, c.height, {});
    EXPECT_EQ(out ? std::string() : out.error(), c.text) << c.width << "x" << c.height;
    if (out) {
      EXPECT_EQ(out->size(), c.length);
    }
  }
}

TEST(PhotoPreview, DistortionRange) {
  const std::vector<std::uint8_t> px(4 * 4 * 4, 128);
  for (const float d : {100.5f, INFINITY, NAN}) {
    PhotoPreviewRecipe r;
    r.document_tone.develop.distortion = d;
    EXPECT_EQ(render_layer_tile_for_preview(px, 4, 4, r).error(),
              "invalid parameter: develop distortion must be finite within -100..100")
        << d;
  }
  PhotoPreviewRecipe ok;
  ok.document_tone.develop.distortion = 100.0f;
  const auto out = render_layer_tile_for_preview(px, 4, 4, ok);
  EXPECT_TRUE(!out && out.error().find("within -100..100") == std::string::npos);
}

TEST(PhotoPreview, HaloPathDevelopsTheStraightComposite) {
  // A test develop: gain 0.5 on colour with a halo of 3, checking its input size.
  auto contract = LayerRenderContract::cpu();
  contract.develop_source_halo =
      [](const RenderContractParams&, std::uint32_t, std::uint32_t, std::uint32_t,
         std::uint32_t) -> std::expected<std::uint32_t, std::string> { return 3; };
  contract.prepare_adjustment_layer_render =
      [](std::span<const float> s, std::optional<PixelWindow>, PixelWindow tile, std::uint32_t,
         std::uint32_t,
         const RenderContractParams&) -> std::expected<std::vector<float>, EngineError> {
    const std::uint32_t pw = tile.width + 6;
    if (s.size() != std::size_t{pw} * (tile.height + 6) * 4)
      return std::unexpected(EngineError::invalid_parameter("size"));
    std::vector<float> out;
    for (std::uint32_t r = 0; r < tile.height; ++r) {
      for (std::uint32_t c = 0; c < tile.width; ++c) {
        const float* p = s.data() + ((std::size_t{r} + 3) * pw + c + 3) * 4;
        out.insert(out.end(), {p[0] * 0.5f, p[1] * 0.5f, p[2] * 0.5f, p[3]});
      }
    }
    return out;
  };
  const auto in = photo(40, 30);
  PhotoPreviewRecipe r;
  r.document_tone.exposure_ev = 1.0f;
  const auto out = render_layer_tile_for_preview(in, 40, 30, r, contract);
  ASSERT_TRUE(out) << out.error();
  for (std::size_t i = 0; i < in.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(out->at(i + c),
                static_cast<std::uint8_t>(std::lround((in[i + c] / 255.0f * 0.5f) * 255.0f)));
    }
    EXPECT_EQ(out->at(i + 3), 255);
  }
}

TEST(PhotoPreview, ExposureToneOfAGeneratedPhoto) {
  const std::uint32_t w = 320, h = 200;
  const auto in = photo(w, h);
  PhotoPreviewRecipe r;
  r.document_tone.exposure_ev = 1.0f;
  r.layer_tone = RenderContractParams{};
  r.layer_tone->basic.saturation = 0.3f;
  const auto out = render_layer_tile_for_preview(in, w, h, r);
  ASSERT_TRUE(out) << out.error();
  // A stop brighter: the sky's green doubles in linear light.
  const std::size_t sky = (std::size_t{20} * w + 20) * 4;
  EXPECT_GT(out->at(sky + 1), in[sky + 1] + 20);
  // Two browse workers at once give the same image.
  std::vector<std::uint8_t> a, b;
  std::thread ta([&] { a = *render_layer_tile_for_preview(in, w, h, r); });
  std::thread tb([&] { b = *render_layer_tile_for_preview(in, w, h, r); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, *out);
  EXPECT_EQ(b, *out);
  std::vector<std::uint8_t> both(std::size_t{w} * 2 * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy_n(in.begin() + std::size_t{y} * w * 4, w * 4,
                both.begin() + std::size_t{y} * 2 * w * 4);
    std::copy_n(out->begin() + std::size_t{y} * w * 4, w * 4,
                both.begin() + (std::size_t{y} * 2 * w + w) * 4);
  }
  const std::string path = testing::TempDir() + "orvo_photo_preview_exposure.png";
  ASSERT_NE(stbi_write_png(path.c_str(), static_cast<int>(2 * w), static_cast<int>(h), 4,
                           both.data(), static_cast<int>(2 * w * 4)),
            0);
  std::cout << "preview: " << path << "\n";
}

TEST(PhotoPreview, SourceReader) {
  const std::vector<std::uint8_t> px(4 * 3 * 4, 9);
  const auto reader = preview_source_window(px, 4, 3);
  EXPECT_TRUE(reader(1, {0, 0, 4, 3}));
  EXPECT_FALSE(reader(2, {0, 0, 1, 1}));
  EXPECT_FALSE(reader(1, {1, 0, 4, 1}));
}

}  // namespace
}  // namespace orvo::engine::layers
