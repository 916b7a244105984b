#include "engine/codecs/psd_stream_curves.h"

#include <gtest/gtest.h>

#include "engine/codecs/psd_curves_profile.h"
#include "engine/export/working_icc.h"
#include "psd/test_bytes.h"

namespace orvo::engine::codecs {
namespace {

using psd::testing::Bytes;
using psd::testing::CurvePointPair;
using psd::testing::curves_block_data;
using psd::testing::tagged;

const std::vector<CurvePointPair> kFourComposite{{0, 11}, {72, 68}, {133, 128}, {255, 255}};
const std::vector<CurvePointPair> kFourRed{{0, 0}, {62, 57}, {157, 142}, {255, 255}};
const std::vector<CurvePointPair> kThreeComposite{{0, 11}, {70, 70}, {255, 255}};
const std::vector<CurvePointPair> kThreeRed{{0, 0}, {142, 151}, {255, 255}};

std::vector<std::uint8_t> block(const Bytes& data) { return tagged("curv", data).b; }
std::vector<std::uint8_t> four_point_block() {
  return block(curves_block_data(kFourComposite, kFourRed));
}
std::vector<std::uint8_t> three_point_block() {
  return block(curves_block_data(kThreeComposite, kThreeRed));
}

std::vector<CurvePoint> points(const std::vector<CurvePointPair>& pairs) {
  std::vector<CurvePoint> out;
  for (auto [in, out_value] : pairs)
    out.push_back({static_cast<std::uint16_t>(in), static_cast<std::uint16_t>(out_value)});
  return out;
}

TEST(MeasuredCurves, TheWorkingProfileDigestIsTheConstant) {
  auto profile = export_::working_icc::profile_bytes(false);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(core::sha256(*profile), kPsdCurvesProfileSha256);
}

TEST(MeasuredCurves, AcceptedBlocks) {
  const auto four = four_point_block();
  EXPECT_EQ(four.size(), 108u);
  auto record = parse_measured_curves(four);
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(record->tagged, four);
  EXPECT_EQ(record->composite, points(kFourComposite));
  EXPECT_EQ(record->red, points(kFourRed));
  EXPECT_EQ(record->data_sha256, core::sha256(std::span(four).subspan(12)));

  // The smallest block of the family: two points per curve.
  const auto smallest = block(curves_block_data({{0, 0}, {255, 255}}, {{0, 0}, {255, 255}}));
  EXPECT_EQ(smallest.size(), 76u);
  EXPECT_TRUE(parse_measured_curves(smallest));

  // Points out of order are accepted and kept in file order.
  const std::vector<CurvePointPair> shuffled{{255, 255}, {0, 11}, {133, 128}, {72, 68}};
  auto unordered = parse_measured_curves(block(curves_block_data(shuffled, kFourRed)));
  ASSERT_TRUE(unordered);
  EXPECT_EQ(unordered->composite, points(shuffled));
}

TEST(MeasuredCurves, GrammarReasons) {
  const auto four = four_point_block();
  auto patched = [&](std::size_t at, std::uint8_t value) {
    auto b = four;
    b[at] = value;
    return b;
  };
  auto with_data = [](const Bytes& data) { return block(data); };
  auto curve_data = [](const std::vector<CurvePointPair>& composite) {
    return curves_block_data(composite, kFourRed);
  };
  std::vector<CurvePointPair> twenty;
  for (unsigned i = 0; i < 20; ++i) twenty.push_back({i * 10, i * 10});

  // An odd data length, with and without the pad byte.
  Bytes odd = curves_block_data(kFourComposite, kFourRed);
  odd.u8(0);
  Bytes odd_with_pad;
  odd_with_pad.str("8BIMcurv").u32(static_cast<std::uint32_t>(odd.size())).raw(odd).u8(0);
  Bytes odd_without_pad;
  odd_without_pad.str("8BIMcurv").u32(static_cast<std::uint32_t>(odd.size())).raw(odd);

  // Extension copies that disagree with the legacy curves.
  auto extension = [](unsigned marker_version, std::uint32_t count, unsigned first_channel,
                      const std::vector<CurvePointPair>& copy) {
    Bytes d;
    auto curve = [&](const std::vector<CurvePointPair>& pts) {
      d.u16(static_cast<unsigned>(pts.size()));
      for (auto [in, out] : pts) d.u16(out).u16(in);
    };
    d.u8(0).u16(1).u32(3);
    curve(kFourComposite);
    curve(kFourRed);
    d.str("Crv ").u16(marker_version).u32(count).u16(first_channel);
    curve(copy);
    d.u16(1);
    curve(kFourRed);
    d.zeros(3);
    return d;
  };
  std::vector<CurvePointPair> reordered = kFourComposite;
  std::swap(reordered[1], reordered[2]);

  Bytes two_extra = curves_block_data(kFourComposite, kFourRed);
  two_extra.zeros(2);
  Bytes tail_one = curves_block_data(kFourComposite, kFourRed);
  tail_one.b.back() = 1;
  // Data that stops inside the composite curve, its length field consistent.
  Bytes cut;
  cut.u8(0).u16(1).u32(3).u16(4).u16(11).u16(0).u8(0);

  std::vector<std::uint8_t> marker = four;
  const std::size_t marker_at = 12 + 7 + 2 + 16 + 2 + 16;
  marker[marker_at + 3] = '!';

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"513 bytes", std::vector<std::uint8_t>(513, 0), "record exceeds measured-family bound"},
      {"7 bytes", std::vector<std::uint8_t>(four.begin(), four.begin() + 7), "truncated record"},
      {"10 bytes", std::vector<std::uint8_t>(four.begin(), four.begin() + 10), "truncated record"},
      {"levels key", patched(4, 'l'), "unknown tag signature/key"},
      {"8B64 signature", patched(2, '6'), "unknown tag signature/key"},
      {"odd length with its pad", odd_with_pad.b, "unknown odd-length envelope"},
      {"odd length without its pad", odd_without_pad.b, "tag length/padding mismatch"},
      {"length field one short", patched(11, static_cast<std::uint8_t>(four[11] - 2)),
       "tag length/padding mismatch"},
      {"prefix", patched(14, 2), "unknown opaque prefix"},
      {"twenty points", with_data(curve_data(twenty)), "point count outside 2..19"},
      {"one point", with_data(curve_data({{0, 0}})), "point count outside 2..19"},
      {"input 256", with_data(curve_data({{0, 0}, {256, 255}})), "invalid point coordinates/count"},
      {"output 300", with_data(curve_data({{0, 300}, {255, 255}})),
       "invalid point coordinates/count"},
      {"two inputs of 70", with_data(curve_data({{0, 0}, {70, 10}, {70, 90}, {255, 255}})),
       "duplicate input coordinate"},
      {"data ends inside a curve", with_data(cut), "truncated record"},
      {"extension marker", marker, "unknown extension marker/version/count"},
      {"extension version", with_data(extension(3, 2, 0, kFourComposite)),
       "unknown extension marker/version/count"},
      {"extension count", with_data(extension(4, 3, 0, kFourComposite)),
       "unknown extension marker/version/count"},
      {"extension channel", with_data(extension(4, 2, 1, kFourComposite)),
       "conflicting extension channel/copy"},
      {"copy in another order", with_data(extension(4, 2, 0, reordered)),
       "conflicting extension channel/copy"},
      {"copy with a bad point", with_data(extension(4, 2, 0, {{0, 0}, {0, 1}})),
       "duplicate input coordinate"},
      {"tail byte", with_data(tail_one), "unknown opaque tail/remaining length"},
      {"bytes after the tail", with_data(two_extra), "unknown opaque tail/remaining length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_measured_curves(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::InvalidParameter);
    EXPECT_EQ(r.error().text(), "PSD Curves: " + c.reason);
  }
}

TEST(MeasuredCurves, CursorReads) {
  const std::vector<std::uint8_t> data{0, 1, 0, 0, 0, 2};
  CurvesCursor cursor(data);
  EXPECT_EQ(*cursor.read_u16(), 1);
  EXPECT_EQ(*cursor.read_u32(), 2u);
  EXPECT_EQ(cursor.read_bytes(1).error().text(), "PSD Curves: truncated record");
  CurvesCursor near_end(data, std::numeric_limits<std::size_t>::max() - 1);
  EXPECT_EQ(near_end.read_u32().error().text(), "PSD Curves: length overflow");
}

PsdCurvesCase plain_case() {
  PsdCurvesCase c;
  c.version = 1;
  c.colour_mode = 3;
  c.depth = 8;
  c.profile_sha256 = kPsdCurvesProfileSha256;
  c.blend_key = psd_key("norm");
  c.curves_block_count = 1;
  c.adjustment_block_count = 1;
  return c;
}

CurvesImportMask plain_mask() {
  CurvesImportMask m;
  m.default_colour = 255;
  m.padding = {0, 0};
  m.encoded_plane = {0, 0};
  return m;
}

TEST(MeasuredCurves, SupportedCases) {
  const auto four = *parse_measured_curves(four_point_block());
  const auto three = *parse_measured_curves(three_point_block());
  const auto other_four = *parse_measured_curves(
      block(curves_block_data({{0, 11}, {72, 69}, {133, 128}, {255, 255}}, kFourRed)));
  const auto other_red = *parse_measured_curves(
      block(curves_block_data(kFourComposite, {{0, 0}, {62, 57}, {157, 143}, {255, 255}})));
  using Change = std::function<void(PsdCurvesCase&)>;
  const auto keep = [](PsdCurvesCase&) {};
  const auto hidden = [](PsdCurvesCase& c) { c.visible = false; };
  struct Case {
    const char* name;
    const PsdCurvesRecord* record;
    Change change;
    std::optional<PsdCurvesDisposition> expected;  // nothing: refused
  };
  const Case cases[] = {
      {"four-point, visible", &four, keep, PsdCurvesDisposition::AppliedReadOnly},
      {"four-point, hidden", &four, hidden, PsdCurvesDisposition::AppliedReadOnly},
      {"three-point, hidden", &three, hidden, PsdCurvesDisposition::PreservedHidden},
      {"three-point, visible", &three, keep, std::nullopt},
      {"another four-point composite", &other_four, keep, std::nullopt},
      {"another red curve", &other_red, keep, std::nullopt},
      {"plain mask", &four, [](PsdCurvesCase& c) { c.mask = plain_mask(); },
       PsdCurvesDisposition::AppliedReadOnly},
      {"mask default 0", &four,
       [](PsdCurvesCase& c) {
         c.mask = plain_mask();
         c.mask->default_colour = 0;
       },
       std::nullopt},
      {"mask flags", &four,
       [](PsdCurvesCase& c) {
         c.mask = plain_mask();
         c.mask->flags = 2;
       },
       std::nullopt},
      {"mask bounds", &four,
       [](PsdCurvesCase& c) {
         c.mask = plain_mask();
         c.mask->bounds[3] = 1;
       },
       std::nullopt},
      {"mask padding", &four,
       [](PsdCurvesCase& c) {
         c.mask = plain_mask();
         c.mask->padding = {0, 1};
       },
       std::nullopt},
      {"compressed mask plane", &four,
       [](PsdCurvesCase& c) {
         c.mask = plain_mask();
         c.mask->encoded_plane = {0, 1};
       },
       std::nullopt},
      {"16-bit document", &four, [](PsdCurvesCase& c) { c.depth = 16; }, std::nullopt},
      {"PSB", &four, [](PsdCurvesCase& c) { c.version = 2; }, std::nullopt},
      {"CMYK", &four, [](PsdCurvesCase& c) { c.colour_mode = 4; }, std::nullopt},
      {"no profile", &four, [](PsdCurvesCase& c) { c.profile_sha256.reset(); }, std::nullopt},
      {"another profile", &four, [](PsdCurvesCase& c) { c.profile_sha256 = core::sha256("other"); },
       std::nullopt},
      {"opacity 254", &four, [](PsdCurvesCase& c) { c.opacity = 254; }, std::nullopt},
      {"multiply", &four, [](PsdCurvesCase& c) { c.blend_key = psd_key("mul "); }, std::nullopt},
      {"fill opacity", &four, [](PsdCurvesCase& c) { c.fill_opaque = false; }, std::nullopt},
      {"clipped", &four, [](PsdCurvesCase& c) { c.clipped = true; }, std::nullopt},
      {"blend if", &four, [](PsdCurvesCase& c) { c.blend_if_neutral = false; }, std::nullopt},
      {"effects", &four, [](PsdCurvesCase& c) { c.has_effects = true; }, std::nullopt},
      {"vector mask", &four, [](PsdCurvesCase& c) { c.has_vector_mask = true; }, std::nullopt},
      {"knockout", &four, [](PsdCurvesCase& c) { c.has_knockout = true; }, std::nullopt},
      {"inside a group", &four, [](PsdCurvesCase& c) { c.top_level = false; }, std::nullopt},
      {"two curves blocks", &four, [](PsdCurvesCase& c) { c.curves_block_count = 2; },
       std::nullopt},
      {"two adjustment blocks", &four, [](PsdCurvesCase& c) { c.adjustment_block_count = 2; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PsdCurvesCase facts = plain_case();
    c.change(facts);
    auto result = check_measured_curves_case(*c.record, facts);
    if (c.expected) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(),
                EngineError::unsupported_operation("files.psd.curves_case_unsupported"));
    }
  }
}

TEST(MeasuredCurves, StageBuilder) {
  auto four =
      build_curves_stage(*parse_measured_curves(four_point_block()), false, plain_mask(), 7);
  ASSERT_TRUE(four) << four.error().display();
  EXPECT_EQ(four->disposition, PsdCurvesDisposition::AppliedReadOnly);
  EXPECT_EQ(four->source_index, 7u);
  EXPECT_EQ(four->mask, plain_mask());
  const auto& t = four->luts.tables;
  EXPECT_TRUE(t[0].enabled);
  EXPECT_TRUE(t[1].enabled);
  EXPECT_FALSE(t[2].enabled);
  EXPECT_FALSE(t[3].enabled);
  // The curves pass through their points.
  EXPECT_EQ(t[0].values[0], 11);
  EXPECT_EQ(t[0].values[72], 68);
  EXPECT_EQ(t[0].values[133], 128);
  EXPECT_EQ(t[0].values[255], 255);
  EXPECT_EQ(t[1].values[62], 57);
  EXPECT_EQ(t[1].values[157], 142);

  auto refused =
      build_curves_stage(*parse_measured_curves(four_point_block()), true, std::nullopt, 0);
  EXPECT_EQ(refused.error(), curves_case_unsupported());
  auto three =
      build_curves_stage(*parse_measured_curves(three_point_block()), true, std::nullopt, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->disposition, PsdCurvesDisposition::PreservedHidden);
  auto mask_refused = build_curves_stage(
      *parse_measured_curves(four_point_block()), false,
      [] {
        auto m = plain_mask();
        m.default_colour = 0;
        return m;
      }(),
      0);
  EXPECT_EQ(mask_refused.error(), curves_case_unsupported());
}

TEST(MeasuredCurves, CurveTables) {
  // Collinear points give the straight line: the identity, which is disabled.
  auto identity = curve_points_to_lut(points({{0, 0}, {128, 128}, {255, 255}}));
  ASSERT_TRUE(identity);
  for (int v = 0; v < 256; ++v) EXPECT_EQ((*identity)[static_cast<std::size_t>(v)], v);
  EXPECT_FALSE(PsdCurvesLuts::from_tables(*identity, std::nullopt, std::nullopt, std::nullopt)
                   .tables[0]
                   .enabled);

  // Two points: a straight line, flat outside them, rounded half up.
  auto line = curve_points_to_lut(points({{10, 20}, {110, 70}}));
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)[0], 20);
  EXPECT_EQ((*line)[11], 21);  // 20.5 rounds up
  EXPECT_EQ((*line)[60], 45);
  EXPECT_EQ((*line)[200], 70);

  // A spline that overshoots is clamped to 0..255.
  auto steep = curve_points_to_lut(points({{0, 0}, {20, 255}, {40, 0}, {255, 0}}));
  ASSERT_TRUE(steep);
  EXPECT_EQ((*steep)[20], 255);
  EXPECT_EQ((*steep)[40], 0);
  EXPECT_EQ((*steep)[100], 0);  // the undershoot after x = 40 clamps to 0

  EXPECT_EQ(curve_points_to_lut(points({{5, 5}})).error().text(),
            "PSD Curves: invalid point coordinates/count");
}

}  // namespace
}  // namespace orvo::engine::codecs
