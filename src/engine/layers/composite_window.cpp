#include "engine/layers/composite_window.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "engine/layers/validate.h"
#include "engine/render_contract/develop.h"

namespace orvo::engine::layers {
namespace {

using render_contract::RenderContractParams;
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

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

}  // namespace

std::expected<std::vector<float>, EngineError> composite_layers_window_unbudgeted(
    const LayerStack& stack, const RenderContractParams& tone, const LayerWindowReader& reader,
    TileRect window, const LocalMaskRegistry* registry, const LayerRenderContract& contract) {
  if (auto r = validate_layer_stack(stack); !r) return std::unexpected(r.error());
  if (auto r = validate_params_with_distortion(tone); !r) return std::unexpected(r.error());
  if (auto r = validate_layer_mask_rasters(stack, tone, registry); !r)
    return std::unexpected(r.error());
  const std::uint32_t cw = stack.width, ch = stack.height;
  if (std::uint64_t{window.x} + window.width > kMaxU32) {
    return std::unexpected(EngineError::invalid_parameter("tile x overflow"));
  }
  if (std::uint64_t{window.y} + window.height > kMaxU32)
    return std::unexpected(tile_y_overflow_error());
  if (window.width == 0 || window.height == 0 || window.x + window.width > cw ||
      window.y + window.height > ch) {
    return std::unexpected(EngineError::invalid_parameter("tile outside canvas"));
  }
  if (tone.is_identity()) return render_below_scope_window(stack, reader, window, contract);

  const auto detail = render_contract::local_masks_need_detail(tone.local_masks);
  std::atomic<bool> float_wanted{detail.clarity || detail.texture};
  std::atomic<bool> float_seen{false};
  const LayerWindowReader wrapped = float_reporting_reader(reader, float_wanted, float_seen);
  auto develop_tone =
      [&](std::optional<RenderContractParams>& copy) -> const RenderContractParams& {
    if (!float_seen.load()) return tone;
    copy = tone;
    copy->float_source = true;
    return *copy;
  };

  const auto halo = contract.develop_source_halo(tone, cw, ch, cw, ch);
  if (!halo) return std::unexpected(EngineError::unsupported_operation(halo.error()));
  const std::uint32_t h = *halo;
  const PixelWindow out{window.x, window.y, window.width, window.height};
  std::optional<RenderContractParams> copy;
  const float d = tone.develop.distortion;

  if (d != 0.0f) {
    const auto source = contract.distortion_source_window(out, cw, ch, d, h);
    if (!source) return std::unexpected(EngineError::unsupported_operation(source.error()));
    auto acc = render_below_scope_window(
        stack, wrapped, {source->x, source->y, source->width, source->height}, contract);
    if (!acc) return acc;
    to_straight(*acc);
    auto developed =
        contract.prepare_adjustment_layer_render(*acc, *source, out, cw, ch, develop_tone(copy));
    if (!developed) return developed;
    premultiply(*developed);
    return developed;
  }

  const std::uint32_t gx = window.x > h ? window.x - h : 0;
  const std::uint32_t gy = window.y > h ? window.y - h : 0;
  const auto grow = [](std::uint32_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, kMaxU32));
  };
  const std::uint32_t gr = std::min(cw, grow(window.x + window.width, h));
  const std::uint32_t gb = std::min(ch, grow(window.y + window.height, h));
  const TileRect grown{gx, gy, gr - gx, gb - gy};
  auto acc = render_below_scope_window(stack, wrapped, grown, contract);
  if (!acc) return acc;
  const std::uint64_t bw = std::uint64_t{window.width} + 2 * std::uint64_t{h};
  const std::uint64_t bh = std::uint64_t{window.height} + 2 * std::uint64_t{h};
  if (bw > kMaxU32)
    return std::unexpected(EngineError::invalid_parameter("develop width overflow"));
  if (bh > kMaxU32)
    return std::unexpected(EngineError::invalid_parameter("develop height overflow"));
  if (bw * bh > (std::uint64_t{1} << 59))
    return std::unexpected(EngineError::invalid_parameter("tile size overflow"));
  std::vector<float> bordered;
  bordered.reserve(static_cast<std::size_t>(bw * bh * 4));
  for (std::uint64_t r = 0; r < bh; ++r) {
    const std::int64_t sy = std::clamp<std::int64_t>(
        std::int64_t{window.y} - h + static_cast<std::int64_t>(r), 0, std::int64_t{ch} - 1);
    for (std::uint64_t c = 0; c < bw; ++c) {
      const std::int64_t sx = std::clamp<std::int64_t>(
          std::int64_t{window.x} - h + static_cast<std::int64_t>(c), 0, std::int64_t{cw} - 1);
      const float* p =
          acc->data() +
          (static_cast<std::size_t>(sy - gy) * grown.width + static_cast<std::size_t>(sx - gx)) * 4;
      const float a = p[3];
      if (a > 0.0f) {
        bordered.insert(bordered.end(), {p[0] / a, p[1] / a, p[2] / a, a});
      } else {
        bordered.insert(bordered.end(), {0.0f, 0.0f, 0.0f, a});
      }
    }
  }
  acc->clear();
  auto developed = contract.prepare_adjustment_layer_render(bordered, std::nullopt, out, cw, ch,
                                                            develop_tone(copy));
  if (!developed) return developed;
  premultiply(*developed);
  return developed;
}

std::expected<std::vector<float>, EngineError> composite_layers_window(
    const LayerStack& stack, const RenderContractParams& tone, const LayerWindowReader& reader,
    TileRect window, const LocalMaskRegistry* registry, const LayerRenderContract& contract) {
  return composite_layers_window_unbudgeted(stack, tone, reader, window, registry, contract);
}

}  // namespace orvo::engine::layers
