#include "engine/raw_source/sensor_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace orvo::engine::raw_source {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A valid 4 x 4 Bayer frame with every optional part present.
RawSensorFrame valid_frame() {
  RawSensorFrame f;
  f.layout.kind = 0;
  f.layout.bayer = {0, 1, 1, 2};
  f.width = 4;
  f.height = 4;
  f.samples = std::vector<std::uint16_t>(16, 100);
  f.active_area = {0, 0, 4, 4};
  f.crop = {1, 1, 2, 2};
  f.white_level = 4095;
  f.second_white_level = 4000;
  f.black_levels = RawBlackLevels{.base = 64, .per_channel = {0, 1, 2, 3}, .pattern = RawBlackPattern{{1, 2, 3, 4}, 2, 2}};
  f.linearization = std::vector<std::uint16_t>(4096, 1);
  f.white_balance = std::array<float, 4>{2.0f, 1.0f, 1.5f, 0.0f};
  f.white_balance_alternate = std::array<float, 4>{2.0f, 1.0f, 1.5f, 1.0f};
  f.white_balance_neutral = std::array<float, 3>{0.5f, 1.0f, 0.7f};
  f.illuminant_1 = std::array<float, 12>{};
  f.illuminant_2 = std::array<float, 23>{};
  f.matrices_4 = RawMatrixSet<4>{{{1, 0, 0, 0}}, {1, 1}, {0.5f}};
  f.matrices_3 = RawMatrixSet<3>{{{1, 0, 0}, {0, 1, 0}}, {1}, {}};
  f.texts = {"Maker", "Model", "", "", "", ""};
  f.extra_text = "note";
  f.fingerprint = std::string(64, 'a');
  return f;
}

// A float frame of w x h pixels with an interleaved layout of `channels`.
void make_float(RawSensorFrame& f, std::uint32_t w, std::uint32_t h, std::uint8_t channels) {
  f.layout = RawLayout{.kind = 2, .channels = channels};
  f.width = w;
  f.height = h;
  f.samples = std::vector<float>(std::size_t{w} * h * channels, 0.25f);
  f.active_area = {0, 0, w, h};
  f.crop = {0, 0, w, h};
  f.margins = {};
  f.white_level = 1000;  // float white levels have no upper bound
  f.linearization.reset();
}

struct Row {
  const char* name;
  std::function<void(RawSensorFrame&)> change;
  std::uint8_t code;
};

