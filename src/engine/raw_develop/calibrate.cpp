#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>

#include "engine/raw_develop/parallel.h"
#include "engine/raw_develop/raw_develop.h"

namespace orvo::engine::raw_develop {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Accumulates a checked 64-bit sum; any overflow pins it at the maximum.
struct CheckedSum {
  std::uint64_t value = 0;
  bool overflow = false;
  void add(std::uint64_t a) { overflow = overflow || __builtin_add_overflow(value, a, &value); }
  void add_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p = 0;
    if (__builtin_mul_overflow(a, b, &p)) {
      overflow = true;
      return;
    }
    add(p);
  }
  std::uint64_t get() const { return overflow ? kMax64 : value; }
};

std::uint32_t white_of(const RawSensorFrame& f, std::uint8_t label) {
  return f.label_whites ? (*f.label_whites)[label] : f.white_level;
}

}  // namespace

Result<std::vector<float>> zeroed_f32_buffer(std::size_t count, std::uint64_t needed, std::uint64_t limit) {
  try {
    return std::vector<float>(count, 0.0f);
  } catch (const std::bad_alloc&) {
    return std::unexpected(budget_exceeded(needed, limit));
  } catch (const std::length_error&) {
    return std::unexpected(budget_exceeded(needed, limit));
  }
}

