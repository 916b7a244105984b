#include "engine/codecs/psd_stream_curves_layers.h"

#include <gtest/gtest.h>

#include "engine/codecs/psd_stream_test_files.h"

namespace orvo::engine::codecs {
namespace {

using namespace codecs::testing;
using psd::testing::tagged;
using Strings = std::vector<std::string>;

// A curves layer with the plain mask: 20-byte record, all-zero bounds,
// default 255, flags 0, and a raw empty user-mask channel.
TestLayer masked_curves_layer(std::size_t mask_length = 20) {
  TestLayer l = curves_layer("Masked");
  Bytes mask = Bytes{}.zeros(16).u8(255).u8(0).zeros(2);
  mask.b.resize(mask_length, 0);
  l.mask = mask;
  l.channels.push_back(TestChannel{-2, 0, {}});
  return l;
}

struct Collected {
  std::vector<std::uint64_t> indices;
  std::string error;
};

Collected collect(const std::vector<TestLayer>& layers,
                  Bytes resources = working_profile_resource()) {
  FileSpec desc;
  desc.layers = layers;
  desc.resources = std::move(resources);
  auto i = inspect_bytes(psd_bytes(desc));
  if (!i) return {{}, i.error()};
  std::vector<std::uint64_t> indices;
  for (const auto& c : i->curves_layers) indices.push_back(c.source_index);
  return {indices, ""};
}

TEST(PsdCurvesLayers, WhichLayersAreCollected) {
  const Bytes two_profiles =
      Bytes{}.raw(working_profile_resource()).raw(working_profile_resource());
  TestLayer with_levels = curves_layer();
  with_levels.blocks.raw(tagged("levl", Bytes{}.u32(0)));
  TestLayer big_block = adjustment_layer("Big", "curv", Bytes{}.zeros(600 - 12));
  TestLayer user_mask_without_record = curves_layer();
  user_mask_without_record.channels.push_back(TestChannel{-2, 0, {}});
  TestLayer compressed_mask = masked_curves_layer();
  compressed_mask.channels.back().compression = 1;
  TestLayer multiply = curves_layer();
  multiply.blend = "mul ";
  struct Case {
    const char* name;
    std::vector<TestLayer> layers;
    Bytes resources;
    std::vector<std::uint64_t> indices;
  };
  const Case cases[] = {
      {"top level", {pixel_layer("bg"), curves_layer()}, working_profile_resource(), {1}},
      {"after a group",
       {folder_divider(), pixel_layer("a"), folder_header("G"), curves_layer()},
       working_profile_resource(),
       {3}},
      {"inside a group",
       {folder_divider(), curves_layer(), folder_header("G")},
       working_profile_resource(),
       {}},
      {"folder without divider",
       {folder_header("G"), curves_layer()},
       working_profile_resource(),
       {1}},
      {"no profile", {curves_layer()}, Bytes{}, {}},
      {"two profiles", {curves_layer()}, two_profiles, {}},
      {"the linear variant", {curves_layer()}, working_profile_resource(true), {}},
      {"with a levels block", {with_levels}, working_profile_resource(), {}},
      {"600-byte block", {big_block}, working_profile_resource(), {}},
      {"plain mask", {masked_curves_layer()}, working_profile_resource(), {0}},
      {"36-byte mask", {masked_curves_layer(36)}, working_profile_resource(), {}},
      {"user mask channel without a mask record",
       {user_mask_without_record},
       working_profile_resource(),
       {}},
      {"compressed mask channel", {compressed_mask}, working_profile_resource(), {}},
      {"multiply", {multiply}, working_profile_resource(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = collect(c.layers, c.resources);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.indices, c.indices);
  }
}

TEST(PsdCurvesLayers, CollectedLayerAndRebuiltSummary) {
  FileSpec desc;
  desc.resources = working_profile_resource();
  TestLayer hidden = curves_layer("Hidden curves");
  hidden.flags = 0x02;
  desc.layers = {pixel_layer("bg"), masked_curves_layer(),
                 adjustment_layer("Tone", "levl", Bytes{}.u32(0)), hidden};
  auto i = inspect_bytes(psd_bytes(desc));
  ASSERT_TRUE(i) << i.error();
  ASSERT_EQ(i->curves_layers.size(), 2u);
  const auto& c = i->curves_layers[0];
  EXPECT_EQ(c.name, "Masked");
  EXPECT_EQ(c.source_index, 1u);
  EXPECT_TRUE(c.visible);
  EXPECT_EQ(c.opacity, 255);
  EXPECT_EQ(c.disposition, PsdCurvesDisposition::AppliedReadOnly);
  ASSERT_TRUE(c.mask);
  EXPECT_EQ(c.mask->default_colour, 255);
  EXPECT_EQ(c.mask->encoded_plane, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(c.mask->padding, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(c.record.tagged,
            tagged("curv", psd::testing::curves_block_data(kFourComposite, kFourRed)).b);
  EXPECT_FALSE(i->curves_layers[1].visible);
  EXPECT_EQ(i->curves_layers[1].disposition, PsdCurvesDisposition::AppliedReadOnly);
  // The collected curves layers leave the adjustment summary.
  EXPECT_EQ(i->adjustment_summary, Strings{"Tone (Levels)"});

  auto without = inspect_bytes(psd_bytes(desc), true, /*read_curves=*/false);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->curves_layers.empty());
  EXPECT_EQ(without->adjustment_summary,
            (Strings{"Hidden curves (Curves)", "Masked (Curves)", "Tone (Levels)"}));
}

TEST(PsdCurvesLayers, MetadataBudget) {
  // Each collected layer costs its block (108 bytes), its name and 1,024
  // bytes: 30,000 layers with 100-byte names pass 32 MiB.
  std::vector<TestLayer> layers(30'000, curves_layer(std::string(100, 'c')));
  EXPECT_EQ(collect(layers).error, "PSD Curves metadata exceeds the 32 MiB safety limit");
  layers.resize(27'000);
  EXPECT_EQ(collect(layers).indices.size(), 27'000u);
}

TEST(PsdCurvesLayers, ResourceErrorsFailTheCollection) {
  Bytes bad;
  bad.str("8BIX").u16(1039).u16(0).u32(0);
  EXPECT_EQ(collect({curves_layer()}, bad).error, "PSD image resource signature is invalid");
  // Without a curves block the resources are never walked.
  EXPECT_EQ(collect({pixel_layer("a")}, bad).error, "");
}

}  // namespace
}  // namespace orvo::engine::codecs
