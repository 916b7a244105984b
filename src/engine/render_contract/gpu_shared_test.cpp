#include "engine/render_contract/gpu_shared.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/render_contract/colour_grading.h"
#include "engine/render_contract/extreme_tone_guard.h"
#include "engine/render_contract/tone.h"

namespace orvo::engine::render_contract {
namespace {

namespace w = settings_word;

std::vector<float> identity_curves() {
  std::vector<float> c(768);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(i % 256) / 255.0f;
  return c;
}

LocalMask linear_mask(float exposure, bool enabled = true) {
  LocalMask m;
  m.enabled = enabled;
  m.feather = 0.3f;
  m.shape = LinearShape<MaskFamily>{{0.1f, 0.2f}, {0.8f, 0.9f}};
  m.adjustments.exposure = exposure;
  return m;
}

TEST(PackContractUniforms, PlainRecordIsTheLegacyArray) {
  RenderContractParams p;
  p.temperature = 12;
  p.exposure_ev = 0.75f;
  p.develop.vignette = -30;
  p.basic.sepia = true;
  const std::vector<float> s = pack_contract_uniforms(p);
  ASSERT_EQ(s.size(), w::legacy_length);
  EXPECT_EQ(s[0], 12.0f);
  EXPECT_EQ(s[2], 0.75f);
  EXPECT_EQ(s[4], 1.0f);    // levels gamma
  EXPECT_EQ(s[5], 255.0f);  // levels input white
  EXPECT_EQ(s[10], 50.0f);  // neutral shadow width
  EXPECT_EQ(s[14], 1.0f);   // LUT strength
  EXPECT_EQ(s[49], -30.0f);
  EXPECT_EQ(s[66], 1.0f);
  const std::vector<float> geometry(s.begin() + 53, s.begin() + 61);
  EXPECT_EQ(geometry, (std::vector<float>{0, 1, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(s[w::mask_count], 0.0f);
  for (std::size_t i = w::mask_slots; i < w::white_balance_gains; ++i) EXPECT_EQ(s[i], 0.0f) << i;
  EXPECT_EQ(s[145], 1.0f);
  EXPECT_EQ(s[146], 1.0f);
  EXPECT_EQ(s[147], 1.0f);
  EXPECT_EQ(s[w::extended_range], 0.0f);

  p.float_source = true;
  EXPECT_EQ(pack_contract_uniforms(p)[w::extended_range], 1.0f);
}

TEST(PackContractUniforms, CurvesFlag) {
  struct Case {
    std::string name;
    std::vector<float> curves;
    float flag;
  };
  std::vector<float> changed = identity_curves();
  changed[300] = 0.5f;
  std::vector<float> short_list = identity_curves();
  short_list.pop_back();
  short_list[10] = 0.9f;
  const std::vector<Case> cases = {{"none", {}, 0.0f},
                                   {"identity", identity_curves(), 0.0f},
                                   {"one changed sample", changed, 1.0f},
                                   {"wrong length", short_list, 0.0f}};
  for (const Case& c : cases) {
    RenderContractParams p;
    p.curves = c.curves;
    EXPECT_EQ(pack_contract_uniforms(p)[w::curves_flag], c.flag) << c.name;
  }
}

TEST(PackContractUniforms, HslFlagsAndMixerSelection) {
  RenderContractParams p;
  p.hsl[2].saturation_shift = 10;
  p.hsl[6].hue_shift = -5;
  std::vector<float> s = pack_contract_uniforms(p);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(s[w::hsl_flags + i], (i == 2 || i == 6) ? 1.0f : 0.0f) << i;
  }
  EXPECT_EQ(s[31 + 2], 10.0f);
  EXPECT_EQ(s[23 + 6], -5.0f);

  p.colour_mixer_v2 = 1;
  s = pack_contract_uniforms(p);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(s[w::hsl_flags + i], 2.0f) << i;
  EXPECT_EQ(s[23 + 6], -5.0f);  // the shifts are carried for either mixer

  RenderContractParams neutral;
  neutral.colour_mixer_v2 = 1;
  s = pack_contract_uniforms(neutral);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(s[w::hsl_flags + i], 0.0f) << i;
}

TEST(PackContractUniforms, FirstFourEnabledMasksTakeTheSlots) {
  RenderContractParams p;
  p.local_masks.push_back(linear_mask(1.0f, false));  // disabled: no slot
  for (int i = 0; i < 6; ++i) p.local_masks.push_back(linear_mask(0.1f * static_cast<float>(i + 1)));
  p.local_masks[2].invert = true;
  const std::vector<float> s = pack_contract_uniforms(p);
  ASSERT_EQ(s.size(), w::legacy_length);
  EXPECT_EQ(s[w::mask_count], 4.0f);
  for (std::size_t slot = 0; slot < 4; ++slot) {
    const float* q = s.data() + w::mask_slots + slot * w::mask_slot_words;
    EXPECT_EQ(q[0], 0.0f) << slot;  // linear
    EXPECT_EQ(q[1], slot == 1 ? 1.0f : 0.0f) << slot;
    EXPECT_EQ(q[2], 0.3f);
    EXPECT_EQ(q[3], 0.1f);
    EXPECT_EQ(q[6], 0.9f);
    EXPECT_EQ(q[7], 0.1f * static_cast<float>(slot + 1)) << slot;
  }
  for (std::size_t i = w::raster_windows; i < w::white_balance_gains; ++i) EXPECT_EQ(s[i], 0.0f);
}

TEST(PackContractUniforms, SlotKinds) {
  struct Case {
    std::string name;
    LocalMaskShape shape;
    std::uint16_t raster_feather_px;
    float kind;
  };
  const std::vector<Case> cases = {
      {"linear", LinearShape<MaskFamily>{{0.1f, 0.1f}, {0.9f, 0.9f}}, 0, 0.0f},
      {"radial", RadialShape<MaskFamily>{{0.5f, 0.5f}, {0.2f, 0.3f}}, 0, 1.0f},
      {"raster", RasterShape<MaskFamily>{}, 0, 2.0f},
      {"graduated", GraduatedShape<MaskFamily>{{0.1f, 0.1f}, {0.9f, 0.9f}}, 0, 3.0f},
      {"composite", CompositeShape{}, 0, 3.0f},
      {"local source", LocalSourceShape<MaskFamily>{}, 0, 3.0f},
      {"radial with raster feather", RadialShape<MaskFamily>{{0.5f, 0.5f}, {0.2f, 0.3f}}, 3,
       3.0f},
  };
  for (const Case& c : cases) {
    RenderContractParams p;
    LocalMask m;
    m.shape = c.shape;
    m.raster_feather_px = c.raster_feather_px;
    m.adjustments.contrast = 0.2f;
    p.local_masks.push_back(m);
    const std::vector<float> s = pack_contract_uniforms(p);
    const float* q = s.data() + w::mask_slots;
    EXPECT_EQ(q[0], c.kind) << c.name;
    const bool analytic = c.kind < 2.0f;
    EXPECT_EQ(q[3] != 0.0f || q[5] != 0.0f, analytic) << c.name;  // points only when analytic
    EXPECT_EQ(q[10], 0.2f) << c.name;
  }
}

TEST(PackContractUniforms, RawWhiteBalanceGains) {
  RenderContractParams p;
  p.raw_white_balance = RawWhiteBalance{5000, 0, 6500, 10};
  const Rgb gains = raw_white_balance_gains(*p.raw_white_balance);
  ASSERT_NE(gains[0], 1.0f);
  const std::vector<float> s = pack_contract_uniforms(p);
  EXPECT_EQ(s[145], gains[0]);
  EXPECT_EQ(s[146], gains[1]);
  EXPECT_EQ(s[147], gains[2]);
}

TEST(PackContractUniforms, ColourGradingTail) {
  RenderContractParams p;
  p.colour_grading = ColourGradingParams{};
  EXPECT_EQ(pack_contract_uniforms(p).size(), w::legacy_length);  // all chromas 0

  p.colour_grading->midtones = {200.0f, 0.4f};
  p.colour_grading->balance = 20;
  const auto prepared = prepare_colour_grading(*p.colour_grading);
  ASSERT_TRUE(prepared.has_value());
  const std::vector<float> s = pack_contract_uniforms(p);
  ASSERT_EQ(s.size(), w::mono_mix);
  EXPECT_EQ(s[149], 1.0f);
  EXPECT_EQ(s[150], prepared->blend);
  EXPECT_EQ(s[151], prepared->balance_point);
  EXPECT_EQ(s[153], 0.4f);
  EXPECT_EQ(s[158], prepared->tints[1][0]);
  EXPECT_EQ(s[163], prepared->tints[2][2]);
}

TEST(PackContractUniforms, MonoMixTailWithoutGrading) {
  RenderContractParams p;
  p.mono_mix = MonoMixParams{};
  EXPECT_EQ(pack_contract_uniforms(p).size(), w::legacy_length);  // inactive block

  p.mono_mix->mixer_enabled = true;
  p.mono_mix->monochrome = true;
  p.mono_mix->matrix[0] = {0.4f, 0.4f, 0.2f, 0.0f};
  const std::vector<float> s = pack_contract_uniforms(p);
  ASSERT_EQ(s.size(), w::tone_guard);
  for (std::size_t i = w::grading; i < w::mono_mix; ++i) EXPECT_EQ(s[i], 0.0f) << i;
  EXPECT_EQ(s[164], 0.0f);
  EXPECT_EQ(s[173], 1.0f);
  EXPECT_EQ(s[174], 1.0f);
  EXPECT_EQ(s[176], 0.4f);
  EXPECT_EQ(s[178], 0.2f);
  EXPECT_EQ(s[186], 1.0f);  // identity blue row
}

TEST(PackContractUniforms, ToneGuardTail) {
  RenderContractParams p;
  p.extreme_tone_guard = 1;
  EXPECT_EQ(pack_contract_uniforms(p).size(), w::legacy_length);  // tone-neutral record

  p.exposure_ev = 0.5f;
  const auto guard = extreme_tone_guard_for(p);
  ASSERT_TRUE(guard.has_value());
  const std::vector<float> s = pack_contract_uniforms(p);
  ASSERT_EQ(s.size(), w::local_adjust);
  for (std::size_t i = w::grading; i < w::tone_guard; ++i) EXPECT_EQ(s[i], 0.0f) << i;
  EXPECT_EQ(s[188], 1.0f);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(s[189 + 4 * c], guard->channels[c].plateau);
    EXPECT_EQ(s[190 + 4 * c], guard->channels[c].width);
    EXPECT_EQ(s[191 + 4 * c], guard->channels[c].knee);
    EXPECT_EQ(s[192 + 4 * c], guard->channels[c].clip);
  }

  p.extreme_tone_guard = 0;
  EXPECT_EQ(pack_contract_uniforms(p).size(), w::legacy_length);
}

TEST(PackContractUniforms, LocalAdjustTails) {
  RenderContractParams p;
  p.local_masks.push_back(linear_mask(0.2f));
  p.local_masks.push_back(linear_mask(0.3f));
  p.local_masks[1].local_adjust_v1 = LocalAdjustV1Settings{.amount = 50};
  std::vector<float> s = pack_contract_uniforms(p);
  ASSERT_EQ(s.size(), w::local_tone);
  EXPECT_EQ(s[201], 0.0f);
  EXPECT_EQ(s[202], 0.0f);
  EXPECT_EQ(s[203], 1.0f);
  EXPECT_EQ(s[204], 0.5f);

  p.local_masks[1].local_adjust_v1->shadows = -20;
  s = pack_contract_uniforms(p);
  ASSERT_EQ(s.size(), w::max_length);
  EXPECT_EQ(s[211], 0.0f);
  EXPECT_EQ(s[212], -20.0f);

  // A disabled mask with the settings still appends the tail, with no slot marked.
  RenderContractParams off;
  off.local_masks.push_back(linear_mask(0.2f, false));
  off.local_masks[0].local_adjust_v1 = LocalAdjustV1Settings{.amount = 50};
  s = pack_contract_uniforms(off);
  ASSERT_EQ(s.size(), w::local_tone);
  for (std::size_t i = w::local_adjust; i < w::local_tone; ++i) EXPECT_EQ(s[i], 0.0f);
}

TEST(ContractDispatchChunk, FromDeviceLimits) {
  struct Case {
    std::uint32_t alignment;
    std::uint32_t groups;
    std::uint32_t chunk;
  };
  const std::vector<Case> cases = {
      {256, 65535, 65472},  // 16 pixels per alignment unit: lcm 64
      {16, 65535, 65472},   {4, 100, 64},     {2048, 65535, 65408},  // lcm(128, 64) = 128
      {256, 63, 0},         {2048, 127, 0},   {256, 64, 64},
  };
  for (const Case& c : cases) {
    gpu::Limits limits;
    limits.min_storage_buffer_offset_alignment = c.alignment;
    limits.max_compute_workgroups_per_dimension = c.groups;
    const std::uint32_t chunk = contract_dispatch_chunk(limits);
    EXPECT_EQ(chunk, c.chunk) << c.alignment << " " << c.groups;
    if (chunk != 0) {
      EXPECT_EQ(16ull * chunk % c.alignment, 0u) << c.alignment;
    }
  }
}

}  // namespace
}  // namespace orvo::engine::render_contract
