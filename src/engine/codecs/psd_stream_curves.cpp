#include "engine/codecs/psd_stream_curves.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/codecs/psd_curves_profile.h"

namespace orvo::engine::codecs {

namespace {

constexpr std::string_view kTruncated = "truncated record";
constexpr std::string_view kExtension = "unknown extension marker/version/count";
constexpr std::string_view kConflict = "conflicting extension channel/copy";

std::unexpected<EngineError> invalid(std::string_view reason) {
  return std::unexpected(curves_invalid(reason));
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct MeasuredCase {
  std::array<CurvePoint, 4> composite;
  std::size_t composite_n;
  std::array<CurvePoint, 4> red;
  std::size_t red_n;
};

constexpr MeasuredCase kFourPoint{{{{0, 11}, {72, 68}, {133, 128}, {255, 255}}},
                                  4,
                                  {{{0, 0}, {62, 57}, {157, 142}, {255, 255}}},
                                  4};
constexpr MeasuredCase kThreePoint{
    {{{0, 11}, {70, 70}, {255, 255}}}, 3, {{{0, 0}, {142, 151}, {255, 255}}}, 3};

bool same(const std::vector<CurvePoint>& points, const std::array<CurvePoint, 4>& expected,
          std::size_t n) {
  return points.size() == n && std::equal(points.begin(), points.end(), expected.begin());
}

bool plain_mask(const std::optional<CurvesImportMask>& mask) {
  if (!mask) return true;
  const auto zero2 = std::vector<std::uint8_t>{0, 0};
  return mask->padding == zero2 && mask->encoded_plane == zero2 &&
         mask->bounds == std::array<std::int32_t, 4>{0, 0, 0, 0} && mask->default_colour == 255 &&
         mask->flags == 0;
}

}  // namespace

EngineError curves_invalid(std::string_view reason) {
  return EngineError::invalid_parameter(fmt::format("PSD Curves: {}", reason));
}

EngineError curves_case_unsupported() {
  return EngineError::unsupported_operation(std::string(kCurvesCaseUnsupported));
}

CurvesResult<std::span<const std::uint8_t>> CurvesCursor::read_bytes(std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() - offset_) return invalid("length overflow");
  const std::size_t end = offset_ + count;
  if (end > data_.size()) return invalid(kTruncated);
  auto out = data_.subspan(offset_, count);
  offset_ = end;
  return out;
}

CurvesResult<std::uint16_t> CurvesCursor::read_u16() {
  auto b = read_bytes(2);
  if (!b) return std::unexpected(std::move(b.error()));
  return static_cast<std::uint16_t>(((*b)[0] << 8) | (*b)[1]);
}

CurvesResult<std::uint32_t> CurvesCursor::read_u32() {
  auto b = read_bytes(4);
  if (!b) return std::unexpected(std::move(b.error()));
  return be32(*b, 0);
}

CurvesResult<std::vector<CurvePoint>> CurvesCursor::read_curve() {
  auto count = read_u16();
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count < 2 || *count > 19) return invalid("point count outside 2..19");
  std::vector<CurvePoint> points;
  points.reserve(*count);
  for (unsigned i = 0; i < *count; ++i) {
    auto output = read_u16();
    if (!output) return std::unexpected(std::move(output.error()));
    auto input = read_u16();
    if (!input) return std::unexpected(std::move(input.error()));
    points.push_back({*input, *output});
  }
  if (auto sorted = validate_curve_points(points); !sorted)
    return std::unexpected(std::move(sorted.error()));
  return points;
}

CurvesResult<std::vector<CurvePoint>> validate_curve_points(std::span<const CurvePoint> points) {
  if (points.size() < 2 || points.size() > 19 ||
      std::any_of(points.begin(), points.end(),
                  [](const CurvePoint& p) { return p.input > 255 || p.output > 255; }))
    return invalid("invalid point coordinates/count");
  std::vector<CurvePoint> sorted(points.begin(), points.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a.input < b.input; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].input == sorted[i - 1].input) return invalid("duplicate input coordinate");
  return sorted;
}

