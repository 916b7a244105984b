#include "engine/raw_source/sensor_frame.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvo::engine::raw_source {
namespace {

constexpr std::uint32_t kMaxEdge = 65535;
constexpr std::uint64_t kMaxSampleBytes = 600'000'000;
constexpr std::uint64_t kMaxEstimateBytes = 1'200'000'000;

constexpr std::uint8_t code(RawFrameRefusal r) { return static_cast<std::uint8_t>(r); }

bool finite_all(const float* first, const float* last) {
  return std::all_of(first, last, [](float v) { return std::isfinite(v); });
}

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

const char* raw_frame_refusal_text(std::uint8_t c) {
  static constexpr const char* kTexts[] = {
      "RAW frame ABI version mismatch",
      "RAW frame has a zero dimension",
      "RAW frame edge exceeds 65535",
      "RAW frame size arithmetic overflows",
      "RAW frame exceeds the memory limits",
      "RAW frame layout is not supported",
      "RAW frame channel count is outside 1..4",
      "RAW frame colour pattern has an invalid entry",
      "RAW frame sample count does not match its size",
      "RAW frame has a non-finite sample",
      "RAW frame active area lies outside the sensor",
      "RAW frame crop lies outside the active area",
      "RAW frame margins do not describe the active area",
      "RAW frame pixel aspect is invalid",
      "RAW frame black levels are malformed",
      "RAW frame black level is not below the white level",
      "RAW frame white level is invalid",
      "RAW frame linearisation table is invalid",
      "RAW frame white balance is invalid",
      "RAW frame colour calibration is not finite",
      "RAW frame text is too long",
      "RAW frame fingerprint is malformed",
      "RAW frame is valid",
  };
  return c < std::size(kTexts) ? kTexts[c] : "RAW frame refusal code is unknown";
}

bool rect_within(const RawRect& a, const RawRect& b) {
  if (a.width == 0 || a.height == 0) return false;
  if (a.x < b.x || a.y < b.y) return false;
  return std::uint64_t{b.x} + b.width >= std::uint64_t{a.x} + a.width &&
         std::uint64_t{b.y} + b.height >= std::uint64_t{a.y} + a.height;
}

std::uint64_t max_black_level(const RawBlackLevels& levels) {
  // In 64 bits: three 32-bit terms cannot wrap into a small level.
  std::uint64_t level = levels.base;
  level += *std::max_element(levels.per_channel.begin(), levels.per_channel.end());
  if (levels.pattern && !levels.pattern->values.empty()) {
    level += *std::max_element(levels.pattern->values.begin(), levels.pattern->values.end());
  }
  return level;
}

bool wb_multipliers_valid(const std::array<float, 4>& v) {
  return positive_finite(v[0]) && positive_finite(v[1]) && positive_finite(v[2]) &&
         (v[3] == 0.0f || positive_finite(v[3]));
}

template <std::size_t Columns>
bool matrix_rows_finite(const RawMatrixSet<Columns>& set) {
  for (const auto& row : set.rows) {
    if (!finite_all(row.data(), row.data() + row.size())) return false;
  }
  return finite_all(set.first.data(), set.first.data() + set.first.size()) &&
         finite_all(set.second.data(), set.second.data() + set.second.size());
}
template bool matrix_rows_finite<3>(const RawMatrixSet<3>&);
template bool matrix_rows_finite<4>(const RawMatrixSet<4>&);

std::uint8_t RawSensorFrame::validate() const {
  using R = RawFrameRefusal;
  if (abi_version != kRawFrameAbiVersion) return code(R::AbiVersionMismatch);

  std::uint64_t per_pixel = 1;
  switch (layout.kind) {
    case 0:
      if (std::any_of(layout.bayer.begin(), layout.bayer.end(), [](std::uint8_t e) { return e > 3; })) {
        return code(R::BadPatternValue);
      }
      break;
    case 1:
      if (std::any_of(layout.xtrans.begin(), layout.xtrans.end(), [](std::uint8_t e) { return e > 2; })) {
        return code(R::BadPatternValue);
      }
      break;
    case 2:
      if (layout.channels < 1 || layout.channels > 4) return code(R::BadChannelCount);
      per_pixel = layout.channels;
      break;
    default:
      return code(R::UnsupportedLayout);
  }

  if (width == 0 || height == 0) return code(R::ZeroDimension);
  if (width > kMaxEdge || height > kMaxEdge) return code(R::EdgeTooLarge);

  // Both edges are at most 2^16 and the channel count at most 4, so the sample
  // count and byte count fit 64 bits; only the extra bytes can overflow.
  const bool is_float = float_samples();
  const std::uint64_t n = per_pixel * width * height;
  const std::uint64_t sample_bytes = n * (is_float ? 4 : 2);
  if (sample_bytes > kMaxSampleBytes) return code(R::FrameTooLarge);
  std::uint64_t estimate = 0;
  if (__builtin_add_overflow(sample_bytes * (is_float ? 3 : 2), extra_bytes, &estimate)) {
    return code(R::SizeOverflow);
  }
  if (estimate > kMaxEstimateBytes) return code(R::FrameTooLarge);

  const std::size_t count = std::visit([](const auto& v) { return v.size(); }, samples);
  if (count != n) return code(R::BufferLengthMismatch);
  if (is_float) {
    const auto& values = std::get<std::vector<float>>(samples);
    if (!finite_all(values.data(), values.data() + values.size())) return code(R::NonFiniteSample);
  }

  if (!rect_within(active_area, RawRect{0, 0, width, height})) return code(R::ActiveOutsideRaw);
  if (margins.left != active_area.x || margins.top != active_area.y ||
      margins.right != width - (active_area.x + active_area.width) ||
      margins.bottom != height - (active_area.y + active_area.height)) {
    return code(R::MarginsInconsistent);
  }
  if (!rect_within(crop, active_area)) return code(R::CropOutsideActive);

  if (!std::isfinite(pixel_aspect) || pixel_aspect <= 0.0f || pixel_aspect > 16.0f) {
    return code(R::BadPixelAspect);
  }

  const bool white_ok = is_float ? white_level != 0 : (white_level >= 1 && white_level <= 65535);
  if (!white_ok || (second_white_level && *second_white_level == 0)) return code(R::BadWhiteLevel);

  if (black_levels) {
    if (const auto& p = black_levels->pattern) {
      if (p->rows < 1 || p->rows > 16 || p->columns < 1 || p->columns > 16 ||
          p->values.size() != std::size_t{p->rows} * p->columns) {
        return code(R::BadBlackLevels);
      }
    }
    if (max_black_level(*black_levels) >= white_level) return code(R::BlackNotBelowWhite);
  }

  if (linearization && (is_float || linearization->empty() || linearization->size() > 65536)) {
    return code(R::BadLinearization);
  }

  if ((white_balance && !wb_multipliers_valid(*white_balance)) ||
      (white_balance_alternate && !wb_multipliers_valid(*white_balance_alternate)) ||
      (white_balance_neutral && !std::all_of(white_balance_neutral->begin(), white_balance_neutral->end(),
                                             positive_finite))) {
    return code(R::BadWhiteBalance);
  }

  for (const auto* illuminant : {&illuminant_1, &illuminant_2}) {
    if (!*illuminant) continue;
    const bool ok = std::visit([](const auto& v) { return finite_all(v.data(), v.data() + v.size()); }, **illuminant);
    if (!ok) return code(R::BadMatrix);
  }
  if ((matrices_4 && !matrix_rows_finite(*matrices_4)) || (matrices_3 && !matrix_rows_finite(*matrices_3))) {
    return code(R::BadMatrix);
  }

  auto finite12 = [](const std::array<float, 12>& m) { return finite_all(m.data(), m.data() + m.size()); };
  if ((xyz_to_camera && !finite12(*xyz_to_camera)) || (camera_output_matrix && !finite12(*camera_output_matrix))) {
    return code(R::BadMatrix);
  }
  for (const auto& slot : calibrations) {
    if (slot && (!finite12(slot->colour_matrix) || (slot->forward_matrix && !finite12(*slot->forward_matrix)))) {
      return code(R::BadMatrix);
    }
  }

  for (const auto& text : texts) {
    if (text.size() > kRawFrameTextMax) return code(R::StringTooLong);
  }
  if (make.size() > kRawFrameTextMax || model.size() > kRawFrameTextMax) return code(R::StringTooLong);
  if (extra_text && extra_text->size() > kRawFrameTextMax) return code(R::StringTooLong);
  if (!fingerprint) return kRawFrameValid;
  if (fingerprint->size() > kRawFrameTextMax) return code(R::StringTooLong);
  if (fingerprint->size() != 64) return code(R::BadFingerprint);
  for (char c : *fingerprint) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return code(R::BadFingerprint);
  }
  return kRawFrameValid;
}

}  // namespace orvo::engine::raw_source