Result<std::vector<std::uint8_t>> zeroed_byte_buffer(std::size_t count, std::uint64_t needed, std::uint64_t limit) {
  try {
    return std::vector<std::uint8_t>(count, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(budget_exceeded(needed, limit));
  } catch (const std::length_error&) {
    return std::unexpected(budget_exceeded(needed, limit));
  }
}

RawDevelopError validation_error(std::uint8_t code, std::uint64_t budget) {
  if (code >= 2 && code <= 4) return budget_exceeded(kMax64, budget);
  if (code == 5 || code == 6) return unsupported_layout(raw_source::raw_frame_refusal_text(code));
  return invalid_calibration(raw_source::raw_frame_refusal_text(code));
}

std::uint64_t calibration_budget_estimate(const RawSensorFrame& frame) {
  const std::uint64_t ch = frame.layout.kind == 2 ? 3 : 1;
  const bool cfa = frame.layout.kind != 2;
  CheckedSum sum;
  std::uint64_t p = 0;
  if (__builtin_mul_overflow(std::uint64_t{frame.crop.width}, std::uint64_t{frame.crop.height}, &p)) return kMax64;
  sum.add_product(4 * ch, p);
  const std::size_t count = std::visit([](const auto& v) { return v.size(); }, frame.samples);
  sum.add_product(count, frame.float_samples() ? 4 : 2);
  if (cfa) sum.add(p);
  if (frame.linearization) sum.add_product(frame.linearization->size(), 2);
  if (frame.black_levels && frame.black_levels->pattern) sum.add_product(frame.black_levels->pattern->values.size(), 4);
  return sum.get();
}

Result<Calibrated> calibrate_sensor_frame(const RawSensorFrame& frame, std::uint64_t budget,
                                          const CancelCheck& cancel) {
  if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});
  if (const std::uint8_t code = frame.validate(); code != raw_source::kRawFrameValid) {
    return std::unexpected(validation_error(code, budget));
  }

  // Layout, the labels present and the pattern re-aligned to the crop.
  const auto& layout = frame.layout;
  const std::uint32_t left = frame.crop.x;
  const std::uint32_t top = frame.crop.y;
  std::array<bool, 4> present{};
  std::array<std::uint8_t, 36> out_pattern{};
  std::uint32_t ch = 1;
  CfaKind kind = CfaKind::Bayer;
  switch (layout.kind) {
    case 0: {
      std::array<std::uint8_t, 4> mapped{};
      std::array<int, 3> counts{};
      for (int i = 0; i < 4; ++i) {
        mapped[i] = layout.bayer[i] == 3 ? 1 : layout.bayer[i];
        present[layout.bayer[i]] = true;
        ++counts[mapped[i]];
      }
      const bool diagonal = (mapped[0] == 1 && mapped[3] == 1) || (mapped[1] == 1 && mapped[2] == 1);
      if (counts[0] != 1 || counts[1] != 2 || counts[2] != 1 || !diagonal) {
        return std::unexpected(unsupported_layout("Bayer requires diagonal green sites"));
      }
      for (std::uint32_t r = 0; r < 2; ++r) {
        for (std::uint32_t c = 0; c < 2; ++c) out_pattern[r * 2 + c] = mapped[((r + top) % 2) * 2 + (c + left) % 2];
      }
      break;
    }
    case 1:
      for (auto l : layout.xtrans) present[l] = true;
      if (!present[0] || !present[1] || !present[2]) return std::unexpected(unsupported_layout("X-Trans requires RGB"));
      kind = CfaKind::XTrans;
      for (std::uint32_t r = 0; r < 6; ++r) {
        for (std::uint32_t c = 0; c < 6; ++c) out_pattern[r * 6 + c] = layout.xtrans[((r + top) % 6) * 6 + (c + left) % 6];
      }
      break;
    case 2:
      if (layout.channels != 3) return std::unexpected(unsupported_layout("Only RGB sensor layouts are supported"));
      present = {true, true, true, false};
      ch = 3;
      break;
    default:
      return std::unexpected(unsupported_layout("Only RGB sensor layouts are supported"));
  }

  // Levels.
  if (!frame.black_levels) return std::unexpected(missing_calibration("black"));
  const auto& black = *frame.black_levels;
  std::uint64_t pattern_max = 0;
  if (black.pattern && !black.pattern->values.empty()) {
    pattern_max = *std::max_element(black.pattern->values.begin(), black.pattern->values.end());
  }
  for (std::uint8_t label = 0; label < 4; ++label) {
    if (!present[label]) continue;
    if (pattern_max + black.base + black.per_channel[label] >= white_of(frame, label)) {
      return std::unexpected(invalid_calibration("Channel white must exceed every effective black"));
    }
  }

  // Budget before any allocation.
  const std::uint64_t needed = calibration_budget_estimate(frame);
  if (needed > budget) return std::unexpected(budget_exceeded(needed, budget));

  const std::uint32_t width = frame.crop.width;
  const std::uint32_t height = frame.crop.height;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const bool cfa = layout.kind != 2;
  auto out = zeroed_f32_buffer(pixels * ch, needed, budget);
  if (!out) return std::unexpected(out.error());
  auto clip = zeroed_byte_buffer(cfa ? pixels : 0, needed, budget);
  if (!clip) return std::unexpected(clip.error());

  const bool is_float = frame.float_samples();
  const std::uint16_t* u16 = is_float ? nullptr : std::get<0>(frame.samples).data();
  const float* f32 = is_float ? std::get<1>(frame.samples).data() : nullptr;
  const std::vector<std::uint16_t>* table = frame.linearization ? &*frame.linearization : nullptr;
  const auto* bp = black.pattern ? &*black.pattern : nullptr;
  const std::uint32_t raw_width = frame.width;
  const std::uint32_t channels = layout.kind == 2 ? layout.channels : 1;

  // Failures by chunk, so that the first chunk's failure is the answer.
  const std::uint32_t rows_per_chunk =
      calibration_chunk_rows(pixels * ch, height, static_cast<unsigned>(processor_count()));
  const std::uint32_t chunk_count = rows_per_chunk == 0 ? 0 : (height + rows_per_chunk - 1) / rows_per_chunk;
  std::vector<std::optional<RawDevelopError>> failures(chunk_count);
  float* out_data = out->data();
  std::uint8_t* clip_data = clip->data();

  run_row_chunks(height, rows_per_chunk, [&](std::uint32_t first, std::uint32_t end) {
    auto& failure = failures[first / rows_per_chunk];
    for (std::uint32_t r = first; r < end; ++r) {
      if (cancel.cancelled()) {
        failure = RawDevelopError{Cancelled{}};
        return;
      }
      const std::uint64_t row = std::uint64_t{top} + r;
      for (std::uint32_t c = 0; c < width; ++c) {
        const std::uint64_t col = std::uint64_t{left} + c;
        for (std::uint32_t j = 0; j < ch; ++j) {
          const std::uint64_t index = (row * raw_width + col) * channels + j;
          std::uint8_t label = 0;
          if (layout.kind == 0) {
            label = layout.bayer[(row % 2) * 2 + col % 2];
          } else if (layout.kind == 1) {
            label = layout.xtrans[(row % 6) * 6 + col % 6];
          } else {
            label = static_cast<std::uint8_t>(j);
          }
          double v = 0.0;
          double raw = 0.0;
          if (f32) {
            v = raw = f32[index];
          } else {
            const std::uint16_t s = u16[index];
            raw = s;
            v = table ? (*table)[std::min<std::size_t>(s, table->size() - 1)] : s;
          }
          std::uint64_t b = black.base + std::uint64_t{black.per_channel[label]};
          if (bp) b += bp->values[(row % bp->rows) * bp->columns + col % bp->columns];
          const double w = white_of(frame, label);
          const double bd = static_cast<double>(b);
          const float value = static_cast<float>((v - bd) / (w - bd));
          if (!std::isfinite(value)) {
            failure = invalid_calibration("Normalized sample exceeds finite F32");
            return;
          }
          const std::uint64_t o = (std::uint64_t{r} * width + c) * ch + j;
          out_data[o] = value;
          if (cfa) clip_data[std::uint64_t{r} * width + c] = raw >= w ? 1 : 0;
        }
      }
    }
  });
  for (auto& f : failures) {
    if (f) return std::unexpected(std::move(*f));
  }
  if (cancel.cancelled()) return std::unexpected(RawDevelopError{Cancelled{}});

  if (!cfa) return CalibratedRgb{std::move(*out), width, height};
  CalibratedMosaic mosaic;
  mosaic.samples = std::move(*out);
  mosaic.clip = std::move(*clip);
  mosaic.width = width;
  mosaic.height = height;
  mosaic.kind = kind;
  mosaic.pattern = out_pattern;
  return mosaic;
}

}  // namespace orvo::engine::raw_develop
