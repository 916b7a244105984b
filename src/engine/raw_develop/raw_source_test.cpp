#include "engine/raw_develop/raw_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "engine/raw_develop/test_scene.h"

namespace orvo::engine::raw_develop {
namespace {

// Serves a synthetic frame, its identification and a LibRaw-like image.
class FakeServices : public RawSourceServices {
 public:
  RawSensorFrame frame;
  native::RawInfo info;
  std::expected<native::Rgb16Frame, std::string> libraw = native::Rgb16Frame{};
  std::optional<std::string> frame_failure;
  mutable int libraw_calls = 0;

  explicit FakeServices(testing::SceneLayout layout = testing::SceneLayout::Bayer, std::uint8_t orientation = 1) {
    testing::SceneSpec desc;
    desc.layout = layout;
    desc.width = 40;
    desc.height = 30;
    frame = testing::render_scene(desc, testing::flat_scene(0.3));
    frame.make = "Orvo";
    frame.model = "Test Camera";
    frame.orientation = orientation;
    info.make = "ORVO";
    info.model = "test camera";
    info.raw_width = 40;
    info.raw_height = 30;
    info.visible_width = 40;
    info.visible_height = 30;
    const bool swap = orientation >= 5;
    info.decoded_width = swap ? 30 : 40;
    info.decoded_height = swap ? 40 : 30;
    info.flip = orientation == 8 ? 5 : (orientation == 6 ? 6 : (orientation == 3 ? 3 : 0));
    native::Rgb16Frame lib;
    lib.width = info.decoded_width;
    lib.height = info.decoded_height;
    lib.samples.assign(std::size_t{lib.width} * lib.height * 3, 7);
    lib.encoded = true;
    libraw = lib;
  }
  std::expected<native::Rgb16Frame, std::string> decode_raw_rgb16_tagged(std::span<const std::uint8_t>) const override {
    ++libraw_calls;
    return libraw;
  }
  std::expected<native::RawInfo, std::string> raw_info(std::span<const std::uint8_t>) const override { return info; }
  std::expected<RawSensorFrame, std::string> raw_sensor_frame(std::span<const std::uint8_t>) const override {
    if (frame_failure) return std::unexpected(*frame_failure);
    return frame;
  }
};

using testing::SceneLayout;

TEST(RawSourceSwitches, EnvironmentValues) {
  struct Case {
    const char* value;
    bool engine;
    bool oracle;
  };
  const Case cases[] = {{nullptr, false, false}, {"orvo", true, false}, {"ORVO", true, false}, {"M2", true, false},
                        {" orvo", false, false}, {"true", false, false}, {" 1", false, false}, {"1", false, true},
                        {"", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(own_engine_requested(c.value), c.engine) << (c.value ? c.value : "unset");
    EXPECT_EQ(quality_oracle_requested(c.value), c.oracle) << (c.value ? c.value : "unset");
  }
}

TEST(RawSource, OffUsesLibRawWithTheReason) {
  FakeServices fake;
  auto r = decode_parallel(fake, {}, true, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fallback_reason, kM2OffReason);
  EXPECT_TRUE(r->encoded);
  EXPECT_EQ(r->pixels[0], 7);
  fake.libraw = std::unexpected("damaged");
  auto failed = decode_parallel(fake, {}, true, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "damaged");
}

TEST(RawSource, OwnEngineDevelopsWithoutCallingLibRaw) {
  for (auto layout : {SceneLayout::Bayer, SceneLayout::XTrans, SceneLayout::Rgb}) {
    FakeServices fake(layout);
    auto r = decode_parallel(fake, {}, false, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->fallback_reason) << *r->fallback_reason;
    EXPECT_FALSE(r->encoded);
    EXPECT_EQ(fake.libraw_calls, 0);
    // Flat 0.24 linear grey: sRGB-encoded, neutral.
    const double want = (1.055 * std::pow(0.24, 1.0 / 2.4) - 0.055) * 65535.0;
    for (std::size_t i = 0; i < r->pixels.size(); ++i) ASSERT_NEAR(r->pixels[i], want, 40.0) << i;
  }
}

TEST(RawSource, FlipFiveGivesOrientationEightAndSwappedSize) {
  EXPECT_EQ(orientation_from_flip(5), 8);
  EXPECT_FALSE(orientation_from_flip(1));
  FakeServices fake(SceneLayout::Bayer, 8);
  auto r = decode_parallel(fake, {}, false, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->fallback_reason);
  EXPECT_EQ(r->width, 30u);
  EXPECT_EQ(r->height, 40u);
}

TEST(RawSource, EncodeOrientations) {
  // A 3 x 2 image whose red channel numbers the pixels.
  DevelopedImage img;
  img.width = 3;
  img.height = 2;
  for (int i = 0; i < 6; ++i) img.samples.insert(img.samples.end(), {float(i + 1) / 16.0f, 0.0f, 0.0f});
  auto red_order = [&](std::uint8_t o) {
    auto out = encode_srgb16(img, o);
    std::vector<int> order;
    for (std::size_t i = 0; i < out->size(); i += 3) {
      // Undo the encode to find the source pixel.
      int best = 0;
      for (int k = 0; k < 6; ++k) {
        auto one = encode_srgb16(DevelopedImage{{float(k + 1) / 16.0f, 0.0f, 0.0f}, 1, 1}, 1);
        if ((*one)[0] == (*out)[i]) best = k;
      }
      order.push_back(best);
    }
    return order;
  };
  // Source indices: row 0 = 0 1 2, row 1 = 3 4 5.
  EXPECT_EQ(red_order(1), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(red_order(2), (std::vector<int>{2, 1, 0, 5, 4, 3}));
  EXPECT_EQ(red_order(3), (std::vector<int>{5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(red_order(4), (std::vector<int>{3, 4, 5, 0, 1, 2}));
  EXPECT_EQ(red_order(5), (std::vector<int>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(red_order(6), (std::vector<int>{3, 0, 4, 1, 5, 2}));
  EXPECT_EQ(red_order(7), (std::vector<int>{5, 2, 4, 1, 3, 0}));
  EXPECT_EQ(red_order(8), (std::vector<int>{2, 5, 1, 4, 0, 3}));
}

TEST(RawSource, EncodeTableAndChunks) {
  const auto& t = srgb16_encode_table();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[65535], 65535);
  EXPECT_EQ(t[100], std::lround(12.92 * 100.0));
  EXPECT_EQ(&t, &srgb16_encode_table());
  EXPECT_EQ(encode_chunk_rows(262'143, 100, 8), 100u);
  EXPECT_EQ(encode_chunk_rows(262'144, 100, 8), 13u);
  EXPECT_EQ(encode_chunk_rows(1'000'000, 3, 8), 1u);
  EXPECT_EQ(encode_chunk_rows(1'000'000, 100, 0), 100u);
}

TEST(RawSource, RefusalsFallBackWithTheirText) {
  struct Case {
    const char* name;
    std::function<void(FakeServices&)> edit;
    bool oracle;
    std::string reason;  // empty: M2 succeeds
  };
  const Case cases[] = {
      {"quarantine, oracle off", [](FakeServices& f) { f.info.make = "FujiFilm", f.info.model = "x-s10"; }, false,
       "M2 quality quarantine: camera class awaits qualification; use LibRaw"},
      {"quarantine, oracle on: the verdict decides",
       [](FakeServices& f) { f.info.make = "FUJIFILM", f.info.model = "X-S10", f.frame.make = "Fujifilm", f.frame.model = "X-S10"; },
       true, "M2 quality refusal: mean="},
      {"apple bayer", [](FakeServices& f) { f.info.make = "Apple", f.frame.make = "APPLE"; }, false,
       "M2 quality quarantine: Apple mosaic RAW highlights; use LibRaw"},
      {"apple bayer, oracle on", [](FakeServices& f) { f.info.make = "Apple", f.frame.make = "APPLE"; }, true,
       "M2 quality quarantine: Apple mosaic RAW highlights; use LibRaw"},
      {"crop outside", [](FakeServices& f) { f.info.visible_left = 1; }, false,
       "M2 metadata refusal: invalid sensor dimensions or visible crop"},
      {"flip 1", [](FakeServices& f) { f.info.flip = 1; }, false, "M2 metadata refusal: unsupported orientation"},
      {"no sensor service", [](FakeServices& f) { f.frame_failure = "RAW frame decode not implemented yet"; }, false,
       "M2 sensor refusal: RAW frame decode not implemented yet"},
      {"invalid frame", [](FakeServices& f) { f.frame.abi_version = 2; }, false,
       "M2 sensor refusal: RAW frame ABI version mismatch"},
      {"other crop", [](FakeServices& f) { f.frame.crop.width = 38; }, false,
       "M2 size mismatch: sensor geometry disagrees with LibRaw metadata"},
      {"other model", [](FakeServices& f) { f.frame.model = "Other"; }, false,
       "M2 metadata disagreement: orientation or camera identity; use LibRaw"},
      {"no white balance", [](FakeServices& f) { f.frame.white_balance_neutral.reset(); }, false,
       "RAW develop refused: MissingWhiteBalance"},
      {"decoded size differs", [](FakeServices& f) { f.info.decoded_width = 38; }, false,
       "M2 size mismatch: 40x30, LibRaw metadata 38x30"},
      {"oracle image of another size", [](FakeServices& f) { f.libraw->width = 20, f.libraw->samples.resize(20 * 30 * 3); },
       true, "M2 size mismatch: 40x30, LibRaw 20x30"},
  };
  for (const auto& c : cases) {
    FakeServices fake;
    c.edit(fake);
    auto r = decode_parallel(fake, {}, false, c.oracle);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_TRUE(r->fallback_reason) << c.name;
    EXPECT_EQ(r->fallback_reason->substr(0, c.reason.size()), c.reason) << c.name << ": " << *r->fallback_reason;
    EXPECT_EQ(r->pixels[0], 7) << c.name;
    EXPECT_EQ(fake.libraw_calls, 1) << c.name;
  }
}

TEST(RawSource, OracleAcceptsAnAgreeingLibRawImage) {
  FakeServices fake;
  auto own = decode_parallel(fake, {}, false, false);
  ASSERT_TRUE(own);
  fake.libraw->samples = own->pixels;
  for (auto& s : fake.libraw->samples) s = static_cast<std::uint16_t>(std::min(65535, s + 500));
  auto r = decode_parallel(fake, {}, false, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->fallback_reason);
  EXPECT_EQ(fake.libraw_calls, 1);
}

TEST(RawSource, RefusalThenLibRawFailureJoinsBothTexts) {
  FakeServices fake;
  fake.info.flip = 2;
  fake.libraw = std::unexpected("RAW decode: damaged");
  auto r = decode_parallel(fake, {}, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "M2 metadata refusal: unsupported orientation; LibRaw compatibility decode failed: RAW decode: damaged");
  // With the oracle on, a failed LibRaw result is kept and reported the same way.
  FakeServices oracle;
  oracle.libraw = std::unexpected("RAW decode: damaged");
  auto o = decode_parallel(oracle, {}, false, true);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "LibRaw quality oracle failed: RAW decode: damaged; LibRaw compatibility decode failed: "
                       "RAW decode: damaged");
  EXPECT_EQ(oracle.libraw_calls, 1);
}

TEST(RawSource, OracleVerdict) {
  const std::vector<std::uint16_t> zero(1000, 0);
  const std::vector<std::uint16_t> eight(1000, 8192);
  EXPECT_EQ(oracle_verdict(eight, zero), "M2 quality refusal: mean=8192.000, max=8192, fraction_delta_gt_8192=0.000000");
  std::vector<std::uint16_t> few = zero;
  for (int i = 0; i < 10; ++i) few[i] = 9000;  // 1% above 8192
  EXPECT_FALSE(oracle_verdict(few, zero));
  few[10] = 9000;
  EXPECT_TRUE(oracle_verdict(few, zero));
  std::vector<std::uint16_t> spike = zero;
  spike[0] = 16385;
  EXPECT_TRUE(oracle_verdict(spike, zero));
  EXPECT_EQ(oracle_verdict({}, {}), "M2 invalid RGB16 length");
}

}  // namespace
}  // namespace orvo::engine::raw_develop
