#include "engine/document/lens_record.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/sha256.h"
#include "engine/layers/depth.h"

namespace orvo::engine::document {
namespace {

EngineError newer_version() { return EngineError::invalid_parameter("lensCorrection.newerVersion"); }
EngineError cancelled() { return EngineError::unsupported_operation("lensCorrection.cancelled"); }
EngineError space_unsupported() { return EngineError::unsupported_operation("lensCorrection.spaceUnsupported"); }

bool lowercase_hex(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::uint8_t nibble(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

}  // namespace

std::expected<void, EngineError> check_lens_correction_admission(std::span<const layers::Layer> layers,
                                                                 std::uint32_t canvas_width,
                                                                 std::uint32_t canvas_height,
                                                                 const render_contract::RenderContractParams& params) {
  const bool single_photo = [&] {
    if (layers.size() != 1) return false;
    const layers::Layer& l = layers[0];
    return l.visible && l.opacity == 1.0f && l.blend == layers::BlendMode::Normal && l.size[0] == canvas_width &&
           l.size[1] == canvas_height && l.offset[0] == 0 && l.offset[1] == 0 && !l.mask && !l.text &&
           !l.psd_curves && l.display_effects.empty() && l.transform.is_identity() &&
           l.tone == render_contract::RenderContractParams{};
  }();
  if (!single_photo) return std::unexpected(EngineError::unsupported_operation("lensCorrection.documentOnly"));
  if (params.develop.vignette != 0.0f || params.develop.chromatic_aberration != 0.0f ||
      params.develop.distortion != 0.0f) {
    return std::unexpected(EngineError::unsupported_operation("lensCorrection.legacyConflict"));
  }
  return {};
}

std::expected<std::array<std::uint8_t, 32>, EngineError> lens_source_digest(std::span<const std::uint8_t> rgba,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height, bool sixteen_bit,
                                                                            const LensCancel& cancel) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::size_t stride = sixteen_bit ? 8 : 4;
  if (rgba.size() / stride != pixels || rgba.size() % stride != 0) {
    return std::unexpected(EngineError::invalid_parameter("lens source pixels do not match its size"));
  }
  const std::uint64_t every = std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t{16} * width, 1), 4096);
  const std::size_t colour = sixteen_bit ? 6 : 3;
  core::Sha256 hash;
  // Colour bytes are gathered in a fixed buffer and fed in pieces.
  std::array<std::uint8_t, 6 * 1024> gathered;
  std::size_t used = 0;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    if (i % every == 0 && cancel && cancel()) return std::unexpected(cancelled());
    const std::uint8_t* p = rgba.data() + i * stride;
    if (sixteen_bit) {
      std::uint16_t alpha;
      std::memcpy(&alpha, p + 6, 2);
      if (alpha != 0xFFFF) return std::unexpected(space_unsupported());
    } else if (p[3] != 0xFF) {
      return std::unexpected(space_unsupported());
    }
    if (used + colour > gathered.size()) {
      hash.update(std::span<const std::uint8_t>(gathered.data(), used));
      used = 0;
    }
    std::memcpy(gathered.data() + used, p, colour);
    used += colour;
  }
  hash.update(std::span<const std::uint8_t>(gathered.data(), used));
  if (cancel && cancel()) return std::unexpected(cancelled());
  return hash.finish();
}

std::expected<LensSource, EngineError> prepare_lens_source(const LensSourceDocument& document,
                                                           std::span<const layers::Layer> layers,
                                                           std::uint32_t canvas_width, std::uint32_t canvas_height,
                                                           const render_contract::RenderContractParams& params,
                                                           const LensCancel& cancel) {
  if (cancel && cancel()) return std::unexpected(cancelled());
  if (auto admitted = check_lens_correction_admission(layers, canvas_width, canvas_height, params); !admitted) {
    return std::unexpected(admitted.error());
  }
  if (document.retouch_state) {
    return std::unexpected(EngineError::unsupported_operation("lensCorrection.retouchConflict"));
  }
  const layers::Layer& layer = layers[0];
  auto pixels = document.raster ? document.raster(layer.source_asset_id) : nullptr;
  if (!pixels) return std::unexpected(EngineError::source_missing());
  if (layer.size[0] != canvas_width || layer.size[1] != canvas_height) {
    return std::unexpected(EngineError::unsupported_operation("lensCorrection.changed"));
  }
  auto depth = layers::rgba_depth_from_length(pixels->size(), canvas_width, canvas_height, "lens source");
  if (!depth) return std::unexpected(depth.error());
  if (*depth == layers::SampleDepth::F32) return std::unexpected(space_unsupported());
  const bool sixteen_bit = *depth == layers::SampleDepth::U16;
  auto digest = lens_source_digest(*pixels, canvas_width, canvas_height, sixteen_bit, cancel);
  if (!digest) return std::unexpected(digest.error());
  return LensSource{canvas_width, canvas_height, layer.source_asset_id, std::move(pixels), *digest, sixteen_bit};
}

