#pragma once
// A document's lens correction as the companion sidecar stores it, and the
// rules that bind it to the photo it was made for: the record and its frame,
// the conversion to and from the runtime settings, the digest of the photo's
// colour bytes, and the lens-model check that insists on the stored zoom.
//
// The frame names the pixels by size, bit depth ("u8", "u16"), encoding
// ("srgb_code") and the SHA-256 of their colour bytes (alpha left out) as 64
// lowercase hexadecimal digits. A record whose frame does not match the
// current photo is refused with "lensCorrection.changed".

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "engine/error/engine_error.h"
#include "engine/geometry/lens_settings.h"
#include "engine/layers/layer_record.h"
#include "engine/render_contract/lens_model.h"

namespace orvo::engine::document {

struct LensCorrectionFrameV1 {
  std::uint32_t revision = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bit_depth;
  std::string encoding;
  std::string pixel_sha256;
  bool operator==(const LensCorrectionFrameV1&) const = default;
};

struct LensCorrectionRecordV1 {
  std::uint32_t schema_version = 1;
  std::string source_kind = "manual";
  bool enabled = false;
  std::uint32_t strength_milli = 0;
  std::int32_t distortion_milli = 0;
  std::int32_t vignette_milli = 0;
  std::uint32_t midpoint_milli = 0;
  std::int32_t red_milli = 0;
  std::int32_t blue_milli = 0;
  bool keep_filled_frame = false;
  std::uint32_t zoom_bits = 0;
  LensCorrectionFrameV1 frame;
  std::optional<std::uint32_t> vignette_mapping_version;
  std::optional<std::uint32_t> fringe_model_version;
  bool operator==(const LensCorrectionRecordV1&) const = default;
};

// Both records refuse unknown keys; the two version keys are written only
// when present. No range test is made by the readers.
constexpr auto describe_json(std::type_identity<LensCorrectionFrameV1>) {
  namespace json = core::json;
  using F = LensCorrectionFrameV1;
  return json::record<F>("LensCorrectionFrameV1", json::field("revision", &F::revision),
                         json::field("width", &F::width), json::field("height", &F::height),
                         json::field("bit_depth", &F::bit_depth), json::field("encoding", &F::encoding),
                         json::field("pixel_sha256", &F::pixel_sha256))
      .strict();
}

constexpr auto describe_json(std::type_identity<LensCorrectionRecordV1>) {
  namespace json = core::json;
  using R = LensCorrectionRecordV1;
  return json::record<R>(
             "LensCorrectionRecordV1", json::field("schema_version", &R::schema_version),
             json::field("source_kind", &R::source_kind), json::field("enabled", &R::enabled),
             json::field("strength_milli", &R::strength_milli), json::field("distortion_milli", &R::distortion_milli),
             json::field("vignette_milli", &R::vignette_milli), json::field("midpoint_milli", &R::midpoint_milli),
             json::field("red_milli", &R::red_milli), json::field("blue_milli", &R::blue_milli),
             json::field("keep_filled_frame", &R::keep_filled_frame), json::field("zoom_bits", &R::zoom_bits),
             json::field("frame", &R::frame),
             json::field("vignette_mapping_version", &R::vignette_mapping_version).skip_if_none(),
             json::field("fringe_model_version", &R::fringe_model_version).skip_if_none())
      .strict();
}

inline constexpr std::size_t kLensRecordMaxBytes = 4096;

// The photo the correction applies to: its size, layer raster identity,
// shared pixels, colour digest and sample depth.
using LensSource = geometry::LensFrame;

// Lens corrections exist only for a single photo: exactly one visible,
// fully opaque source-over layer of the canvas size at (0, 0), without mask,
// text, PSD curves, display effects, transform or develop settings of its own
// ("lensCorrection.documentOnly"), and never together with the older manual
// lens controls of the document's parameters ("lensCorrection.legacyConflict").
std::expected<void, EngineError> check_lens_correction_admission(std::span<const layers::Layer> layers,
                                                                 std::uint32_t canvas_width,
                                                                 std::uint32_t canvas_height,
                                                                 const render_contract::RenderContractParams& params);

// Answers true when the work should stop.
using LensCancel = std::function<bool()>;

// The SHA-256 of an opaque RGBA photo's colour bytes (3 a pixel at 8 bits, 6
// at 16 bits, in pixel order). A pixel that is not fully opaque gives
// UnsupportedOperation "lensCorrection.spaceUnsupported"; a buffer of the
// wrong length InvalidParameter; cancellation "lensCorrection.cancelled".
std::expected<std::array<std::uint8_t, 32>, EngineError> lens_source_digest(std::span<const std::uint8_t> rgba,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height, bool sixteen_bit,
                                                                            const LensCancel& cancel);

// What preparing the lens source reads of the layered document: whether it
// holds editable portrait-retouch state, and its raster store by source asset
// id (none when the id is not stored).
struct LensSourceDocument {
  bool retouch_state = false;
  std::function<std::shared_ptr<const std::vector<std::uint8_t>>(std::uint64_t source_asset_id)> raster;
};

// The photo of an admitted single-photo document with the digest of its
// colour bytes: asks `cancel` first, checks the admission, refuses retouch
// state ("lensCorrection.retouchConflict"), a missing raster (SourceMissing),
// float samples or translucent pixels ("lensCorrection.spaceUnsupported").
std::expected<LensSource, EngineError> prepare_lens_source(const LensSourceDocument& document,
                                                           std::span<const layers::Layer> layers,
                                                           std::uint32_t canvas_width, std::uint32_t canvas_height,
                                                           const render_contract::RenderContractParams& params,
                                                           const LensCancel& cancel);

std::expected<geometry::LensCorrectionSettings, EngineError> lens_settings_from_record(
    const LensCorrectionRecordV1& record);
// The record's settings bound to the current source, or "lensCorrection.changed".
std::expected<geometry::LensCorrectionSettings, EngineError> check_lens_record_source(
    const LensCorrectionRecordV1& record, const LensSource& source);
LensCorrectionRecordV1 lens_record_from_settings(const geometry::LensCorrectionSettings& settings);
// Rebuilds the lens model and requires it to reproduce the stored zoom.
std::expected<render_contract::LensModel, EngineError> build_lens_model(
    const geometry::LensCorrectionSettings& settings);

}  // namespace orvo::engine::document