TEST(RawSensorFrame, EachRefusalAndTheValidFrame) {
  const Row rows[] = {
      {"valid", [](RawSensorFrame&) {}, kRawFrameValid},
      {"valid without options",
       [](RawSensorFrame& f) {
         f.second_white_level.reset(), f.black_levels.reset(), f.linearization.reset();
         f.white_balance.reset(), f.white_balance_alternate.reset(), f.white_balance_neutral.reset();
         f.illuminant_1.reset(), f.illuminant_2.reset(), f.matrices_4.reset(), f.matrices_3.reset();
         f.extra_text.reset(), f.fingerprint.reset();
       },
       kRawFrameValid},
      {"valid 6x6 pattern",
       [](RawSensorFrame& f) {
         f.layout.kind = 1;
         f.layout.xtrans.fill(2);
       },
       kRawFrameValid},
      {"valid float RGB", [](RawSensorFrame& f) { make_float(f, 3, 2, 3); }, kRawFrameValid},
      {"abi", [](RawSensorFrame& f) { f.abi_version = 2; }, 0},
      {"zero width", [](RawSensorFrame& f) { f.width = 0; }, 1},
      {"edge", [](RawSensorFrame& f) { f.height = 65536; }, 2},
      {"estimate overflow", [](RawSensorFrame& f) { f.extra_bytes = std::numeric_limits<std::uint64_t>::max() - 10; },
       3},
      // 65535^2 x 2 bytes of samples: refused before the buffer is looked at.
      {"sample bytes",
       [](RawSensorFrame& f) {
         f.width = 65535;
         f.height = 65535;
       },
       4},
      // 12000^2 float samples (576,000,000 bytes) pass; the estimate does not.
      {"estimate",
       [](RawSensorFrame& f) {
         f.width = 12000;
         f.height = 12000;
         f.samples = std::vector<float>{};
       },
       4},
      {"extra bytes over the estimate", [](RawSensorFrame& f) { f.extra_bytes = 1'200'000'000; }, 4},
      {"layout 3", [](RawSensorFrame& f) { f.layout.kind = 3; }, 5},
      {"layout 3 before zero size",
       [](RawSensorFrame& f) {
         f.layout.kind = 9;
         f.width = 0;
       },
       5},
      {"channels 5", [](RawSensorFrame& f) { f.layout = {.kind = 2, .channels = 5}; }, 6},
      {"channels 0", [](RawSensorFrame& f) { f.layout = {.kind = 2, .channels = 0}; }, 6},
      {"2x2 entry 4", [](RawSensorFrame& f) { f.layout.bayer[3] = 4; }, 7},
      {"6x6 entry 3",
       [](RawSensorFrame& f) {
         f.layout.kind = 1;
         f.layout.xtrans[35] = 3;
       },
       7},
      {"buffer length", [](RawSensorFrame& f) { std::get<0>(f.samples).pop_back(); }, 8},
      {"interleaved length", [](RawSensorFrame& f) { f.layout = {.kind = 2, .channels = 3}; }, 8},
      {"NaN sample",
       [](RawSensorFrame& f) {
         make_float(f, 4, 4, 1);
         std::get<1>(f.samples)[5] = kNaN;
       },
       9},
      {"inf sample",
       [](RawSensorFrame& f) {
         make_float(f, 4, 4, 1);
         std::get<1>(f.samples)[15] = -kInf;
       },
       9},
      {"active beyond width", [](RawSensorFrame& f) { f.active_area = {1, 0, 4, 4}; }, 10},
      {"active empty", [](RawSensorFrame& f) { f.active_area = {0, 0, 0, 4}; }, 10},
      {"crop beyond active",
       [](RawSensorFrame& f) {
         f.active_area = {1, 1, 2, 2};
         f.margins = {1, 1, 1, 1};
         f.crop = {1, 1, 3, 2};
       },
       11},
      {"crop empty", [](RawSensorFrame& f) { f.crop = {1, 1, 2, 0}; }, 11},
      // Margins sum to the right totals but sit one pixel off; tested before the crop.
      {"margins shifted",
       [](RawSensorFrame& f) {
         f.active_area = {1, 1, 2, 2};
         f.margins = {0, 1, 2, 1};
         f.crop = {0, 0, 9, 9};
       },
       12},
      {"aspect 0", [](RawSensorFrame& f) { f.pixel_aspect = 0.0f; }, 13},
      {"aspect NaN", [](RawSensorFrame& f) { f.pixel_aspect = kNaN; }, 13},
      {"aspect above 16", [](RawSensorFrame& f) { f.pixel_aspect = 16.001f; }, 13},
      {"aspect 16", [](RawSensorFrame& f) { f.pixel_aspect = 16.0f; }, kRawFrameValid},
      {"aspect subnormal", [](RawSensorFrame& f) { f.pixel_aspect = 1e-40f; }, kRawFrameValid},
      {"black pattern length",
       [](RawSensorFrame& f) { f.black_levels->pattern = RawBlackPattern{{1, 2, 3}, 2, 2}; }, 14},
      {"black pattern rows",
       [](RawSensorFrame& f) { f.black_levels->pattern = RawBlackPattern{std::vector<std::uint32_t>(17), 17, 1}; },
       14},
      {"black not below white",
       [](RawSensorFrame& f) {
         f.black_levels = RawBlackLevels{512, {0, 64, 0, 0}, RawBlackPattern{{3520, 0, 0, 0}, 2, 2}};
       },
       15},
      // Summed in 32 bits this would wrap to 0 and pass.
      {"black sum does not wrap",
       [](RawSensorFrame& f) { f.black_levels = RawBlackLevels{0xFFFFFFFFu, {1, 0, 0, 0}, std::nullopt}; }, 15},
      {"white 0", [](RawSensorFrame& f) { f.white_level = 0; }, 16},
      {"white 65536", [](RawSensorFrame& f) { f.white_level = 65536; }, 16},
      {"second white 0", [](RawSensorFrame& f) { f.second_white_level = 0; }, 16},
      {"float white 0",
       [](RawSensorFrame& f) {
         make_float(f, 4, 4, 1);
         f.white_level = 0;
       },
       16},
      {"float white above 65535",
       [](RawSensorFrame& f) {
         make_float(f, 4, 4, 1);
         f.white_level = 70000;
       },
       kRawFrameValid},
      {"linearisation 65537", [](RawSensorFrame& f) { f.linearization->resize(65537); }, 17},
      {"linearisation empty", [](RawSensorFrame& f) { f.linearization->clear(); }, 17},
      {"linearisation with floats",
       [](RawSensorFrame& f) {
         make_float(f, 4, 4, 1);
         f.linearization = std::vector<std::uint16_t>(2);
       },
       17},
      {"wb fourth negative", [](RawSensorFrame& f) { (*f.white_balance)[3] = -1.0f; }, 18},
      {"wb fourth -0 passes", [](RawSensorFrame& f) { (*f.white_balance)[3] = -0.0f; }, kRawFrameValid},
      {"wb first zero", [](RawSensorFrame& f) { (*f.white_balance_alternate)[0] = 0.0f; }, 18},
      {"neutral zero", [](RawSensorFrame& f) { (*f.white_balance_neutral)[1] = 0.0f; }, 18},
      {"illuminant NaN", [](RawSensorFrame& f) { f.illuminant_2 = std::array<float, 23>{0, 0, kNaN}; }, 19},
      {"matrix vector inf", [](RawSensorFrame& f) { f.matrices_3->second = {kInf}; }, 19},
      {"matrix row NaN", [](RawSensorFrame& f) { f.matrices_4->rows[0][3] = kNaN; }, 19},
      {"text 257", [](RawSensorFrame& f) { f.texts[5] = std::string(257, 'x'); }, 20},
      {"text 256 passes", [](RawSensorFrame& f) { f.texts[0] = std::string(256, 'x'); }, kRawFrameValid},
      {"seventh text 257 without fingerprint",
       [](RawSensorFrame& f) {
         f.extra_text = std::string(257, 'x');
         f.fingerprint.reset();
       },
       20},
      {"fingerprint 257", [](RawSensorFrame& f) { f.fingerprint = std::string(257, 'a'); }, 20},
      {"fingerprint 63", [](RawSensorFrame& f) { f.fingerprint = std::string(63, 'a'); }, 21},
      {"fingerprint upper case", [](RawSensorFrame& f) { f.fingerprint = std::string(64, 'A'); }, 21},
      {"fingerprint g", [](RawSensorFrame& f) { (*f.fingerprint)[10] = 'g'; }, 21},
  };
  for (const Row& row : rows) {
    RawSensorFrame f = valid_frame();
    row.change(f);
    EXPECT_EQ(int{f.validate()}, int{row.code}) << row.name;
  }
}

TEST(RawSensorFrame, SupportingChecks) {
  EXPECT_TRUE(rect_within({0, 0, 4, 4}, {0, 0, 4, 4}));
  EXPECT_FALSE(rect_within({0, 0, 0, 4}, {0, 0, 4, 4}));
  // Edge sums are taken in 64 bits: a wrapped end does not pass.
  EXPECT_FALSE(rect_within({0xFFFFFFF0u, 0, 0x20, 1}, {0, 0, 0xFFFFFFFFu, 1}));
  EXPECT_EQ(max_black_level({512, {0, 64, 0, 0}, RawBlackPattern{{3520, 1, 2, 3}, 2, 2}}), 4096u);
  EXPECT_EQ(max_black_level({7, {1, 2, 3, 4}, std::nullopt}), 11u);
  EXPECT_TRUE(wb_multipliers_valid({1, 1, 1, 0}));
  EXPECT_FALSE(wb_multipliers_valid({1, 1, kInf, 1}));
  EXPECT_FALSE(wb_multipliers_valid({1, 1, 1, kNaN}));
}

}  // namespace
}  // namespace orvo::engine::raw_source