std::expected<geometry::LensCorrectionSettings, EngineError> lens_settings_from_record(
    const LensCorrectionRecordV1& r) {
  const bool v2 = r.schema_version == 2 && r.fringe_model_version == 1u && r.vignette_mapping_version &&
                  (*r.vignette_mapping_version == 1 || *r.vignette_mapping_version == 2);
  const bool v1 = r.schema_version == 1 && !r.fringe_model_version && !r.vignette_mapping_version;
  if (!v1 && !v2) return std::unexpected(newer_version());
  if (r.source_kind != "manual" || r.frame.revision != 1 || r.frame.encoding != "srgb_code" ||
      !lowercase_hex(r.frame.pixel_sha256)) {
    return std::unexpected(newer_version());
  }
  if (std::abs(static_cast<std::int64_t>(r.red_milli)) > 100000 ||
      std::abs(static_cast<std::int64_t>(r.blue_milli)) > 100000) {
    return std::unexpected(newer_version());
  }
  if (core::json::write_text(r).size() > kLensRecordMaxBytes) return std::unexpected(newer_version());
  if (r.schema_version == 1 && (r.red_milli != 0 || r.blue_milli != 0)) {
    return std::unexpected(EngineError::unsupported_operation("lensCorrection.newerVersion"));
  }
  bool sixteen_bit = false;
  if (r.frame.bit_depth == "u16") {
    sixteen_bit = true;
  } else if (r.frame.bit_depth == "f32") {
    return std::unexpected(space_unsupported());
  } else if (r.frame.bit_depth != "u8") {
    return std::unexpected(newer_version());
  }

  geometry::LensCorrectionSettings s;
  s.frame.width = r.frame.width;
  s.frame.height = r.frame.height;
  s.frame.sixteen_bit = sixteen_bit;
  for (std::size_t i = 0; i < 32; ++i) {
    s.frame.pixel_sha256[i] =
        static_cast<std::uint8_t>(nibble(r.frame.pixel_sha256[2 * i]) << 4 | nibble(r.frame.pixel_sha256[2 * i + 1]));
  }
  s.distortion_milli = r.distortion_milli;
  s.strength_milli = r.strength_milli;
  s.zoom_bits = r.zoom_bits;
  s.vignette_milli = r.vignette_milli;
  s.midpoint_milli = r.midpoint_milli;
  s.red_milli = r.red_milli;
  s.blue_milli = r.blue_milli;
  s.schema_version = r.schema_version;
  s.vignette_mapping_version = r.vignette_mapping_version.value_or(1);
  s.fringe_model_version = r.fringe_model_version.value_or(0);
  s.enabled = r.enabled;
  s.keep_filled_frame = r.keep_filled_frame;
  if (auto model = build_lens_model(s); !model) return std::unexpected(model.error());
  return s;
}

std::expected<geometry::LensCorrectionSettings, EngineError> check_lens_record_source(
    const LensCorrectionRecordV1& record, const LensSource& source) {
  auto s = lens_settings_from_record(record);
  if (!s) return s;
  if (s->frame.width != source.width || s->frame.height != source.height ||
      s->frame.sixteen_bit != source.sixteen_bit || s->frame.pixel_sha256 != source.pixel_sha256) {
    return std::unexpected(EngineError::invalid_parameter("lensCorrection.changed"));
  }
  s->frame = source;
  return s;
}

LensCorrectionRecordV1 lens_record_from_settings(const geometry::LensCorrectionSettings& s) {
  LensCorrectionRecordV1 r;
  r.schema_version = s.schema_version;
  r.source_kind = "manual";
  r.enabled = s.enabled;
  r.strength_milli = s.strength_milli;
  r.distortion_milli = s.distortion_milli;
  r.vignette_milli = s.vignette_milli;
  r.midpoint_milli = s.midpoint_milli;
  r.red_milli = s.red_milli;
  r.blue_milli = s.blue_milli;
  r.keep_filled_frame = s.keep_filled_frame;
  r.zoom_bits = s.zoom_bits;
  r.frame.revision = 1;
  r.frame.width = s.frame.width;
  r.frame.height = s.frame.height;
  r.frame.bit_depth = s.frame.sixteen_bit ? "u16" : "u8";
  r.frame.encoding = "srgb_code";
  r.frame.pixel_sha256 = core::hex_lower(s.frame.pixel_sha256);
  if (s.schema_version == 2) {
    r.vignette_mapping_version = s.vignette_mapping_version;
    r.fringe_model_version = s.fringe_model_version;
  }
  return r;
}

std::expected<render_contract::LensModel, EngineError> build_lens_model(const geometry::LensCorrectionSettings& s) {
  std::int32_t red = 0;
  std::int32_t blue = 0;
  if (s.schema_version == 2 && s.fringe_model_version == 1 &&
      (s.vignette_mapping_version == 1 || s.vignette_mapping_version == 2)) {
    red = s.red_milli;
    blue = s.blue_milli;
  } else if (!(s.schema_version == 1 && s.fringe_model_version == 0 && s.vignette_mapping_version == 1 &&
               s.red_milli == 0 && s.blue_milli == 0)) {
    return std::unexpected(EngineError::unsupported_operation("lensCorrection.newerVersion"));
  }
  auto model = render_contract::LensModel::build(s.frame.width, s.frame.height, s.distortion_milli, s.strength_milli,
                                                 s.keep_filled_frame, red, blue);
  if (!model) return model;
  if (model->identity) return model;
  auto vignetted = model->with_vignette(s.vignette_milli, s.midpoint_milli);
  if (!vignetted) return vignetted;
  if (std::bit_cast<std::uint32_t>(vignetted->zoom) != s.zoom_bits) {
    return std::unexpected(EngineError::unsupported_operation("lensCorrection.changed"));
  }
  if (s.vignette_mapping_version == 2) {
    vignetted->vignette_amount =
        static_cast<float>(static_cast<double>(s.vignette_milli) * vignetted->vignette_scale / 100000.0);
    vignetted->vignette_mapping_version = 2;
  }
  return vignetted;
}

}  // namespace orvo::engine::document
