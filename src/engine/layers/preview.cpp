#include "engine/layers/preview.h"

#include "engine/layers/below_scope.h"
#include "engine/layers/validate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::layers {
namespace {

using render_contract::RenderContractParams;
constexpr std::uint64_t kMaxPixels = (std::uint64_t{1} << 62) - 1;

std::string failure(const EngineError& e) { return e.display(); }

void to_straight(std::span<float> px) {
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
    const float a = px[i + 3];
    for (int c = 0; c < 3; ++c) px[i + c] = a > 0.0f ? px[i + c] / a : 0.0f;
  }
}

void premultiply(std::span<float> px) {
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + c] = px[i + c] * px[i + 3];
  }
}

std::uint8_t to_byte(float v) {
  if (std::isnan(v)) return 0;
  return core::saturating_round<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}

}  // namespace

LayerWindowReader preview_source_window(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height) {
  return [pixels, width, height](std::uint64_t id,
                                 WindowRect w) -> std::optional<std::vector<std::byte>> {
    if (id != 1 || std::uint64_t{w.x} + w.width > width || std::uint64_t{w.y} + w.height > height) {
      return std::nullopt;
    }
    std::vector<std::byte> out;
    out.reserve(std::size_t{w.width} * w.height * 4);
    for (std::uint32_t r = 0; r < w.height; ++r) {
      const auto* row = reinterpret_cast<const std::byte*>(pixels.data()) +
                        ((std::size_t{w.y} + r) * width + w.x) * 4;
      out.insert(out.end(), row, row + std::size_t{w.width} * 4);
    }
    return out;
  };
}

std::expected<std::vector<std::uint8_t>, std::string> render_layer_tile_for_preview(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
    const PhotoPreviewRecipe& recipe, const LayerRenderContract& contract) {
  const auto expected_len = limits::checked_image_byte_len(width, height, 4);
  if (!expected_len) return std::unexpected(expected_len.error());
  if (pixels.size() != *expected_len || width > kMaxPhotoPreviewSide ||
      height > kMaxPhotoPreviewSide) {
    return std::unexpected("Invalid photo preview size");
  }

  Layer layer;
  layer.id = 1;
  layer.source_asset_id = 1;
  layer.size = {width, height};
  layer.tone = recipe.layer_tone.value_or(RenderContractParams{});
  const LayerStack stack{{layer}, width, height};
  const RenderContractParams& tone = recipe.document_tone;

  if (auto r = LayeredDocument::validate(stack); !r) return std::unexpected(failure(r.error()));
  const float d = tone.develop.distortion;
  if (d != 0.0f && !(std::isfinite(d) && std::fabs(d) <= 100.0f)) {
    return std::unexpected(failure(
        EngineError::invalid_parameter("develop distortion must be finite within -100..100")));
  }
  if (auto r = tone.validate(); !r) return std::unexpected(failure(r.error()));

  const auto reader = preview_source_window(pixels, width, height);
  const WindowRect canvas{0, 0, width, height};
  const PixelWindow canvas_window{0, 0, width, height};
  // The photo's one layer is never below-scope, so the composite of the stack
  // over a window is the run composite of its one layer.
  auto composite = [&](WindowRect w) -> std::expected<std::vector<float>, EngineError> {
    std::vector<float> acc(std::size_t{w.width} * w.height * 4, 0.0f);
    if (auto r = composite_layer_tile(acc, stack.layers, reader, w, contract); !r)
      return std::unexpected(r.error());
    return acc;
  };

  std::vector<float> result;
  if (tone.is_identity()) {
    auto acc = composite(canvas);
    if (!acc) return std::unexpected(failure(acc.error()));
    result = std::move(*acc);
  } else {
    const auto halo = contract.develop_source_halo(tone, width, height, width, height);
    if (!halo) return std::unexpected(failure(EngineError::unsupported_operation(halo.error())));
    const std::uint32_t h = *halo;
    if (d != 0.0f) {
      const auto window = contract.distortion_source_window(canvas_window, width, height, d, h);
      if (!window)
        return std::unexpected(failure(EngineError::unsupported_operation(window.error())));
      auto acc = composite({window->x, window->y, window->width, window->height});
      if (!acc) return std::unexpected(failure(acc.error()));
      to_straight(*acc);
      auto toned = contract.prepare_adjustment_layer_render(*acc, *window, canvas_window, width,
                                                            height, tone);
      if (!toned) return std::unexpected(failure(toned.error()));
      result = std::move(*toned);
    } else {
      auto acc = composite(canvas);
      if (!acc) return std::unexpected(failure(acc.error()));
      const std::uint64_t pw = std::uint64_t{width} + 2 * std::uint64_t{h};
      const std::uint64_t ph = std::uint64_t{height} + 2 * std::uint64_t{h};
      if (pw > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(failure(EngineError::invalid_parameter("develop width overflow")));
      }
      if (ph > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(failure(EngineError::invalid_parameter("develop height overflow")));
      }
      if (pw * ph > kMaxPixels)
        return std::unexpected(failure(EngineError::invalid_parameter("tile size overflow")));
      to_straight(*acc);
      std::vector<float> padded;
      padded.reserve(static_cast<std::size_t>(pw * ph * 4));
      for (std::uint64_t r = 0; r < ph; ++r) {
        const std::int64_t sy =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(r) - h, 0, height - 1);
        for (std::uint64_t c = 0; c < pw; ++c) {
          const std::int64_t sx =
              std::clamp<std::int64_t>(static_cast<std::int64_t>(c) - h, 0, width - 1);
          const float* px =
              acc->data() +
              (static_cast<std::size_t>(sy) * width + static_cast<std::size_t>(sx)) * 4;
          padded.insert(padded.end(), px, px + 4);
        }
      }
      acc->clear();
      auto toned = contract.prepare_adjustment_layer_render(padded, std::nullopt, canvas_window,
                                                            width, height, tone);
      if (!toned) return std::unexpected(failure(toned.error()));
      result = std::move(*toned);
    }
    premultiply(result);
  }

  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i + 4 <= result.size() && i < out.size(); i += 4) {
    const float alpha = result[i + 3];
    const float a = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c) out[i + c] = a > 0.0f ? to_byte(result[i + c] / a) : 0;
    out[i + 3] = to_byte(a);
  }
  return out;
}

}  // namespace orvo::engine::layers
