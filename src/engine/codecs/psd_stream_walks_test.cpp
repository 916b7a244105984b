#include "engine/codecs/psd_stream_walks.h"

#include <gtest/gtest.h>

#include "engine/export/working_icc.h"
#include "psd/test_bytes.h"

namespace orvo::engine::codecs {
namespace {

using psd::testing::Bytes;
using psd::testing::global_block;
using psd::testing::image_resource;

// A layer-and-mask section: layer info holding `layer_count`, an empty global
// mask info and the given global blocks.
Bytes section(const Bytes& blocks, unsigned layer_count = 0) {
  Bytes info;
  info.u16(layer_count).u16(0);
  return psd::testing::layer_and_mask(info, Bytes{}, blocks);
}

struct WalkCase {
  const char* name;
  Bytes section;
  std::uint16_t depth = 8;
  bool probe = false;
  bool strict = false;
  bool cancel = false;
  // Expected: either an error text, or the scope as offsets and the flag.
  std::string error = {};
  std::uint64_t start = 4, end = 8;
  bool unqualified = false;
};

PsdResult<LayerMaskScope> walk(const WalkCase& c) {
  CapturedPsdReader reader(c.section.b, {});
  std::function<bool()> probe;
  if (c.probe) probe = [cancel = c.cancel] { return cancel; };
  return probe_layer_mask_section(reader, 0, c.section.size(), c.depth, probe, c.strict);
}

TEST(PsdLayerMaskWalk, ScopesKeysAndModes) {
  const Bytes lr16 = global_block("Lr16", Bytes{}.u16(0).u16(0));
  const Bytes lr32 = global_block("Lr32", Bytes{}.u16(0).u16(0));
  // Offsets: layer info data 4..8, global mask 12..12; the first global block's
  // data begins at 24.
  Bytes eleven_trailing = lr16;
  eleven_trailing.zeros(11);
  Bytes short_padding;
  short_padding.str("8BIM").str("Patt").u32(5).zeros(5);  // padded end 3 bytes past the section
  Bytes many;
  for (int i = 0; i < 4097; ++i) many.raw(global_block("Patt", {}));
  Bytes big_signature;
  big_signature.str("8B64").str("Lr16").u32(0);
  const WalkCase cases[] = {
      {.name = "8-bit keeps the layer info", .section = section(lr16), .depth = 8},
      {.name = "16-bit takes Lr16", .section = section(lr16), .depth = 16, .start = 24, .end = 28},
      {.name = "32-bit takes Lr32",
       .section = section(Bytes{}.raw(lr16).raw(lr32)),
       .depth = 32,
       .start = 40,
       .end = 44},
      {.name = "the second Lr16 wins",
       .section = section(Bytes{}.raw(lr16).raw(lr16)),
       .depth = 16,
       .start = 40,
       .end = 44},
      {.name = "strict refuses a second Lr16",
       .section = section(Bytes{}.raw(lr16).raw(lr16)),
       .depth = 16,
       .strict = true,
       .error = "PSD native layer tree is duplicated"},
      {.name = "strict takes Lr32 beside zero layers",
       .section = section(lr32),
       .depth = 32,
       .strict = true,
       .start = 24,
       .end = 28},
      {.name = "strict refuses Lr32 beside layers",
       .section = section(lr32, 1),
       .depth = 32,
       .strict = true,
       .error = "PSD contains competing native layer trees"},
      {.name = "strict refuses identity blocks",
       .section = section(global_block("OvCV", Bytes{}.u32(0))),
       .strict = true,
       .error = "Saved PSD identity takes precedence over fresh equivalence"},
      {.name = "Txt2 is unqualified",
       .section = section(global_block("Txt2", {})),
       .unqualified = true},
      {.name = "CAI is unqualified",
       .section = section(global_block("CAI ", {})),
       .unqualified = true},
      {.name = "Patt and lnk2 are qualified",
       .section = section(Bytes{}.raw(global_block("Patt", {})).raw(global_block("lnk2", {})))},
      {.name = "8B64 blocks are refused",
       .section = section(big_signature),
       .error = "PSD global layer record is invalid"},
      {.name = "11 trailing bytes are ignored", .section = section(eleven_trailing)},
      {.name = "11 trailing bytes stop the probe",
       .section = section(eleven_trailing),
       .probe = true,
       .error = "PSD scope probe did not finish"},
      {.name = "short padding passes the plain walk", .section = section(short_padding)},
      {.name = "short padding stops the probe",
       .section = section(short_padding),
       .probe = true,
       .error = "PSD global layer record padding is truncated"},
      {.name = "the probe ends exactly at the end",
       .section = section(lr16),
       .depth = 16,
       .probe = true,
       .start = 24,
       .end = 28},
      {.name = "a cancelled probe",
       .section = section(lr16),
       .probe = true,
       .cancel = true,
       .error = "PSD scope probe did not finish"},
      {.name = "4,097 blocks pass the plain walk", .section = section(many)},
      {.name = "4,097 blocks stop the probe",
       .section = section(many),
       .probe = true,
       .error = "PSD scope probe did not finish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scope = walk(c);
    if (!c.error.empty()) {
      EXPECT_EQ(scope.error(), c.error);
    } else {
      ASSERT_TRUE(scope) << scope.error();
      EXPECT_EQ(*scope, (LayerMaskScope{c.start, c.end, c.unqualified}));
    }
  }
}

TEST(PsdLayerMaskWalk, EmptySectionAndMissingGlobalMask) {
  CapturedPsdReader empty(std::span<const std::uint8_t>{}, {});
  EXPECT_EQ(walk_layer_mask_section(empty, 0, 0, 8), (LayerMaskScope{0, 0, false}));
  EXPECT_TRUE(probe_layer_mask_section(
      empty, 0, 0, 8, [] { return false; }, true));
  // A section holding only the layer info (fewer than 4 bytes after it).
  Bytes only_info;
  only_info.u32(2).u16(0).u8(0);
  CapturedPsdReader reader(only_info.b, {});
  EXPECT_EQ(walk_layer_mask_section(reader, 0, only_info.size(), 8), (LayerMaskScope{4, 6, false}));
  // A length past the section.
  Bytes long_info;
  long_info.u32(9).u16(0);
  CapturedPsdReader bad(long_info.b, {});
  EXPECT_EQ(walk_layer_mask_section(bad, 0, long_info.size(), 8).error(),
            "PSD section extends beyond the file");
}

std::vector<std::uint8_t> working_profile(bool linear) {
  auto bytes = export_::working_icc::profile_bytes(linear);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes.value_or(std::vector<std::uint8_t>{});
}

PsdResult<bool> icc_check(const Bytes& resources, std::uint16_t depth = 8) {
  CapturedPsdReader reader(resources.b, {});
  return check_resource_icc(reader, 0, resources.size(), depth);
}

TEST(PsdImageResourceWalk, Framing) {
  struct Case {
    const char* name;
    Bytes resources;
    PsdResult<bool> expected;
  };
  Bytes name3;  // name byte 3: three name bytes, no pad
  name3.str("8BIM").u16(1000).u8(3).str("abc").u32(2).u16(7);
  Bytes name4;  // name byte 4: five bytes skipped
  name4.str("8BIM").u16(1000).u8(4).str("abcd").u8(0).u32(2).u16(7);
  Bytes odd_unpadded;
  odd_unpadded.str("8BIM").u16(1000).u8(0).u8(0).u32(1).u8(9);
  Bytes bad_signature;
  bad_signature.str("8BIX").u16(1000).u16(0).u32(0);
  Bytes long_name;
  long_name.str("8BIM").u16(1000).u8(9).str("abc").zeros(4);
  Bytes trailing = image_resource(1000, Bytes{}.u16(1));
  trailing.zeros(11);
  const Case cases[] = {
      {"no resources", Bytes{}, true},
      {"name byte 3", name3, true},
      {"name byte 4", name4, true},
      {"pad byte past the section", odd_unpadded,
       std::unexpected("PSD resource padding exceeds section")},
      {"bad signature", bad_signature, std::unexpected("PSD image resource signature is invalid")},
      {"name past the section", long_name, std::unexpected("PSD resource name exceeds section")},
      {"11 bytes left over", trailing, std::unexpected("PSD image resources are invalid")},
      {"data past the section", Bytes{}.str("8BIM").u16(1000).u16(0).u32(50),
       std::unexpected("PSD section extends beyond the file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(icc_check(c.resources), c.expected);
  }
}

TEST(PsdImageResourceWalk, IccProfiles) {
  const auto srgb = working_profile(false);
  const auto linear = working_profile(true);
  auto icc = [](const std::vector<std::uint8_t>& profile) {
    return image_resource(1039, Bytes{}.raw(profile));
  };
  // The working profile with another description (the 'desc' tag's text) is
  // still the working profile; another white point is not.
  auto tag_data_at = [&](std::string_view signature) {
    const std::uint32_t count =
        (srgb[128] << 24) | (srgb[129] << 16) | (srgb[130] << 8) | srgb[131];
    for (std::size_t e = 132; e < 132 + 12 * count; e += 12)
      if (std::equal(signature.begin(), signature.end(), srgb.begin() + static_cast<long>(e)))
        return static_cast<std::size_t>((srgb[e + 4] << 24) | (srgb[e + 5] << 16) |
                                        (srgb[e + 6] << 8) | srgb[e + 7]);
    return std::size_t{0};
  };
  std::vector<std::uint8_t> other_description = srgb;
  other_description[tag_data_at("desc") + 40] ^= 0x01;
  std::vector<std::uint8_t> other_white = srgb;
  other_white[tag_data_at("wtpt") + 9] ^= 0x01;
  struct Case {
    const char* name;
    Bytes resources;
    std::uint16_t depth;
    bool expected;
  };
  const Case cases[] = {
      {"working profile", Bytes{}.raw(image_resource(1000, Bytes{}.u16(1))).raw(icc(srgb)), 8,
       true},
      {"working profile at 16 bits", icc(srgb), 16, true},
      {"linear variant at 32 bits", icc(linear), 32, true},
      {"ordinary profile at 32 bits", icc(srgb), 32, false},
      {"linear variant at 8 bits", icc(linear), 8, false},
      {"another description", icc(other_description), 8, true},
      {"another white point", icc(other_white), 8, false},
      {"two working profiles", Bytes{}.raw(icc(srgb)).raw(icc(srgb)), 8, false},
      {"not a profile", image_resource(1039, Bytes{}.str("not a profile")), 8, false},
      {"empty profile", image_resource(1039, Bytes{}), 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(icc_check(c.resources, c.depth), c.expected);
  }
}

TEST(PsdImageResourceWalk, ProfileSizeLimit) {
  // A 4 MiB resource is read and parsed (and is not the working profile); one
  // byte more is not read at all, which the short file shows: reading it would
  // fail.
  Bytes at_limit = image_resource(1039, Bytes{}.zeros(kMaxIccResourceBytes));
  EXPECT_EQ(icc_check(at_limit), false);
  Bytes over;
  over.str("8BIM").u16(1039).u16(0).u32(static_cast<std::uint32_t>(kMaxIccResourceBytes + 1));
  over.zeros(kMaxIccResourceBytes + 2);
  CapturedPsdReader reader(over.b, [] { return false; });
  EXPECT_EQ(check_resource_icc(reader, 0, over.size(), 8), false);
}

}  // namespace
}  // namespace orvo::engine::codecs
