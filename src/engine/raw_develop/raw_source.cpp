#include "engine/raw_develop/raw_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "core/numeric.h"
#include "engine/limits/image_size.h"
#include "engine/raw_develop/parallel.h"

namespace orvo::engine::raw_develop {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return fmt::format("{}x{}", w, h); }

struct Refusal {
  std::string text;
};

// The own engine's attempt: the encoded image, or the refusal text.
std::expected<RawSourceDecode, Refusal> own_engine(const RawSourceServices& services, std::span<const std::uint8_t> bytes,
                                                   bool oracle,
                                                   const std::optional<std::expected<native::Rgb16Frame, std::string>>& kept) {
  auto refuse = [](std::string text) { return std::unexpected(Refusal{std::move(text)}); };
  auto info = services.raw_info(bytes);
  if (!info) return refuse("M2 metadata refusal: " + info.error());
  if (!oracle && camera_class_quarantined(info->make, info->model)) {
    return refuse("M2 quality quarantine: camera class awaits qualification; use LibRaw");
  }
  if (info->raw_width < 1 || info->raw_width > 65535 || info->raw_height < 1 || info->raw_height > 65535 ||
      info->visible_width == 0 || info->visible_height == 0 ||
      std::uint64_t{info->visible_left} + info->visible_width > info->raw_width ||
      std::uint64_t{info->visible_top} + info->visible_height > info->raw_height) {
    return refuse("M2 metadata refusal: invalid sensor dimensions or visible crop");
  }
  const auto orientation = orientation_from_flip(info->flip);
  if (!orientation) return refuse("M2 metadata refusal: unsupported orientation");
  if (auto len = limits::checked_image_byte_len(info->decoded_width, info->decoded_height, 3); !len) {
    return refuse("M2 metadata refusal: " + len.error());
  }
  auto frame = services.raw_sensor_frame(bytes);
  if (!frame) return refuse("M2 sensor refusal: " + frame.error());
  if (const auto code = frame->validate(); code != raw_source::kRawFrameValid) {
    return refuse(std::string("M2 sensor refusal: ") + raw_source::raw_frame_refusal_text(code));
  }
  if (frame->width != info->raw_width || frame->height != info->raw_height || frame->crop.x != info->visible_left ||
      frame->crop.y != info->visible_top || frame->crop.width != info->visible_width ||
      frame->crop.height != info->visible_height) {
    return refuse("M2 size mismatch: sensor geometry disagrees with LibRaw metadata");
  }
  if (frame->orientation != *orientation || !iequals(frame->make, info->make) || !iequals(frame->model, info->model)) {
    return refuse("M2 metadata disagreement: orientation or camera identity; use LibRaw");
  }
  if (iequals(frame->make, "Apple") && frame->layout.kind == 0) {
    return refuse("M2 quality quarantine: Apple mosaic RAW highlights; use LibRaw");
  }
  const RawDevelopParams params;  // as shot, exposure 0, version 1, bilinear, clip
  auto gains = resolve_white_balance(params.white_balance, *frame);
  if (!gains) return refuse("RAW develop refused: " + gains.error().diagnostic());
  if (auto m = camera_to_working_matrix(*frame, *gains); !m) {
    return refuse("RAW develop refused: " + m.error().diagnostic());
  }
  // No RAW GPU device in this build: every frame develops on the processor.
  auto developed = develop(*frame, params);
  if (!developed) return refuse("RAW develop refused: " + developed.error().diagnostic());
  if (auto len = limits::checked_image_byte_len(developed->width, developed->height, 3); !len) return refuse(len.error());
  if (developed->samples.size() != std::size_t{developed->width} * developed->height * 3 ||
      !std::all_of(developed->samples.begin(), developed->samples.end(), [](float v) { return std::isfinite(v); })) {
    return refuse("M2 invalid scene-linear output");
  }
  const bool swap = frame->orientation >= 5;
  const std::uint32_t out_w = swap ? developed->height : developed->width;
  const std::uint32_t out_h = swap ? developed->width : developed->height;
  auto pixels = encode_srgb16(*developed, frame->orientation);
  if (!pixels) return refuse(pixels.error());
  if (out_w != info->decoded_width || out_h != info->decoded_height ||
      pixels->size() != std::size_t{info->decoded_width} * info->decoded_height * 3) {
    return refuse("M2 size mismatch: " + size_text(out_w, out_h) + ", LibRaw metadata " +
                  size_text(info->decoded_width, info->decoded_height));
  }
  if (oracle && kept) {
    if (!*kept) return refuse("LibRaw quality oracle failed: " + kept->error());
    const auto& lib = **kept;
    if (lib.width != out_w || lib.height != out_h) {
      return refuse("M2 size mismatch: " + size_text(out_w, out_h) + ", LibRaw " + size_text(lib.width, lib.height));
    }
    if (auto verdict = oracle_verdict(*pixels, lib.samples)) return refuse(*verdict);
  }
  RawSourceDecode out;
  out.pixels = std::move(*pixels);
  out.width = out_w;
  out.height = out_h;
  return out;
}

}  // namespace

bool own_engine_requested(const char* value) {
  return value && (iequals(value, "orvo") || iequals(value, "m2"));
}

bool quality_oracle_requested(const char* value) { return value && std::string_view(value) == "1"; }

std::optional<std::uint8_t> orientation_from_flip(std::int32_t flip) {
  switch (flip) {
    case 0: return 1;
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return std::nullopt;
  }
}

bool camera_class_quarantined(std::string_view make, std::string_view model) {
  static constexpr std::array<std::array<std::string_view, 2>, 4> kRows = {
      {{"FUJIFILM", "X-S10"}, {"OLYMPUS", "E-10"}, {"Canon", "EOS R6"}, {"Canon", "EOS 7D Mark II"}}};
  return std::any_of(kRows.begin(), kRows.end(),
                     [&](const auto& row) { return iequals(make, row[0]) && iequals(model, row[1]); });
}