CurvesResult<PsdCurvesRecord> parse_measured_curves(std::span<const std::uint8_t> block) {
  const std::size_t l = block.size();
  if (l > kMaxCurvesBlockBytes) return invalid("record exceeds measured-family bound");
  if (l < 8) return invalid(kTruncated);
  static constexpr std::array<std::uint8_t, 8> kHead{'8', 'B', 'I', 'M', 'c', 'u', 'r', 'v'};
  if (!std::equal(kHead.begin(), kHead.end(), block.begin()))
    return invalid("unknown tag signature/key");
  if (l < 12) return invalid(kTruncated);
  const std::uint64_t n = be32(block, 8);
  if (std::uint64_t{l} != 12 + n + (n % 2)) return invalid("tag length/padding mismatch");
  if (n % 2 != 0) return invalid("unknown odd-length envelope");

  const auto data = block.subspan(12);
  CurvesCursor cursor(data);
  auto prefix = cursor.read_bytes(7);
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  static constexpr std::array<std::uint8_t, 7> kPrefix{0, 0, 1, 0, 0, 0, 3};
  if (!std::equal(kPrefix.begin(), kPrefix.end(), prefix->begin()))
    return invalid("unknown opaque prefix");
  auto composite = cursor.read_curve();
  if (!composite) return std::unexpected(std::move(composite.error()));
  auto red = cursor.read_curve();
  if (!red) return std::unexpected(std::move(red.error()));

  auto marker = cursor.read_bytes(4);
  if (!marker) return std::unexpected(std::move(marker.error()));
  if (!std::equal(marker->begin(), marker->end(), "Crv ")) return invalid(kExtension);
  auto version = cursor.read_u16();
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version != 4) return invalid(kExtension);
  auto curve_count = cursor.read_u32();
  if (!curve_count) return std::unexpected(std::move(curve_count.error()));
  if (*curve_count != 2) return invalid(kExtension);

  const std::vector<CurvePoint>* legacy[2] = {&*composite, &*red};
  for (std::uint16_t channel = 0; channel < 2; ++channel) {
    auto index = cursor.read_u16();
    if (!index) return std::unexpected(std::move(index.error()));
    if (*index != channel) return invalid(kConflict);
    auto copy = cursor.read_curve();
    if (!copy) return std::unexpected(std::move(copy.error()));
    if (*copy != *legacy[channel]) return invalid(kConflict);
  }
  auto tail = cursor.read_bytes(3);
  if (!tail) return std::unexpected(std::move(tail.error()));
  if ((*tail)[0] != 0 || (*tail)[1] != 0 || (*tail)[2] != 0 || cursor.offset() != data.size())
    return invalid("unknown opaque tail/remaining length");

  PsdCurvesRecord record;
  record.tagged.assign(block.begin(), block.end());
  record.composite = std::move(*composite);
  record.red = std::move(*red);
  record.data_sha256 = core::sha256(data);
  return record;
}

CurvesResult<PsdCurvesDisposition> check_measured_curves_case(const PsdCurvesRecord& record,
                                                              const PsdCurvesCase& facts) {
  const bool accepted = facts.version == 1 && facts.colour_mode == 3 && facts.depth == 8 &&
                        facts.profile_sha256 && *facts.profile_sha256 == kPsdCurvesProfileSha256 &&
                        facts.opacity == 255 && facts.blend_key == psd_key("norm") &&
                        facts.fill_opaque && !facts.clipped && facts.blend_if_neutral &&
                        !facts.has_effects && !facts.has_vector_mask && !facts.has_knockout &&
                        facts.top_level && facts.curves_block_count == 1 &&
                        facts.adjustment_block_count == 1 && plain_mask(facts.mask);
  if (!accepted) return std::unexpected(curves_case_unsupported());
  auto composite = validate_curve_points(record.composite);
  if (!composite) return std::unexpected(std::move(composite.error()));
  auto red = validate_curve_points(record.red);
  if (!red) return std::unexpected(std::move(red.error()));
  if (same(*composite, kFourPoint.composite, kFourPoint.composite_n) &&
      same(*red, kFourPoint.red, kFourPoint.red_n))
    return PsdCurvesDisposition::AppliedReadOnly;
  if (same(*composite, kThreePoint.composite, kThreePoint.composite_n) &&
      same(*red, kThreePoint.red, kThreePoint.red_n) && !facts.visible)
    return PsdCurvesDisposition::PreservedHidden;
  return std::unexpected(curves_case_unsupported());
}

