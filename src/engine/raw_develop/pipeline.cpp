// raw_develop::develop: parameters checked, memory estimated, then
// calibration, white balance, demosaicing, highlights, colour and exposure.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/raw_develop/parallel.h"
#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop {

std::uint64_t develop_memory_estimate(const RawSensorFrame& frame, const RawDevelopParams& params) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  const std::size_t count = std::visit([](const auto& v) { return v.size(); }, frame.samples);
  if (__builtin_mul_overflow(std::uint64_t{count}, frame.float_samples() ? 4u : 2u, &total)) return kMax;
  auto add_product = [&](std::uint64_t a, std::uint64_t b) {
    std::uint64_t p = 0;
    return !__builtin_mul_overflow(a, b, &p) && !__builtin_add_overflow(total, p, &total);
  };
  if (frame.linearization && !add_product(frame.linearization->size(), 2)) return kMax;
  if (frame.black_levels && frame.black_levels->pattern &&
      !add_product(frame.black_levels->pattern->values.size(), 4)) {
    return kMax;
  }
  std::uint64_t per_pixel = 44;
  if (frame.layout.kind == 0) {
    // Every non-zero demosaic value selects the one directional path.
    per_pixel = params.highlight_mode >= 2 ? 30 : 4 * std::uint64_t{params.demosaic != 0} + 17;
  }
  std::uint64_t area = 0;
  if (__builtin_mul_overflow(std::uint64_t{frame.active_area.width}, std::uint64_t{frame.active_area.height}, &area) ||
      !add_product(area, per_pixel)) {
    return kMax;
  }
  return total;
}

void apply_exposure(DevelopedImage& image, float gain) {
  if (image.samples.empty() || image.width == 0) return;
  float* data = image.samples.data();
  const std::uint64_t row = std::uint64_t{image.width} * 3;
  run_row_chunks(image.height, worker_chunk_rows(image.height, processor_count()),
                 [&](std::uint32_t first, std::uint32_t end) {
                   for (std::uint64_t i = first * row; i < end * row; ++i) data[i] *= gain;
                 });
}

Result<DevelopedImage> develop(const RawSensorFrame& frame, const RawDevelopParams& params) {
  if (params.version != 1) {
    return std::unexpected(invalid_calibration(fmt::format("unsupported develop parameter version {}", params.version)));
  }
  const float gain = std::exp2(params.exposure_ev);
  if (!std::isfinite(params.exposure_ev) || gain == 0.0f || !std::isfinite(gain)) {
    return std::unexpected(invalid_calibration("exposure must have a finite positive f32 gain"));
  }
  const auto& wb = params.white_balance;
  if (wb.tag == 2) {
    if (!(wb.a > 0.0f) || !std::isfinite(wb.a) || !std::isfinite(wb.b)) {
      return std::unexpected(invalid_calibration("invalid WB temperature/tint"));
    }
  } else if (wb.tag != 0) {
    for (float v : {wb.a, wb.b, wb.c}) {
      if (!(v > 0.0f) || !std::isfinite(v)) return std::unexpected(invalid_calibration("invalid WB multipliers"));
    }
  }
  if (frame.layout.kind == 1) {
    if (const auto code = frame.validate(); code != raw_source::kRawFrameValid) {
      return std::unexpected(invalid_calibration(raw_source::raw_frame_refusal_text(code)));
    }
  }
  const std::uint64_t estimate = develop_memory_estimate(frame, params);
  if (estimate == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(invalid_calibration("develop memory arithmetic"));
  }
  if (estimate > kDevelopBudget) return std::unexpected(budget_exceeded(estimate, kDevelopBudget));

  const CancelCheck never;
  auto calibrated = calibrate_sensor_frame(frame, kDevelopBudget, never);
  if (!calibrated) return std::unexpected(calibrated.error());
  auto gains = resolve_white_balance(wb, frame);
  if (!gains) return std::unexpected(gains.error());

  DevelopedImage image;
  try {
    if (auto* mosaic = std::get_if<CalibratedMosaic>(&*calibrated)) {
      apply_white_balance_mosaic(*mosaic, *gains);
      auto demosaiced = mosaic->kind == CfaKind::XTrans ? demosaic_xtrans(*mosaic, never)
                                                        : demosaic_bayer(*mosaic, params.demosaic, never);
      if (!demosaiced) return std::unexpected(demosaiced.error());
      image = std::move(*demosaiced);
      // The mosaic's samples are no longer needed; its pattern and clip mask are.
      std::vector<float>().swap(mosaic->samples);
      handle_mosaic_highlights(image, *mosaic, *gains, params.highlight_mode);
    } else {
      auto& rgb = std::get<CalibratedRgb>(*calibrated);
      image.samples = std::move(rgb.samples);
      image.width = rgb.width;
      image.height = rgb.height;
      apply_white_balance_rgb(image.samples, image.width, *gains);
      handle_linear_highlights(image, {}, *gains, params.highlight_mode);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(budget_exceeded(estimate, kDevelopBudget));
  }

  auto matrix = camera_to_working_matrix(frame, *gains);
  if (!matrix) return std::unexpected(matrix.error());
  apply_colour_matrix(image.samples, image.width, image.height, *matrix);
  apply_exposure(image, gain);
  for (float v : image.samples) {
    if (!std::isfinite(v)) return std::unexpected(invalid_calibration("nonfinite developed output"));
  }
  return image;
}

}  // namespace orvo::engine::raw_develop