const std::array<std::uint16_t, 65536>& srgb16_encode_table() {
  static const auto table = [] {
    std::array<std::uint16_t, 65536> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double v = double(i) / 65535.0;
      const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
      t[i] = core::saturating_round<std::uint16_t>(e * 65535.0);
    }
    return t;
  }();
  return table;
}

std::uint32_t encode_chunk_rows(std::uint64_t samples, std::uint32_t height, unsigned processors) {
  if (height == 0) return 0;
  if (samples < 262'144) return height;
  const std::uint32_t workers = std::clamp<std::uint32_t>(std::min<std::uint32_t>(std::max(processors, 1u), height), 1, 8);
  return (height + workers - 1) / workers;
}

std::expected<std::vector<std::uint16_t>, std::string> encode_srgb16(const DevelopedImage& image,
                                                                     std::uint8_t orientation) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const bool swap = orientation >= 5 && orientation <= 8;
  const std::uint32_t out_w = swap ? h : w;
  const std::uint32_t out_h = swap ? w : h;
  std::vector<std::uint16_t> out;
  try {
    out.assign(std::size_t{out_w} * out_h * 3, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected("M2 RGB16 memory pressure");
  }
  const auto& table = srgb16_encode_table();
  const float* src = image.samples.data();
  std::uint16_t* dst = out.data();
  auto encode_rows = [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      for (std::uint32_t x = 0; x < out_w; ++x) {
        std::uint32_t sx = x, sy = y;
        switch (orientation) {
          case 2: sx = w - 1 - x; break;
          case 3: sx = w - 1 - x, sy = h - 1 - y; break;
          case 4: sy = h - 1 - y; break;
          case 5: sx = y, sy = x; break;
          case 6: sx = y, sy = h - 1 - x; break;
          case 7: sx = w - 1 - y, sy = h - 1 - x; break;
          case 8: sx = w - 1 - y, sy = x; break;
          default: break;
        }
        const float* p = src + (std::size_t{sy} * w + sx) * 3;
        const float r = p[0], g = p[1], b = p[2];
        const float rgb[3] = {1.660491f * r - 0.5876411f * g - 0.07284986f * b,
                              -0.12455048f * r + 1.1328999f * g - 0.008349423f * b,
                              -0.018150764f * r - 0.1005789f * g + 1.1187297f * b};
        std::uint16_t* o = dst + (std::size_t{y} * out_w + x) * 3;
        for (int c = 0; c < 3; ++c) {
          const float v = std::clamp(rgb[c], 0.0f, 1.0f) * 65535.0f;
          o[c] = table[static_cast<std::size_t>(std::lround(v))];
        }
      }
    }
  };
  try {
    run_row_chunks(out_h, encode_chunk_rows(out.size(), out_h, processor_count()), encode_rows);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("M2 encode worker failed: ") + e.what());
  }
  return out;
}

std::optional<std::string> oracle_verdict(std::span<const std::uint16_t> own, std::span<const std::uint16_t> libraw) {
  if (own.empty() || own.size() != libraw.size()) return "M2 invalid RGB16 length";
  std::uint64_t sum = 0;
  std::uint32_t max = 0;
  std::uint64_t over = 0;
  for (std::size_t i = 0; i < own.size(); ++i) {
    const std::uint32_t d = own[i] > libraw[i] ? own[i] - libraw[i] : libraw[i] - own[i];
    sum += d;
    max = std::max(max, d);
    over += d > 8192 ? 1 : 0;
  }
  const double n = double(own.size());
  const double mean = double(sum) / n;
  const double fraction = double(over) / n;
  if (max <= 16384 && fraction <= 0.01 && mean <= 1024.0) return std::nullopt;
  return fmt::format("M2 quality refusal: mean={:.3f}, max={}, fraction_delta_gt_8192={:.6f}", mean, max, fraction);
}

std::expected<RawSourceDecode, std::string> decode_parallel(const RawSourceServices& services,
                                                            std::span<const std::uint8_t> bytes, bool own_engine_off,
                                                            bool oracle) {
  auto from_libraw = [](native::Rgb16Frame frame, std::string reason) {
    RawSourceDecode out;
    out.pixels = std::move(frame.samples);
    out.width = frame.width;
    out.height = frame.height;
    out.encoded = frame.encoded;
    out.fallback_reason = std::move(reason);
    return out;
  };
  if (own_engine_off) {
    auto lib = services.decode_raw_rgb16_tagged(bytes);
    if (!lib) return std::unexpected(lib.error());
    return from_libraw(std::move(*lib), kM2OffReason);
  }
  std::optional<std::expected<native::Rgb16Frame, std::string>> kept;
  if (oracle) kept = services.decode_raw_rgb16_tagged(bytes);
  auto own = own_engine(services, bytes, oracle, kept);
  if (own) return std::move(*own);
  auto lib = kept ? std::move(*kept) : services.decode_raw_rgb16_tagged(bytes);
  if (!lib) return std::unexpected(own.error().text + "; LibRaw compatibility decode failed: " + lib.error());
  return from_libraw(std::move(*lib), std::move(own.error().text));
}

std::expected<RawSourceDecode, std::string> raw_engine_choice_tagged(const RawSourceServices& services,
                                                                     std::span<const std::uint8_t> bytes) {
  const bool on = own_engine_requested(std::getenv("ORVO_RAW_ENGINE"));
  const bool oracle = quality_oracle_requested(std::getenv("ORVO_RAW_QUALITY_ORACLE"));
  return decode_parallel(services, bytes, !on, oracle);
}

}  // namespace orvo::engine::raw_develop