CurvesResult<std::array<std::uint8_t, 256>> curve_points_to_lut(
    std::span<const CurvePoint> points) {
  auto sorted = validate_curve_points(points);
  if (!sorted) return std::unexpected(std::move(sorted.error()));
  const std::size_t n = sorted->size();
  std::vector<double> x(n), y(n), h(n, 0.0), s(n, 0.0), m(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = (*sorted)[i].input;
    y[i] = (*sorted)[i].output;
  }
  for (std::size_t i = 1; i < n; ++i) {
    h[i] = x[i] - x[i - 1];
    s[i] = (y[i] - y[i - 1]) / h[i];
  }
  if (n >= 3) {
    std::vector<double> diag(n, 0.0), rhs(n, 0.0);
    diag[1] = 2.0 * (h[1] + h[2]);
    rhs[1] = 6.0 * (s[2] - s[1]);
    for (std::size_t i = 2; i + 1 < n; ++i) {
      const double f = h[i] / diag[i - 1];
      diag[i] = 2.0 * (h[i] + h[i + 1]) - h[i] * f;
      rhs[i] = 6.0 * (s[i + 1] - s[i]) - rhs[i - 1] * f;
    }
    for (std::size_t i = n - 2; i >= 1; --i) m[i] = (rhs[i] - h[i + 1] * m[i + 1]) / diag[i];
  }
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const double dv = v;
    double out;
    const auto exact = std::find_if(sorted->begin(), sorted->end(),
                                    [&](const CurvePoint& p) { return p.input == v; });
    if (exact != sorted->end()) {
      out = exact->output;
    } else if (dv < x[0]) {
      out = y[0];
    } else if (dv > x[n - 1]) {
      out = y[n - 1];
    } else {
      const std::size_t l =
          static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), dv) - x.begin());
      const double hl = x[l] - x[l - 1];
      const double a = (x[l] - dv) / hl;
      const double b = (dv - x[l - 1]) / hl;
      const double spline = a * y[l - 1] + b * y[l] +
                            hl * hl / 6.0 * (m[l - 1] * (a * a * a - a) + m[l] * (b * b * b - b));
      out = std::floor(std::clamp(spline, 0.0, 255.0) + 0.5);
    }
    table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp(out, 0.0, 255.0));
  }
  return table;
}

PsdCurvesLuts PsdCurvesLuts::from_tables(
    const std::optional<std::array<std::uint8_t, 256>>& composite,
    const std::optional<std::array<std::uint8_t, 256>>& red,
    const std::optional<std::array<std::uint8_t, 256>>& green,
    const std::optional<std::array<std::uint8_t, 256>>& blue) {
  PsdCurvesLuts luts;
  const std::optional<std::array<std::uint8_t, 256>>* given[4] = {&composite, &red, &green, &blue};
  for (std::size_t t = 0; t < 4; ++t) {
    if (!*given[t]) continue;
    luts.tables[t].values = **given[t];
    bool identity = true;
    for (std::size_t i = 0; i < 256; ++i) identity = identity && luts.tables[t].values[i] == i;
    luts.tables[t].enabled = !identity;
  }
  return luts;
}

CurvesResult<PsdCurvesStageRecord> build_curves_stage(PsdCurvesRecord record, bool preserved_hidden,
                                                      std::optional<CurvesImportMask> mask,
                                                      std::uint64_t source_index) {
  PsdCurvesCase canonical;
  canonical.version = 1;
  canonical.colour_mode = 3;
  canonical.depth = 8;
  canonical.profile_sha256 = kPsdCurvesProfileSha256;
  canonical.blend_key = psd_key("norm");
  canonical.visible = !preserved_hidden;
  canonical.curves_block_count = 1;
  canonical.adjustment_block_count = 1;
  canonical.mask = mask;
  auto disposition = check_measured_curves_case(record, canonical);
  if (!disposition) return std::unexpected(std::move(disposition.error()));
  const auto wanted = preserved_hidden ? PsdCurvesDisposition::PreservedHidden
                                       : PsdCurvesDisposition::AppliedReadOnly;
  if (*disposition != wanted) return std::unexpected(curves_case_unsupported());
  auto composite = curve_points_to_lut(record.composite);
  if (!composite) return std::unexpected(std::move(composite.error()));
  auto red = curve_points_to_lut(record.red);
  if (!red) return std::unexpected(std::move(red.error()));
  PsdCurvesStageRecord stage;
  stage.luts = PsdCurvesLuts::from_tables(*composite, *red, std::nullopt, std::nullopt);
  stage.record = std::move(record);
  stage.mask = std::move(mask);
  stage.source_index = source_index;
  stage.disposition = *disposition;
  return stage;
}

}  // namespace orvo::engine::codecs
